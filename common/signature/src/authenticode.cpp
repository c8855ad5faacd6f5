// Authenticode check of PE images: the trust decision (signature, image hash, chain, usage) and
// the signer's display name, with the status codes callers know from the platform's trust service.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/text.hpp"
#include "internal.hpp"
#include "timestamp.hpp"

namespace signature::detail {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Status codes of the trust decision.
constexpr std::uint32_t kSubjectFormUnknown = 0x800B0003;
// Covers an image without a certificate table and also one whose first table entry cannot be read
// as signed data.
constexpr std::uint32_t kNoSignature = 0x800B0100;
// Covers a wrong image hash, unreadable indirect data and a PKCS #7 signature that does not
// verify.
constexpr std::uint32_t kBadDigest = 0x80096010;
constexpr std::uint32_t kCertExpired = 0x800B0101;
constexpr std::uint32_t kUntrustedRoot = 0x800B0109;
constexpr std::uint32_t kChaining = 0x800B010A;
constexpr std::uint32_t kWrongUsage = 0x800B0110;
constexpr std::uint32_t kBadTimestamp = 0x80096005;
constexpr std::uint32_t kBadExeFormat = 0x800700C1;  // image cut short

constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr size_t kMaxNameUnits = 511;

// The status ends up in the message text, and `kind` points to one of the sentinels of
// component.hpp. It is null only in the placeholders that callers hand to readImage.
struct TrustFailure {
  std::uint32_t status;
  const Error* kind;
};

using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype(&PKCS7_free)>;

// Filled by readImage, which checks the offsets against the file size. readSignature and imageHash
// rely on that and do not check the file's bounds again.
struct Image {
  std::string_view bytes;  // the file, owned by the caller
  size_t checksumOffset = 0;
  size_t directoryOffset = 0;  // the security entry of the data directories
  size_t certificateOffset = 0;
  size_t certificateSize = 0;
};

// The caller must make sure that four bytes exist at `at`. The cast to an unsigned byte matters
// where char is signed: 0x80 would otherwise widen to 0xFFFFFF80 and spoil the higher bytes.
std::uint32_t le32(std::string_view data, size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + 3])) << 24;
}
std::uint16_t le16(std::string_view data, size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) |
                                    static_cast<std::uint8_t>(data[at + 1]) << 8);
}

// Locates the checksum, the security directory entry and the certificate table.
Result<Image> readImage(std::string_view bytes, TrustFailure& failed) {
  Image image;
  image.bytes = bytes;
  std::string_view data = image.bytes;
  // Leaves status and kind in `failed` for trustDecision; the text of the returned error is not
  // used by either caller.
  auto fail = [&](std::uint32_t status, const Error& kind) {
    failed = {status, &kind};
    return Error("not a signed image");
  };
  if (data.size() < 64 || data[0] != 'M' || data[1] != 'Z')
    return fail(kSubjectFormUnknown, errMalformed());
  // Held in 64 bits so that the sum in the next check cannot wrap: 0xFFFFFFF0 + 24 would be 8 in
  // 32 bits and pass. The 24 bytes are the PE signature (4) and the file header (20).
  std::uint64_t peOffset = le32(data, 0x3c);
  if (peOffset + 24 > data.size()) return fail(kBadExeFormat, errTruncated());
  if (std::memcmp(data.data() + peOffset, "PE\0\0", 4) != 0)
    return fail(kSubjectFormUnknown, errMalformed());
  size_t optional = static_cast<size_t>(peOffset) + 24;
  size_t optionalSize = le16(data, static_cast<size_t>(peOffset) + 20);
  // At least two bytes are needed for the magic number read next.
  if (optional + optionalSize > data.size() || optionalSize < 2)
    return fail(kBadExeFormat, errTruncated());
  std::uint16_t magic = le16(data, optional);
  size_t directories = 0;
  size_t countOffset = 0;
  // PE32 (0x10b) and PE32+ (0x20b) differ in the width of some fields, so the data directories
  // start at 96 or 112. Their count is the four bytes just before them.
  if (magic == 0x10b) {
    countOffset = 92;
    directories = 96;
  } else if (magic == 0x20b) {
    countOffset = 108;
    directories = 112;
  } else {
    return fail(kSubjectFormUnknown, errMalformed());
  }
  // The security entry is the fifth directory of 8 bytes each, so both the header size and the
  // stated count must reach it. An image with fewer directories is unsigned rather than malformed.
  if (optionalSize < directories + 5 * 8 || le32(data, optional + countOffset) < 5) {
    return fail(kNoSignature, errUnsigned());
  }
  image.checksumOffset = optional + 64;
  image.directoryOffset = optional + directories + 4 * 8;
  // Unlike the other directories, this one gives a file offset and not a virtual address, so it
  // can be used on the bytes directly.
  std::uint64_t offset = le32(data, image.directoryOffset);
  std::uint64_t size = le32(data, image.directoryOffset + 4);
  if (offset == 0 || size == 0) return fail(kNoSignature, errUnsigned());
  // The table must start after its directory entry, which keeps the ranges in imageHash in
  // ascending order.
  if (offset < image.directoryOffset + 8 || offset + size > data.size())
    return fail(kBadExeFormat, errTruncated());
  image.certificateOffset = static_cast<size_t>(offset);
  image.certificateSize = static_cast<size_t>(size);
  return image;
}

