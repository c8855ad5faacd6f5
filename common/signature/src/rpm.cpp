/*
 * Checks the signature of an RPM file and, where the signature covers only the header, ties the
 * payload to that header by its digest. verifyRpm reads the whole file, parses the signature
 * section, finds the main header after it and loads the keyring. The bundle manager flavor prefers
 * the list of signatures in tag 278, and otherwise one classic signature is used. Sections and
 * strings are views into the file buffer, so that buffer must outlive them.
 */
#include <ctime>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "internal.hpp"
#include "openpgp.hpp"
#include "signature/base64.hpp"

namespace signature::detail {
namespace {

using common::Error;
using common::Result;
using common::Status;

constexpr size_t kLeadSize = 96;
// The 96-byte lead plus the 16-byte prefix of the first section.
constexpr size_t kMinimumSize = 112;
constexpr std::uint32_t kTagOpenPgp = 278;
constexpr std::uint32_t kTagPayloadDigest = 5092;
constexpr std::uint32_t kTagPayloadDigestAlgo = 5093;

struct RpmEntry {
  std::uint32_t Tag;
  std::uint32_t Type;
  std::uint32_t Offset;
  std::uint32_t Count;
};

// One parsed header section. The store is a view into the file, and size counts prefix, index and
// store but not the padding that may follow.
struct RpmSection {
  std::vector<RpmEntry> entries;
  std::span<const std::uint8_t> store;
  size_t size = 0;

  // The entry's bytes when Offset + Count lies within the data store.
  std::optional<std::span<const std::uint8_t>> bytesOf(const RpmEntry& entry) const {
    // Added in 64 bits, because two large 32-bit values could wrap to a small sum and pass the
    // test.
    if (static_cast<std::uint64_t>(entry.Offset) + entry.Count > store.size()) return std::nullopt;
    return store.subspan(entry.Offset, entry.Count);
  }
  // With repeated tags the earliest entry wins. The pointer refers into entries and is good only
  // while the section stays alive and unchanged.
  const RpmEntry* first(std::uint32_t tag) const {
    for (const auto& entry : entries) {
      if (entry.Tag == tag) return &entry;
    }
    return nullptr;
  }
};

std::uint32_t be32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) << 24 | static_cast<std::uint32_t>(in[1]) << 16 |
         static_cast<std::uint32_t>(in[2]) << 8 | in[3];
}

// Reads a section at a given offset: a 16-byte prefix with the magic, entry count and store size,
// then 16 bytes for each entry, then the store.
Result<RpmSection> parseRPMSection(std::span<const std::uint8_t> data, size_t at) {
  // The first half keeps the subtraction in the second from wrapping when the offset lies past the
  // end.
  if (data.size() < at || data.size() - at < 16) {
    return failure(errTruncated(), fmt::format("rpm section at {}: truncated prefix", at));
  }
  const std::uint8_t* head = data.data() + at;
  if (head[0] != 0x8e || head[1] != 0xad || head[2] != 0xe8) {
    return failure(errMalformed(),
                   fmt::format("rpm section at {}: invalid magic {:02x}{:02x}{:02x}", at, head[0],
                               head[1], head[2]));
  }
  std::uint64_t count = be32(head + 8);
  std::uint64_t storeSize = be32(head + 12);
  // Two entries and a store of 100 bytes need 16 + 32 + 100 = 148. In 64 bits even the largest
  // 32-bit counts cannot overflow.
  std::uint64_t need = 16 + 16 * count + storeSize;
  std::uint64_t have = data.size() - at;
  if (need > have) {
    return failure(
        errTruncated(),
        fmt::format("rpm section at {}: data truncated (need {}, have {})", at, need, have));
  }
  RpmSection section;
  // Reserved only after the size test, so the count is bounded by the real length of the file.
  section.entries.reserve(static_cast<size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = head + 16 + 16 * i;
    section.entries.push_back({be32(entry), be32(entry + 4), be32(entry + 8), be32(entry + 12)});
  }
  section.store =
      data.subspan(at + 16 + 16 * static_cast<size_t>(count), static_cast<size_t>(storeSize));
  section.size = static_cast<size_t>(need);
  return section;
}

