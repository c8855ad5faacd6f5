/*
 * Decides whether a signature carries a usable timestamp and what time it proves. checkTimestamps
 * walks the first signer's unsigned attributes and hands each recognised value to
 * checkTimestampToken or checkCountersignature, together with the signer's signature bytes. Both
 * tie the timestamp to those bytes by digest, verify the time stamper's signature, and judge its
 * certificate chain at the claimed time against a store obtained from the roots factory. Failures
 * come back as kInvalid, while kAbsent is kept for a signature with no timestamp to check. OpenSSL
 * objects parsed or created here are held by unique_ptr, so the early returns release them.
 */
#include "timestamp.hpp"

#include <cstring>
#include <string>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

namespace signature::detail {
namespace {

constexpr char kRfc3161TokenOid[] = "1.3.6.1.4.1.311.3.3.1";

using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;

constexpr TimestampResult kInvalid{TimestampState::kInvalid, 0};

// A null algorithm counts as unknown, so callers may dereference the algorithm once this returns
// true.
bool knownDigest(const X509_ALGOR* algorithm) {
  return algorithm != nullptr && EVP_get_digestbyobj(algorithm->algorithm) != nullptr;
}

// Gives no value for a missing or malformed time, which callers turn into kInvalid.
std::optional<std::time_t> toTime(const ASN1_TIME* time) {
  struct tm broken {};
  // The null test must come first: ASN1_TIME_to_tm reads a null time as the current time, so a
  // missing field would pass as now.
  if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1) return std::nullopt;
  // The broken-down time is UTC, so timegm is used; mktime would shift it by the machine's time
  // zone.
  return timegm(&broken);
}

// Returns the raw digest, for example 32 bytes for SHA-256, or an empty string when hashing fails.
// Callers must treat empty as failure.
std::string digestOf(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                 md, nullptr) != 1) {
    return {};
  }
  out.resize(length);
  return out;
}

bool sameBytes(const std::string& expected, const ASN1_OCTET_STRING* actual) {
  // The empty test matters because digestOf reports failure as an empty string, which would
  // otherwise equal a zero-length attribute. Lengths are compared before the bytes so that
  // CRYPTO_memcmp stays within both buffers.
  return actual != nullptr && !expected.empty() &&
         static_cast<size_t>(ASN1_STRING_length(actual)) == expected.size() &&
         CRYPTO_memcmp(ASN1_STRING_get0_data(actual), expected.data(), expected.size()) == 0;
}

// The TSA's own certificate must name time stamping among its usages.
bool timeStampingChain(X509_STORE* store, X509* tsa, STACK_OF(X509) * certificates,
                       std::time_t at) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
  if (!context || X509_STORE_CTX_init(context.get(), store, tsa, certificates) != 1) return false;
  // The chain is checked at the timestamp's time, so a certificate that has expired since then can
  // still pass.
  X509_STORE_CTX_set_time(context.get(), 0, at);
  // Chain building accepts any purpose here; the time-stamping usage is tested separately once the
  // chain verifies.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(context.get()) != 1) return false;
  // Both tests are needed. For a certificate without the extended key usage extension OpenSSL
  // reports all usage bits set, so the mask alone would accept it.
  return (X509_get_extension_flags(tsa) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP) != 0;
}

}  // namespace

bool namesOnlyKnownDigests(const PKCS7* signedData) {
  auto* data = const_cast<PKCS7*>(signedData);
  if (data == nullptr || !PKCS7_type_is_signed(data) || data->d.sign == nullptr) return false;
  STACK_OF(X509_ALGOR)* algorithms = data->d.sign->md_algs;
  // OpenSSL returns -1 as the size of a null stack, so a missing list skips the loop instead of
  // failing.
  for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
    if (!knownDigest(sk_X509_ALGOR_value(algorithms, i))) return false;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = data->d.sign->signer_info;
  // Each signer names its digest separately from the list above, so both places have to be
  // checked.
  for (int i = 0; i < sk_PKCS7_SIGNER_INFO_num(signers); ++i) {
    if (!knownDigest(sk_PKCS7_SIGNER_INFO_value(signers, i)->digest_alg)) return false;
  }
  return true;
}

