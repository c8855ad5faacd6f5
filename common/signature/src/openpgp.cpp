/*
 * Reads OpenPGP packets and decides whether a detached signature is valid, expired or invalid
 * against a loaded keyring. Key files go through addKeyFile, which keeps version 6 composite keys
 * itself and hands other files to the RNP library. A signature is parsed first, and its version
 * and algorithm pick the path: the composite check here, built on the version 6 digest, or the
 * library. Keys must be loaded before verifying, since both paths search what addKeyFile stored.
 */
#include "openpgp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "signature/base64.hpp"

namespace signature::detail {
namespace {

using common::Error;
using common::Result;

// The Ed448 part comes first in both key and signature material, so these sizes are also the
// offsets of the ML-DSA part.
constexpr size_t kEd448PublicSize = 57;
constexpr size_t kEd448SignatureSize = 114;

std::uint32_t readBe32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
         static_cast<std::uint32_t>(in[2]) << 8 | in[3];
}

// Splits off one packet; false at a malformed or partial-length header.
bool nextPacket(std::span<const std::uint8_t>& in, int& tag, std::span<const std::uint8_t>& body) {
  // Every packet header has its top bit set; a clear bit means the bytes are not binary packets,
  // for example armoured text.
  if (in.empty() || (in[0] & 0x80) == 0) return false;
  size_t length = 0;
  size_t header = 0;
  if ((in[0] & 0x40) != 0) {  // new format
    tag = in[0] & 0x3f;
    if (in.size() < 2) return false;
    std::uint8_t first = in[1];
    if (first < 192) {
      length = first;
      header = 2;
    } else if (first < 224) {
      if (in.size() < 3) return false;
      // Two-byte lengths continue where one byte stops: 192 and 0 give 192, 193 and 10 give 256 +
      // 10 + 192 = 458, and 223 and 255 give the largest, 8383.
      length = ((static_cast<size_t>(first) - 192) << 8) + in[2] + 192;
      header = 3;
    } else if (first == 255) {
      if (in.size() < 6) return false;
      length = readBe32(in.data() + 2);
      header = 6;
    } else {
      return false;  // partial lengths never frame keys or signatures
    }
  } else {  // old format
    tag = (in[0] >> 2) & 0x0f;
    switch (in[0] & 0x03) {
    case 0:
      if (in.size() < 2) return false;
      length = in[1];
      header = 2;
      break;
    case 1:
      if (in.size() < 3) return false;
      length = static_cast<size_t>(in[1]) << 8 | in[2];
      header = 3;
      break;
    case 2:
      if (in.size() < 5) return false;
      length = readBe32(in.data() + 1);
      header = 5;
      break;
    // Old-format length type 3 carries no length, so the packet takes everything that is left.
    default: length = in.size() - 1; header = 1;
    }
  }
  // The branches above have checked that the header bytes are present, so the subtraction cannot
  // wrap. Comparing this way round also avoids adding a 32-bit length taken from the input.
  if (length > in.size() - header) return false;
  // The body must be cut before the input view moves on, since both offsets count from the old
  // front.
  body = in.subspan(header, length);
  in = in.subspan(header + length);
  return true;
}

// Walks one subpacket area and fills in the known fields. A malformed length ends the walk quietly
// and keeps what was already read. The times are taken only from the hashed area, which the
// signature covers; the issuer hints may come from either area, as they merely select a key that
// must still verify the signature.
void readSubpackets(std::span<const std::uint8_t> area, SignaturePacket& out, bool hashed) {
  while (!area.empty()) {
    size_t length = area[0];
    size_t header = 1;
    // Unlike packet headers, subpackets use the two-byte form for first bytes up to 254, so it
    // reaches 62 * 256 + 255 + 192 = 16319.
    if (length >= 192 && length < 255) {
      if (area.size() < 2) return;
      length = ((length - 192) << 8) + area[1] + 192;
      header = 2;
    } else if (length == 255) {
      if (area.size() < 5) return;
      length = readBe32(area.data() + 1);
      header = 5;
    }
    // The length counts the type byte, so zero is malformed; refusing it here is what makes
    // content[0] below readable.
    if (length == 0 || length > area.size() - header) return;
    auto content = area.subspan(header, length);
    area = area.subspan(header + length);
    // The top bit is the critical flag, not part of the type number.
    int type = content[0] & 0x7f;
    auto data = content.subspan(1);
    if (type == 2 && data.size() == 4 && hashed) out.created = readBe32(data.data());
    if (type == 3 && data.size() == 4 && hashed) out.expiresAfter = readBe32(data.data());
    if (type == 16 && data.size() == 8) {
      std::uint64_t id = 0;
      for (std::uint8_t byte : data) id = id << 8 | byte;
      out.issuerKeyId = id;
    }
    // The first byte is the key version and is skipped. The first fingerprint wins, and since the
    // hashed area is read first, an unhashed one cannot replace it.
    if (type == 33 && data.size() >= 2 && out.issuerFingerprint.empty()) {
      out.issuerFingerprint.assign(data.begin() + 1, data.end());
    }
  }
}

// Maps OpenPGP hash numbers to OpenSSL digests. Any other number gives nullptr, which callers must
// test before asking for the digest size.
const EVP_MD* hashFor(int algorithm) {
  switch (algorithm) {
  case 8: return EVP_sha256();
  case 9: return EVP_sha384();
  case 10: return EVP_sha512();
  case 12: return EVP_sha3_256();
  case 14: return EVP_sha3_512();
  default: return nullptr;
  }
}

// Armoured text to packet bytes; nullopt when the text is not armour.
std::optional<Bytes> dearmor(std::string_view text) {
  size_t begin = text.find("-----BEGIN PGP ");
  if (begin == std::string_view::npos) return std::nullopt;
  size_t line = text.find('\n', begin);
  size_t end = text.find("-----END PGP ", begin);
  // Without a line break between the two markers there is no body to decode.
  if (line == std::string_view::npos || end == std::string_view::npos || end < line)
    return std::nullopt;
  std::string body;
  bool inHeaders = true;
  for (size_t at = line + 1; at < end;) {
    size_t next = text.find('\n', at);
    // The last line is cut at the end marker, so the marker never reaches the decoder.
    if (next == std::string_view::npos || next > end) next = end;
    std::string_view current = common::text::trimSpace(text.substr(at, next - at));
    at = next + 1;
    if (inHeaders) {
      if (current.empty())
        inHeaders = false;
      else if (current.find(": ") == std::string_view::npos) {
        // A blank line closes the header block. A line without ": " that comes before it is
        // already data, so it is kept instead of being skipped.
        inHeaders = false;  // no header block at all
        body += current;
      }
      continue;
    }
    if (!current.empty() && current[0] == '=') break;  // checksum line
    body += current;
  }
  // The lines were joined without breaks, so the decoder sees one run of base64 with its padding
  // at the end.
  auto decoded = decodeBase64(body, Padding::kRequired);
  if (!decoded.ok()) return std::nullopt;
  return std::move(decoded).value();
}

std::string libraryMessage(rnp_result_t code) { return rnp_result_to_string(code); }

// One shared object, so that callers can tell "some other packet" from "damaged packet" with is().
const Error kNotSignature = Error::sentinel("not an OpenPGP signature packet");

}  // namespace