// The first WIN_CERTIFICATE entry, which must hold PKCS #7 signed data.
Result<Pkcs7Ptr> readSignature(const Image& image) {
  std::string_view data = image.bytes;
  if (image.certificateSize < 8) return Error("certificate table too small");
  std::uint32_t length = le32(data, image.certificateOffset);
  std::uint16_t revision = le16(data, image.certificateOffset + 4);
  std::uint16_t type = le16(data, image.certificateOffset + 6);
  // The length counts the 8 header bytes too: a minimum of 8 keeps `length - 8` from wrapping, and
  // the table size keeps the read inside the table.
  if (length < 8 || length > image.certificateSize || revision != 0x0200 || type != 0x0002) {
    return Error("no PKCS #7 entry in the certificate table");
  }
  const auto* cursor =
      reinterpret_cast<const unsigned char*>(data.data() + image.certificateOffset + 8);
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &cursor, static_cast<long>(length - 8)), PKCS7_free);
  // The type check comes before any use of p7->d.sign, which is the valid union member for signed
  // data only.
  if (!p7 || !PKCS7_type_is_signed(p7.get()))
    return Error("certificate table does not hold signed data");
  return p7;
}

struct IndirectData {
  std::string content;  // the content octets the signer's message digest covers
  const EVP_MD* digest = nullptr;
  std::string expected;
};

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest
// DigestInfo }
Result<IndirectData> readIndirectData(PKCS7* p7) {
  PKCS7* inner = p7->d.sign->contents;
  char oid[64] = {0};
  // The last argument asks for the dotted form even when OpenSSL has a name for the type, so the
  // text comparison works. The sequence check makes value.sequence the right union member below.
  if (inner == nullptr || inner->type == nullptr ||
      OBJ_obj2txt(oid, sizeof oid, inner->type, 1) <= 0 ||
      std::strcmp(oid, kIndirectDataOid) != 0 || inner->d.other == nullptr ||
      inner->d.other->type != V_ASN1_SEQUENCE) {
    return Error("signed content is not indirect data");
  }
  const ASN1_STRING* sequence = inner->d.other->value.sequence;
  const unsigned char* cursor = ASN1_STRING_get0_data(sequence);
  long total = ASN1_STRING_length(sequence);
  long length = 0;
  int tag = 0;
  int objectClass = 0;
  // Reads one element header, leaving the cursor at the content and its size in `length`. The 0x80
  // bit also reports content that runs past `limit`, so a passed step keeps cursor + length within
  // it.
  auto step = [&](long limit) {
    int result = ASN1_get_object(&cursor, &length, &tag, &objectClass, limit);
    return (result & 0x80) == 0 && tag == V_ASN1_SEQUENCE;
  };
  if (!step(total)) return Error("malformed indirect data");
  IndirectData out;
  // Copied after the step, so the outer tag and length are left out; PKCS #7 hashes only the
  // octets behind them.
  out.content.assign(reinterpret_cast<const char*>(cursor), static_cast<size_t>(length));
  const unsigned char* end = cursor + length;
  // Skip the attribute, enter the digest info.
  if (!step(end - cursor)) return Error("malformed indirect data");
  cursor += length;
  if (!step(end - cursor)) return Error("malformed indirect data");
  const unsigned char* digestInfoEnd = cursor + length;
  // A second cursor, because decoding moves it past the algorithm, to where the digest value
  // starts.
  const unsigned char* algorithm = cursor;
  X509_ALGOR* algor = d2i_X509_ALGOR(nullptr, &algorithm, digestInfoEnd - cursor);
  if (algor == nullptr) return Error("malformed digest algorithm");
  const ASN1_OBJECT* digestOid = nullptr;
  X509_ALGOR_get0(&digestOid, nullptr, nullptr, algor);
  out.digest = EVP_get_digestbyobj(digestOid);
  // Freed only after the lookup, since digestOid points into it. The digest itself belongs to
  // OpenSSL and stays valid.
  X509_ALGOR_free(algor);
  cursor = algorithm;
  ASN1_OCTET_STRING* value = d2i_ASN1_OCTET_STRING(nullptr, &cursor, digestInfoEnd - cursor);
  if (value == nullptr || out.digest == nullptr) {
    ASN1_OCTET_STRING_free(value);
    return Error("malformed or unknown image digest");
  }
  out.expected.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                      static_cast<size_t>(ASN1_STRING_length(value)));
  ASN1_OCTET_STRING_free(value);
  return out;
}

