// A whole remote visit on the test machine, the caller's side written by the
// fuzzer: bytes at chosen moments, the carrier dropped or CTS held, and keys
// on the operator's keyboard. Time is the machine's virtual clock, so the
// door's own waits pass at once and only a real hang runs into libFuzzer's
// time-out. Whatever happens, the visit ends with 0 or 1, the port and its
// interrupt are given back as they were, and the top-ten files are whole.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_rig.h"
#include "pc/chips/clock.h"
#include "pc/chips/io_bus.h"
#include "pc/screen/crt.h"
#include "pc/testing/test_line.h"

namespace {

constexpr uint64_t Ms = 1000;
const std::string Title = ">>>>>>> KESTRANE'S TRIVIA FOR TARNHOLT BBS <<<<<<";

std::string Questions() {
  std::string bytes;
  for (int i = 0; i < 24; ++i) {
    door::QuestionRecord r;
    r.Line1.Assign("Question " + std::to_string(i));
    r.Line2.Assign(i % 3 == 0 ? "\\" : "and its second line");
    for (int a = 0; a < 4; ++a) r.Answers[a].Assign("Answer " + std::to_string(a + 1));
    r.Correct = static_cast<char>('1' + i % 4);
    std::string record(door::QuestionRecord::Size, '\0');
    r.ToBytes(reinterpret_cast<uint8_t*>(record.data()));
    bytes += record;
  }
  return bytes;
}

// A caller on COM1 at 2400 with five minutes to play.
std::string DropFile(bool ansi) {
  const char* lines[20] = {"1",     "FUZZ CALLER",
                           "",      "",
                           "2400",  "1",
                           "",      "",
                           "",      ansi ? "TRUE" : "FALSE",
                           "10",    "",
                           "",      "5",
                           "",      "",
                           "",      "",
                           "FALSE", "2400"};
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// The modem behind the line: answers the door's escape with OK and drops the
// carrier on ATH or DTR off, as the door's hang-up expects.
class StandInModem {
 public:
  StandInModem(pc::TestMachine& m, door::Door& d) : machine_(m), door_(d) {}
  void Arm() {
    pc::VirtualClock& clock = *machine_.virtualClock();
    clock.Schedule(clock.Micros() + 200 * Ms, [this] {
      Look();
      if (!stopped_) Arm();
    });
  }
  void Stop() { stopped_ = true; }

 private:
  void Look() {
    pc::TestLine& line = *machine_.testLine(1);
    // The new bytes, with the three before them: a command may straddle two looks.
    const std::size_t from = seen_ > 3 ? seen_ - 3 : 0;
    const std::string sent = line.SentText(from);
    seen_ = from + sent.size();
    for (std::size_t at = sent.find("\x01\x01\x01", escapeFrom_ > from ? escapeFrom_ - from : 0);
         at != std::string::npos; at = sent.find("\x01\x01\x01", at + 3)) {
      line.Inject("0\r");
      escapeFrom_ = from + at + 3;
    }
    if (sent.find("ATH\r") != std::string::npos || (door_.com.HandlerInstalled && !line.Dtr()))
      line.SetDcd(false);
  }
  pc::TestMachine& machine_;
  door::Door& door_;
  std::size_t seen_ = 0, escapeFrom_ = 0;
  bool stopped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const fuzz::Scratch& scratch = fuzz::Scratch::Get();
  scratch.Clear();
  static const std::string questions = Questions();
  scratch.Put("THKESTRV.DAT", questions);
  scratch.Put("THDOORS.DAT", DropFile(in.ConsumeBool()));
  if (in.ConsumeBool()) scratch.Put("THKESTRV.LMT", "10,3\r\n");

  pc::TestMachine::Options options;
  options.directory = scratch.path();
  options.args = {"/D" + std::to_string(in.ConsumeIntegralInRange(1, 12))};
  std::unique_ptr<pc::TestMachine> machine = pc::TestMachine::Make(options);
  auto door = std::make_unique<door::Door>(*machine);
  pc::VirtualClock& clock = *machine->virtualClock();
  pc::TestLine& line = *machine->testLine(1);
  StandInModem modem(*machine, *door);
  modem.Arm();

  // The caller's script: what happens, and how long after the last event.
  uint64_t at = clock.Micros();
  for (int events = 0; events < 200 && in.remaining_bytes() > 0; ++events) {
    at += in.ConsumeIntegralInRange<uint64_t>(0, 3000) * Ms;
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
      case 0:
        clock.Schedule(at, [&line] { line.SetDcd(false); });
        break;
      case 1: {
        const bool on = in.ConsumeBool();
        clock.Schedule(at, [&line, on] { line.SetCts(on); });
        break;
      }
      case 2: {
        // The operator: a key, an extended key (Shift-F1 84, Shift-F9 92 ...) or Ctrl-@.
        const uint8_t code = in.ConsumeIntegral<uint8_t>();
        const bool extended = in.ConsumeBool();
        pc::Crt& crt = machine->crt();
        clock.Schedule(at, [&crt, code, extended] {
          if (extended)
            crt.PushExtendedKey(code);
          else
            crt.PushKey(code);
        });
        break;
      }
      default:
        line.InjectAt(at, in.ConsumeRandomLengthString(32));
    }
  }
  // After the script the line stays quiet, but CTS comes back so the door can finish.
  clock.Schedule(at + 1, [&line] { line.SetCts(true); });

  const uint8_t maskBefore = machine->bus().In(0x21);
  const pc::InterruptVector vectorBefore = machine->dos().GetIntVec(0x0C);
  const int code = door::RunDoor(*door);
  modem.Stop();
  FUZZ_CHECK(code == 0 || code == 1);
  FUZZ_CHECK(!door->com.HandlerInstalled);
  FUZZ_CHECK(machine->bus().In(0x21) == maskBefore);
  FUZZ_CHECK(machine->dos().GetIntVec(0x0C) == vectorBefore);

  FUZZ_CHECK(!scratch.Has("THKESTRV.$$T") && !scratch.Has("THKESTRV.$$C"));
  if (scratch.Has("THKESTRV.TOP")) {
    const std::string table = scratch.Read("THKESTRV.TOP");
    const std::vector<std::string> lines = fuzz::TextLines(table);
    // Made empty at the first review, or written whole by an entry.
    FUZZ_CHECK(table.empty() || (lines.size() == 12 && lines[0] == Title));
  }
  door.reset();
  machine->Shutdown();
  return 0;
}
