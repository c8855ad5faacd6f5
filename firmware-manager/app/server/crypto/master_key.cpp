/*
 * Finds the server's master key on disk or makes one on first start, sealed with AES-GCM under a
 * key derived from a host secret kept in its own file. LoadOrCreateMasterKey reads the host
 * secret, then tries the system folder and the user folder. A stored key that does not open gets
 * one attempt with the legacy secret and otherwise ends in an error. Only when neither folder
 * holds a key are a missing host secret and a new master key created, in that order, because
 * sealing needs the secret. The key is stored before it is returned.
 */
#include "app/server/crypto/master_key.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/server/crypto/crypto.hpp"
#include "app/server/logger/logger.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"

namespace fm::crypto {
namespace {

namespace fs = std::filesystem;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

// An empty secret is refused because the derivation would still yield a key from it, one that
// depends on nothing but the fixed label.
Result<Bytes> sealingKey(const std::string& hostSecret) {
  if (hostSecret.empty()) return common::Error("host secret is empty");
  return hkdfExpand(EVP_sha256(), hostSecret, "ostrel-master-key-seal", 32);
}

// The result is laid out as nonce, ciphertext, tag, which unseal takes apart by the same sizes.
// GCM does not pad, so a 64-character key text becomes 12 + 64 + 16 = 92 bytes.
Result<std::string> seal(const Bytes& key, std::string_view plaintext) {
  auto nonce = common::randomBytes(kNonceSize);
  if (!nonce) return nonce.error();
  Cipher ctx(EVP_CIPHER_CTX_new());
  std::string out(nonce->begin(), nonce->end());
  out.resize(kNonceSize + plaintext.size() + kTagSize);
  int length = 0;
  auto* body = reinterpret_cast<unsigned char*>(out.data() + kNonceSize);
  // The order of these calls is fixed: key and nonce, then kSealEntropy as associated data (a null
  // output pointer marks it as such), then the text, and the tag only after the final step. The
  // associated data is not stored in the blob, so unseal must pass the same bytes.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce->data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kSealEntropy.data()),
                        static_cast<int>(kSealEntropy.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), body, &length,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plaintext.size()) !=
          1) {
    return common::Error("seal failed");
  }
  return out;
}

Result<std::string> unseal(const Bytes& key, std::string_view blob) {
  // 28 bytes is the smallest possible blob, an empty text with its nonce and tag. The check also
  // keeps the subtraction below from wrapping around.
  if (blob.size() < kNonceSize + kTagSize) return common::Error("sealed value is truncated");
  const size_t bodySize = blob.size() - kNonceSize - kTagSize;
  std::string out(bodySize, '\0');
  std::string tag(blob.substr(kNonceSize + bodySize));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  // The tag must be set before EVP_DecryptFinal_ex, which is the call that compares it. Until then
  // the output is unverified plaintext, which is why a failure wipes it. A wrong key, changed
  // associated data and a damaged blob all end in the same error.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                         reinterpret_cast<const unsigned char*>(blob.data())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kSealEntropy.data()),
                        static_cast<int>(kSealEntropy.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                        reinterpret_cast<const unsigned char*>(blob.data() + kNonceSize),
                        static_cast<int>(bodySize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length,
                          &length) != 1) {
    common::wipe(out);
    return common::Error("sealed value does not authenticate");
  }
  return out;
}

constexpr size_t kHostSecretHexLength = 64;