// The image hash leaves out the checksum, the security directory entry and the certificate table.
std::string imageHash(const Image& image, const EVP_MD* md) {
  // For a PE32+ image with its PE header at 0x40, the checksum lies at 0x98 and the directory
  // entry at 0xE8. Hashed are then 0 to 0x98, 0x9C to 0xE8, 0xF0 to the table, and whatever
  // follows the table.
  std::string_view data = image.bytes;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), md, nullptr);
  auto feed = [&](size_t from, size_t to) {
    if (to > from) EVP_DigestUpdate(context.get(), data.data() + from, to - from);
  };
  feed(0, image.checksumOffset);
  feed(image.checksumOffset + 4, image.directoryOffset);
  feed(image.directoryOffset + 8, image.certificateOffset);
  // Data appended behind the table is hashed too, so it changes the result; with the table at the
  // end of the file this range is empty.
  feed(image.certificateOffset + image.certificateSize, data.size());
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()), nullptr);
  return out;
}

// Finds the first signer's certificate among those embedded in p7. The result belongs to p7 and
// must not be freed or outlive it; only the list around it is released here.
X509* signerCertificate(PKCS7* p7) {
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7, nullptr, 0);
  if (signers == nullptr) return nullptr;
  X509* first = sk_X509_num(signers) > 0 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  return first;
}

// A folder is searched by subject hash when a chain is built, so an empty one loads without error
// and trusts nothing. A path that does not exist is tried as a file and fails.
bool loadAnchors(X509_STORE* store, const std::filesystem::path& anchors) {
  std::error_code ignored;
  if (std::filesystem::is_directory(anchors, ignored))
    return X509_STORE_load_path(store, anchors.c_str()) == 1;
  return X509_STORE_load_file(store, anchors.c_str()) == 1;
}

// Returns null when any of the configured anchors cannot be loaded, which trustDecision refuses,
// rather than going on with fewer roots than asked for.
StorePtr trustStore(const Settings& settings) {
  StorePtr store(X509_STORE_new(), X509_STORE_free);
  bool loaded =
      store && (settings.trustAnchors.empty() ? X509_STORE_set_default_paths(store.get()) == 1
                                              : loadAnchors(store.get(), settings.trustAnchors));
  for (const auto& extra : settings.extraTrustAnchors)
    loaded = loaded && loadAnchors(store.get(), extra);
  if (!loaded) return StorePtr(nullptr, X509_STORE_free);
  return store;
}

