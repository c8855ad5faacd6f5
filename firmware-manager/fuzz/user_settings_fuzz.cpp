// Reading hostile settings files: the first byte picks user.yaml or system.yaml. A user.yaml the
// reader accepts must survive the hub's rewrite: writing it and reading it back gives the same
// file again, so a rewrite never changes or loses a value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/server/config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 != 0) {
    (void)fm::config::decodeSystemSettings(text);
    return 0;
  }
  auto settings = fm::config::decodeUserSettings(text);
  if (!settings.ok()) return 0;
  auto written = fm::config::encodeUserSettings(*settings);
  if (!written.ok()) return 0;  // yaml-cpp refuses some texts (invalid UTF-8) when writing
  auto again = fm::config::decodeUserSettings(*written);
  if (!again.ok()) __builtin_trap();
  auto rewritten = fm::config::encodeUserSettings(*again);
  if (!rewritten.ok() || *rewritten != *written) __builtin_trap();
  return 0;
}
