// What the channel library knows of the controller's security, the process-wide switch that
// turns channel security off, and the process-wide credentials of the channel's logins.
#pragma once

#include <cstdint>

#include "drell/channel.hpp"
#include "drell/credentials.hpp"
#include "drell/secure_packets.hpp"

// 1 for generation 5 and later, 0 below or when security is off, -1 while the generation is unknown.
int DrellIsSecuritySupported();
// 1 when the controller requires security (state above 3), 0 when not, -1 when it cannot be read.
int DrellIsSecurityRequired();
// 1 security off or generation 1-4, 2 supported, 3 required, 0 unknown.
int DrellGetSecuritySupport();
void DrellDisableSecurity();
void DrellEnableSecurity();
bool IsDrellDisableSecurity();
bool DrellHasCredentials();
// Replaces the process-wide credentials; the result is a channel code.
int32_t DrellUseCredentials(const QXSRV_CREDENTIALS* credentials);
// The controller status last read.
DrellControllerStatus DrellGetControllerStatus();

// Module hooks of the channel API.
int32_t DrellSec_Initialize();
void DrellSec_Terminate();

namespace DRELLSEC {
// Reads the status on a channel (or on a new status channel) and keeps generation, version and
// security state; 14109 when the controller answers with a failure status.
int32_t UpdateStatus(HCHANNEL channel);
int32_t UpdateStatus();
}  // namespace DRELLSEC
