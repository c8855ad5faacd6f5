// Checks that a component file carries a valid signature of the maker before it is used.
//
// The kind of check follows the file extension: ".zip", ".deb" and ".scexe" are signed by
// separate compsig files (one per 32 MiB chunk), ".fwpkg" by a signed text header, ".rpm" by
// OpenPGP signatures in its signature header and ".exe" by an Authenticode signature whose signer
// must be one of the accepted publisher names. Every failure is an error; nothing unverified is
// ever accepted. The verifier keeps no state between calls and may be used from many threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/source_location.hpp"

namespace signature {

// The firmware manager and the bundle manager check the same files with slightly different rules
// and messages; each keeps its own.
enum class Flavor {
  kFirmwareManager,  // RSA only, classic RPM tags, expired OpenPGP keys fail, no log lines
  kBundleManager,    // adds ML-DSA-87 dual signatures, RPM tag 278, expiry accepted with a warning
};

enum class LogLevel { kDebug, kWarn };
// Told each line with the place in this library that wrote it, so a log names the verifier.
using LogSink =
    std::function<void(LogLevel, const std::string&, const common::source_location& where)>;

struct Settings {
  Flavor flavor = Flavor::kBundleManager;
  // Holds nand_public_key.pem, sph_public_key.pem, gnh_public_key.pem,
  // mldsa_morva5_public_key.pem and gpg_public_keys.tar. Read afresh on every verification.
  std::filesystem::path keyFolder = "keys";
  // Whole display names of the signing certificate, compared exactly.
  std::vector<std::string> acceptedSigners = {"Zanthe Company", "Zantor Company", "Zantor"};
  // Roots that executable signatures must chain to: a PEM file, or a folder of hashed
  // certificates. Empty means the system's default store.
  std::filesystem::path trustAnchors;
  // Further roots, each a PEM file or a folder of hashed certificates, added to `trustAnchors`
  // (or to the system's store); they never replace it.
  std::vector<std::filesystem::path> extraTrustAnchors;
  LogSink log;  // optional
};

// Sentinels for the outcome classes, so callers need not read messages. Each error returned below
// carries its exact message and is(...) one of these where it applies.
const common::Error& errUnsupported();   // extension not handled
const common::Error& errUnsigned();      // no signature where one is required
const common::Error& errBadSignature();  // a signature that does not verify, or a tampered file
const common::Error& errWrongSigner();   // a valid executable signature by another publisher
const common::Error& errTruncated();     // the file ends before its declared contents
const common::Error& errMalformed();     // unreadable signature data or headers
const common::Error& errKeys();          // key material missing or unusable

inline constexpr std::uint64_t kChunkSize = 33554432;  // 32 MiB per compsig file

// Code-signing roots an install keeps beside its public keys, for `extraTrustAnchors`: the folder
// itself (certificates under their subject-hash names) and, when it exists, its
// "codesign_root.pem" bundle. They add to the system's store.
inline constexpr const char* kCodeSigningRootsFile = "codesign_root.pem";
std::vector<std::filesystem::path> keyFolderTrustAnchors(const std::filesystem::path& keyFolder);

std::uint64_t chunkCount(std::uint64_t size);
std::filesystem::path compsigFilePath(const std::filesystem::path& folder, std::string_view id,
                                      std::uint64_t index, std::uint64_t count);

class ComponentVerifier;

// Digests of a compsig-signed component taken while another reader (the copy into the depot) had
// its content in hand, so that the check verifies them instead of reading the file again. Each
// 32 MiB chunk is hashed (SHA-384, and ML-DSA-87's message digest when its compsig carries that
// signature) behind the signed header its compsig file held when the reader began; the check uses
// a chunk's digests only while its compsig file still holds that header, and reads the chunk
// otherwise. Not for use by two threads at once.
class HandedDigests {
 public:
  HandedDigests();
  ~HandedDigests();
  HandedDigests(const HandedDigests&) = delete;
  HandedDigests& operator=(const HandedDigests&) = delete;

  // Before the content: the compsig files of `id` in `folder` for content of `size` bytes. When
  // they cannot be read, nothing is hashed and the check reads the file as without digests.
  void begin(const ComponentVerifier& verifier, const std::filesystem::path& folder,
             std::string_view id, std::uint64_t size);
  // The content, in order.
  void update(std::span<const std::uint8_t> piece);

  struct State;

 private:
  friend class ComponentVerifier;
  std::unique_ptr<State> state_;
};

class ComponentVerifier {
 public:
  explicit ComponentVerifier(Settings settings);

  // path: the component file; folder: where its compsig files lie; id: file name less extension.
  // `handed`: digests of this file's content taken on its way in (compsig files only); the
  // outcome and its texts are those of a check that reads the file.
  common::Status ValidateComponent(const std::filesystem::path& path,
                                   const std::filesystem::path& folder, std::string_view id,
                                   HandedDigests* handed = nullptr) const;

  common::Status VerifyCompsig(const std::filesystem::path& path,
                               const std::filesystem::path& folder, std::string_view id,
                               HandedDigests* handed = nullptr) const;
  common::Status VerifyFWPkg(const std::filesystem::path& path) const;
  common::Status VerifyRPM(const std::filesystem::path& path) const;
  common::Status VerifyEXESignatureAndSigner(const std::filesystem::path& path) const;

  const Settings& settings() const { return settings_; }

 private:
  common::Status requireCompsig(const std::filesystem::path& path,
                                const std::filesystem::path& folder, std::string_view id) const;
  void log(LogLevel level, const std::string& line,
           common::source_location where = common::source_location::current()) const;

  Settings settings_;
};

}  // namespace signature
