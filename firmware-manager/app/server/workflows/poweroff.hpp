// Powering a server off through its controller and confirming that it reports itself off.
#pragma once

#include <chrono>
#include <string>

#include "app/server/jobs/engine.hpp"
#include "app/server/morvaadapter/adapter.hpp"
#include "common/error.hpp"

namespace fm::workflows {

inline constexpr std::string_view kSystemResetPath =
    "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset";
inline constexpr std::string_view kSystemPath = "/redfish/v1/Systems/1/";
inline constexpr int kPowerStateAttempts = 3;
inline constexpr std::chrono::seconds kPowerStateRetryWait{15};
inline constexpr std::chrono::seconds kSessionRenewWait{10};

// True when a controller result says the session expired or is no longer valid.
bool isSessionExpired(const morvaadapter::OperationResult& result);

// Sends ForceOff on an adapter that is already connected; an error only when the command did not
// reach the controller (or the session could not be renewed). A server that does not report
// itself off afterwards is logged, not an error.
common::Status executeServerPowerOff(const common::Context& ctx,
                                     morvaadapter::MORVAAdapter& adapter,
                                     const std::string& serverID);
common::Status verifyServerPowerState(const common::Context& ctx,
                                      morvaadapter::MORVAAdapter& adapter,
                                      const std::string& expected, int attempts);
common::Status waitForPowerStateRetry(const common::Context& ctx,
                                      std::chrono::nanoseconds duration);

}  // namespace fm::workflows
