/*
 * Keeps session records on disk as AES-256-GCM encrypted files. A write turns the key into a path,
 * seals the JSON text under the master key and replaces the file atomically; a read goes the other
 * way. One master key file in the storage folder serves all records, including those kept under a
 * cache-dir, and is created on first use. A separate entry under kLastHostKey remembers the host
 * stored last. Nothing read from disk is held in memory between calls.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <sys/stat.h>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"
#include "redfishlib/internal/sessionstore/session_store_json.hpp"

namespace morvarest::sessionstore {
namespace {

namespace fs = std::filesystem;
using common::Error;
using common::Result;
using common::Status;

// Folders and files are open to their owner only.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

class EncryptedFileSessionStore final : public SessionStore {
 public:
  EncryptedFileSessionStore(std::string rootDir, StoreLogHook log)
      : rootDir_(std::move(rootDir)), log_(std::move(log)) {}

  std::string Backend() const override { return "encrypted-file"; }

  Status Store(const std::string& hostKey, SessionRecord record) override {
    record.HostURL = hostKey;
    if (auto status = writeFile(hostKey, encodeSessionRecord(record)); !status) return status;
    // Written after the session, so a failed session write leaves the earlier last host in place.
    // If this second write fails, the error is returned although the session is already stored.
    if (auto status = writeFile(std::string(kLastHostKey), encodeJsonString(hostKey)); !status) {
      return Error::wrap("write encrypted-file last host failed", std::move(status).error());
    }
    return {};
  }

  // Leaves the last-host entry alone, so GetLastHostKey goes on naming the host of the latest
  // Store call.
  Status StoreByIdentifier(const std::string& identifier, const std::string& hostURL,
                           SessionRecord record) override {
    record.HostURL = hostURL;
    std::string payload = encodeSessionRecord(record);
    if (log_)
      log_(StoreLogLevel::kDebug, "Storing session with identifier", "identifier", identifier);
    return writeFile(identifier, payload);
  }

  Result<SessionRecord> Load(const std::string& key) override {
    auto plaintext = readPlaintext(key);
    if (!plaintext) return std::move(plaintext).error();
    auto record = decodeSessionRecord(*plaintext);
    if (!record)
      return Error::wrap("decode encrypted-file payload failed", std::move(record).error());
    return record;
  }

  // Deleting a session that does not exist succeeds. The last-host entry goes too if it names this
  // key, so that it does not point at a deleted session.
  Status Delete(const std::string& key) override {
    auto path = resolveFilePath(key);
    if (!path) return std::move(path).error();
    std::error_code code;
    // fs::remove returns false both for a missing file and for a failure; only the error code
    // tells them apart.
    if (!fs::remove(*path, code) && code && code != std::errc::no_such_file_or_directory) {
      return Error::wrap("delete encrypted-file failed", Error(code.message()));
    }
    auto last = readPlaintext(std::string(kLastHostKey));
    // With no readable last-host entry there is nothing more to clear, and the deletion has
    // already succeeded.
    if (!last) return {};
    auto lastKey = decodeJsonString(*last);
    // Deleting host A while the entry names host B leaves the entry as it is.
    if (lastKey && *lastKey == key) {
      auto lastPath = resolveFilePath(std::string(kLastHostKey));
      if (lastPath && !fs::remove(*lastPath, code) && code &&
          code != std::errc::no_such_file_or_directory) {
        return Error::wrap("delete encrypted-file last host failed", Error(code.message()));
      }
    }
    return {};
  }

  // Gives ErrNotFound when no host has been stored yet.
  Result<std::string> GetLastHostKey() override {
    auto plaintext = readPlaintext(std::string(kLastHostKey));
    if (!plaintext) return std::move(plaintext).error();
    auto hostKey = decodeJsonString(*plaintext);
    if (!hostKey)
      return Error::wrap("decode encrypted-file last host failed", std::move(hostKey).error());
    if (log_)
      log_(StoreLogLevel::kDebug, "Retrieved last host key from encrypted file store", "hostKey",
           *hostKey);
    return hostKey;
  }

 private:
  // A blank rootDir_ selects the folder under the user's home. This only names the folder;
  // ensureStorageDir creates it.
  Result<fs::path> storageDir() const {
    if (!common::text::trimSpace(rootDir_).empty()) return fs::path(rootDir_);
    auto home = common::homeFolder();
    if (!home) return Error::wrap("resolve home directory failed", std::move(home).error());
    return *home / ".MorvaRest" / "sessionstore";
  }

  Result<fs::path> ensureStorageDir() const {
    auto folder = storageDir();
    if (!folder) return folder;
    if (auto status = common::createFolders(*folder, kFolderMode); !status) {
      return Error::wrap("create encrypted-file directory failed", std::move(status).error());
    }
    return folder;
  }

  // Maps a key to one of two layouts. The last-host key and valid host keys become hashed file
  // names in the storage folder; any other key is taken as a cache-dir path, so "/tmp/run1" would
  // give "/tmp/run1/.MorvaRest/sessionstore/session.json.enc". Folders are created here, so even a
  // read or a delete may create them.
  Result<fs::path> resolveFilePath(const std::string& key) const {
    if (key == kLastHostKey || NormalizeHostKey(key).ok()) {
      auto folder = ensureStorageDir();
      if (!folder) return folder;
      // The hash gives a name of fixed length without slashes. It covers the key exactly as given,
      // not its normalised form, so Load must use the same spelling as Store.
      return *folder / (common::sha256Hex(key) + ".json.enc");
    }
    std::string cleaned = common::cleanPath(common::text::trimSpace(key));
    if (common::text::trimSpace(key).empty() || cleaned == ".")
      return Error("cache-dir identifier is empty");
    fs::path folder = fs::path(cleaned) / ".MorvaRest" / "sessionstore";
    if (auto status = common::createFolders(folder, kFolderMode); !status) {
      return Error::wrap("create cache-dir encrypted-file directory failed",
                         std::move(status).error());
    }
    return folder / "session.json.enc";
  }

  // Read on every use, never cached: another process may have replaced it.
  Result<common::Bytes> encryptionKey() const {
    auto folder = ensureStorageDir();
    if (!folder) return std::move(folder).error();
    fs::path keyFile = *folder / "master.key";
    bool missing = false;
    auto text = common::readWholeFile(keyFile, &missing);
    if (text) return decodeKey(*text, "decode encrypted-file key failed");
    // Only a missing key file leads on to a new key; any other read failure is reported.
    if (!missing) return Error::wrap("read encrypted-file key failed", std::move(text).error());
    return createKeyFile(keyFile);
  }

  static Result<common::Bytes> decodeKey(std::string_view text, const char* context) {
    auto key = common::base64Decode(common::text::trimSpace(text));
    if (!key) return Error::wrap(context, std::move(key).error());
    // AES-256 takes a key of exactly 32 bytes.
    if (key->size() != 32)
      return Error("encrypted-file key must be 32 bytes, got " + std::to_string(key->size()));
    return key;
  }

  static Result<common::Bytes> createKeyFile(const fs::path& keyFile) {
    auto key = common::randomBytes(32);
    if (!key) return Error::wrap("generate encrypted-file key failed", std::move(key).error());
    std::string text = common::base64Encode(*key) + "\n";
    // Link-not-replace, so a key another process committed first is never overwritten.
    fs::path temp = keyFile;
    // The name depends on the random key, so processes creating keys at the same time write to
    // different temporary files.
    temp += "." + common::sha256Hex(text).substr(0, 12) + ".tmp";
    auto written = common::replaceFileAtomically(temp, text, {.mode = kFileMode});
    if (!written)
      return Error::wrap("create encrypted-file key temp failed", std::move(written).error());
    // link() fails if the key file already exists, so the first process to get here wins. Removing
    // the temporary name afterwards does not affect the linked key file, which is a second name
    // for the same data.
    int linked = ::link(temp.c_str(), keyFile.c_str());
    std::error_code ignored;
    fs::remove(temp, ignored);
    if (linked == 0) return key;
    if (!fs::exists(keyFile, ignored)) {
      return Error::wrap("commit encrypted-file key failed", Error(std::strerror(errno)));
    }
    // Another process won: its key must be used instead of the one generated here, or the two
    // could not read each other's records.
    auto existing = common::readWholeFile(keyFile);
    if (!existing)
      return Error::wrap("read existing encrypted-file key failed", std::move(existing).error());
    return decodeKey(*existing, "read existing encrypted-file key failed");
  }

  Result<std::string> encryptBytes(std::string_view plaintext) const {
    auto key = encryptionKey();
    if (!key) return std::move(key).error();
    // A fresh nonce for each message, since GCM loses its protection when a nonce is repeated
    // under the same key.
    auto nonce = common::randomBytes(12);
    if (!nonce) return Error::wrap("generate nonce failed", std::move(nonce).error());
    auto sealed = common::aes256GcmSeal(*key, *nonce, plaintext);
    if (!sealed) return Error::wrap("create gcm failed", std::move(sealed).error());
    // The key's SHA-256 goes into the envelope so that decryptBytes can recognise a file made
    // under another key before trying to open it.
    return encodeEnvelope({1,
                           common::sha256Hex(std::string_view(
                               reinterpret_cast<const char*>(key->data()), key->size())),
                           common::base64Encode(*nonce), common::base64Encode(*sealed)});
  }

  // The kind of error matters here: readPlaintext deletes the file on ErrNotFound. A wrong
  // fingerprint, a nonce of the wrong length or a failed GCM check therefore costs the file, while
  // an unreadable envelope or an unknown version is reported and the file kept.
  Result<std::string> decryptBytes(std::string_view data) const {
    auto key = encryptionKey();
    if (!key) return std::move(key).error();
    auto envelope = decodeEnvelope(data);
    if (!envelope)
      return Error::wrap("decode encrypted-file envelope failed", std::move(envelope).error());
    if (envelope->Version != 1)
      return Error("unsupported encrypted-file version " + std::to_string(envelope->Version));
    std::string fingerprint = common::sha256Hex(
        std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
    if (envelope->KeyFingerprint != fingerprint) return ErrNotFound;
    auto nonce = common::base64Decode(envelope->Nonce);
    auto sealed = common::base64Decode(envelope->Ciphertext);
    if (!nonce || !sealed)
      return Error::wrap("decode encrypted-file envelope failed", Error("illegal base64 data"));
    if (nonce->size() != 12) return ErrNotFound;
    auto plaintext = common::aes256GcmOpen(*key, *nonce, *sealed);
    if (!plaintext) return ErrNotFound;
    return plaintext;
  }

  Result<std::string> readPlaintext(const std::string& key) const {
    auto path = resolveFilePath(key);
    if (!path) return std::move(path).error();
    bool missing = false;
    auto data = common::readWholeFile(*path, &missing);
    if (!data) {
      // A file that was never written is an ordinary outcome, so callers get ErrNotFound rather
      // than a read error.
      if (missing) return ErrNotFound;
      return Error::wrap("read encrypted-file failed", std::move(data).error());
    }
    auto plaintext = decryptBytes(*data);
    if (!plaintext && plaintext.error().is(ErrNotFound)) {
      // Made under another key, or damaged: drop it so it is not tried again.
      std::error_code ignored;
      fs::remove(*path, ignored);
    }
    return plaintext;
  }

  Status writeFile(const std::string& key, std::string_view plaintext) const {
    auto path = resolveFilePath(key);
    if (!path) return std::move(path).error();
    // Sealed before the target is touched, so a key or encryption failure leaves the existing file
    // as it was.
    auto envelope = encryptBytes(plaintext);
    if (!envelope) return std::move(envelope).error();
    auto status = common::replaceFileAtomically(*path, *envelope,
                                                {.mode = kFileMode, .removeTargetFirst = true});
    if (status) return status;
    const auto* failure = status.error().as<common::ReplaceFailure>();
    // Stays in use when the error carries no ReplaceFailure to name the step.
    const char* context = "commit encrypted-file failed";
    if (failure != nullptr) {
      switch (failure->step) {
      case common::ReplaceStep::kCreateTemp: context = "create encrypted-file temp failed"; break;
      case common::ReplaceStep::kWrite: context = "write encrypted-file failed"; break;
      case common::ReplaceStep::kClose: context = "close encrypted-file temp failed"; break;
      case common::ReplaceStep::kRemoveTarget: context = "replace encrypted-file failed"; break;
      case common::ReplaceStep::kRename: context = "commit encrypted-file failed"; break;
      }
    }
    return Error::wrap(context, std::move(status).error());
  }

  // May be blank; storageDir then falls back to the home folder.
  std::string rootDir_;
  // May be empty, so it is tested before each call.
  StoreLogHook log_;
};

}  // namespace

// The class is local to this source, so callers obtain it here as a SessionStore they own. No
// folder or key is created until the first operation needs one.
std::unique_ptr<SessionStore> NewEncryptedFileSessionStore(std::string rootDir, StoreLogHook log) {
  return std::make_unique<EncryptedFileSessionStore>(std::move(rootDir), std::move(log));
}

}  // namespace morvarest::sessionstore