const Error& errNotSignaturePacket() { return kNotSignature; }

// Turns packet bytes into a SignaturePacket without checking any cryptography. The offset grows
// past each field, and each length is compared with the bytes left before it is used, so truncated
// input ends in an error and not in a read past the body.
Result<SignaturePacket> parseSignaturePacket(std::span<const std::uint8_t> bytes) {
  int tag = 0;
  std::span<const std::uint8_t> body;
  std::span<const std::uint8_t> rest = bytes;
  if (!nextPacket(rest, tag, body)) return Error("malformed packet header");
  if (tag != 2) return kNotSignature;
  SignaturePacket out;
  if (body.empty()) return Error("empty signature packet");
  out.version = body[0];
  auto truncated = [] { return Error("signature packet truncated"); };
  // Version 3 has a fixed layout: version, the length 5, type, four time bytes, eight key ID
  // bytes, two algorithm bytes and two digest bytes, 19 in all. It has no subpackets, so
  // hashedPart and salt stay empty.
  if (out.version == 3) {
    if (body.size() < 19 || body[1] != 5) return truncated();
    out.type = body[2];
    out.created = readBe32(body.data() + 3);
    std::uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = id << 8 | body[7 + i];
    out.issuerKeyId = id;
    out.algorithm = body[15];
    out.hashAlgorithm = body[16];
    out.left16[0] = body[17];
    out.left16[1] = body[18];
    out.material.assign(body.begin() + 19, body.end());
    return out;
  }
  if (out.version != 4 && out.version != 6)
    return Error(fmt::format("unsupported signature version {}", out.version));
  // The versions share one layout here apart from the width of the two subpacket counts and the
  // version 6 salt.
  size_t countSize = out.version == 6 ? 4 : 2;
  auto readCount = [&](size_t at) -> size_t {
    return countSize == 4 ? readBe32(body.data() + at)
                          : (static_cast<size_t>(body[at]) << 8 | body[at + 1]);
  };
  // Covers the four leading bytes and the first count, so the reads up to readCount(4) stay inside
  // the body.
  if (body.size() < 4 + countSize) return truncated();
  out.type = body[1];
  out.algorithm = body[2];
  out.hashAlgorithm = body[3];
  size_t hashedCount = readCount(4);
  size_t at = 4 + countSize;
  if (hashedCount > body.size() - at) return truncated();
  readSubpackets(body.subspan(at, hashedCount), out, true);
  // Keeps the bytes exactly as received, because v6SignatureDigest hashes them again. With a
  // version 6 area of 34 bytes this is 8 + 34 = 42 bytes.
  out.hashedPart.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at + hashedCount));
  at += hashedCount;
  // The offset never passes the end of the body, so this subtraction cannot wrap.
  if (body.size() - at < countSize) return truncated();
  size_t unhashedCount = readCount(at);
  at += countSize;
  if (unhashedCount > body.size() - at) return truncated();
  readSubpackets(body.subspan(at, unhashedCount), out, false);
  at += unhashedCount;
  if (body.size() - at < 2) return truncated();
  out.left16[0] = body[at];
  out.left16[1] = body[at + 1];
  at += 2;
  if (out.version == 6) {
    // One byte gives the salt length. Testing the offset first makes that byte readable and keeps
    // the subtraction from going below zero.
    if (at >= body.size() || body[at] > body.size() - at - 1) return truncated();
    out.salt.assign(body.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    body.begin() + static_cast<std::ptrdiff_t>(at + 1 + body[at]));
    at += 1 + body[at];
  }
  // The rest is left unsplit, and may be empty; verifyComposite checks its exact size before
  // dividing it.
  out.material.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  return out;
}