// Strings of a string-array entry, each ended by a zero byte.
Result<std::vector<std::string_view>> readStrings(const RpmSection& section,
                                                  const RpmEntry& entry) {
  std::vector<std::string_view> out;
  size_t at = entry.Offset;
  for (std::uint32_t i = 0; i < entry.Count; ++i) {
    // Tested before each string, since the previous one may have ended exactly at the end of the
    // store. A bad Offset is caught the same way.
    if (at >= section.store.size())
      return Error(fmt::format("rpm tag {}: string array truncated", entry.Tag));
    std::string_view rest = asText(section.store.subspan(at));
    size_t end = rest.find('\0');
    if (end == std::string_view::npos)
      return Error(fmt::format("rpm tag {}: unterminated string", entry.Tag));
    out.push_back(rest.substr(0, end));
    // Steps over the string and its zero byte.
    at += end + 1;
  }
  return out;
}

// Signature packets of tag 278; an empty list when the tag is absent.
Result<std::optional<std::vector<Bytes>>> openPGPSigs(const RpmSection& section) {
  const RpmEntry* entry = section.first(kTagOpenPgp);
  // An absent tag gives an empty optional, which sends verifyRpm on to the classic tags. A tag
  // that is present but holds no strings gives an empty list, which validateDualSigPair refuses as
  // unsigned.
  if (entry == nullptr) return std::optional<std::vector<Bytes>>();
  auto strings = readStrings(section, *entry);
  if (!strings.ok()) return failure(errMalformed(), strings.error().text());
  std::vector<Bytes> packets;
  for (std::string_view text : *strings) {
    auto decoded = decodeBase64(text, Padding::kRequired);
    if (!decoded.ok()) {
      return failure(errMalformed(), fmt::format("rpm tag {}: base64 decode", kTagOpenPgp))
          .withCause(decoded.error());
    }
    packets.push_back(std::move(decoded).value());
  }
  return std::optional<std::vector<Bytes>>(std::move(packets));
}

// Exactly one RSA signature, at most one composite one; the RSA one comes first.
Result<std::vector<Bytes>> validateDualSigPair(const std::vector<Bytes>& packets) {
  std::optional<Bytes> rsa;
  std::optional<Bytes> composite;
  for (const Bytes& bytes : packets) {
    auto packet = parseSignaturePacket(bytes);
    if (!packet.ok()) {
      // Only the message is passed on here, without the cause; other parse errors keep theirs.
      if (packet.error().is(errNotSignaturePacket()))
        return failure(errMalformed(), packet.error().message());
      return failure(errMalformed(), "parse signature packet").withCause(packet.error());
    }
    // Number 2 is refused below although describeAlgo also calls it RSA, since it stands for keys
    // that only encrypt.
    if (packet->algorithm == 1 || packet->algorithm == 3) {
      if (rsa) return failure(errMalformed(), "more than one RSA signature present");
      rsa = bytes;
    } else if (packet->algorithm == kAlgorithmComposite87) {
      if (composite)
        return failure(errMalformed(), "more than one ML-DSA-87+Ed448 signature present");
      composite = bytes;
    } else {
      return failure(errMalformed(),
                     "unexpected signature algorithm " + describeAlgo(packet->algorithm));
    }
  }
  // A composite signature cannot stand in for the RSA one, so a list with only a composite counts
  // as unsigned.
  if (!rsa) {
    return failure(
        errUnsigned(),
        fmt::format("missing required RSA signature (got {} signature(s))", packets.size()));
  }
  std::vector<Bytes> ordered{*rsa};
  if (composite) ordered.push_back(*composite);
  return ordered;
}

