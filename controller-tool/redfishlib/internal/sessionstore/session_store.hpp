// Keeps the Redfish sessions that login opens so later runs reuse them without credentials.
// Two back-ends sit behind SessionStore: the OS keyring when one can be used, else AES-256-GCM
// encrypted files under the user's home folder (or a cache folder the operator names).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace morvarest::sessionstore {

// The one "nothing stored under this key" outcome; callers test it with is().
extern const common::Error ErrNotFound;

inline constexpr std::string_view kDefaultServiceName = "morvarest.redfish.session";
inline constexpr std::string_view kLastHostKey = "__last_host__";
inline constexpr std::string_view kKeyringProbeKey = "__keyring_probe__";

struct SessionRecord {
  std::string Token;
  std::string SessionLocation;
  std::string CreatedAt;  // RFC 3339 with fractional seconds, UTC; always written
  std::string HostURL;    // left out when empty
};

std::string encodeSessionRecord(const SessionRecord& record);
common::Result<SessionRecord> decodeSessionRecord(std::string_view json);

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual std::string Backend() const = 0;  // "keyring" or "encrypted-file"
  virtual common::Status Delete(const std::string& key) = 0;
  virtual common::Result<std::string> GetLastHostKey() = 0;
  virtual common::Result<SessionRecord> Load(const std::string& key) = 0;
  virtual common::Status Store(const std::string& hostKey, SessionRecord record) = 0;
  virtual common::Status StoreByIdentifier(const std::string& identifier,
                                           const std::string& hostURL, SessionRecord record) = 0;
};

// The OS credential store, reached through this interface so a platform without one can say so.
class KeyringClient {
 public:
  virtual ~KeyringClient() = default;
  virtual common::Status Delete(const std::string& service, const std::string& user) = 0;
  virtual common::Result<std::string> Get(const std::string& service, const std::string& user) = 0;
  virtual common::Status Set(const std::string& service, const std::string& user,
                             const std::string& value) = 0;
};

// What a keyring client returns for a missing entry.
extern const common::Error errKeyNotFound;

// Opens the platform keyring for a service. This host has no credential manager the tool may
// use, so it fails and the process falls back to encrypted files.
using KeyringOpener =
    std::function<common::Result<std::unique_ptr<KeyringClient>>(const std::string& service)>;
common::Result<std::unique_ptr<KeyringClient>> openPlatformKeyring(const std::string& service);

enum class StoreLogLevel { kDebug, kInfo };
// Log hook for the store's few messages, each with one field.
using StoreLogHook = std::function<void(StoreLogLevel level, std::string_view message,
                                        std::string_view field, std::string_view value)>;

// The process's store: the keyring under "morvarest.redfish.session", else encrypted files. Never
// fails.
std::unique_ptr<SessionStore> NewSessionStore(StoreLogHook log = {});
std::unique_ptr<SessionStore> NewKeyringSessionStore(std::string serviceName, StoreLogHook log = {},
                                                     KeyringOpener opener = openPlatformKeyring);
std::unique_ptr<SessionStore> NewEncryptedFileSessionStore(std::string rootDir,
                                                           StoreLogHook log = {});

common::Result<std::string> NormalizeHostKey(std::string_view rawURL);
common::Result<std::string> NormalizeIdentifier(std::string_view rawIdentifier);

}  // namespace morvarest::sessionstore
