#pragma once
// The PC's serial ports as the hardware has them: where the four standard
// UARTs sit and which request line each drives, and the UART's registers
// and bits by their datasheet names. The chip model and the door's driver
// both read them here.

#include <array>
#include <cstdint>

namespace pc {

// COM1..COM4: I/O base and interrupt request line.
inline constexpr std::array<uint16_t, 4> ComPortBase{0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<uint8_t, 4> ComPortIrq{4, 3, 4, 3};
// The interrupt vector of a request line on the first controller.
inline constexpr uint8_t FirstPicVector = 0x08;

// Register offsets from the base, and their bits, as the datasheet names them.
namespace UartReg {
constexpr uint16_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3, MCR = 4,
                   LSR = 5, MSR = 6, SCR = 7;
}
namespace IER {
constexpr uint8_t ERBFI = 0x01, ETBEI = 0x02, ELSI = 0x04, EDSSI = 0x08;
}
namespace IIR {
constexpr uint8_t NoInterrupt = 0x01, ModemStatus = 0x00, ThrEmpty = 0x02, ReceivedData = 0x04,
                  LineStatus = 0x06, CharTimeout = 0x0C;  // bits 7..6: the kind's (uart_kinds.h)
}
namespace FCR {
constexpr uint8_t FifoEnable = 0x01, RxReset = 0x02, TxReset = 0x04, TriggerMask = 0xC0;
}
namespace LCR {
constexpr uint8_t WordLengthMask = 0x03, TwoStop = 0x04, PEN = 0x08, EPS = 0x10, StickParity = 0x20,
                  Break = 0x40, DLAB = 0x80;
}
namespace MCR {
constexpr uint8_t DTR = 0x01, RTS = 0x02, OUT1 = 0x04, OUT2 = 0x08, LOOP = 0x10;
}
namespace LSR {
constexpr uint8_t DR = 0x01, OE = 0x02, PE = 0x04, FE = 0x08, BI = 0x10, THRE = 0x20, TEMT = 0x40,
                  FifoError = 0x80;
}
namespace MSR {
constexpr uint8_t DCTS = 0x01, DDSR = 0x02, TERI = 0x04, DDCD = 0x08, CTS = 0x10, DSR = 0x20,
                  RI = 0x40, DCD = 0x80;
}

}  // namespace pc
