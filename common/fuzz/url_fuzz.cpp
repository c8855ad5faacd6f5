// Parsing arbitrary URLs: writing a parsed URL and reading it back must give the same URL.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto url = common::parseUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url.ok()) return 0;
  const std::string written = url->toString();
  auto again = common::parseUrl(written);
  if (!again.ok() || again->host != url->host || again->toString() != written) __builtin_trap();
  (void)url->hostname();
  (void)url->port();
  (void)url->toString(true);
  return 0;
}
