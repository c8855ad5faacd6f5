/*
 * Checks the signature of a component file by a method chosen from its extension. Zip, deb and
 * scexe files are verified in chunks, each against its own compsig file; a fwpkg carries its
 * signature section in front of the payload; rpm and exe files go to helpers in detail. The flavor
 * decides whether the section is parsed for RSA and ML-DSA signatures or for a single RSA one.
 * HandedDigests can spare a second read of the content: call begin, then update with the pieces in
 * file order, then pass the object to ValidateComponent.
 */
#include "signature/component.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "internal.hpp"

namespace signature {
namespace {

using common::Error;
using common::Result;
using common::Status;
using detail::Bytes;
using detail::failure;
using detail::wrapped;

constexpr std::string_view kImageMarker = "QXIMAGE";
constexpr std::string_view kEndMarker = "End QX Signed File Fingerprint";
// Only this many leading bytes of a fwpkg are searched for the end marker; a marker further in
// makes the file count as unsigned.
constexpr size_t kFwpkgHeaderWindow = 65536;
// The end marker is 30 characters long, and 30 + 6 = 36.
constexpr size_t kPayloadOffset = 36;  // the end marker and six bytes belong to the header

Error systemError(int code) { return Error(std::strerror(code)); }

// Owns a file descriptor for one verification.
class File {
 public:
  File() = default;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Not copyable, since two copies would close the same descriptor.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  Status open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return systemError(errno);
    return {};
  }
  Status seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return systemError(errno);
    return {};
  }
  // Reads until `out` is full or the file ends; returns the bytes read.
  Result<size_t> readFull(std::span<std::uint8_t> out) {
    // A single read may deliver less than asked, so the loop adds up partial reads. A result below
    // out.size() therefore means the file ended, which VerifyCompsig relies on to detect
    // truncation.
    size_t total = 0;
    while (total < out.size()) {
      ssize_t got = ::read(fd_, out.data() + total, out.size() - total);
      if (got < 0) {
        // A signal interrupted the call before any data arrived; nothing is lost by trying again.
        if (errno == EINTR) continue;
        return systemError(errno);
      }
      if (got == 0) break;
      total += static_cast<size_t>(got);
    }
    return total;
  }

 private:
  int fd_ = -1;
};