// A header-only signature says nothing about the payload; the signed header's payload digest does.
Status checkPayloadDigest(const std::string& path, const RpmSection& main,
                          std::span<const std::uint8_t> payload) {
  // The digest is worth something only because it sits in the main header, so this must run after
  // that header's signature was accepted.
  const RpmEntry* digestEntry = main.first(kTagPayloadDigest);
  if (digestEntry == nullptr) {
    return failure(errBadSignature(),
                   fmt::format("rpm {}: header-only signature and no payload digest in the header "
                               "— the payload is not covered",
                               path));
  }
  std::uint32_t algorithm = 8;  // SHA-256 unless the header says otherwise
  if (const RpmEntry* algoEntry = main.first(kTagPayloadDigestAlgo)) {
    // Four bytes are read for the number, so all four must lie inside the store, and the entry
    // must hold at least one value.
    if (static_cast<std::uint64_t>(algoEntry->Offset) + 4 > main.store.size() ||
        algoEntry->Count < 1) {
      return failure(errMalformed(),
                     fmt::format("rpm {}: payload digest algorithm entry out of bounds", path));
    }
    algorithm = be32(main.store.data() + algoEntry->Offset);
  }
  const EVP_MD* md = algorithm == 8    ? EVP_sha256()
                     : algorithm == 9  ? EVP_sha384()
                     : algorithm == 10 ? EVP_sha512()
                                       : nullptr;
  if (md == nullptr) {
    return failure(errBadSignature(),
                   fmt::format("rpm {}: unsupported payload digest algorithm {}", path, algorithm));
  }
  // The digest is stored as text, and only the first string is compared.
  auto strings = readStrings(main, *digestEntry);
  if (!strings.ok() || strings->empty()) {
    return failure(errMalformed(), fmt::format("rpm {}: unreadable payload digest", path));
  }
  Bytes digest(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int size = 0;
  EVP_Digest(payload.data(), payload.size(), digest.data(), &size, md, nullptr);
  // Lowering the header's text makes hex digits in either case match.
  if (common::hexLower(digest.data(), digest.size()) != common::text::asciiLower((*strings)[0])) {
    return failure(errBadSignature(),
                   fmt::format("rpm {}: payload digest does not match the payload", path));
  }
  return {};
}

}  // namespace

