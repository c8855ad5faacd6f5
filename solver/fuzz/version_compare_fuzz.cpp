// Comparing arbitrary installed and available versions for each device class: the input is
// "<class index byte><installed>\n<available>\n<rom family>". The shortcuts (versions read once;
// no PackageInfo built) must agree with the kind objects on the two versions for every class.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/version_id.hpp"

namespace {

using solver::versionid::PackageInfo;

// The kind objects' own answer, which the shortcuts must match.
std::optional<int> kindAnswer(const char* deviceClass, const std::string& installed,
                              const std::string& available, std::vector<std::string> targets,
                              const char* extension, std::vector<std::string> swKeys) {
  // The fourth field stays empty because checkShortcuts passes an empty text for the same
  // argument, so both sides judge equal input.
  auto kind = solver::versionid::CreateVersionID(
      std::make_shared<const PackageInfo>(PackageInfo{deviceClass, installed, available, "",
                                                      std::move(targets), std::move(swKeys)}),
      extension);
  // An empty optional means that no kind object could be made. It is kept apart from every number,
  // so a failure can only match a failure.
  if (!kind.ok()) return std::nullopt;
  return (*kind)->CompareVersionID();
}

// Each class is tried five ways: once through ClassVersionOrder, which gets no targets or keys,
// and four times through CompareVersions. With 12 classes that makes 60 checks per input. A
// mismatch aborts, which the fuzzer reports as a crash and keeps the input for.
void checkShortcuts(const std::string& installed, const std::string& available) {
  static const std::array<const char*, 12> kEveryKind = {"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",
                                                         "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952",
                                                         "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4",
                                                         "fchba",
                                                         "F6DE0320-2E0F-489A-B238-6DD8AE7C3811",
                                                         "79F0C163-0C13-4662-9DEA-09235FEF90CB",
                                                         "757378B9-0016-4DEB-97DB-02BF1CD0B86A",
                                                         "907BF452-0F78-4311-AB8A-4FC6F1C1688E",
                                                         "58EDF963-9038-4E01-80C5-59B770E09E25",
                                                         "C008FC1B-7F48-46D6-9560-345641734697",
                                                         "unknown",
                                                         ""};
  const std::vector<std::string> mellanoxTarget = {"a6b1a447-382a-5a4f-15b3-101715b30117"};
  const std::vector<std::string> gpuKey = {"gpu"};
  for (const char* deviceClass : kEveryKind) {
    const solver::versionid::ClassVersionOrder order(deviceClass);
    if (order.Compare(order.Parse(installed), order.Parse(available)) !=
        kindAnswer(deviceClass, installed, available, {}, "", {}))
      std::abort();
    // Two target lists by two key lists: neither, key only, target only, and both.
    for (const auto& targets : {std::vector<std::string>{}, mellanoxTarget}) {
      for (const auto& keys : {std::vector<std::string>{}, gpuKey}) {
        auto answer = solver::versionid::CompareVersions(deviceClass, installed, available, "",
                                                         targets, "", keys);
        auto expected = kindAnswer(deviceClass, installed, available, targets, "", keys);
        // Both sides must fail, or both must give the same number. The first test has already
        // caught a failed answer where a number was expected, so *answer is read only when it
        // holds a value.
        if (answer.ok() != expected.has_value() || (expected && *answer != *expected)) std::abort();
      }
    }
  }
}

}  // namespace

// The class byte matters only to the last loop; checkShortcuts goes through its own list of
// classes whatever that byte is. The last loop ignores its results and only exercises the
// extensions and the ROM family text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::array<const char*, 5> kClasses = {
      "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B", "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4",
      "79F0C163-0C13-4662-9DEA-09235FEF90CB", "C008FC1B-7F48-46D6-9560-345641734697", "unknown"};
  if (size == 0) return 0;
  // The modulo maps every byte value to a class: byte 7 gives 7 % 5 = 2, the third entry. The size
  // check above makes data[0] readable.
  const char* deviceClass = kClasses[data[0] % kClasses.size()];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> parts;
  // Splits at each newline and keeps empty pieces, so even an empty rest yields one part. For
  // "1.0\n2.0" the parts are "1.0" and "2.0".
  for (size_t start = 0;;) {
    const size_t end = rest.find('\n', start);
    parts.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Missing parts become empty texts and lines after the third are dropped, so indexes 0 to 2
  // exist for any input.
  parts.resize(3);
  checkShortcuts(parts[0], parts[1]);
  for (const char* extension : {"", "rpm", ".exe", "zip"}) {
    (void)solver::versionid::CompareVersions(deviceClass, parts[0], parts[1], parts[2], {},
                                             extension, {"key"});
  }
  return 0;
}
