#include "redfishlib/internal/sessionstore/session_store.hpp"
#include "redfishlib/internal/sessionstore/session_store_json.hpp"

namespace morvarest::sessionstore {

const common::Error ErrNotFound = common::Error::sentinel("session not found");
const common::Error errKeyNotFound = common::Error::sentinel("keyring entry not found");

namespace {

using common::Error;
using common::Result;
using common::Status;

class KeyringSessionStore final : public SessionStore {
 public:
  KeyringSessionStore(std::string serviceName, std::unique_ptr<KeyringClient> client)
      : serviceName_(std::move(serviceName)), client_(std::move(client)) {}

  std::string Backend() const override { return "keyring"; }

  Status Store(const std::string& hostKey, SessionRecord record) override {
    record.HostURL = hostKey;
    if (auto status = client_->Set(serviceName_, hostKey, encodeSessionRecord(record)); !status) {
      return Error::wrap("keyring set failed", std::move(status).error());
    }
    if (auto status = client_->Set(serviceName_, std::string(kLastHostKey), hostKey); !status) {
      return Error::wrap("keyring set last host failed", std::move(status).error());
    }
    return {};
  }

  Status StoreByIdentifier(const std::string& identifier, const std::string& hostURL,
                           SessionRecord record) override {
    record.HostURL = hostURL;
    if (auto status = client_->Set(serviceName_, identifier, encodeSessionRecord(record));
        !status) {
      return Error::wrap("keyring set identifier failed", std::move(status).error());
    }
    return {};
  }

  Result<SessionRecord> Load(const std::string& key) override {
    auto payload = client_->Get(serviceName_, key);
    if (!payload) {
      if (payload.error().is(errKeyNotFound)) return ErrNotFound;
      return Error::wrap("keyring get failed", std::move(payload).error());
    }
    auto record = decodeSessionRecord(*payload);
    if (!record) return Error::wrap("decode keyring payload failed", std::move(record).error());
    return record;
  }

  Status Delete(const std::string& key) override {
    if (auto status = client_->Delete(serviceName_, key);
        !status && !status.error().is(errKeyNotFound)) {
      return Error::wrap("keyring delete failed", std::move(status).error());
    }
    auto last = client_->Get(serviceName_, std::string(kLastHostKey));
    if (last && *last == key) {
      auto status = client_->Delete(serviceName_, std::string(kLastHostKey));
      if (!status && !status.error().is(errKeyNotFound)) {
        return Error::wrap("keyring delete last host failed", std::move(status).error());
      }
    }
    return {};
  }

  Result<std::string> GetLastHostKey() override {
    auto hostKey = client_->Get(serviceName_, std::string(kLastHostKey));
    if (!hostKey) {
      if (hostKey.error().is(errKeyNotFound)) return ErrNotFound;
      return Error::wrap("keyring get last host failed", std::move(hostKey).error());
    }
    return hostKey;
  }

 private:
  std::string serviceName_;
  std::unique_ptr<KeyringClient> client_;
};

Status probeKeyringClient(KeyringClient& client, const std::string& service) {
  if (auto status = client.Set(service, std::string(kKeyringProbeKey), "ok"); !status) {
    return Error::wrap("keyring probe set failed", std::move(status).error());
  }
  if (auto status = client.Delete(service, std::string(kKeyringProbeKey));
      !status && !status.error().is(errKeyNotFound)) {
    return Error::wrap("keyring probe delete failed", std::move(status).error());
  }
  return {};
}

}  // namespace

// No credential manager the tool may use exists on this platform, so the probe always falls back.
Result<std::unique_ptr<KeyringClient>> openPlatformKeyring(const std::string&) {
  return Error("the platform keyring is not available");
}

std::unique_ptr<SessionStore> NewKeyringSessionStore(std::string serviceName, StoreLogHook log,
                                                     KeyringOpener opener) {
  if (serviceName.empty()) serviceName = std::string(kDefaultServiceName);
  auto client = opener ? opener(serviceName) : openPlatformKeyring(serviceName);
  Status usable = client ? probeKeyringClient(**client, serviceName) : Status(client.error());
  if (!usable) {
    if (log)
      log(StoreLogLevel::kInfo,
          "Failed to initialize keyring client, falling back to file-based session store", "error",
          usable.error().text());
    return NewEncryptedFileSessionStore("", log);
  }
  return std::make_unique<KeyringSessionStore>(std::move(serviceName), std::move(*client));
}

std::unique_ptr<SessionStore> NewSessionStore(StoreLogHook log) {
  return NewKeyringSessionStore(std::string(kDefaultServiceName), std::move(log));
}

}  // namespace morvarest::sessionstore