// The host secret's text, nothing when the file does not exist; an unreadable or damaged file is
// an error naming it.
Result<std::optional<std::string>> readHostSecret(const fs::path& file) {
  if (file.empty()) return common::Error("no host secret file configured");
  // Tells a file that is not there, which callers may answer by creating one, from a file that
  // cannot be read, which must stop them.
  bool missing = false;
  auto text = common::readWholeFile(file, &missing);
  if (!text) {
    if (missing) return std::optional<std::string>();
    return common::Error::wrap(
        fmt::format("host secret {} cannot be read; run the server as the account that owns it",
                    file.string()),
        text.error());
  }
  // Trimming removes the newline that createHostSecret writes after the 64 characters. The
  // untrimmed copy is wiped because it holds the same secret.
  std::string secret(common::text::trimSpace(*text));
  common::wipe(*text);
  const bool hex = secret.size() == kHostSecretHexLength &&
                   secret.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex) {
    common::wipe(secret);
    return common::Error(fmt::format(
        "host secret {} is damaged (expected {} lower-case hexadecimal characters); restore it "
        "from a backup of this host",
        file.string(), kHostSecretHexLength));
  }
  return std::optional<std::string>(std::move(secret));
}

// Makes the host secret once; a concurrent first start that made it already wins.
Result<std::string> createHostSecret(const fs::path& file) {
  if (Status made = common::createFolders(file.parent_path(), 0700); !made) {
    return common::Error::wrap(fmt::format("create host secret {}", file.string()), made.error());
  }
  auto raw = common::randomBytes(kHostSecretHexLength / 2);
  if (!raw) return common::Error::wrap("generate host secret", raw.error());
  // 32 random bytes become 64 lower-case hexadecimal characters, the form readHostSecret accepts.
  std::string secret = common::hexLower(raw->data(), raw->size());
  OPENSSL_cleanse(raw->data(), raw->size());
  Status created = common::createFileOnce(file, secret + "\n", 0600);
  // The file appeared in the meantime, so the secret made here is dropped and the one on disk is
  // used. Both processes then derive the same sealing key and can open each other's master key.
  if (!created && created.error().is(common::fileExistsError())) {
    common::wipe(secret);
    auto existing = readHostSecret(file);
    if (!existing) return existing.error();
    if (!*existing) return common::Error(fmt::format("host secret {} vanished", file.string()));
    return std::move(**existing);
  }
  if (!created) {
    common::wipe(secret);
    return common::Error::wrap(fmt::format("create host secret {}", file.string()),
                               created.error());
  }
  logger::Info("keyring: host secret created at {}", file.string());
  return secret;
}

// Without a host secret a stored key cannot be opened: tells "none stored" from "stored".
Result<std::string> probeMasterKey(const fs::path& file) {
  struct stat info {};
  // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either.
  if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return kMasterKeyNotFound.withCause(
        common::Error(fmt::format("{}: {}", file.string(), std::strerror(errno))));
  }
  // This function never returns a value. Its plain error is what LoadOrCreateMasterKey records as
  // a failure, so a key that is present blocks the creation of a new one. Stat errors other than
  // the two above also end here and block it too.
  return common::Error(fmt::format("{} exists", file.string()));
}

Status storeMasterKey(const MasterKeyStoreOptions& options, const std::string& secret,
                      const std::string& text) {
  // An empty system folder fails with "no folder" and so leads straight to the account's store.
  Status stored = storeMasterKeyIn(options.systemFolder, secret, text);
  if (!stored) {
    logger::Debug("keyring: machine-wide store failed ({}); falling back to the account's store",
                  stored.error().text());
    stored = storeMasterKeyIn(options.userFolder, secret, text);
  }
  // A key kept only in memory would seal a data key that no later start can open.
  if (!stored) return common::Error::wrap("store master key", stored.error());
  return stored;
}

