// The session manager over the process's session store: the current session of one host job,
// read from and written to the store under the host key or a cache-dir identifier.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest::model {

class StoreSessionManager : public SessionManager {
 public:
  explicit StoreSessionManager(std::shared_ptr<sessionstore::SessionStore> store)
      : store_(std::move(store)) {}

  // A missing record gives sessionstore::ErrNotFound and leaves the current session as it was.
  common::Result<std::optional<SessionInfo>> Load(const std::string& hostURL) override;
  common::Result<std::optional<SessionInfo>>
  LoadByIdentifier(const std::string& identifier) override;
  // Stores the current session under the host key, which also becomes the last host.
  common::Status Persist(const std::string& hostURL) override;
  // Stores the current session under the identifier, naming the host key in the record.
  common::Status PersistWithIdentifier(const std::string& identifier,
                                       const std::string& hostURL) override;
  // Deletes the stored record, then drops the current session; a failure keeps it.
  common::Status Clear(const std::string& hostURL) override;
  common::Status ClearByIdentifier(const std::string& identifier) override;

 private:
  common::Result<std::string> identifierKey(const std::string& identifier) const;
  common::Result<std::optional<SessionInfo>> loadKey(const std::string& key);
  sessionstore::SessionRecord currentRecord() const;

  std::shared_ptr<sessionstore::SessionStore> store_;
};

// A manager over `store` with no current session; without a store it keeps the session in memory
// only and every store operation succeeds doing nothing.
std::shared_ptr<SessionManager>
NewSessionManager(std::shared_ptr<sessionstore::SessionStore> store);

}  // namespace morvarest::model