std::string describeAlgo(int algorithm) {
  switch (algorithm) {
  case 1:
  case 2:
  case 3: return "RSA";
  case 17: return "DSA";
  case 30: return "ML-DSA-65+Ed25519";
  case 31: return "ML-DSA-87+Ed448";
  default: return fmt::format("algo {}", algorithm);
  }
}

// Builds the issuer text for messages: the last four fingerprint bytes if there are any, else the
// low 32 bits of the key ID, else a note that the issuer is unknown. Input that does not parse
// still gives a text, so callers need no error path.
std::string describeSignatureIssuer(std::span<const std::uint8_t> bytes) {
  auto packet = parseSignaturePacket(bytes);
  if (!packet.ok()) return "unknown issuer";
  std::string name = describeAlgo(packet->algorithm);
  const Bytes& fingerprint = packet->issuerFingerprint;
  if (fingerprint.size() >= 4) {
    return fmt::format("{} key ID {:02x}{:02x}{:02x}{:02x}", name,
                       fingerprint[fingerprint.size() - 4], fingerprint[fingerprint.size() - 3],
                       fingerprint[fingerprint.size() - 2], fingerprint[fingerprint.size() - 1]);
  }
  if (packet->issuerKeyId)
    return fmt::format("{} key ID {:08x}", name, *packet->issuerKeyId & 0xffffffffULL);
  return name + " key (unknown issuer)";
}

