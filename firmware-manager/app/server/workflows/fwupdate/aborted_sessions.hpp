// Controller sessions left open by jobs that a restart of the service ended: the jobs still in
// flight at start-up are read before they are marked aborted, and each server they named is logged
// out through its cached session folder.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/morvaadapter/adapter.hpp"
#include "app/server/morvaadapter/models/models.hpp"

namespace fm::fwupdate {

// Builds the adapter of one server with the folders its jobs use (the cached session among them).
using SessionAdapterFactory =
    std::function<common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>>(
        morvaadapter::models::AdapterConfig&, const std::string& serverID)>;

// The servers named by jobs in PENDING, RUNNING or STALLED: the jobs a start-up marks aborted.
common::Result<std::set<std::string>> serversOfUnfinishedJobs(WorkflowDeps& services);

// Logs out of each server's cached controller session; a failure is logged and the next server
// tried. Gives the number of servers whose logout succeeded.
int logoutAbortedSessions(const std::stop_token& stop, WorkflowDeps& services,
                          const std::set<std::string>& serverIDs,
                          const SessionAdapterFactory& makeAdapter);

// The factory of the update job: the process's controller settings and per-server folders.
SessionAdapterFactory defaultSessionAdapterFactory(const morvaadapter::Environment& env);

}  // namespace fm::fwupdate
