// The process-wide database handle: opened once at start-up, shared by every repository, closed at
// exit; and the transaction frame the firmware workflows and the callback API use.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/server/database/db.hpp"
#include "common/error.hpp"
#include "common/log_level.hpp"

namespace fm::database {

using LogLevel = common::LogLevel;
// Where the handle's few log lines go; without one they go to the process log.
using LogFn = std::function<void(LogLevel, std::string_view)>;

// Opens the database at `path` into the process-wide slot. A second call succeeds and keeps the
// first handle, whatever its path.
common::Status Initialize(const std::string& path, const LogFn& log = {});
// The handle, or "database not initialized: call Initialize first".
common::Result<DB*> GetDB();
// Closes the held handle; the slot keeps it, so later statements fail.
common::Status Close();

// Runs `fn` inside one transaction of the process-wide handle: an error from `fn` rolls back and is
// returned unchanged, an exception rolls back and propagates, otherwise the commit's result.
common::Status WithTransaction(Context ctx, const std::function<common::Status(Tx&)>& fn);
// The same over a given handle.
common::Status WithTransaction(DB& db, Context ctx, const std::function<common::Status(Tx&)>& fn);

}  // namespace fm::database