Result<std::uint64_t> fileSize(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return systemError(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

// Returns the extension with its dot, or an empty string. The dot must come after the last
// separator, so "a.b/c" has no extension. Both slash kinds separate elements, and a file named
// just ".rpm" yields ".rpm", unlike std::filesystem's extension().
std::string extensionOf(const std::filesystem::path& path) {
  const std::string& text = path.native();
  size_t element = text.find_last_of("/\\");
  size_t dot = text.find_last_of('.');
  if (dot == std::string::npos || (element != std::string::npos && dot < element)) return {};
  return text.substr(dot);
}

std::string lastElement(const std::filesystem::path& path) {
  const std::string& text = path.native();
  size_t element = text.find_last_of("/\\");
  return element == std::string::npos ? text : text.substr(element + 1);
}

// Splits a compsig file at the image marker: the text before it holds the signatures, and the
// marker with everything after it becomes headerData. Unlike in a fwpkg section, the marker is
// mandatory here.
Result<detail::CompsigResult> parseCompsig(const std::filesystem::path& path, Flavor flavor) {
  bool missing = false;
  auto content = common::readWholeFile(path, &missing);
  if (!content.ok()) {
    // An absent file means the component is unsigned; a file that exists but cannot be read is
    // reported as malformed.
    return failure(missing ? errUnsigned() : errMalformed(),
                   fmt::format("read compsig {}", path.string()))
        .withCause(content.error());
  }
  std::string_view text = *content;
  size_t marker = text.find(kImageMarker);
  auto missingMarker = [&](std::string_view what) {
    return failure(errMalformed(), fmt::format("compsig {}: missing {} marker", path.string(),
                                               common::text::quote(what)));
  };
  if (marker == std::string_view::npos) return missingMarker(kImageMarker);
  detail::CompsigResult result;
  // Copied into the result because the view points into content, which is destroyed on return.
  auto header = detail::asBytes(text.substr(marker));
  result.headerData.assign(header.begin(), header.end());
  std::string_view fingerprint = text.substr(0, marker);
  if (flavor == Flavor::kBundleManager) {
    auto parsed = detail::parseFingerprintSection(fingerprint, path.string());
    if (!parsed.ok()) return parsed.error();
    result.rsaSignature = std::move(parsed->rsa);
    result.mldsaSignature = std::move(parsed->mldsa);
    return result;
  }
  size_t signature = fingerprint.find("Signature: ");
  if (signature == std::string_view::npos) return missingMarker("Signature: ");
  // The label "Signature: " is 11 characters long. Searching from just behind it guarantees length
  // >= signature + 11, so the subtraction below cannot wrap around.
  size_t length = fingerprint.find("Fingerprint Length", signature + 11);
  if (length == std::string_view::npos) return missingMarker("Fingerprint Length");
  auto decoded = detail::decodeSignatureText(
      fingerprint.substr(signature + 11, length - signature - 11), "compsig " + path.string());
  if (!decoded.ok()) return decoded.error();
  result.rsaSignature = std::move(decoded).value();
  return result;
}

// The firmware manager's reading of a fwpkg header.
Result<detail::CompsigResult> parseFWPkgSignatureSectionLegacy(std::string_view section,
                                                               const std::string& path) {
  detail::CompsigResult result;
  size_t marker = section.find(kImageMarker);
  std::string_view searched = section;
  // A missing image marker is tolerated: headerData stays empty and the whole section is searched.
  // When the marker exists, the search stops before it, so labels inside the header data are not
  // taken for the signature.
  if (marker != std::string_view::npos) {
    auto header = detail::asBytes(section.substr(marker));
    result.headerData.assign(header.begin(), header.end());
    searched = section.substr(0, marker);
  }
  size_t signature = searched.find("Signature: ");
  if (signature == std::string_view::npos) {
    return failure(errMalformed(), fmt::format("fwpkg {}: missing {} marker", path,
                                               common::text::quote("Signature: ")));
  }
  size_t length = searched.find("Fingerprint Length", signature + 11);
  if (length == std::string_view::npos) {
    return failure(errMalformed(), fmt::format("fwpkg {}: missing {} terminator", path,
                                               common::text::quote("Fingerprint Length")));
  }
  auto decoded = detail::decodeSignatureText(
      searched.substr(signature + 11, length - signature - 11), "fwpkg " + path);
  if (!decoded.ok()) return decoded.error();
  result.rsaSignature = std::move(decoded).value();
  return result;
}

// Same split at the optional image marker as the legacy reading, but the text before it goes
// through parseFingerprintSection, which can yield an ML-DSA signature besides the RSA one.
Result<detail::CompsigResult> parseFWPkgSignatureSection(std::string_view section,
                                                         const std::string& path) {
  detail::CompsigResult result;
  size_t marker = section.find(kImageMarker);
  std::string_view fingerprint = section;
  if (marker != std::string_view::npos) {
    auto header = detail::asBytes(section.substr(marker));
    result.headerData.assign(header.begin(), header.end());
    fingerprint = section.substr(0, marker);
  }
  auto parsed = detail::parseFingerprintSection(fingerprint, path);
  if (!parsed.ok()) return parsed.error();
  result.rsaSignature = std::move(parsed->rsa);
  result.mldsaSignature = std::move(parsed->mldsa);
  return result;
}

}  // namespace

// Number of chunks, and so of compsig files, for a file of this size. An empty file still counts
// as one chunk and so still needs a compsig. With C for kChunkSize, C bytes give 1, C + 1 give 2
// and 2C give 2. Testing the remainder avoids the overflow that rounding up by addition could
// cause near the top of the range.
std::uint64_t chunkCount(std::uint64_t size) {
  if (size <= kChunkSize) return 1;
  return size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
}

// The index, counted from 1, matters only when there are several chunks: id "cp1" gives
// cp1.compsig for a count of 1, and cp1_part2.compsig for index 2 of 3.
std::filesystem::path compsigFilePath(const std::filesystem::path& folder, std::string_view id,
                                      std::uint64_t index, std::uint64_t count) {
  if (count <= 1) return folder / fmt::format("{}.compsig", id);
  return folder / fmt::format("{}_part{}.compsig", id, index);
}

// Names the folder first and then the roots file inside it, if that is a regular file. The
// error_code overloads keep the file system checks from throwing, and a failed check is treated
// like an absent path.
std::vector<std::filesystem::path> keyFolderTrustAnchors(const std::filesystem::path& keyFolder) {
  std::vector<std::filesystem::path> anchors;
  std::error_code ignored;
  // A missing anchor would make the whole store unusable, so only what exists is named.
  if (!std::filesystem::is_directory(keyFolder, ignored)) return anchors;
  anchors.push_back(keyFolder);
  const std::filesystem::path bundle = keyFolder / kCodeSigningRootsFile;
  if (std::filesystem::is_regular_file(bundle, ignored)) anchors.push_back(bundle);
  return anchors;
}

// Digests gathered while content streams past. An empty chunks vector means there is nothing to
// hand over; update then ignores its input and match finds nothing, so the verifier reads the file
// itself.
struct HandedDigests::State {
  // While sha is set the digest is still open; finish closes it and fills sha384. The mldsa member
  // is engaged only if the compsig had an ML-DSA signature and a key was loaded.
  struct Chunk {
    Bytes header;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha{nullptr, EVP_MD_CTX_free};
    Bytes sha384;
    std::optional<mldsa87::Verifier> mldsa;
  };
  // The announced size and the bytes received so far; the digests are usable only when both are
  // equal.
  std::uint64_t size = 0, fed = 0;
  std::vector<Chunk> chunks;
  // Shared ownership keeps the key alive after the attempts loaded in begin are gone.
  std::shared_ptr<const mldsa87::PublicKey> mldsaKey;

  // May run repeatedly: once sha is released, later calls return at once and the stored 48 bytes
  // stay valid. This lets match be called again for the same chunk.
  void finish(Chunk& chunk) {
    if (!chunk.sha) return;
    chunk.sha384.resize(48);
    EVP_DigestFinal_ex(chunk.sha.get(), chunk.sha384.data(), nullptr);
    chunk.sha.reset();
  }
  // The digests of chunk `index` (from 1) when they were taken behind `header` over exactly the
  // content of a file of `total` bytes in `count` chunks.
  Chunk* match(std::uint64_t index, std::uint64_t count, std::uint64_t total,
               std::span<const std::uint8_t> header) {
    // Rejects digests taken for another size or over incomplete content. It also guards the index
    // below, because callers pass an index from 1 to count.
    if (chunks.size() != count || size != total || fed != size) return nullptr;
    Chunk& chunk = chunks[index - 1];
    // The header was hashed ahead of the content, so the digest is useless if the compsig read now
    // carries a different header from the one seen in begin.
    if (!std::equal(chunk.header.begin(), chunk.header.end(), header.begin(), header.end()))
      return nullptr;
    finish(chunk);
    return &chunk;
  }
};

HandedDigests::HandedDigests() : state_(std::make_unique<State>()) {}
// Defined here because destroying state_ needs the complete State type.
HandedDigests::~HandedDigests() = default;

// Starts afresh, discarding earlier digests, and opens one digest per chunk. The compsig files
// must already be in the folder, because their headers are hashed before any content. Every early
// return leaves the chunks empty without reporting an error; VerifyCompsig loads the keys and
// compsig files again and reports what fails there.
void HandedDigests::begin(const ComponentVerifier& verifier, const std::filesystem::path& folder,
                          std::string_view id, std::uint64_t size) {
  state_ = std::make_unique<State>();
  const Settings& settings = verifier.settings();
  // Only the bundle manager flavor uses handed digests; VerifyCompsig ignores them for others.
  if (settings.flavor != Flavor::kBundleManager) return;
  auto attempts = detail::loadVerifyAttempts(settings.keyFolder, true);
  if (!attempts.ok()) return;
  state_->mldsaKey = attempts->front().mldsaKey;
  const std::uint64_t count = chunkCount(size);
  std::vector<State::Chunk> chunks(static_cast<size_t>(count));
  for (std::uint64_t index = 1; index <= count; ++index) {
    auto parsed = parseCompsig(compsigFilePath(folder, id, index, count), settings.flavor);
    if (!parsed.ok()) return;
    State::Chunk& chunk = chunks[index - 1];
    chunk.header = std::move(parsed->headerData);
    chunk.sha.reset(EVP_MD_CTX_new());
    EVP_DigestInit_ex(chunk.sha.get(), EVP_sha384(), nullptr);
    // The header has to go in first: the digest covers header data followed by chunk content, so
    // update can only append.
    EVP_DigestUpdate(chunk.sha.get(), chunk.header.data(), chunk.header.size());
    if (parsed->mldsaSignature && state_->mldsaKey) {
      chunk.mldsa.emplace(*state_->mldsaKey);
      chunk.mldsa->update(chunk.header);
    }
  }
  // Published only after every compsig was parsed, so a failure halfway never leaves a partial set
  // of chunks.
  state_->size = size;
  state_->chunks = std::move(chunks);
}

// Feeds the next bytes of the file, in order and without gaps; a piece may have any length and may
// span several chunks.
void HandedDigests::update(std::span<const std::uint8_t> piece) {
  State& state = *state_;
  if (state.chunks.empty()) return;
  while (!piece.empty()) {
    // This check also keeps the chunk index in range, since fed < size implies that fed /
    // kChunkSize is below the chunk count.
    if (state.fed >= state.size) {
      state.chunks.clear();  // more content than announced: nothing handed over
      return;
    }
    State::Chunk& chunk = state.chunks[static_cast<size_t>(state.fed / kChunkSize)];
    const std::uint64_t room = kChunkSize - state.fed % kChunkSize;
    // Cuts the piece at the chunk boundary: with 5 bytes of room and a piece of 8, 5 go here and
    // the next round handles the other 3. The cut ignores the announced size, so the last chunk
    // can take surplus bytes; fed then exceeds size and match refuses the digests.
    const size_t n = static_cast<size_t>(std::min<std::uint64_t>(room, piece.size()));
    EVP_DigestUpdate(chunk.sha.get(), piece.data(), n);
    if (chunk.mldsa) chunk.mldsa->update(piece.first(n));
    state.fed += n;
    piece = piece.subspan(n);
  }
}

ComponentVerifier::ComponentVerifier(Settings settings) : settings_(std::move(settings)) {}

// The log callback is optional; without one, messages are dropped.
void ComponentVerifier::log(LogLevel level, const std::string& line,
                            common::source_location where) const {
  if (settings_.log) settings_.log(level, line, where);
}

// Picks the check by extension, compared case-sensitively, so ".RPM" is unsupported. The outcome
// is logged at debug level and returned unchanged. The handed digests, which may be null, are used
// only for the types that have compsig files.
Status ComponentVerifier::ValidateComponent(const std::filesystem::path& path,
                                            const std::filesystem::path& folder,
                                            std::string_view id, HandedDigests* handed) const {
  std::string extension = extensionOf(path);
  std::string name = lastElement(path);
  log(LogLevel::kDebug, fmt::format("validating {} (id={}, type={})", name, id, extension));
  Status status;
  if (extension == ".rpm") {
    status = VerifyRPM(path);
  } else if (extension == ".zip" || extension == ".deb" || extension == ".scexe") {
    // Probing first gives an absent signature a plain "compsig not found" error, instead of a read
    // error wrapped with a chunk number.
    status = requireCompsig(path, folder, id);
    if (status.ok()) status = VerifyCompsig(path, folder, id, handed);
  } else if (extension == ".exe") {
    status = VerifyEXESignatureAndSigner(path);
  } else if (extension == ".fwpkg") {
    status = VerifyFWPkg(path);
  } else {
    status = failure(errUnsupported(),
                     fmt::format("unsupported component type: {}", common::text::quote(extension)));
  }
  if (status.ok()) {
    log(LogLevel::kDebug, fmt::format("{}: PASSED", name));
  } else {
    log(LogLevel::kDebug, fmt::format("{}: FAILED: {}", name, status.error().text()));
  }
  return status;
}

// Looks only for the first compsig file; a later part that is missing shows up in VerifyCompsig
// when its chunk is reached.
Status ComponentVerifier::requireCompsig(const std::filesystem::path& path,
                                         const std::filesystem::path& folder,
                                         std::string_view id) const {
  auto size = fileSize(path);
  if (!size.ok()) return wrapped("stat component", size.error());
  std::error_code code;
  bool exists = std::filesystem::exists(compsigFilePath(folder, id, 1, chunkCount(*size)), code);
  // If the existence check itself fails, the result is success here, and parseCompsig then meets
  // the problem when it reads the file.
  if (!code && !exists) return failure(errUnsigned(), fmt::format("compsig not found for {}", id));
  return {};
}

// Verifies the chunks in order and stops at the first failure, so success means that each chunk
// matched its own compsig. A chunk is settled from handed digests where possible, and otherwise by
// reading its content.
Status ComponentVerifier::VerifyCompsig(const std::filesystem::path& path,
                                        const std::filesystem::path& folder, std::string_view id,
                                        HandedDigests* handed) const {
  bool bundle = settings_.flavor == Flavor::kBundleManager;
  auto size = fileSize(path);
  if (!size.ok()) return wrapped("stat component", size.error());
  std::uint64_t count = chunkCount(*size);
  auto attempts = detail::loadVerifyAttempts(settings_.keyFolder, bundle);
  if (!attempts.ok()) return attempts.error();
  File file;
  if (auto opened = file.open(path); !opened.ok()) return wrapped("open component", opened.error());
  log(LogLevel::kDebug,
      fmt::format("{}: verifying {} chunk(s) against compsig in {}", id, count, folder.string()));

  Bytes buffer;
  for (std::uint64_t index = 1; index <= count; ++index) {
    auto chunkFailure = [&](Error cause) {
      return wrapped(fmt::format("chunk {}", index), std::move(cause));
    };
    std::filesystem::path signaturePath = compsigFilePath(folder, id, index, count);
    auto parsed = parseCompsig(signaturePath, settings_.flavor);
    if (!parsed.ok()) return chunkFailure(parsed.error());
    // Null for other flavors, when nothing was handed over, or when the digests do not fit this
    // file and header; the chunk is then read from disk.
    if (HandedDigests::State::Chunk* chunk =
            bundle && handed ? handed->state_->match(index, count, *size, parsed->headerData)
                             : nullptr) {
      // These pointers refer into the handed state, which must outlive the call below. The content
      // argument stays empty because the digests stand in for it.
      detail::ChunkDigests given{chunk->sha384, chunk->mldsa ? &*chunk->mldsa : nullptr,
                                 handed->state_->mldsaKey.get()};
      auto verified = detail::verifySignatureDual(signaturePath.string(), *attempts, *parsed, {},
                                                  settings_.log, &given);
      chunk->mldsa.reset();  // a verifier answers once
      // The one failure that is not final: the digests were not enough, so control drops out of
      // this block to the reading path.
      if (!verified.ok() && verified.error().is(detail::errNeedsContent())) {
        // Read below.
      } else if (!verified.ok()) {
        return chunkFailure(verified.error());
      } else {
        log(LogLevel::kDebug, fmt::format("{}: chunk {}/{} verified", id, index, count));
        continue;
      }
    }
    // Allocated on first need and then reused, so no buffer is created when handed digests settle
    // all chunks. For a file smaller than a chunk it is only as large as the file.
    if (buffer.empty())
      buffer.resize(static_cast<size_t>(std::min<std::uint64_t>(*size, kChunkSize)));
    // An explicit seek is needed because chunks settled from handed digests leave the file
    // position where it was. Index 3 starts at 2 * kChunkSize.
    if (auto sought = file.seek((index - 1) * kChunkSize); !sought.ok()) {
      return chunkFailure(wrapped("seek", sought.error()));
    }
    auto got = file.readFull(buffer);
    if (!got.ok()) return chunkFailure(wrapped(bundle ? "read chunk" : "hash chunk", got.error()));
    // Only the last chunk may be short. With C for kChunkSize, a file of 2C + 5 bytes has 3 chunks
    // and the third reads just 5 bytes; a short read in chunk 1 or 2 means the file no longer has
    // the size found at the start.
    if (*got < buffer.size() && index < count) {
      return chunkFailure(
          failure(errTruncated(), fmt::format("chunk {}/{}: truncated at {} bytes (expected {})",
                                              index, count, *got, kChunkSize)));
    }
    std::span<const std::uint8_t> chunk(buffer.data(), *got);
    if (bundle) {
      auto verified = detail::verifySignatureDual(signaturePath.string(), *attempts, *parsed, chunk,
                                                  settings_.log);
      if (!verified.ok()) return chunkFailure(verified.error());
      log(LogLevel::kDebug, fmt::format("{}: chunk {}/{} verified", id, index, count));
    } else if (!detail::verifySignatureRsa(*attempts, *parsed, chunk)) {
      return chunkFailure(
          failure(errBadSignature(), fmt::format("signature mismatch for {} (tried SHA-384/NAND, "
                                                 "SHA-512/NAND, SHA-384/SPH, SHA-384/GNH)",
                                                 signaturePath.string())));
    }
  }
  return {};
}

// Finds the end of the signature section, splits the file there and verifies the rest as one
// payload, not in chunks. The whole file is held in memory for this.
Status ComponentVerifier::VerifyFWPkg(const std::filesystem::path& path) const {
  bool bundle = settings_.flavor == Flavor::kBundleManager;
  auto attempts = detail::loadVerifyAttempts(settings_.keyFolder, bundle);
  if (!attempts.ok()) return attempts.error();
  File file;
  if (auto opened = file.open(path); !opened.ok()) return wrapped("fwpkg: open", opened.error());
  Bytes window(kFwpkgHeaderWindow);
  auto got = file.readFull(window);
  if (!got.ok()) return wrapped("fwpkg: read header", got.error());
  std::string_view head = detail::asText(std::span<const std::uint8_t>(window.data(), *got));
  // Takes the last end marker inside the window, so earlier occurrences remain part of the
  // section.
  size_t marker = head.rfind(kEndMarker);
  if (marker == std::string_view::npos) {
    return failure(errUnsigned(),
                   fmt::format("fwpkg: missing {} marker", common::text::quote(kEndMarker)));
  }
  if (auto sought = file.seek(0); !sought.ok()) return wrapped("fwpkg: seek", sought.error());
  auto whole = common::readWholeFile(path);
  if (!whole.ok()) return wrapped("fwpkg: read all", whole.error());
  std::string_view content = *whole;
  // With the marker at offset 1000, the section is bytes 0 to 1035 and the payload starts at 1036.
  // The marker can sit at the very end of the file, so the size is checked before the split; a
  // payload of zero bytes passes that check.
  size_t payloadStart = marker + kPayloadOffset;
  if (content.size() < payloadStart)
    return failure(errTruncated(), "fwpkg: file truncated before payload start");
  std::string_view section = content.substr(0, payloadStart);
  auto payload = detail::asBytes(content.substr(payloadStart));

  if (!bundle) {
    auto parsed = parseFWPkgSignatureSectionLegacy(section, path.string());
    if (!parsed.ok()) return parsed.error();
    if (detail::verifySignatureRsa(*attempts, *parsed, payload)) return {};
    return failure(errBadSignature(),
                   fmt::format("fwpkg {}: signature mismatch (tried SHA-384/NAND, SHA-512/NAND, "
                               "SHA-384/SPH, SHA-384/GNH)",
                               path.string()));
  }
  // Here the section may also yield an ML-DSA signature, and verifySignatureDual decides the
  // result.
  auto parsed = parseFWPkgSignatureSection(section, path.string());
  if (!parsed.ok()) return wrapped("fwpkg", parsed.error());
  log(LogLevel::kDebug,
      fmt::format("{}: verifying fwpkg payload ({} bytes)", path.string(), payload.size()));
  return detail::verifySignatureDual(path.string(), *attempts, *parsed, payload, settings_.log);
}

Status ComponentVerifier::VerifyRPM(const std::filesystem::path& path) const {
  return detail::verifyRpm(settings_, path);
}

Status ComponentVerifier::VerifyEXESignatureAndSigner(const std::filesystem::path& path) const {
  return detail::verifyExecutable(settings_, path);
}

}  // namespace signature