TimestampResult checkTimestampToken(std::span<const std::uint8_t> token,
                                    std::span<const std::uint8_t> signatureValue,
                                    STACK_OF(X509) * certificates, const StoreFactory& roots) {
  const unsigned char* cursor = token.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(token.size())), PKCS7_free);
  if (!p7 || !namesOnlyKnownDigests(p7.get())) return kInvalid;
  std::unique_ptr<TS_TST_INFO, decltype(&TS_TST_INFO_free)> info(PKCS7_to_TS_TST_INFO(p7.get()),
                                                                 TS_TST_INFO_free);
  if (!info) return kInvalid;
  // The imprint has its own digest algorithm inside the token's content, which
  // namesOnlyKnownDigests does not look at; hence the separate null test on md below.
  const EVP_MD* md = EVP_get_digestbyobj(
      TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()))->algorithm);
  auto time = toTime(TS_TST_INFO_get_time(info.get()));
  if (md == nullptr || !time) return kInvalid;
  std::string imprint = digestOf(md, signatureValue);
  // The store is altered just below by setting its time, so each check asks the factory for its
  // own.
  StorePtr store = roots();
  if (imprint.empty() || !store) return kInvalid;
  // The TSA chain is judged when the token was made, as the signing chain will be.
  X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(store.get()), *time);

  std::unique_ptr<TS_VERIFY_CTX, decltype(&TS_VERIFY_CTX_free)> context(TS_VERIFY_CTX_new(),
                                                                        TS_VERIFY_CTX_free);
  // The verify context frees its imprint with OPENSSL_free, so it needs a copy from OpenSSL's
  // allocator, not a pointer into the string.
  auto* imprintCopy = static_cast<unsigned char*>(OPENSSL_memdup(imprint.data(), imprint.size()));
  if (!context || imprintCopy == nullptr) {
    // Either allocation may have failed; OPENSSL_free accepts null, so one branch covers both.
    OPENSSL_free(imprintCopy);
    return kInvalid;
  }
  // Signature, ESS certificate binding, TSA chain with critical time-stamping usage, imprint.
  TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
  // Ownership of the store passes to the context here, so it must be released and not freed again.
  TS_VERIFY_CTX_set_store(context.get(), store.release());
  TS_VERIFY_CTX_set_imprint(context.get(), imprintCopy, static_cast<long>(imprint.size()));
  // The context frees the certificates it is given, so it gets a new stack with raised reference
  // counts and the caller's stack stays intact.
  if (certificates != nullptr)
    TS_VERIFY_CTX_set_certs(context.get(), X509_chain_up_ref(certificates));
  if (TS_RESP_verify_token(context.get(), p7.get()) != 1) return kInvalid;
  return {TimestampState::kValid, *time};
}