// The signing chain, at the time a valid timestamp proves or else now.
std::optional<TrustFailure> checkChain(X509_STORE* store, PKCS7* p7, X509* signer,
                                       std::optional<std::time_t> at) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
  // The certificates embedded in the signature only help to build the chain; trust comes from the
  // store.
  if (X509_STORE_CTX_init(context.get(), store, signer, p7->d.sign->cert) != 1) {
    return TrustFailure{kChaining, &errBadSignature()};
  }
  // Without this call OpenSSL checks validity at the current time. With it, a certificate that
  // expired after the stamped moment still passes.
  if (at) X509_STORE_CTX_set_time(context.get(), 0, *at);
  // Lets OpenSSL accept any purpose; the code-signing usage is checked by hand further down.
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(context.get()) != 1) {
    switch (X509_STORE_CTX_get_error(context.get())) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return TrustFailure{kCertExpired, &errBadSignature()};
    // These all mean that the chain ends without reaching a root in the store, either at a
    // self-signed certificate or at a missing issuer.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      return TrustFailure{kUntrustedRoot, &errBadSignature()};
    default: return TrustFailure{kChaining, &errBadSignature()};
    }
  }
  // A certificate that names its usages must name code signing.
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) != 0 &&
      (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    // A certificate without the usage extension does not get here and passes.
    return TrustFailure{kWrongUsage, &errBadSignature()};
  }
  return std::nullopt;
}

// The whole file in one read into a buffer of its size: the image hash dominates the check, and
// growing a buffer as it fills would copy the image again and again.
Result<std::string> readComponent(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  // Closes the descriptor on every return below. It holds the address of `fd`, which is declared
  // earlier and so outlives it.
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* open) { ::close(*open); });
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error(std::strerror(errno));
  std::string out(static_cast<size_t>(info.st_size), '\0');
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error(std::strerror(errno));
    if (got == 0) break;  // cut short while being read: judged by what is there
    filled += static_cast<size_t>(got);
  }
  // Drops the zero bytes left from the initial size, so that they are not judged as file content.
  out.resize(filled);
  return out;
}

