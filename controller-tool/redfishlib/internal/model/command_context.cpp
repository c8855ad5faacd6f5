/*
 * Supplies the store-less session manager, whose loads succeed with an empty optional and whose
 * clears drop the session in memory, and the context's logger and authentication checks.
 */
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::model {

common::Result<std::optional<SessionInfo>> SessionManager::Load(const std::string&) {
  return std::optional<SessionInfo>{};
}

common::Result<std::optional<SessionInfo>> SessionManager::LoadByIdentifier(const std::string&) {
  return std::optional<SessionInfo>{};
}

common::Status SessionManager::Persist(const std::string&) { return common::okStatus(); }

common::Status SessionManager::PersistWithIdentifier(const std::string&, const std::string&) {
  return common::okStatus();
}

common::Status SessionManager::Clear(const std::string&) {
  current_.reset();
  return common::okStatus();
}

common::Status SessionManager::ClearByIdentifier(const std::string&) {
  current_.reset();
  return common::okStatus();
}

logging::StructuredLogger CommandContext::Logger() const {
  // A logger that discards its entries counts as absent, so messages go to the process logger
  // instead.
  if (ContextLogger && !ContextLogger->discards()) return *ContextLogger;
  return logging::Logger();
}

bool CommandContext::HasAuthentication() const {
  // Either source is enough, and null pointers count as no authentication.
  if (Session && Session->Current()) return true;
  return Host && !Host->AuthType().empty();
}

}  // namespace morvarest::model
