// PKCS #9 countersignatures on arbitrary bytes, with the input's own certificate (when it carries
// one after the signer info) as the only candidate signer.
#include <cstddef>
#include <cstdint>

#include "timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace signature::detail;
  static const std::uint8_t kSignatureValue[256] = {0x5a};
  auto roots = [] { return StorePtr(X509_STORE_new(), X509_STORE_free); };
  STACK_OF(X509)* certificates = sk_X509_new_null();
  // The signer info is one DER element; whatever follows is read as a certificate.
  const unsigned char* cursor = data;
  long length = 0;
  int tag = 0;
  int objectClass = 0;
  size_t infoSize = size;
  if ((ASN1_get_object(&cursor, &length, &tag, &objectClass, static_cast<long>(size)) & 0x80) ==
          0 &&
      cursor + length <= data + size) {
    infoSize = static_cast<size_t>(cursor + length - data);
    const unsigned char* rest = data + infoSize;
    if (X509* certificate = d2i_X509(nullptr, &rest, static_cast<long>(size - infoSize)))
      sk_X509_push(certificates, certificate);
  }
  auto result = checkCountersignature({data, infoSize}, kSignatureValue, certificates, roots);
  sk_X509_pop_free(certificates, X509_free);
  if (result.state == TimestampState::kValid) __builtin_trap();
  return 0;
}