TimestampResult checkCountersignature(std::span<const std::uint8_t> signerInfo,
                                      std::span<const std::uint8_t> signatureValue,
                                      STACK_OF(X509) * certificates, const StoreFactory& roots) {
  const unsigned char* cursor = signerInfo.data();
  std::unique_ptr<PKCS7_SIGNER_INFO, decltype(&PKCS7_SIGNER_INFO_free)> info(
      d2i_PKCS7_SIGNER_INFO(nullptr, &cursor, static_cast<long>(signerInfo.size())),
      PKCS7_SIGNER_INFO_free);
  // The authenticated attributes are mandatory: both the digest of the signature value and the
  // signing time are read from them.
  if (!info || info->issuer_and_serial == nullptr || info->enc_digest == nullptr ||
      info->auth_attr == nullptr || !knownDigest(info->digest_alg) || certificates == nullptr) {
    return kInvalid;
  }
  const EVP_MD* md = EVP_get_digestbyobj(info->digest_alg->algorithm);
  // The certificate found is borrowed from the stack and must not be freed here.
  X509* tsa = X509_find_by_issuer_and_serial(certificates, info->issuer_and_serial->issuer,
                                             info->issuer_and_serial->serial);
  if (tsa == nullptr ||
      !sameBytes(digestOf(md, signatureValue), PKCS7_digest_from_attributes(info->auth_attr))) {
    return kInvalid;
  }
  ASN1_TYPE* when = PKCS7_get_signed_attribute(info.get(), NID_pkcs9_signingTime);
  if (when == nullptr || (when->type != V_ASN1_UTCTIME && when->type != V_ASN1_GENERALIZEDTIME))
    return kInvalid;
  // UTCTime and GeneralizedTime share one string structure in this union, so reading utctime
  // serves both types accepted above.
  auto time = toTime(when->value.utctime);
  if (!time) return kInvalid;

  // The signature covers the authenticated attributes as received.
  unsigned char* encoded = nullptr;
  // Within the SignerInfo the attributes carry a context tag, but the signature is computed over
  // them as a SET. This template writes the SET tag and keeps the order of the elements; sorting
  // them could change the signed bytes.
  int encodedLength = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(info->auth_attr), &encoded,
                                    ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  // Takes ownership before the result is tested, so the failure return below frees the buffer too.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> encodedOwner(
      encoded, [](unsigned char* bytes) { OPENSSL_free(bytes); });
  EVP_PKEY* key = X509_get0_pubkey(tsa);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (encodedLength <= 0 || key == nullptr || !verify ||
      EVP_DigestVerifyInit(verify.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestVerify(verify.get(), ASN1_STRING_get0_data(info->enc_digest),
                       static_cast<size_t>(ASN1_STRING_length(info->enc_digest)), encoded,
                       static_cast<size_t>(encodedLength)) != 1) {
    return kInvalid;
  }
  // The chain comes last because its check relies on the signing time, which is only proven once
  // the signature over the attributes has verified.
  StorePtr store = roots();
  if (!store || !timeStampingChain(store.get(), tsa, certificates, *time)) return kInvalid;
  return {TimestampState::kValid, *time};
}

TimestampResult checkTimestamps(PKCS7* signedData, const StoreFactory& roots) {
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(signedData);
  // No signer means there is nothing to timestamp, so the default kAbsent is returned, not
  // kInvalid.
  if (sk_PKCS7_SIGNER_INFO_num(signers) < 1) return {};
  PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  if (signer->enc_digest == nullptr) return kInvalid;
  std::span<const std::uint8_t> signatureValue(
      ASN1_STRING_get0_data(signer->enc_digest),
      static_cast<size_t>(ASN1_STRING_length(signer->enc_digest)));
  STACK_OF(X509)* certificates = signedData->d.sign->cert;

  TimestampResult first;
  STACK_OF(X509_ATTRIBUTE)* attributes = signer->unauth_attr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attribute);
    // The last argument of OBJ_obj2txt asks for dotted numbers instead of a name. A longer
    // identifier is cut to 63 characters, which still cannot equal the much shorter token OID.
    char oid[64] = {0};
    bool token =
        OBJ_obj2txt(oid, sizeof oid, type, 1) > 0 && std::strcmp(oid, kRfc3161TokenOid) == 0;
    bool countersignature = OBJ_obj2nid(type) == NID_pkcs9_countersignature;
    if (!token && !countersignature) continue;
    int values = X509_ATTRIBUTE_count(attribute);
    // A timestamp attribute without values is invalid, not absent; otherwise an empty one would be
    // silently ignored.
    if (values < 1) return kInvalid;
    for (int v = 0; v < values; ++v) {
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
      // For a SEQUENCE, OpenSSL keeps the whole encoding, tag and length included, so the bytes
      // can go straight to the d2i parsers.
      if (value == nullptr || value->type != V_ASN1_SEQUENCE) return kInvalid;
      std::span<const std::uint8_t> der(
          ASN1_STRING_get0_data(value->value.sequence),
          static_cast<size_t>(ASN1_STRING_length(value->value.sequence)));
      TimestampResult result =
          token ? checkTimestampToken(der, signatureValue, certificates, roots)
                : checkCountersignature(der, signatureValue, certificates, roots);
      // One bad timestamp rejects the lot, even if an earlier one was valid.
      if (result.state != TimestampState::kValid) return kInvalid;
      // kAbsent doubles as "none stored yet". With two valid values at times 100 and 200, the
      // first sets 100 and the second leaves it.
      if (first.state == TimestampState::kAbsent) first = result;
    }
  }
  return first;
}

}  // namespace signature::detail