// Owns the library handle and the log descriptor. It is defined here so that the header does not
// need the RNP headers.
struct Keyring::Library {
  rnp_ffi_t ffi = nullptr;
  int quiet = -1;
  ~Library() {
    // The handle goes first, as it may still write to the descriptor closed below.
    if (ffi != nullptr) rnp_ffi_destroy(ffi);
    if (quiet >= 0) ::close(quiet);
  }
};

Keyring::Keyring() : library_(std::make_unique<Library>()) {
  rnp_ffi_create(&library_->ffi, "GPG", "GPG");
  // The library reports parse trouble on stderr; outcomes come back as result codes instead.
  library_->quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (library_->quiet >= 0) rnp_ffi_set_log_fd(library_->ffi, library_->quiet);
}

// Defaulted here and not in the header, because unique_ptr needs the complete Library type to
// delete it.
Keyring::~Keyring() = default;

size_t Keyring::keyCount() const { return libraryKeys_ + compositeKeys_.size(); }

// Tries the bytes as composite keys first and falls back to the library. Keys are gathered in a
// local list, so a file that turns out malformed halfway leaves compositeKeys_ untouched.
bool Keyring::addKeyFile(std::span<const std::uint8_t> content) {
  // Version 6 composite keys are read here; everything else goes to the library.
  auto armored = dearmor(asText(content));
  std::span<const std::uint8_t> packets =
      armored ? std::span<const std::uint8_t>(*armored) : content;
  std::vector<CompositeKey> found;
  int tag = 0;
  std::span<const std::uint8_t> body;
  for (std::span<const std::uint8_t> rest = packets; !rest.empty();) {
    // Bytes that do not split cleanly into packets yield no composite keys; the whole file then
    // goes to the library.
    if (!nextPacket(rest, tag, body)) {
      found.clear();
      break;
    }
    // Tags 6 and 14 are public keys and public subkeys. The ten bytes are version, four of
    // creation time, algorithm and four of material length, so the fixed offsets below are in
    // range.
    if ((tag != 6 && tag != 14) || body.size() < 10 || body[0] != 6) continue;
    if (body[5] != kAlgorithmComposite87) continue;
    std::uint32_t materialSize = readBe32(body.data() + 6);
    // The material must fill the body exactly and hold exactly the two public keys, which makes
    // the split at byte 10 + 57 sound.
    if (materialSize != body.size() - 10 ||
        materialSize != kEd448PublicSize + mldsa87::kPublicKeySize)
      continue;
    auto mldsa = mldsa87::PublicKey::fromBytes(body.subspan(10 + kEd448PublicSize));
    if (!mldsa.ok()) continue;
    CompositeKey key;
    key.created = readBe32(body.data() + 1);
    key.ed448.assign(body.begin() + 10, body.begin() + 10 + kEd448PublicSize);
    key.mldsa = std::make_shared<const mldsa87::PublicKey>(std::move(mldsa).value());
    // Version 6 fingerprint: SHA-256 over 0x9B, the four-byte body length and the body.
    std::uint8_t prefix[5] = {0x9b, static_cast<std::uint8_t>(body.size() >> 24),
                              static_cast<std::uint8_t>(body.size() >> 16),
                              static_cast<std::uint8_t>(body.size() >> 8),
                              static_cast<std::uint8_t>(body.size())};
    key.fingerprint.resize(32);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(context.get(), prefix, sizeof prefix);
    EVP_DigestUpdate(context.get(), body.data(), body.size());
    EVP_DigestFinal_ex(context.get(), key.fingerprint.data(), nullptr);
    found.push_back(std::move(key));
  }
  // One composite key is enough to settle the file here; the library is not shown it.
  if (!found.empty()) {
    for (auto& key : found) compositeKeys_.push_back(std::move(key));
    return true;
  }

  rnp_input_t input = nullptr;
  // The input is taken from the original content, armour included. The false argument means the
  // library does not copy the bytes, so the input is destroyed before this call returns.
  if (rnp_input_from_memory(&input, content.data(), content.size(), false) != RNP_SUCCESS)
    return false;
  size_t before = 0;
  // The count before and after tells how many keys were new. A file that repeats loaded keys
  // raises nothing, so it returns false and does not inflate keyCount.
  rnp_get_public_key_count(library_->ffi, &before);
  rnp_result_t loaded = rnp_load_keys(library_->ffi, "GPG", input, RNP_LOAD_SAVE_PUBLIC_KEYS);
  rnp_input_destroy(input);
  size_t after = 0;
  rnp_get_public_key_count(library_->ffi, &after);
  libraryKeys_ += after - before;
  return loaded == RNP_SUCCESS && after > before;
}

