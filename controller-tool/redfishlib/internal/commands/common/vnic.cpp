#include "redfishlib/internal/commands/common/vnic.hpp"

#include <mutex>

namespace morvarest::helpers {
namespace {

std::mutex& overrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& overrideURL() {
  static std::string url;
  return url;
}

}  // namespace

std::string VnicHostURL() {
  std::lock_guard lock(overrideMutex());
  if (!overrideURL().empty()) return overrideURL();
  return std::string("https://") + kVnicAddress;
}

void SetVnicHostURLForTest(std::string url) {
  std::lock_guard lock(overrideMutex());
  overrideURL() = std::move(url);
}

}  // namespace morvarest::helpers
