// The door's command line: any arguments give an answer time, a top-ten file
// name that fits the door's name fields, and names that resolve (or are
// refused) without touching anything outside the door's directory.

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
  // DOS alone is what the command line needs: the arguments, and names
  // resolved in the scratch directory.
  static pc::VirtualClock clock;
  pc::Dos::Settings settings;
  settings.args = args;
  settings.currentDirectory = fuzz::Scratch::Get().path();
  pc::Dos dos(clock, nullptr, settings);
  door::VisitState v;
  door::ScanCommandLine(v, dos);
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
