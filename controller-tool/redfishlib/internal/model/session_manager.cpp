#include "redfishlib/internal/model/session_manager.hpp"

#include <chrono>

#include "common/text.hpp"

namespace morvarest::model {
namespace {

const common::Error& errSessionNotSet() {
  static const common::Error error("session is not set");
  return error;
}

}  // namespace

std::shared_ptr<SessionManager>
NewSessionManager(std::shared_ptr<sessionstore::SessionStore> store) {
  if (!store) return std::make_shared<SessionManager>();
  return std::make_shared<StoreSessionManager>(std::move(store));
}

common::Result<std::string>
StoreSessionManager::identifierKey(const std::string& identifier) const {
  // The file back-end makes a folder of the identifier itself.
  if (store_->Backend() == "encrypted-file") return identifier;
  return sessionstore::NormalizeIdentifier(identifier);
}

common::Result<std::optional<SessionInfo>> StoreSessionManager::loadKey(const std::string& key) {
  auto record = store_->Load(key);
  if (!record.ok()) return record.error();
  SessionInfo info{record->Token, record->SessionLocation};
  current_ = info;
  return std::optional<SessionInfo>(info);
}

sessionstore::SessionRecord StoreSessionManager::currentRecord() const {
  sessionstore::SessionRecord record;
  record.Token = current_->Token;
  record.SessionLocation = current_->SessionLocation;
  record.CreatedAt = common::text::formatRfc3339(
      std::chrono::system_clock::now(), common::text::Zone::kUtc, common::text::Fraction::kTrimmed);
  return record;
}

common::Result<std::optional<SessionInfo>> StoreSessionManager::Load(const std::string& hostURL) {
  auto key = sessionstore::NormalizeHostKey(hostURL);
  if (!key.ok()) return key.error();
  return loadKey(*key);
}

common::Result<std::optional<SessionInfo>>
StoreSessionManager::LoadByIdentifier(const std::string& identifier) {
  auto key = identifierKey(identifier);
  if (!key.ok()) return key.error();
  return loadKey(*key);
}

common::Status StoreSessionManager::Persist(const std::string& hostURL) {
  if (!current_) return errSessionNotSet();
  auto key = sessionstore::NormalizeHostKey(hostURL);
  if (!key.ok()) return key.error();
  return store_->Store(*key, currentRecord());
}

common::Status StoreSessionManager::PersistWithIdentifier(const std::string& identifier,
                                                          const std::string& hostURL) {
  if (!current_) return errSessionNotSet();
  auto hostKey = sessionstore::NormalizeHostKey(hostURL);
  if (!hostKey.ok()) return hostKey.error();
  auto key = identifierKey(identifier);
  if (!key.ok()) return key.error();
  return store_->StoreByIdentifier(*key, *hostKey, currentRecord());
}

common::Status StoreSessionManager::Clear(const std::string& hostURL) {
  auto key = sessionstore::NormalizeHostKey(hostURL);
  if (!key.ok()) return key.error();
  if (auto deleted = store_->Delete(*key); !deleted.ok()) return deleted;
  current_.reset();
  return common::okStatus();
}

common::Status StoreSessionManager::ClearByIdentifier(const std::string& identifier) {
  auto key = identifierKey(identifier);
  if (!key.ok()) return key.error();
  if (auto deleted = store_->Delete(*key); !deleted.ok()) return deleted;
  current_.reset();
  return common::okStatus();
}

}  // namespace morvarest::model