// The key in `folder` opened with the legacy secret, then resealed in place under the host secret
// (made now when missing). Nothing when the legacy secret does not open it either.
std::optional<std::string> migrateLegacySeal(const MasterKeyStoreOptions& options,
                                             const fs::path& folder,
                                             std::optional<std::string>& secret) {
  // An empty path turns the migration off. From here on, every failure to read or open the old
  // form returns nothing, and the caller then reports its own error.
  if (options.legacyHostSecretFile.empty()) return std::nullopt;
  auto legacy = common::readWholeFile(options.legacyHostSecretFile);
  if (!legacy) return std::nullopt;
  const std::string legacySecret(common::text::trimSpace(*legacy));
  auto text = loadMasterKeyFrom(folder, legacySecret);
  if (!text || text->empty()) return std::nullopt;
  // `secret` is the caller's variable, so a host secret made here is visible there as well. If it
  // cannot be made, the opened key is still returned and the file keeps its old seal, leaving the
  // migration to be tried again at the next start.
  if (!secret) {
    auto made = createHostSecret(options.hostSecretFile);
    if (!made) {
      logger::Warn("keyring: master key kept under its old seal: {}", made.error().text());
      return std::move(*text);
    }
    secret = std::move(made).value();
  }
  // A failed reseal is only logged, because the key in hand has already been opened and is usable
  // for this run.
  if (Status resealed = storeMasterKeyIn(folder, *secret, *text); !resealed) {
    logger::Warn("keyring: master key kept under its old seal: {}", resealed.error().text());
  } else {
    logger::Info("keyring: master key in {} resealed under the host secret {}", folder.string(),
                 options.hostSecretFile.string());
  }
  return std::move(*text);
}

}  // namespace

MasterKeyStoreOptions MasterKeyStoreOptions::defaults() {
  MasterKeyStoreOptions options;
  // A variable that is set but empty counts as unset. With neither XDG_CONFIG_HOME nor a home
  // folder the user folder stays as it was initialised.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    options.userFolder = fs::path(xdg) / "ostrel";
  } else if (auto home = common::homeFolder()) {
    options.userFolder = *home / ".config" / "ostrel";
  }
  const char* hostKey = std::getenv("OSTREL_HOST_KEY");
  options.hostSecretFile = hostKey != nullptr && *hostKey != '\0'
                               ? fs::path(hostKey)
                               : common::dataRoot() / std::string(kHostSecretFile);
  return options;
}

