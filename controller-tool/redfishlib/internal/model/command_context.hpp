// The context every command receives, the controller facts learned per host, the command state
// and the per-host session manager.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/context.hpp"
#include "common/error.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/model/request.hpp"
#include "redfishlib/output/results.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::nativebridge {
struct NativeFunctions;
}

namespace morvarest::model {

// The controller generation and its firmware version (major.minor).
struct MorvaInfo {
  int Gen = 0;
  double Version = 0;
};
// True when the record is present and its generation is at least `gen`.
inline bool GenAtLeast(const std::shared_ptr<const MorvaInfo>& info, int gen) {
  return info && info->Gen >= gen;
}

// The host's selected type, kept between runs.
class CommandState {
 public:
  const std::string& SelectedType() const { return selected_; }
  void SetSelectedType(std::string type) { selected_ = std::move(type); }

 private:
  std::string selected_;
};
inline std::shared_ptr<CommandState> NewCommandState() { return std::make_shared<CommandState>(); }
inline std::string SelectedType(const std::shared_ptr<CommandState>& state) {
  return state ? state->SelectedType() : std::string();
}

struct SessionInfo {
  std::string Token;
  std::string SessionLocation;
};

// The current controller session of one host job. This base keeps the session in memory only:
// without a store every operation does nothing and succeeds. The store-backed manager derives
// from it and overrides the store operations.
class SessionManager {
 public:
  virtual ~SessionManager() = default;

  std::optional<SessionInfo> Current() const { return current_; }
  void Set(SessionInfo info) { current_ = std::move(info); }
  void Drop() { current_.reset(); }

  virtual common::Result<std::optional<SessionInfo>> Load(const std::string& hostURL);
  virtual common::Result<std::optional<SessionInfo>>
  LoadByIdentifier(const std::string& identifier);
  virtual common::Status Persist(const std::string& hostURL);
  virtual common::Status PersistWithIdentifier(const std::string& identifier,
                                               const std::string& hostURL);
  virtual common::Status Clear(const std::string& hostURL);
  virtual common::Status ClearByIdentifier(const std::string& identifier);

 protected:
  std::optional<SessionInfo> current_;
};

struct CommandContext;

// The service root as a successful probe read it, for the rest of the host's run: the root names
// nothing that a login or a command of the same run changes.
struct ServiceRootAnswer {
  std::string hostURL;  // normalised
  std::shared_ptr<const MorvaInfo> info;
  std::string uuid;
};
struct ServiceRootMemo {
  std::optional<ServiceRootAnswer> answer;
};

// What Execute (and Dispatch) hands back: the result, a message for the writer, and an error.
struct CommandOutcome {
  output::CommandResult result;
  std::string message;
  std::optional<common::Error> error;
};

using DispatchFn = std::function<CommandOutcome(const std::string& name, CommandContext context)>;

// Passed by value; the shared records (host, session manager, command state) are the host job's
// own, so changes made through them reach the later commands of the same host.
struct CommandContext {
  std::shared_ptr<model::Command> Command;
  std::shared_ptr<model::Host> Host;
  std::shared_ptr<SessionManager> Session;
  std::shared_ptr<const MorvaInfo> MORVAVersion;
  std::string ServerUUID;
  std::string SKU;
  std::string SerialNumber;
  std::string OSVersion;
  bool IsAsync = false;
  logging::LevelController LevelController;
  std::optional<logging::StructuredLogger> ContextLogger;
  DispatchFn Dispatch;
  output::ResponseWriter* Writer = nullptr;
  std::string LogDir;
  std::shared_ptr<CommandState> CmdState;
  // Every wait of the command and the requests it sends keep time on this context's clock, and
  // end when it ends (the tool being stopped). Default: the system clock, never ending.
  common::Context Waits;
  // Whether the tool runs with administrator rights, from the host services; empty: the
  // effective user is root.
  std::function<bool()> IsAdministrator;
  // The virtual NIC's URL, from the host services; empty: the controller's fixed address.
  std::string VnicURL;
  // The native part's function table, from the host services; null: the process's table.
  const nativebridge::NativeFunctions* Native = nullptr;
  // Shared by the host job's contexts and those it dispatches; empty: every probe reads the root.
  std::shared_ptr<ServiceRootMemo> ServiceRoot;
  // Set on the logout the tool runs itself around a basic-auth run: it ends the session but leaves
  // the user's type selection, which only the logout command clears.
  bool KeepCommandState = false;

  // The request's logger, else the process logger.
  logging::StructuredLogger Logger() const;
  // A current session, or a host with an auth type.
  bool HasAuthentication() const;
};

}  // namespace morvarest::model
