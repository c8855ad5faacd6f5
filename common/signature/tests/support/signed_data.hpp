// Rewrites an executable signature (DER PKCS #7 as osslsigncode extracts it), so tests can move a
// timestamp token between signatures, re-sign one, add a PKCS #9 countersignature or rename the
// signer's digest algorithm.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>

#include "support/vectors.hpp"

namespace signature::testing {

inline constexpr const char* kTokenOid = "1.3.6.1.4.1.311.3.3.1";
inline constexpr const char* kCountersignatureOid = "1.2.840.113549.1.9.6";

// The value of the first unsigned attribute of `oid` in the first signer's attributes.
std::optional<Bytes> unsignedAttribute(const Bytes& signature, const char* oid);
// The signature with its unsigned attributes replaced by one attribute `oid` holding `value`.
Bytes withUnsignedAttribute(const Bytes& signature, const char* oid, const Bytes& value);
// The TSTInfo an RFC 3161 token carries.
Bytes tokenContent(const Bytes& token);
// The signature of the first signer (the octets a timestamp covers).
Bytes signatureValue(const Bytes& signature);

// A PKCS #9 countersignature by the TSA certificate and key (PEM files) made at `at` over
// `signedValue`, and the signature with it added and the TSA certificate in its certificate set.
Bytes withCountersignature(const Bytes& signature, const std::filesystem::path& tsaCertificate,
                           const std::filesystem::path& tsaKey, std::time_t at,
                           const Bytes& signedValue);

// The signature with its first signer's digest algorithm (and the signed data's list) set to `oid`.
Bytes withSignerDigestAlgorithm(const Bytes& signature, const char* oid);

}  // namespace signature::testing
