// Arbitrary bytes sent to a server that reads plain GETs itself and to one that sends every
// request through httplib: any difference in what comes back is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/quick_get_pair.hpp"

namespace {

// Well inside the head limit, which both servers answer alike: a longer request could still be on
// its way when a server closes, and the answer be lost to the reset.
constexpr std::size_t kMaxInput = std::size_t{16} * 1024;

void show(const char* label, std::string_view bytes) {
  std::fprintf(stderr, "--- %s (%zu bytes)\n", label, bytes.size());
  for (unsigned char c : bytes) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f && c != '\\')) {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fputc('\n', stderr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static common::testing::QuickGetPair servers;
  if (!servers.started()) __builtin_trap();
  if (size > kMaxInput) return 0;
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const auto quick = common::testing::tryExchange(servers.quick->port(), request);
  const auto plain = common::testing::tryExchange(servers.plain->port(), request);
  if (!quick || !plain) {
    std::fprintf(stderr, "could not send the request to both servers\n");
    __builtin_trap();
  }
  if (*quick != *plain) {
    show("request", request);
    show("quick path", *quick);
    show("httplib", *plain);
    __builtin_trap();
  }
  return 0;
}