// Parses the signature itself before choosing a verifier, so a malformed packet is refused without
// reaching the library. Version 6 composite signatures go to verifyComposite, and other parsed
// signatures to RNP.
PgpResult Keyring::verifyDetached(std::span<const std::uint8_t> signature,
                                  std::span<const std::uint8_t> data, std::time_t now) const {
  auto packet = parseSignaturePacket(signature);
  if (!packet.ok()) return {PgpOutcome::kInvalid, packet.error()};
  if (packet->version == 6 && packet->algorithm == kAlgorithmComposite87)
    return verifyComposite(*packet, data, now);

  rnp_input_t dataInput = nullptr;
  rnp_input_t signatureInput = nullptr;
  rnp_op_verify_t operation = nullptr;
  bool keyExpired = false;
  rnp_input_from_memory(&dataInput, data.data(), data.size(), false);
  rnp_input_from_memory(&signatureInput, signature.data(), signature.size(), false);
  rnp_result_t result =
      rnp_op_verify_detached_create(&operation, library_->ffi, dataInput, signatureInput);
  if (result == RNP_SUCCESS) {
    // The verdict comes from the status of the first signature below. This code is used only when
    // no signature could be fetched.
    rnp_result_t executed = rnp_op_verify_execute(operation);
    size_t count = 0;
    rnp_op_verify_signature_t first = nullptr;
    if (rnp_op_verify_get_signature_count(operation, &count) == RNP_SUCCESS && count > 0 &&
        rnp_op_verify_get_signature_at(operation, 0, &first) == RNP_SUCCESS) {
      result = rnp_op_verify_signature_get_status(first);
      // The library accepts a signature made while its key was valid; the key's own expiry
      // since then is reported apart.
      rnp_key_handle_t key = nullptr;
      if (result == RNP_SUCCESS && rnp_op_verify_signature_get_key(first, &key) == RNP_SUCCESS &&
          key != nullptr) {
        std::uint32_t created = 0;
        std::uint32_t lifetime = 0;
        // A lifetime of zero means the key does not expire. The sum is made in 64 bits so that it
        // cannot wrap: created 1000 with lifetime 500 has expired once now reaches 1500.
        keyExpired =
            rnp_key_get_creation(key, &created) == RNP_SUCCESS &&
            rnp_key_get_expiration(key, &lifetime) == RNP_SUCCESS && lifetime != 0 &&
            static_cast<std::int64_t>(created) + lifetime <= static_cast<std::int64_t>(now);
        rnp_key_handle_destroy(key);
      }
    } else {
      result = executed != RNP_SUCCESS ? executed
                                       : static_cast<rnp_result_t>(RNP_ERROR_SIGNATURE_INVALID);
    }
  }
  // The operation refers to both inputs, so it is released before them.
  if (operation != nullptr) rnp_op_verify_destroy(operation);
  rnp_input_destroy(dataInput);
  rnp_input_destroy(signatureInput);
  // keyExpired is set only after the signature itself succeeded, so this outcome still means a
  // matching signature; verifyRpm relies on that difference from kInvalid.
  if (result == RNP_SUCCESS && keyExpired) return {PgpOutcome::kExpired, Error("key expired")};
  if (result == RNP_SUCCESS) return {PgpOutcome::kValid, Error()};
  if (result == RNP_ERROR_SIGNATURE_EXPIRED)
    return {PgpOutcome::kExpired, Error("signature expired")};
  return {PgpOutcome::kInvalid, Error(libraryMessage(result))};
}

