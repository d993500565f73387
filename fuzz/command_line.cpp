// The door's command line: the options answered before the machine is
// built (--help, a faulty option) say so in lines that carry no control
// byte of the arguments; any other arguments give a top-ten file name that
// fits the door's name fields, and names that resolve (or are refused)
// without touching anything outside the door's directory.

#include "visit/command_line.h"

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_rig.h"
#include "pc/chips/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The arguments, each ended by a NUL as the host hands them over.
  std::vector<std::string> args;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < text.size() && args.size() < 8;) {
    const std::size_t end = std::min(text.find('\0', at), text.size());
    args.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  const std::vector<std::string_view> views(args.begin(), args.end());
  const door::EarlyExit early = door::CheckCommandLine(views);
  FUZZ_CHECK(early.code >= -1 && early.code <= 2);
  for (const std::string* text : {&early.out, &early.err}) {
    for (char c : *text) {
      const auto b = static_cast<unsigned char>(c);
      FUZZ_CHECK((b >= 0x20 && b != 0x7F) || b == '\n' || b == '\t');
    }
  }
  if (early.code >= 0) return 0;
  // DOS alone is what the command line needs: the arguments, and names
  // resolved in the scratch directory.
  static pc::VirtualClock clock;
  pc::Dos::Settings settings;
  settings.args = args;
  settings.currentDirectory = fuzz::Scratch::Get().path();
  pc::Dos dos(clock, nullptr, settings);
  door::VisitState v;
  const std::string refusal = door::ScanCommandLine(v, dos);
  if (!refusal.empty()) return 0;
  door::CompleteFileNames(v);
  FUZZ_CHECK(v.TopTenBase.Length() >= 1 && v.TopTenBase.Length() <= 79);
  FUZZ_CHECK(v.TopTenExt == (v.TopTenPathGiven ? ".BBS" : ".TOP"));
  // Resolving the names is a look only; it must neither fail hard nor leave anything.
  for (const char* ext : {".BBS", ".TOP", ".CLR", ".LCK"}) {
    std::string name(v.TopTenBase.View());
    name += ext;
    (void)dos.Exists(name);
    (void)dos.HostPath(name);
  }
  return 0;
}
