// Comparing arbitrary installed and available versions for each device class: the input is
// "<class index byte><installed>\n<available>\n<rom family>".
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/core/versionid/version_id.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::array<const char*, 5> kClasses = {
      "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B", "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4",
      "79F0C163-0C13-4662-9DEA-09235FEF90CB", "C008FC1B-7F48-46D6-9560-345641734697", "unknown"};
  if (size == 0) return 0;
  const char* deviceClass = kClasses[data[0] % kClasses.size()];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t end = rest.find('\n', start);
    parts.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  parts.resize(3);
  for (const char* extension : {"", "rpm", ".exe", "zip"}) {
    (void)solver::versionid::CompareVersions(deviceClass, parts[0], parts[1], parts[2], {},
                                             extension, {"key"});
  }
  return 0;
}