// Hashes in the fixed order of version 6: salt, data, hashed part, trailer. Another order gives
// another digest, and every signature would fail.
Bytes v6SignatureDigest(const SignaturePacket& packet, std::span<const std::uint8_t> data) {
  const EVP_MD* md = hashFor(packet.hashAlgorithm);
  if (md == nullptr) return {};
  Bytes digest(static_cast<size_t>(EVP_MD_get_size(md)));
  std::uint32_t hashedSize = static_cast<std::uint32_t>(packet.hashedPart.size());
  // Version, 0xff and the big-endian size of the hashed part: 42 bytes give 06 ff 00 00 00 2a.
  std::uint8_t trailer[6] = {0x06,
                             0xff,
                             static_cast<std::uint8_t>(hashedSize >> 24),
                             static_cast<std::uint8_t>(hashedSize >> 16),
                             static_cast<std::uint8_t>(hashedSize >> 8),
                             static_cast<std::uint8_t>(hashedSize)};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), md, nullptr);
  EVP_DigestUpdate(context.get(), packet.salt.data(), packet.salt.size());
  if (!data.empty()) EVP_DigestUpdate(context.get(), data.data(), data.size());
  EVP_DigestUpdate(context.get(), packet.hashedPart.data(), packet.hashedPart.size());
  EVP_DigestUpdate(context.get(), trailer, sizeof trailer);
  EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
  return digest;
}

