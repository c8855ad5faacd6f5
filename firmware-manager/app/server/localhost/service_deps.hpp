// The local-server steps as the running service uses them: repositories, activities and credential
// sealing from the service record, and the controller tool from the loaded settings.
#pragma once

#include <stop_token>

#include "app/server/deps/workflow_deps.hpp"
#include "app/server/localhost/onboard.hpp"

namespace fm::localhost {

// Dependencies over the service record. `sealCredentials` adds EncryptCredential with the data key.
LocalhostDeps DepsFromServices(WorkflowDeps& services, bool sealCredentials);

// The start-up stage: AddLocalhost with activities about "localhost" and no credential functions.
common::Status AddLocalhostAtStartup(std::stop_token stop, WorkflowDeps& services);

}  // namespace fm::localhost
