#include "drell/secure_packets.hpp"

#include <algorithm>
#include <cstring>

#include "drell/channel.hpp"
#include "serverlib/debug_log.hpp"

namespace {

DRELLHDR headerOf(const void* packet) {
  DRELLHDR header;
  std::memcpy(&header, packet, sizeof(header));
  return header;
}

void setLength(uint8_t* packet, uint32_t length) {
  DRELLHDR header = headerOf(packet);
  header.length = static_cast<uint16_t>((header.length & 0xC000) | (length & 0x3FFF));
  std::memcpy(packet, &header, sizeof(header));
}

// Decrypts a whole encrypted packet into `out` (room for the plain packet).
int32_t decrypt(DRELLSEC_CONTEXT& context, const uint8_t* received, uint32_t receivedLength,
                uint8_t* out, uint32_t* plainLength) {
  uint32_t length = headerOf(received).length & 0x3FFF;
  // The header's length must fit what arrived and hold at least a header and a tag.
  if (receivedLength < length || length < 8 + 16) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                     receivedLength, length);
    return DRELLERR_InvalidData;
  }
  uint32_t plain = length - 16;
  std::memcpy(out, received, 8);
  setLength(out, plain);
  size_t written = plain - 8;
  int rc = context.cipher.DecryptAndVerifyTag(received + 8, plain - 8, out + 8, &written,
                                              context.recvIv, 12, received + plain, 16);
  DrellSec_IncrementIv(context.recvIv);
  if (rc == QXSRV_RC_IncorrectGcmTag) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_ProcessRecvPacket: GCM tag mismatch\n");
    return DRELLERR_AccessDenied;
  }
  if (rc != QXSRV_RC_Success) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_ProcessRecvPacket: Decryption failed\n");
    return DRELLERR_AccessDenied;
  }
  *plainLength = plain;
  return 0;
}

}  // namespace

bool DrellSec_ShouldEncryptPacket(const void* packet) {
  DRELLHDR header = headerOf(packet);
  if (header.plainOnly != 0) return false;
  uint16_t command = header.command & 0x7FFF;
  return command != 2 && command != 320 && command != 321 && command != 4095;
}

void DrellSec_IncrementIv(uint8_t* iv) {
  uint32_t counter = 0;
  std::memcpy(&counter, iv + 8, 4);
  ++counter;
  std::memcpy(iv + 8, &counter, 4);
}

int32_t DrellSec_PrepareSendPacket(DRELLSEC_CONTEXT& context, const void* packet, uint32_t length,
                                   uint8_t* out, uint32_t* outLength) {
  *outLength = 0;
  if (length > kDrellSecMaxPlainPacket) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_PrepareSendPacket: Packet is too large\n");
    return DRELLERR_InvalidSize;
  }
  if (length < 8) return DRELLERR_InvalidSize;
  std::memcpy(out, packet, length);
  std::memset(out + length, 0xFF, 4096 - length);
  out[7] |= 1;
  std::memcpy(out + length, context.sessionKey, 32);
  uint32_t sealed = length + 32;
  setLength(out, sealed);
  size_t written = sealed - 8;
  if (context.cipher.EncryptAndCreateTag(out + 8, sealed - 8, out + 8, &written, context.sendIv, 12,
                                         out + sealed, 16) != QXSRV_RC_Success) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_PrepareSendPacket: Encryption failed\n");
    return DRELLERR_AccessDenied;
  }
  setLength(out, sealed + 16);
  *outLength = sealed + 16;
  DrellSec_IncrementIv(context.sendIv);
  return 0;
}

int32_t DrellSec_ProcessRecvPacket(DRELLSEC_CONTEXT& context, const uint8_t* received,
                                   uint32_t receivedLength, uint8_t* scratch, void* out,
                                   uint32_t* length) {
  uint32_t capacity = *length;
  *length = 0;
  if (receivedLength < 8) return DRELLERR_InvalidData;
  if (!DrellSec_ShouldEncryptPacket(received)) {
    uint32_t n = std::min(receivedLength, capacity);
    std::memcpy(out, received, n);
    *length = n;
    return 0;
  }
  uint32_t plain = 0;
  if (capacity < receivedLength - std::min<uint32_t>(receivedLength, 16)) {
    int32_t rc =
        decrypt(context, received, std::min<uint32_t>(receivedLength, 4096), scratch, &plain);
    if (rc != 0) return rc;
    uint32_t n = std::min(capacity, plain);
    std::memcpy(out, scratch, n);
    *length = n;
    return 0;
  }
  int32_t rc = decrypt(context, received, receivedLength, static_cast<uint8_t*>(out), &plain);
  if (rc == 0) *length = plain;
  return rc;
}

int32_t DrellSec_GetSessionKey(const DRELLSEC_CONTEXT& context, void* key, uint32_t* length) {
  if (*length < 32) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellSec_GetSessionKey: returning DRELLERR_BufferTooSmall (%d)\n",
                     DRELLERR_BufferTooSmall);
    return DRELLERR_BufferTooSmall;
  }
  if (context.sessionKey[0] == 0) return DRELLERR_NotSupported;
  std::memcpy(key, context.sessionKey, 32);
  *length = 32;
  return 0;
}

bool DrellSec_ParseStatusReply(const uint8_t* reply, uint32_t received,
                               DrellControllerStatus& status) {
  if (reply == nullptr || received < 73) return false;
  uint32_t type = reply[68];
  uint32_t generation = type <= 3   ? 1
                        : type == 4 ? 2
                        : type == 5 ? 3
                                    : (reply[71] != 0 ? reply[71] : 3);
  status.generation = generation;
  status.firmwareVersion = (generation << 24) | (static_cast<uint32_t>(reply[17]) << 16) |
                           (static_cast<uint32_t>(reply[16]) << 8);
  status.securityState = generation > 4 ? reply[72] : 3;
  return true;
}

bool DrellSec_SuiteBNeedsNewerFirmware(const DrellControllerStatus& status) {
  return status.securityState > 5 && status.firmwareVersion <= 0x050127FF;
}
