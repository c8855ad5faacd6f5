/*
 * Decodes a DER PKCS #7 blob into OpenSSL's structures, reads or changes the first signer, and
 * encodes the result again. Every public function parses its own copy, so the caller's bytes are
 * never modified. The functions that replace unsigned attributes first drop the old set and then
 * go through one shared helper. Decoding, encoding and attribute failures are thrown as
 * exceptions.
 */
#include "support/signed_data.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

namespace signature::testing {
namespace {

using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;

// The type check matters to the callers: they read d.sign, a member of a union that is only
// meaningful for signed data. d2i advances the pointer it is given, hence the separate cursor.
Pkcs7Ptr parse(const Bytes& der) {
  const unsigned char* cursor = der.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())), PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get())) throw std::runtime_error("not signed data");
  return p7;
}

// With a null output pointer i2d allocates the buffer itself, so it is copied out and released
// with OPENSSL_free.
Bytes encode(PKCS7* p7) {
  unsigned char* out = nullptr;
  int length = i2d_PKCS7(p7, &out);
  if (length <= 0) throw std::runtime_error("encode signed data");
  Bytes bytes(out, out + length);
  OPENSSL_free(out);
  return bytes;
}

// The result points into p7 and is not owned by the caller, so p7 must outlive it.
PKCS7_SIGNER_INFO* firstSigner(PKCS7* p7) {
  return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
}

// The value must be a complete DER SEQUENCE, tag and length included, because OpenSSL stores those
// bytes as they are for this type.
void addUnsigned(PKCS7_SIGNER_INFO* signer, const char* oid, const Bytes& value) {
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> type(OBJ_txt2obj(oid, 1),
                                                                 ASN1_OBJECT_free);
  X509_ATTRIBUTE* attribute = X509_ATTRIBUTE_create_by_OBJ(
      nullptr, type.get(), V_ASN1_SEQUENCE, value.data(), static_cast<int>(value.size()));
  // add1 stores a duplicate and creates the stack when it is null, so the local attribute still
  // has to be freed below.
  if (attribute == nullptr || X509at_add1_attr(&signer->unauth_attr, attribute) == nullptr)
    throw std::runtime_error("add attribute: " + std::to_string(ERR_get_error()));
  X509_ATTRIBUTE_free(attribute);
}

// The PEM readers share one signature; the null arguments mean no object to reuse, no passphrase
// callback and no callback data.
template <class T, class Read>
std::unique_ptr<T, void (*)(T*)> readPem(const std::filesystem::path& path, Read read,
                                         void (*release)(T*)) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(path.c_str(), "r"), BIO_free);
  T* value = in ? read(in.get(), nullptr, nullptr, nullptr) : nullptr;
  if (value == nullptr) throw std::runtime_error("read " + path.string());
  return {value, release};
}

}  // namespace

std::optional<Bytes> unsignedAttribute(const Bytes& signature, const char* oid) {
  auto p7 = parse(signature);
  STACK_OF(X509_ATTRIBUTE)* attributes = firstSigner(p7.get())->unauth_attr;
  // The count of a null stack is -1, so a signer without unsigned attributes skips the loop and
  // yields nullopt.
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    char text[64] = {0};
    // The last argument forces dotted numbers; without it a known OID would come back as a name
    // and never match.
    OBJ_obj2txt(text, sizeof text, X509_ATTRIBUTE_get0_object(attribute), 1);
    if (std::string(text) != oid) continue;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    // For a SEQUENCE the stored string holds the whole encoding, so the result can be passed
    // straight to withUnsignedAttribute.
    const unsigned char* data = ASN1_STRING_get0_data(value->value.sequence);
    return Bytes(data, data + ASN1_STRING_length(value->value.sequence));
  }
  return std::nullopt;
}

Bytes withUnsignedAttribute(const Bytes& signature, const char* oid, const Bytes& value) {
  auto p7 = parse(signature);
  PKCS7_SIGNER_INFO* signer = firstSigner(p7.get());
  sk_X509_ATTRIBUTE_pop_free(signer->unauth_attr, X509_ATTRIBUTE_free);
  // The pointer must be cleared after the free, or the next add would append to a released stack.
  signer->unauth_attr = nullptr;
  addUnsigned(signer, oid, value);
  return encode(p7.get());
}