// Runs the cheap checks first and the two signature checks after them. Both halves must hold over
// the same digest; one good half is not enough.
PgpResult Keyring::verifyComposite(const SignaturePacket& packet,
                                   std::span<const std::uint8_t> data, std::time_t now) const {
  auto invalid = [](std::string why) {
    return PgpResult{PgpOutcome::kInvalid, Error(std::move(why))};
  };
  const CompositeKey* key = nullptr;
  for (const auto& candidate : compositeKeys_) {
    // A fingerprint in the packet decides alone. The key ID counts only when there is none.
    bool byFingerprint =
        !packet.issuerFingerprint.empty() && packet.issuerFingerprint == candidate.fingerprint;
    std::uint64_t id = 0;
    // The version 6 key ID is the first eight bytes of the fingerprint, which addKeyFile always
    // makes 32 bytes long.
    for (int i = 0; i < 8; ++i) id = id << 8 | candidate.fingerprint[i];
    // An absent key ID never equals a number, so a packet that names no issuer matches no key.
    bool byKeyId = packet.issuerFingerprint.empty() && packet.issuerKeyId == id;
    if (byFingerprint || byKeyId) {
      key = &candidate;
      break;
    }
  }
  if (key == nullptr) return invalid("signing key not found in keyring");
  // Type 0x00 is a signature over binary data; other types sign something else.
  if (packet.type != 0x00)
    return invalid(fmt::format("unexpected signature type 0x{:02x}", packet.type));
  // The composite scheme needs a digest of at least 512 bits, and a version 6 salt of its size.
  const EVP_MD* md = hashFor(packet.hashAlgorithm);
  // Of the hashes known to hashFor, only 10 and 14 reach 64 bytes. Both then need a salt of 32
  // bytes.
  if (md == nullptr || EVP_MD_get_size(md) < 64)
    return invalid(fmt::format("hash algorithm {} not allowed", packet.hashAlgorithm));
  if (packet.salt.size() != static_cast<size_t>(EVP_MD_get_size(md)) / 2)
    return invalid("salt size does not match the hash");
  // The exact size lets the material be split at byte 114 without further checks.
  if (packet.material.size() != kEd448SignatureSize + mldsa87::kSignatureSize)
    return invalid("malformed composite signature");

  Bytes digest = v6SignatureDigest(packet, data);
  // The packet repeats the first two digest bytes, so wrong data is usually caught before any
  // public key work. It proves nothing by itself.
  if (digest[0] != packet.left16[0] || digest[1] != packet.left16[1])
    return invalid("signature digest mismatch");

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ed448(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED448, nullptr, key->ed448.data(), key->ed448.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> verify(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest type is null because Ed448 does its own hashing. The message it signs is the
  // OpenPGP digest, not the data.
  if (!ed448 || EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, ed448.get()) != 1 ||
      EVP_DigestVerify(verify.get(), packet.material.data(), kEd448SignatureSize, digest.data(),
                       digest.size()) != 1) {
    return invalid("Ed448 signature invalid");
  }
  auto mldsa =
      mldsa87::verify(*key->mldsa, digest,
                      std::span<const std::uint8_t>(packet.material).subspan(kEd448SignatureSize));
  if (!mldsa.ok())
    return {PgpOutcome::kInvalid, Error::wrap("ML-DSA-87 signature invalid", mldsa.error())};

  // Comes last, so that kExpired is returned only after both halves verified. A missing or zero
  // lifetime means no expiry, and the 64-bit sum cannot wrap.
  if (packet.created && packet.expiresAfter && *packet.expiresAfter != 0 &&
      static_cast<std::int64_t>(*packet.created) + *packet.expiresAfter <=
          static_cast<std::int64_t>(now)) {
    return {PgpOutcome::kExpired, Error("signature expired")};
  }
  return {PgpOutcome::kValid, Error()};
}

Result<std::unique_ptr<Keyring>> loadGPGKeyring(const std::filesystem::path& archivePath) {
  auto content = common::readWholeFile(archivePath);
  if (!content.ok()) return failure(errKeys(), "read gpg keys tar").withCause(content.error());
  // The reader works on the memory of content, which is declared earlier and therefore destroyed
  // later.
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                archive_read_free);
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), content->data(), content->size()) != ARCHIVE_OK) {
    return failure(errKeys(), "read gpg tar").withCause(Error(archive_error_string(reader.get())));
  }
  auto keyring = std::make_unique<Keyring>();
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings count as failures too, so a damaged archive does not give a partial keyring.
    if (status != ARCHIVE_OK) {
      return failure(errKeys(), "read gpg tar")
          .withCause(Error(archive_error_string(reader.get())));
    }
    const char* name = archive_entry_pathname(entry);
    std::string lower = common::text::asciiLower(name != nullptr ? name : "");
    // The suffix test ignores case. The length test guards the subtraction, and it also drops
    // entries without a name, so name is not null further down.
    if (archive_entry_filetype(entry) != AE_IFREG || lower.size() < 4 ||
        lower.substr(lower.size() - 4) != ".pub") {
      continue;
    }
    Bytes data;
    std::uint8_t block[8192];
    for (;;) {
      la_ssize_t got = archive_read_data(reader.get(), block, sizeof block);
      if (got < 0) {
        return failure(errKeys(), fmt::format("read key {}", name))
            .withCause(Error(archive_error_string(reader.get())));
      }
      if (got == 0) break;
      data.insert(data.end(), block, block + got);
    }
    keyring->addKeyFile(data);  // a file that is no key ring is passed over
  }
  // Files without usable keys were skipped one by one, so an archive with none at all is caught
  // here.
  if (keyring->keyCount() == 0)
    return failure(errKeys(), "no GPG public keys loaded from embedded archive");
  return keyring;
}

}  // namespace signature::detail
