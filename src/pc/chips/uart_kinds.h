#pragma once
// The UART family as data: one row per chip. The chip model takes its FIFO,
// trigger levels, scratch register and IIR bits from its row; the door's
// type test reads the same answers from the registers and finds the row
// back. A new kind is a new row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace pc {

enum class UartKind { U8250, U16450, U16550, U16550A };

struct UartKindRow {
  UartKind kind;
  const char* name;                      // as the machine setting spells it
  uint8_t fifoSize;                      // 0: one holding register each way
  std::array<uint8_t, 4> triggerLevels;  // receive trigger by FCR bits 7..6
  bool scratch;                          // SCR keeps a written value (else the bus floats)
  uint8_t iirFifoBits;                   // IIR bits 7..6 while the FIFOs are on
  const char* typeName;                  // what the door's start-up calls it
};

inline constexpr std::array<UartKindRow, 4> UartKinds{{
    {UartKind::U8250, "8250", 0, {1, 1, 1, 1}, false, 0x00, "8250"},
    {UartKind::U16450, "16450", 0, {1, 1, 1, 1}, true, 0x00, "16450"},
    // The first FIFO chip's FIFOs work here; its IIR still gives it away.
    {UartKind::U16550, "16550", 16, {1, 4, 8, 14}, true, 0x80, "16550"},
    {UartKind::U16550A, "16550A", 16, {1, 4, 8, 14}, true, 0xC0, "16550"},
}};

// What a port is without a setting.
inline constexpr UartKind DefaultUartKind = UartKind::U16550A;

constexpr const UartKindRow& UartKindOf(UartKind kind) {
  return UartKinds[static_cast<std::size_t>(kind)];
}

// The largest FIFO of the family: what a chip's buffers are sized by.
inline constexpr std::size_t MaxFifoSize = [] {
  std::size_t most = 1;
  for (const UartKindRow& row : UartKinds) most = row.fifoSize > most ? row.fifoSize : most;
  return most;
}();

// The type test: write FCR 0x81 and read IIR; a chip without FIFOs is told
// by whether SCR keeps 0x7B.
inline constexpr uint8_t FifoProbe = 0x81;
inline constexpr uint8_t ScratchProbe = 0x7B;
inline constexpr uint8_t IirFifoBitsMask = 0xC0;

// What the test reads from a chip of this row.
struct UartProbeAnswers {
  uint8_t iirAfterFifoProbe;
  uint8_t scratchReadBack;
};
constexpr UartProbeAnswers ProbeAnswersOf(const UartKindRow& row) {
  const uint8_t noInterrupt = 0x01;
  return {static_cast<uint8_t>((row.fifoSize > 0 ? row.iirFifoBits : 0) | noInterrupt),
          row.scratch ? ScratchProbe : uint8_t{0xFF}};
}

// The FIFO chip whose IIR bits 7..6 read so, if any: a whole-byte test of
// IIR against 0x80 and 0xC0 comes to the same.
constexpr std::optional<UartKind> FifoKindByIir(uint8_t iir) {
  for (const UartKindRow& row : UartKinds) {
    if (row.fifoSize > 0 && row.iirFifoBits == (iir & IirFifoBitsMask)) return row.kind;
  }
  return std::nullopt;
}
// The chip without FIFOs that keeps (or does not keep) a scratch value.
constexpr UartKind FifolessKindByScratch(bool kept) {
  for (const UartKindRow& row : UartKinds) {
    if (row.fifoSize == 0 && row.scratch == kept) return row.kind;
  }
  return UartKinds[0].kind;
}
// What the type test makes of the answers.
constexpr UartKind KindByProbe(const UartProbeAnswers& seen) {
  if (std::optional<UartKind> fifo = FifoKindByIir(seen.iirAfterFifoProbe)) return *fifo;
  return FifolessKindByScratch(seen.scratchReadBack == ScratchProbe);
}

// Every row sits at its kind's index and is told apart by the test.
static_assert([] {
  for (std::size_t i = 0; i < UartKinds.size(); ++i) {
    const UartKindRow& row = UartKinds[i];
    if (static_cast<std::size_t>(row.kind) != i) return false;
    if (KindByProbe(ProbeAnswersOf(row)) != row.kind) return false;
  }
  return true;
}());

}  // namespace pc