Bytes tokenContent(const Bytes& token) {
  auto p7 = parse(token);
  // TSTInfo is not one of the content types built into PKCS #7, so OpenSSL keeps it as a generic
  // value under d.other, here an octet string.
  const ASN1_OCTET_STRING* content = p7->d.sign->contents->d.other->value.octet_string;
  const unsigned char* data = ASN1_STRING_get0_data(content);
  return Bytes(data, data + ASN1_STRING_length(content));
}

Bytes signatureValue(const Bytes& signature) {
  auto p7 = parse(signature);
  const ASN1_OCTET_STRING* value = firstSigner(p7.get())->enc_digest;
  const unsigned char* data = ASN1_STRING_get0_data(value);
  return Bytes(data, data + ASN1_STRING_length(value));
}

Bytes withCountersignature(const Bytes& signature, const std::filesystem::path& tsaCertificate,
                           const std::filesystem::path& tsaKey, std::time_t at,
                           const Bytes& signedValue) {
  auto certificate = readPem<X509>(tsaCertificate, PEM_read_bio_X509, X509_free);
  auto key = readPem<EVP_PKEY>(tsaKey, PEM_read_bio_PrivateKey, EVP_PKEY_free);
  std::unique_ptr<PKCS7_SIGNER_INFO, decltype(&PKCS7_SIGNER_INFO_free)> counter(
      PKCS7_SIGNER_INFO_new(), PKCS7_SIGNER_INFO_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  // The order counts: the signature covers the signed attributes, so content type, time and digest
  // must all be in place before the final sign call. The digest is taken over signedValue, which
  // need not be the signature value of the blob being changed.
  if (PKCS7_SIGNER_INFO_set(counter.get(), certificate.get(), key.get(), EVP_sha256()) != 1 ||
      PKCS7_add_signed_attribute(counter.get(), NID_pkcs9_contentType, V_ASN1_OBJECT,
                                 OBJ_nid2obj(NID_pkcs7_data)) != 1 ||
      PKCS7_add0_attrib_signing_time(counter.get(), ASN1_TIME_set(nullptr, at)) != 1 ||
      EVP_Digest(signedValue.data(), signedValue.size(), digest, &digestLength, EVP_sha256(),
                 nullptr) != 1 ||
      PKCS7_add1_attrib_digest(counter.get(), digest, static_cast<int>(digestLength)) != 1 ||
      PKCS7_SIGNER_INFO_sign(counter.get()) != 1) {
    throw std::runtime_error("make countersignature");
  }
  unsigned char* der = nullptr;
  int length = i2d_PKCS7_SIGNER_INFO(counter.get(), &der);
  Bytes value(der, der + length);
  OPENSSL_free(der);

  auto p7 = parse(signature);
  PKCS7_SIGNER_INFO* signer = firstSigner(p7.get());
  sk_X509_ATTRIBUTE_pop_free(signer->unauth_attr, X509_ATTRIBUTE_free);
  signer->unauth_attr = nullptr;
  addUnsigned(signer, kCountersignatureOid, value);
  // The certificate set takes its own reference, so the local pointer still releases its own.
  PKCS7_add_certificate(p7.get(), certificate.get());
  return encode(p7.get());
}

// Only the algorithm identifiers change; the signature octets stay as they were.
Bytes withSignerDigestAlgorithm(const Bytes& signature, const char* oid) {
  auto p7 = parse(signature);
  auto rename = [oid](X509_ALGOR* algorithm) {
    // set0 takes ownership of the object, so each algorithm gets a newly made one.
    X509_ALGOR_set0(algorithm, OBJ_txt2obj(oid, 1), V_ASN1_NULL, nullptr);
  };
  rename(firstSigner(p7.get())->digest_alg);
  STACK_OF(X509_ALGOR)* listed = p7->d.sign->md_algs;
  for (int i = 0; i < sk_X509_ALGOR_num(listed); ++i) rename(sk_X509_ALGOR_value(listed, i));
  return encode(p7.get());
}

}  // namespace signature::testing
