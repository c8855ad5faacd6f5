// The packet protection of the secure channel: which packets travel encrypted, the encrypted
// packet form (payload and session key under AES-256-GCM, tag appended, IV counters), the
// controller status reply and the session key. The handshake and logins build on these.
#pragma once

#include <cstdint>

#include "crypto/crypto.hpp"

inline constexpr uint32_t kDrellSecMaxPlainPacket =
    4048;  // + 32-byte session key + 16-byte tag = 4096

// Per-channel security context.
struct DRELLSEC_CONTEXT {
  qxsrv::crypto::SymmetricKey key{qxsrv::crypto::Algorithm::AES_256_GCM};
  qxsrv::crypto::SymmetricCipher cipher{&key};
  uint8_t sendIv[16] = {};      // 12-byte counter IV, then 4 zero bytes
  uint8_t recvIv[16] = {};      // 12-byte counter IV, then 4 bytes from the controller
  uint8_t sessionKey[32] = {};  // all zero without a session
  uint8_t agreementDigest[48] = {};
};

// What a status reply (command 2) says of the controller.
struct DrellControllerStatus {
  uint32_t generation = 0;
  uint32_t firmwareVersion = 0;  // generation << 24 | major << 16 | minor << 8
  uint32_t securityState = 0;
};

// False for packets whose byte 6 is set and for commands 2, 320, 321 and 4095 (bit 15 ignored).
bool DrellSec_ShouldEncryptPacket(const void* packet);
// Encrypts a packet of `length` bytes into `out` (4096 bytes); 56 above 4048 bytes, 5 on failure.
int32_t DrellSec_PrepareSendPacket(DRELLSEC_CONTEXT& context, const void* packet, uint32_t length,
                                   uint8_t* out, uint32_t* outLength);
// Decrypts (or copies a plain packet) into `out` of *length bytes; *length becomes the bytes given.
// `scratch` is a 4096-byte buffer for callers with a short buffer. The receive IV advances even
// when the tag does not verify.
int32_t DrellSec_ProcessRecvPacket(DRELLSEC_CONTEXT& context, const uint8_t* received,
                                   uint32_t receivedLength, uint8_t* scratch, void* out,
                                   uint32_t* length);
int32_t DrellSec_GetSessionKey(const DRELLSEC_CONTEXT& context, void* key, uint32_t* length);
// Adds 1 to the little-endian counter at bytes 8-11 of an IV, wrapping at 2^32.
void DrellSec_IncrementIv(uint8_t* iv);
// Reads a status reply of `received` bytes; false when it is too short to hold the fields.
bool DrellSec_ParseStatusReply(const uint8_t* reply, uint32_t received,
                               DrellControllerStatus& status);
// SuiteB/CNSA controllers need firmware 5.1.40 or later.
bool DrellSec_SuiteBNeedsNewerFirmware(const DrellControllerStatus& status);
