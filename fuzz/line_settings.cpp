// THKESTRV_COMn values: a value is read as one line of a known kind or
// refused with one line for standard error that starts with the port and
// carries no control character to the operator's terminal.

#include "pc/lines/line_settings.h"

#include <algorithm>
#include <string>

#include "fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int port = 1 + data[0] % 4;
  // An environment value ends at its first NUL.
  std::string value(reinterpret_cast<const char*>(data + 1), size - 1);
  value.resize(value.find('\0') == std::string::npos ? value.size() : value.find('\0'));
  pc::LineSetting setting;
  std::string error;
  if (pc::ParseLineSetting(port, value.c_str(), setting, error)) {
    FUZZ_CHECK(setting.port == port);
    if (setting.kind == pc::LineSetting::Kind::Tty) FUZZ_CHECK(!setting.path.empty());
    if (setting.kind == pc::LineSetting::Kind::Connect) FUZZ_CHECK(setting.tcpPort != 0);
    if (setting.kind == pc::LineSetting::Kind::Fd) FUZZ_CHECK(setting.fd >= 0);
    return 0;
  }
  FUZZ_CHECK(error.rfind(pc::LineErrorPrefix(port), 0) == 0);
  FUZZ_CHECK(std::none_of(error.begin(), error.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  }));
  return 0;
}
