// Sweepkit's redaction on arbitrary text. The input up to its first zero byte is the file around
// a "password=" line; the bytes after it give that line's secret (letters and digits, at least one
// digit). Whatever surrounds the line, the secret must not reach the archive.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "redact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view context = input.substr(0, split);
  (void)sweepkit::redactText(context);
  if (split == std::string_view::npos) return 0;

  std::string secret;
  bool digit = false;
  for (unsigned char c : input.substr(split + 1)) {
    if (std::isalnum(c) == 0) continue;
    secret.push_back(static_cast<char>(c));
    digit = digit || std::isdigit(c) != 0;
  }
  // Without a digit the secret could be a piece of the rules' own words or replacement.
  if (secret.size() < 6 || !digit || context.find(secret) != std::string_view::npos) return 0;
  std::string text(context);
  text += "\npassword=" + secret + "\n";
  text += context;
  if (sweepkit::redactText(text).find(secret) != std::string::npos) __builtin_trap();
  return 0;
}
