#include "lib/core/pkgdetails/guid_generator.hpp"

#include <fmt/format.h>

#include <map>

#include "common/text.hpp"

namespace solver::pkgdetails {

namespace {

uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

std::string NormalizeId(std::string_view id) {
  std::string out;
  if (id.size() < 4) out.assign(4 - id.size(), '0');
  out += id;
  return common::text::asciiLower(out);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

uint32_t Murmur3Hash32(std::string_view data, uint32_t seed) {
  constexpr uint32_t c1 = 0xcc9e2d51;
  constexpr uint32_t c2 = 0x1b873593;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t length = data.size();
  const size_t blocks = length / 4;
  uint32_t h1 = seed;
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t k1 = static_cast<uint32_t>(bytes[i * 4]) |
                  static_cast<uint32_t>(bytes[i * 4 + 1]) << 8 |
                  static_cast<uint32_t>(bytes[i * 4 + 2]) << 16 |
                  static_cast<uint32_t>(bytes[i * 4 + 3]) << 24;
    k1 *= c1;
    k1 = Rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = Rotl32(h1, 13);
    h1 = h1 * 5 + 0xe6546b64;
  }
  const unsigned char* tail = bytes + blocks * 4;
  uint32_t k1 = 0;
  switch (length & 3) {
  case 3: k1 ^= static_cast<uint32_t>(tail[2]) << 16; [[fallthrough]];
  case 2: k1 ^= static_cast<uint32_t>(tail[1]) << 8; [[fallthrough]];
  case 1:
    k1 ^= tail[0];
    k1 *= c1;
    k1 = Rotl32(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    break;
  default: break;
  }
  h1 ^= static_cast<uint32_t>(length);
  h1 ^= h1 >> 16;
  h1 *= 0x85ebca6b;
  h1 ^= h1 >> 13;
  h1 *= 0xc2b2ae35;
  h1 ^= h1 >> 16;
  return h1;
}

std::string ToMSGUIDFormat(std::string_view s) {
  if (s.size() < 20) return common::text::asciiUpper(s);  // callers always pass 32 or more digits
  std::string out;
  out.reserve(s.size() + 4);
  out.append(s.substr(6, 2))
      .append(s.substr(4, 2))
      .append(s.substr(2, 2))
      .append(s.substr(0, 2))
      .append("-");
  out.append(s.substr(10, 2)).append(s.substr(8, 2)).append("-");
  out.append(s.substr(14, 2)).append(s.substr(12, 2)).append("-");
  out.append(s.substr(16, 4)).append("-");
  out.append(s.substr(20));
  return common::text::asciiUpper(out);
}

std::string GenerateSoftwareGUID(std::string_view name) {
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name = name.substr(0, colon);
  const uint32_t hash = Murmur3Hash32(name, 0);
  std::string hex(kSoftwareGuidBase);
  hex += fmt::format("{:02x}{:02x}{:02x}{:02x}", (hash >> 24) & 0xff, (hash >> 16) & 0xff,
                     (hash >> 8) & 0xff, hash & 0xff);
  return common::text::asciiLower(ToMSGUIDFormat(hex));
}

std::string GeneratePCIGUID(std::string_view vendor, std::string_view device,
                            std::string_view subVendor, std::string_view subDevice) {
  std::string hex(kPciGuidBase);
  hex.append(vendor).append(device).append(subVendor).append(subDevice);
  return common::text::asciiLower(ToMSGUIDFormat(hex));
}

std::string GenerateGPUUSBGUID(std::string_view vendor, std::string_view device,
                               std::string_view subVendor, std::string_view subDevice) {
  std::string hex(kGpuUsbGuidBase);
  hex.append(vendor).append(device).append(subVendor).append(subDevice);
  return common::text::asciiLower(ToMSGUIDFormat(hex));
}

std::vector<std::string> splitArgs(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

common::Result<std::string> GenerateGUID(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args;
  for (const std::string& arg : rawArgs) {
    if (!arg.empty()) args.push_back(arg);
  }
  std::map<std::string, std::string, std::less<>> options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].size() >= 2 && args[i].starts_with("--") && i + 1 < args.size()) {
      options[args[i]] = args[i + 1];
      ++i;
    }
  }
  auto option = [&options](std::string_view name) -> std::string {
    auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  };
  const std::string kind = common::text::asciiLower(option("--type"));
  if (kind == "software") return GenerateSoftwareGUID(common::text::asciiLower(option("--key")));
  if (kind == "pci" || kind == "firmware:gpuusb") {
    const std::string vendor = NormalizeId(option("--vendorid"));
    const std::string device = NormalizeId(option("--deviceid"));
    const std::string subVendor = NormalizeId(option("--subvendorid"));
    const std::string subDevice = NormalizeId(option("--subdeviceid"));
    return kind == "pci" ? GeneratePCIGUID(vendor, device, subVendor, subDevice)
                         : GenerateGPUUSBGUID(vendor, device, subVendor, subDevice);
  }
  return common::Error(fmt::format("unsupported guid generation type: {}", kind));
}

std::string GetTargetGUID(const JsonValue& device) {
  if (common::text::asciiLower(TextMember(&device, "type")) != "pci") return {};
  const std::string subVendor = TextMember(&device, "subven");
  const std::string subDevice = TextMember(&device, "subdev");
  const std::string vendor = TextMember(&device, "ven");
  const std::string deviceId = TextMember(&device, "dev");
  if (subVendor.empty() || subDevice.empty()) return {};
  if (subVendor == "0000" || subDevice == "0000") {
    return fmt::format("{}{}-{}{}{}", kPciGuidPrefix, vendor, deviceId, subVendor, subDevice);
  }
  const std::string options =
      fmt::format("--type pci --vendorid {} --deviceid {} --subvendorid {} --subdeviceid {}",
                  vendor, deviceId, subVendor, subDevice);
  auto guid = GenerateGUID(splitArgs(common::text::trimSpace(options)));
  return guid.ok() ? *guid : std::string();
}

int64_t parseHexInt(std::string_view text) {
  int64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && i < 15; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace solver::pkgdetails
