// Builds signed firmware packages byte by byte for the flash tests and benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace native_testing {

struct PackageDef {
  uint32_t targetCount = 2;
  uint32_t flags = 0;
  uint8_t major = 1;
  std::string version = "2.10";
  std::string name = "Test device firmware";
  std::vector<uint8_t> instructions = {'i', 'n', 's'};
  size_t payloadSize = 1000;
};

inline std::vector<uint8_t> makePackage(const PackageDef& def) {
  std::vector<uint8_t> out(160 + 1024 + 4 + def.targetCount * 16 + 4, 0);
  std::memcpy(out.data(), "QXIMAGE", 8);
  out[8] = def.major;
  out[9] = 3;
  for (int i = 0; i < 16; ++i) out[12 + i] = static_cast<uint8_t>(0xA0 + i);
  std::memcpy(out.data() + 28, &def.flags, 4);
  std::memcpy(out.data() + 64, def.version.c_str(), def.version.size());
  std::memcpy(out.data() + 96, def.name.c_str(), def.name.size());
  std::memcpy(out.data() + 1184, &def.targetCount, 4);
  for (uint32_t t = 0; t < def.targetCount; ++t)
    for (int i = 0; i < 16; ++i) out[1188 + t * 16 + i] = static_cast<uint8_t>(t * 16 + i);
  uint32_t length = static_cast<uint32_t>(def.instructions.size());
  std::memcpy(out.data() + out.size() - 4, &length, 4);
  out.insert(out.end(), def.instructions.begin(), def.instructions.end());
  for (size_t i = 0; i < def.payloadSize; ++i) out.push_back(static_cast<uint8_t>(i * 13));
  return out;
}

inline std::vector<uint8_t> signatureSection() {
  std::string text =
      "--=</Begin QX Signed File Fingerprint\\>=--\r\nabcdef0123\r\n--=</End QX Signed File Fingerprint\\>=--\r\n"
      "--=</Begin QX Signed File Fingerprint\\>=--\nsecond\n--=</End QX Signed File Fingerprint\\>=--\n"
      "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\r\n";
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace native_testing