// Goes from structure to cryptography: lead, signature section, choice of signature, main header,
// keyring, and only then verification. Each failure returns at once, and an unsigned file is
// refused before any key is read.
Status verifyRpm(const Settings& settings, const std::filesystem::path& filePath) {
  bool bundle = settings.flavor == Flavor::kBundleManager;
  std::string path = filePath.string();
  // The default argument is evaluated where the lambda is called, so the log shows the caller's
  // position and not this one.
  auto debug = [&](const std::string& line,
                   common::source_location where = common::source_location::current()) {
    if (settings.log) settings.log(LogLevel::kDebug, line, where);
  };
  auto warn = [&](const std::string& line,
                  common::source_location where = common::source_location::current()) {
    if (settings.log) settings.log(LogLevel::kWarn, line, where);
  };

  auto content = common::readWholeFile(filePath);
  if (!content.ok()) return wrapped("read rpm", content.error());
  auto data = asBytes(*content);
  // Makes the reads of the lead bytes below valid.
  if (data.size() < kMinimumSize) return failure(errTruncated(), "rpm: file too short");
  if (data[0] != 0xed || data[1] != 0xab || data[2] != 0xee || data[3] != 0xdb) {
    return failure(errMalformed(), "rpm: invalid lead magic");
  }
  auto signatureHeader = parseRPMSection(data, kLeadSize);
  if (!signatureHeader.ok()) return wrapped("rpm sig section", signatureHeader.error());

  std::optional<std::vector<Bytes>> openPgp;
  if (bundle) {
    // Other flavors leave openPgp empty even if the tag exists, so they use the classic tags.
    auto sigs = openPGPSigs(*signatureHeader);
    if (!sigs.ok()) return wrapped(fmt::format("rpm tag {}", kTagOpenPgp), sigs.error());
    openPgp = std::move(sigs).value();
  }

  std::optional<std::span<const std::uint8_t>> classic;
  bool headerOnly = false;
  // The order is the preference: the two header-only tags first, then the two that also cover the
  // payload. An entry outside the store is passed over, and the search goes on with the next.
  for (std::uint32_t tag : {268U, 267U, 1005U, 1002U}) {
    for (const auto& entry : signatureHeader->entries) {
      if (entry.Tag != tag) continue;
      if (auto bytes = signatureHeader->bytesOf(entry)) {
        classic = *bytes;
        break;
      }
    }
    if (classic) {
      headerOnly = tag == 268 || tag == 267;
      break;
    }
  }
  // Either kind is enough. If both exist, tag 278 decides and the classic one is not looked at.
  if (!openPgp && !classic) {
    return failure(
        errUnsigned(),
        fmt::format("rpm {} has no PGP/GPG signature tag — unsigned RPMs are not accepted", path));
  }

  // The signature section is padded to a multiple of 8: a size of 148 becomes 152, so the main
  // header starts at 96 + 152 = 248.
  size_t mainStart = kLeadSize + (signatureHeader->size + 7) / 8 * 8;
  auto mainHeader = parseRPMSection(data, mainStart);
  if (!mainHeader.ok()) return wrapped("rpm main header", mainHeader.error());
  auto mainBytes = data.subspan(mainStart, mainHeader->size);
  // The main header has no padding after it. parseRPMSection has checked that its size fits, so
  // the offset is in range.
  auto payload = data.subspan(mainStart + mainHeader->size);

  auto keyring = loadGPGKeyring(settings.keyFolder / "gpg_public_keys.tar");
  if (!keyring.ok()) return wrapped("load gpg keyring", keyring.error());
  // Taken once, so that all signatures are judged at the same moment.
  std::time_t now = std::time(nullptr);

  if (openPgp) {
    auto ordered = validateDualSigPair(*openPgp);
    if (!ordered.ok()) return wrapped(fmt::format("rpm tag {}", kTagOpenPgp), ordered.error());
    size_t total = ordered->size();
    // Every signature in the list must be valid or merely expired, and the first invalid one ends
    // the check. The RSA signature is in front.
    for (size_t i = 0; i < total; ++i) {
      const Bytes& signature = (*ordered)[i];
      std::string issuer = describeSignatureIssuer(signature);
      PgpResult result = (*keyring)->verifyDetached(signature, mainBytes, now);
      if (result.outcome == PgpOutcome::kValid) {
        debug(
            fmt::format("{}: rpm dual signature {}/{} verified ({})", path, i + 1, total, issuer));
      } else if (result.outcome == PgpOutcome::kExpired) {
        warn(fmt::format(
            "{}: rpm dual signature {}/{} key or signature expired but signature is cryptographically "
            "valid ({}) — accepting: {}",
            path, i + 1, total, issuer, result.reason.text()));
      } else {
        debug(fmt::format("{}: rpm dual signature {}/{} invalid ({}): {}", path, i + 1, total,
                          issuer, result.reason.text()));
        return failure(errBadSignature(),
                       fmt::format("rpm dual signature {}/{} invalid ({})", i + 1, total, issuer))
            .withCause(result.reason);
      }
    }
    debug(fmt::format("{}: rpm dual signature verified ({} signatures)", path, total));
    // These signatures cover mainBytes only, so the payload still has to match the digest in the
    // header just verified.
    auto payloadStatus = checkPayloadDigest(path, *mainHeader, payload);
    if (payloadStatus.ok()) debug(fmt::format("{}: rpm payload digest verified", path));
    return payloadStatus;
  }

  debug(fmt::format("{}: rpm signature tag found (headerOnly={})", path, headerOnly));
  // The older tags sign the main header and the payload together, which is everything from
  // mainStart to the end.
  auto signed_ = headerOnly ? mainBytes : data.subspan(mainStart);
  std::string issuer = describeSignatureIssuer(*classic);
  PgpResult result = (*keyring)->verifyDetached(*classic, signed_, now);
  // Only the bundle manager flavor accepts an expired outcome; for others it falls into the
  // failing branch below.
  if (result.outcome == PgpOutcome::kExpired && bundle) {
    warn(fmt::format(
        "{}: rpm signature key or signature expired but signature is cryptographically valid ({}) — "
        "accepting: {}",
        path, issuer, result.reason.text()));
  } else if (result.outcome != PgpOutcome::kValid) {
    if (!bundle)
      return failure(errBadSignature(), "rpm signature invalid").withCause(result.reason);
    debug(fmt::format("{}: rpm signature invalid ({}): {}", path, issuer, result.reason.text()));
    return failure(errBadSignature(), fmt::format("rpm signature invalid ({})", issuer))
        .withCause(result.reason);
  } else {
    debug(fmt::format("{}: rpm signature verified ({})", path, issuer));
  }
  // A signature over header and payload already covers everything, so the digest is needed only
  // for the header-only tags.
  if (!headerOnly) return {};
  auto payloadStatus = checkPayloadDigest(path, *mainHeader, payload);
  if (payloadStatus.ok()) debug(fmt::format("{}: rpm payload digest verified", path));
  return payloadStatus;
}

}  // namespace signature::detail
