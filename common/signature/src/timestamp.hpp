// Timestamps of executable signatures: an RFC 3161 token or a PKCS #9 countersignature in the
// signer's unsigned attributes proves when the signature existed, so the signing chain can be
// judged at that time instead of now.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace signature::detail {

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
// A fresh store of the trusted roots, or null when they cannot be read.
using StoreFactory = std::function<StorePtr()>;

// True when every digest algorithm the signed data names is one this build can compute. OpenSSL
// 3.0 leaks in PKCS7_verify on an unknown one, so it is checked first.
bool namesOnlyKnownDigests(const PKCS7* signedData);

enum class TimestampState { kAbsent, kValid, kInvalid };
struct TimestampResult {
  TimestampState state = TimestampState::kAbsent;
  std::time_t time = 0;  // when kValid
};

// An RFC 3161 token (the attribute's value, DER) over `signatureValue`: its signature, its TSA
// chain with time-stamping usage at the token's time, and its message imprint.
TimestampResult checkTimestampToken(std::span<const std::uint8_t> token,
                                    std::span<const std::uint8_t> signatureValue,
                                    STACK_OF(X509) * certificates, const StoreFactory& roots);

// A PKCS #9 countersignature (a SignerInfo, DER) over `signatureValue`, its signer found in
// `certificates`, checked the same way.
TimestampResult checkCountersignature(std::span<const std::uint8_t> signerInfo,
                                      std::span<const std::uint8_t> signatureValue,
                                      STACK_OF(X509) * certificates, const StoreFactory& roots);

// The timestamps in the unsigned attributes of `signedData`'s first signer: absent when there is
// none, invalid when any fails, else the time of the first.
TimestampResult checkTimestamps(PKCS7* signedData, const StoreFactory& roots);

}  // namespace signature::detail
