// Test-time signing with the checked-in RSA test keys, and compsig/fwpkg layouts around it.
#pragma once

#include <string>
#include <string_view>

#include "support/vectors.hpp"

namespace signature::testing {

enum class Family { kNand, kSph, kGnh };
enum class Hash { kSha384, kSha512 };

// RSASSA-PKCS1-v1_5 signature of header followed by content.
Bytes rsaSign(Family family, Hash hash, std::string_view header, std::string_view content);

// Legacy fingerprint text: "Signature: " with the Base64 split over lines, "Fingerprint Length".
std::string legacyFingerprint(const Bytes& signature, bool keepPadding = true);

// A compsig file: fingerprint text, then the signed header (which must start with "QXIMAGE").
std::string compsigFile(std::string_view fingerprint, std::string_view header);

inline constexpr std::string_view kHeader = "QXIMAGE\x01\x02 test header\n";

std::string asString(const Bytes& bytes);

}  // namespace signature::testing
