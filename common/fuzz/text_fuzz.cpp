// The text helpers on arbitrary bytes: UTF-8 decoding and repair, quoting, number and time reading.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view rest = text; !rest.empty();) {
    const common::text::Rune rune = common::text::decodeRune(rest);
    // A width of 0 would keep the loop from ending, and one past the remaining bytes would make
    // remove_prefix undefined.
    if (rune.width == 0 || rune.width > rest.size()) __builtin_trap();
    rest.remove_prefix(rune.width);
  }
  // Holds for any input, valid or not: the repaired text must pass the validity check.
  if (!common::text::isValidUtf8(common::text::toValidUtf8(text))) __builtin_trap();
  (void)common::text::quote(text);
  (void)common::text::trimSpace(text);
  (void)common::text::parseNumber<int64_t>(text);
  (void)common::text::parseNumber<uint16_t>(text, {.allowPlus = true, .base = 16});
  (void)common::text::parseNumber<double>(text);
  // Only a text that parsed is formatted. Making the time point from nanoseconds compiles only
  // where the system clock ticks at least that finely.
  if (auto nanos = common::text::parseRfc3339Nanos(text)) {
    const auto time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(*nanos));
    (void)common::text::formatRfc3339(time, common::text::Zone::kUtc,
                                      common::text::Fraction::kTrimmed);
  }
  return 0;
}