// An empty result means trusted. The hash check ties the file to the indirect data and
// PKCS7_verify ties that data to the signer, so neither is enough without the other; the chain
// then decides whether the signer is trusted.
std::optional<TrustFailure> trustDecision(const Settings& settings,
                                          const Result<std::string>& content) {
  if (!content.ok()) return TrustFailure{kSubjectFormUnknown, &errMalformed()};
  TrustFailure failed{0, nullptr};
  auto image = readImage(*content, failed);
  if (!image.ok()) return failed;
  auto p7 = readSignature(*image);
  if (!p7.ok()) return TrustFailure{kNoSignature, &errUnsigned()};
  auto indirect = readIndirectData(p7->get());
  if (!indirect.ok()) return TrustFailure{kBadDigest, &errBadSignature()};
  std::string actual = imageHash(*image, indirect->digest);
  // The sizes are compared first because CRYPTO_memcmp reads actual.size() bytes from both sides.
  if (actual.size() != indirect->expected.size() ||
      CRYPTO_memcmp(actual.data(), indirect->expected.data(), actual.size()) != 0) {
    return TrustFailure{kBadDigest, &errBadSignature()};
  }
  // The signer's digest covers the indirect data's content octets.
  if (!namesOnlyKnownDigests(p7->get())) return TrustFailure{kBadDigest, &errBadSignature()};
  // Reads from indirect->content without copying it, so `indirect` must outlive the BIO.
  std::unique_ptr<BIO, decltype(&BIO_free)> signedContent(
      BIO_new_mem_buf(indirect->content.data(), static_cast<int>(indirect->content.size())),
      BIO_free);
  // PKCS7_NOVERIFY skips only the certificate chain, which checkChain judges later at the right
  // time; the signature itself is still checked. PKCS7_BINARY keeps the content from being treated
  // as text.
  if (PKCS7_verify(p7->get(), nullptr, nullptr, signedContent.get(), nullptr,
                   PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    return TrustFailure{kBadDigest, &errBadSignature()};
  }
  X509* signer = signerCertificate(p7->get());
  if (signer == nullptr) return TrustFailure{kChaining, &errBadSignature()};
  StorePtr store = trustStore(settings);
  if (!store) return TrustFailure{kUntrustedRoot, &errBadSignature()};
  // A timestamp that is there must hold; one that holds lets an expired signing chain pass.
  auto stamp = checkTimestamps(p7->get(), [&settings] { return trustStore(settings); });
  // A bad timestamp refuses the file even if the chain would be valid today. Without a timestamp
  // the chain is checked at the current time.
  if (stamp.state == TimestampState::kInvalid)
    return TrustFailure{kBadTimestamp, &errBadSignature()};
  return checkChain(store.get(), p7->get(), signer,
                    stamp.state == TimestampState::kValid ? std::optional(stamp.time)
                                                          : std::nullopt);
}

// The simple display name: the first common name, else unit, organisation or e-mail address.
std::string displayName(X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  for (int nid :
       {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index < 0) continue;
    unsigned char* utf8 = nullptr;
    int length =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    // A value that cannot be converted is passed over for the next attribute, as is an empty one
    // below.
    if (length < 0) continue;
    // Built with the length, so a zero byte inside the name stays part of it and cannot shorten it
    // to an accepted one.
    std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    if (!name.empty()) return name;
  }
  return {};
}

// Names reach the comparison cut to 511 UTF-16 units, as the platform's name buffer cuts them.
std::string limitUnits(const std::string& name) {
  size_t units = 0;
  size_t at = 0;
  while (at < name.size()) {
    auto rune = common::text::decodeRune(std::string_view(name).substr(at));
    // Characters above 0xFFFF take two UTF-16 units and are never split: after 510 letters such a
    // character would make 512, so the name ends at 510.
    size_t needed = rune.value > 0xFFFF ? 2 : 1;
    if (units + needed > kMaxNameUnits) break;
    units += needed;
    at += rune.width;
  }
  return name.substr(0, at);
}

// Parses the content that trustDecision has just accepted, so it finds the same signer whose chain
// was checked.
Result<std::string> extractSignerName(const std::filesystem::path& path,
                                      const Result<std::string>& content) {
  if (!content.ok()) return Error("CryptQueryObject failed");
  TrustFailure ignored{0, nullptr};
  auto image = readImage(*content, ignored);
  if (!image.ok()) return Error("CryptQueryObject failed");
  auto p7 = readSignature(*image);
  if (!p7.ok()) return Error("CryptQueryObject failed");
  X509* signer = signerCertificate(p7->get());
  if (signer == nullptr)
    return Error(fmt::format("signer cert not found in embedded store for {}", path.string()));
  std::string name = limitUnits(displayName(signer));
  if (name.empty()) {
    return Error(
        fmt::format("CertGetNameStringW returned empty name for signer cert in {}", path.string()));
  }
  return name;
}

}  // namespace

Status verifyExecutable(const Settings& settings, const std::filesystem::path& path) {
  // The file is opened through a C string, which would end at a zero byte and name another file.
  if (path.native().find('\0') != std::string::npos) return Error("convert path: invalid argument");
  // Read once for both steps.
  auto content = readComponent(path);
  // Trust is settled before the name is read, so errWrongSigner is reported only for a signature
  // that holds.
  if (auto failed = trustDecision(settings, content)) {
    return failure(*failed->kind, fmt::format("WinVerifyTrust failed: 0x{:08X}", failed->status));
  }
  auto name = extractSignerName(path, content);
  if (!name.ok()) return wrapped("extract signer", name.error());
  const auto& accepted = settings.acceptedSigners;
  // The whole name must match, including case; an empty list accepts nobody.
  if (std::find(accepted.begin(), accepted.end(), *name) == accepted.end()) {
    return failure(errWrongSigner(),
                   fmt::format("unexpected signer {} — not an QVX-signed component",
                               common::text::quote(*name)));
  }
  return {};
}

}  // namespace signature::detail