Result<std::string> loadMasterKeyFrom(const fs::path& folder, const std::string& hostSecret) {
  const fs::path file = folder / std::string(kMasterKeyFile);
  struct stat info {};
  // A missing file gets its own error kind, kMasterKeyNotFound, because only that kind lets
  // LoadOrCreateMasterKey go on to generate a key.
  if (::stat(file.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    return kMasterKeyNotFound.withCause(
        common::Error(fmt::format("{}: {}", file.string(), std::strerror(errno))));
  }
  bool missing = false;
  auto blob = common::readWholeFile(file, &missing);
  if (!blob) {
    // Covers a file that disappears between the stat above and this read.
    if (missing) return kMasterKeyNotFound.withCause(blob.error());
    return common::Error::wrap(fmt::format("open {}", file.string()), blob.error());
  }
  auto key = sealingKey(hostSecret);
  if (!key) return common::Error::wrap("unseal", key.error());
  auto text = unseal(*key, *blob);
  if (!text) return common::Error::wrap(fmt::format("unseal {}", file.string()), text.error());
  return text;
}

Status storeMasterKeyIn(const fs::path& folder, const std::string& hostSecret,
                        const std::string& text) {
  if (folder.empty()) return common::Error("no folder");
  if (Status made = common::createFolders(folder, 0700); !made) {
    return common::Error::wrap(fmt::format("create {}", folder.string()), made.error());
  }
  // An existing folder may be wider than ours: narrow it like a fresh one.
  if (::chmod(folder.c_str(), 0700) != 0) {
    logger::Warn("keyring: could not restrict {} ({}); key folder remains readable by others",
                 folder.string(), std::strerror(errno));
  }
  auto key = sealingKey(hostSecret);
  if (!key) return common::Error::wrap("seal", key.error());
  auto blob = seal(*key, text);
  if (!blob) return common::Error::wrap("seal", blob.error());
  // Replacing the file in one step matters when migrateLegacySeal reseals in place: a half-written
  // file would lose the only copy of the key.
  return common::replaceFileAtomically(folder / std::string(kMasterKeyFile), *blob,
                                       {.mode = 0600, .sync = true});
}

Result<std::string> LoadOrCreateMasterKey(const MasterKeyStoreOptions& options) {
  logger::Debug("keyring: loading master key from {} (then {})", options.systemFolder.string(),
                options.userFolder.string());
  const fs::path& secretFile = options.hostSecretFile;
  // `*secret` is the optional and `**secret` its text. An empty optional means that the file does
  // not exist, while a damaged or unreadable file has already returned as an error.
  auto secret = readHostSecret(secretFile);
  if (!secret) return secret.error();

  std::optional<common::Error> firstFailure;
  std::optional<fs::path> failedFolder;
  std::optional<common::Error> lastNotFound;
  for (const fs::path& folder : {options.systemFolder, options.userFolder}) {
    if (folder.empty()) continue;
    // Without the host secret nothing can be unsealed, so the folder is only probed for a stored
    // key.
    auto text = *secret ? loadMasterKeyFrom(folder, **secret)
                        : probeMasterKey(folder / std::string(kMasterKeyFile));
    if (text) {
      // A blob that authenticates but holds no text stops the search at once, and the user folder
      // is not tried after it.
      if (text->empty())
        return common::Error("keyring: stored value is empty — entry may be truncated or corrupt");
      logger::Debug("keyring: master key loaded from {}", folder.string());
      return text;
    }
    if (text.error().is(kMasterKeyNotFound)) {
      lastNotFound = text.error();
    } else if (!firstFailure) {
      // A failure does not end the loop: if the system folder's key does not open but the user
      // folder's does, the latter is returned. Only the first failure is kept, for the migration
      // and the message. The folder is copied because the loop's list is gone afterwards.
      firstFailure = text.error();
      failedFolder = folder;
    }
  }
  if (firstFailure) {
    // A key sealed by an earlier release under the machine id is resealed under the host secret.
    if (auto migrated = migrateLegacySeal(options, *failedFolder, *secret))
      return std::move(*migrated);
    // A key that exists but cannot be opened is never replaced: a new one would orphan the
    // data key and every stored controller credential.
    if (!*secret) {
      return common::Error(fmt::format(
          "host secret {} is missing, so the stored master key in {} cannot be opened; restore "
          "the host secret from a backup of this host (a new one cannot open the stored key)",
          secretFile.string(), failedFolder->string()));
    }
    return common::Error::wrap(
        fmt::format("the stored master key in {} cannot be opened with the host secret {} "
                    "(restore both from a backup of this host; a new key cannot open the stored "
                    "credentials)",
                    failedFolder->string(), secretFile.string()),
        *firstFailure);
  }

  // Reaching this point means that each configured folder reported its key as not found, or that
  // no folder was configured.
  logger::Debug("keyring: no stored master key ({}); generating new master key",
                lastNotFound ? lastNotFound->text() : "no store");
  // The host secret is made this late so that a missing one can never be replaced while a stored
  // key still depends on it.
  if (!*secret) {
    auto made = createHostSecret(secretFile);
    if (!made) return made.error();
    *secret = std::move(made).value();
  }
  auto raw = common::randomBytes(32);
  if (!raw) return common::Error::wrap("generate master key", raw.error());
  // The hexadecimal text, 64 characters for 32 bytes, is itself the master key: it is what gets
  // sealed, returned and loaded again, and it is not turned back into bytes here.
  std::string text = common::hexLower(raw->data(), raw->size());
  OPENSSL_cleanse(raw->data(), raw->size());
  logger::Debug("keyring: generated new master key");
  Status stored = storeMasterKey(options, **secret, text);
  // If neither folder takes the key, it is wiped and start-up gets the error instead of a key that
  // would be gone after this run.
  if (!stored) {
    common::wipe(text);
    return stored.error();
  }
  logger::Debug("keyring: master key stored");
  return text;
}

}  // namespace fm::crypto
