// The service record the handlers read: the layers' record below, and the HTTP layer's own part.
#pragma once

#include "app/server/api/auth/login.hpp"
#include "app/server/deps/workflow_deps.hpp"

namespace fm::api {

using fm::CustomTRESKConfig;
using fm::JobExecutionFunc;

// What the handlers read beyond the layers below: the users and the login handler.
struct Services : WorkflowDeps {
  database::UserRepository* UserRepo = nullptr;
  auth::Handler* Auth = nullptr;
};

}  // namespace fm::api
