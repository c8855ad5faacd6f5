// What the channel library knows of the controller's security, the process-wide switch that
// turns channel security off, and the process-wide credentials of the channel's logins.
#pragma once

#include <cstdint>

#include "drell/channel.hpp"
#include "drell/credentials.hpp"
#include "drell/secure_packets.hpp"

// 1 for generation 5 and later, 0 below or when security is off, -1 while the generation is
// unknown.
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

// Checks the loaded credentials on a fresh channel: 0 valid, 5 refused, another code when the
// controller cannot be reached; 50 with security off.
int32_t DrellVerifyCredentials();
// The logged-in user's privilege bits, checking the credentials first when not yet known.
int32_t DrellGetUserPrivileges(uint32_t* bits);

// Module and channel hooks of the channel API.
int32_t DrellSec_Initialize();
void DrellSec_Terminate();
int32_t DrellSec_CreateChannel(DRELLSEC_CONTEXT& context);
// Logs the session out, then wipes the context.
void DrellSec_CloseChannel(HCHANNEL channel, DRELLSEC_CONTEXT& context);
// The handshake: controller certificate, signed ECDH half, key agreement. 50 below generation 5.
int32_t DrellSec_NegotiateEncryption(HCHANNEL channel, DRELLSEC_CONTEXT& context);
// Logs in with the loaded credentials; 0 when there is nothing to log in for.
int32_t DrellSec_Authenticate(HCHANNEL channel, DRELLSEC_CONTEXT& context);

namespace DRELLSEC {
// Reads the status on a channel (or on a new status channel) and keeps generation, version and
// security state; 14109 when the controller answers with a failure status.
int32_t UpdateStatus(HCHANNEL channel);
int32_t UpdateStatus();
int32_t Login(HCHANNEL channel, uint8_t* digest, uint8_t* sessionKey);
int32_t LoginWithPassword(HCHANNEL channel, const char* user, const char* password,
                          uint8_t* sessionKey);
int32_t LoginWithCertificate(HCHANNEL channel, qxsrv::crypto::PublicKeyContext* certificate,
                             uint8_t* digest, uint8_t* sessionKey);
void Logout(HCHANNEL channel, const uint8_t* sessionKey);
}  // namespace DRELLSEC
