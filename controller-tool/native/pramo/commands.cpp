#include "pramo/commands.hpp"

#include <algorithm>

#include "drell/drell_errors.hpp"
#include "settings/native_settings.hpp"

namespace PRAMO {

void PutText(uint8_t* field, size_t fieldSize, const char* text) {
  if (text == nullptr || fieldSize == 0) return;
  size_t length = strnlen(text, fieldSize - 1);
  std::memcpy(field, text, length);
  field[length] = 0;
}

void COMMAND::Setup(DRELL::Channel* ch, uint8_t* requestPacket, uint16_t requestLength,
                    uint16_t command, uint8_t* responseBuffer, int32_t capacity, uint32_t timeoutMs,
                    bool check, bool retry) {
  channel = ch;
  request = requestPacket;
  response = responseBuffer;
  responseSize = capacity;
  timeout = timeoutMs;
  checkErrorCode = check;
  retryAfterReset = retry;
  status = DRELLERR_NotReady;
  errorCode = 0;
  PutU16(request, requestLength);
  PutU16(request + 4, command);
}

void COMMAND::CheckResponseForError() {
  if (checkErrorCode) errorCode = GetU32(response + 8);
}

bool COMMAND::ExecuteCommand(DRELL::Channel* ch, int32_t timeoutMs) {
  if (ch == nullptr || request == nullptr || response == nullptr || responseSize <= 7 ||
      timeoutMs < 0) {
    status = DRELLERR_InvalidParameter;
    return false;
  }
  if (ch->handle() == nullptr) {
    status = DRELLERR_NotReady;
    return false;
  }
  int32_t effective = timeoutMs == 0 ? static_cast<int32_t>(timeout) : timeoutMs;
  int32_t rc =
      ch->PacketExchange(request, response, static_cast<uint32_t>(responseSize), effective);
  if (rc == 0) {
    status = 0;
    errorCode = 0;
    CheckResponseForError();
  } else if (rc == 2 || rc == DRELLERR_AccessDenied || rc == DRELLERR_CommandFailed) {
    // The controller answered (or refused us): a reset would not change its mind.
    status = static_cast<uint32_t>(rc);
  } else if (retryAfterReset) {
    int32_t reset = DrellResetAndVerify(ch->handle(), 60);
    ch->SetStatus(reset);
    if (reset != 0) {
      status = static_cast<uint32_t>(rc);
    } else {
      rc = ch->PacketExchange(request, response, static_cast<uint32_t>(responseSize),
                              static_cast<int32_t>(timeout));
      status = static_cast<uint32_t>(rc);
      if (rc == 0) {
        errorCode = 0;
        CheckResponseForError();
      }
    }
  } else {
    status = static_cast<uint32_t>(rc);
  }
  return (status | errorCode) == 0;
}

namespace CMD {

ustl::wstring GetStatus::GetFirmwareVersionString() const {
  ustl::wstring suffix;
  DATE date = Date();
  if (date.value != 0) {
    suffix = ustl::wstring::Format(L" (%02d/%02d/%04d)", static_cast<int>(date.Month()),
                                   static_cast<int>(date.Day()), static_cast<int>(date.Year()));
  }
  return ustl::wstring::Format(L"Morva %d version %d.%02d%s", static_cast<int>(Generation()),
                               static_cast<int>(MajorVersion()), static_cast<int>(MinorVersion()),
                               suffix.c_str());
}

const char* const Reset::Magic_Reboot = morva::settings::kResetMagicReboot;
const char* const Reset::Magic_Erase = morva::settings::kResetMagicErase;
const char* const Reset::Magic_Purge = morva::settings::kResetMagicPurge;
const char* const Reset::Magic_Users = morva::settings::kResetMagicUsers;
const char* const Reset::Magic_Please = morva::settings::kResetMagicPlease;
const char* const Reset::Magic_DNSName = morva::settings::kResetMagicDnsName;
const char* const Reset::Magic_KeysToo = morva::settings::kResetMagicKeysToo;

void Flash::Prepare(OpType op, uint32_t argument, const char* deviceName) {
  std::memset(requestPacket + 8, 0, sizeof(requestPacket) - 8);
  PutU32(requestPacket + 16, op);
  PutU32(requestPacket + 28, argument);
  PutText(requestPacket + 44, 16, deviceName);
  // The reply's length field starts as the request's.
  std::memcpy(responseBuffer, requestPacket, 2);
}

void LegacyBLOB::PrepareList(const char* nameSpace, uint32_t startIndex) {
  std::memset(requestPacket + 8, 0, sizeof(requestPacket) - 8);
  requestPacket[8] = 7;
  PutU16(requestPacket + 10, 25);
  PutText(requestPacket + 16, 12, nameSpace);
  PutU16(requestPacket + 28, '/');
  PutU32(requestPacket + 32, startIndex);
}

void BLOB::ID::Init(const char* ns, const char* k) {
  std::memset(this, 0, sizeof(*this));
  PutText(reinterpret_cast<uint8_t*>(nameSpace), sizeof(nameSpace), ns);
  PutText(reinterpret_cast<uint8_t*>(key), sizeof(key), k);
}

void BLOB::DefaultHeader(HEADER& header) {
  std::memset(&header, 0, sizeof(header));
  header.version = 2;
  PutText(reinterpret_cast<uint8_t*>(header.contentType), sizeof(header.contentType),
          "application/json");
  PutText(reinterpret_cast<uint8_t*>(header.contentEncoding), sizeof(header.contentEncoding),
          "identity");
  PutText(reinterpret_cast<uint8_t*>(header.eTag), sizeof(header.eTag), "00000000");
  PutText(reinterpret_cast<uint8_t*>(header.creator), sizeof(header.creator), "libqxsrv");
  PutText(reinterpret_cast<uint8_t*>(header.description), sizeof(header.description), "none");
}

void BLOB::PrepareOperation(uint8_t op) {
  DRELL::PACKET::ClearPayload(requestPacket);
  requestPacket[8] = op;
}

bool BLOB::Refuse() {
  status = DRELLERR_InvalidParameter;
  return false;
}

namespace {
bool empty(const char* text) { return text == nullptr || *text == 0; }
void putOptional(uint8_t* field, const char* text) {
  if (!empty(text)) PutText(field, 64, text);
}
void putId(uint8_t* packet, const char* ns, const char* key) {
  BLOB::ID id;
  id.Init(ns, key);
  std::memcpy(packet + 12, &id, sizeof(id));
}
}  // namespace

bool BLOB::Simple(uint8_t op, const char* ns, const char* key, const char* ifMatch) {
  if (empty(ns) || empty(key)) return Refuse();
  PrepareOperation(op);
  putId(requestPacket, ns, key);
  putOptional(requestPacket + 60, ifMatch);
  return ExecuteCommand();
}

bool BLOB::Create(const char* ns, const char* key, const HEADER* header, const char* ifNoneMatch) {
  if (empty(ns) || empty(key)) return Refuse();
  PrepareOperation(1);
  putId(requestPacket, ns, key);
  HEADER fill;
  if (header == nullptr) DefaultHeader(fill);
  std::memcpy(requestPacket + 60, header != nullptr ? header : &fill, sizeof(HEADER));
  putOptional(requestPacket + 428, ifNoneMatch);
  return ExecuteCommand();
}

bool BLOB::Write(const char* ns, const char* key, uint32_t offset, const void* data,
                 uint32_t length, const char* ifMatch, const char* newETag) {
  if (empty(ns) || empty(key) || data == nullptr || length > kMaxChunk) return Refuse();
  PrepareOperation(2);
  putId(requestPacket, ns, key);
  putOptional(requestPacket + 60, ifMatch);
  PutU32(requestPacket + 124, offset);
  PutU32(requestPacket + 128, length);
  if (empty(newETag)) {
    std::memset(requestPacket + 132, 0xFF, 63);
    requestPacket[132 + 63] = 0;
  } else {
    PutText(requestPacket + 132, 64, newETag);
  }
  std::memcpy(requestPacket + 196, data, length);
  return ExecuteCommand();
}

bool BLOB::Write(const char* ns, const char* key, const void* data, uint32_t length,
                 const char* ifMatch, const char* newETag) {
  if (empty(ns) || empty(key) || data == nullptr) return Refuse();
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t offset = 0;
  while (offset < length) {
    uint32_t chunk = std::min(kMaxChunk, length - offset);
    if (!Write(ns, key, offset, bytes + offset, chunk, ifMatch, newETag)) return false;
    offset += chunk;
  }
  if (length == 0) {
    status = 0;
    errorCode = 0;
  }
  return true;
}

bool BLOB::GetInfo(const char* ns, const char* key, HEADER* header, uint32_t* size) {
  if (empty(ns) || empty(key) || (header == nullptr && size == nullptr)) return Refuse();
  PrepareOperation(3);
  putId(requestPacket, ns, key);
  if (!ExecuteCommand()) return false;
  if (size != nullptr) *size = GetU32(responseBuffer + 12);
  if (header != nullptr) {
    uint8_t* h = responseBuffer + 16;
    for (size_t end : {67u, 99u, 163u, 227u, 367u}) h[end] = 0;
    std::memcpy(header, h, sizeof(HEADER));
  }
  return true;
}

bool BLOB::Read(const char* ns, const char* key, uint32_t offset, void* destination,
                uint32_t length, uint32_t* count, const char* ifMatch) {
  if (empty(ns) || empty(key) || destination == nullptr || count == nullptr) return Refuse();
  length = std::min(length, kMaxChunk);
  PrepareOperation(4);
  putId(requestPacket, ns, key);
  PutU32(requestPacket + 60, offset);
  PutU32(requestPacket + 64, length);
  putOptional(requestPacket + 68, ifMatch);
  if (!ExecuteCommand()) return false;
  // Never copy more than was asked for, whatever the reply claims.
  uint32_t reported = GetU32(responseBuffer + 12);
  *count = reported;
  std::memcpy(destination, responseBuffer + 16, std::min(reported, length));
  return true;
}

bool BLOB::Read(const char* ns, const char* key, ustl::memblock& data, HEADER* header,
                const char* ifMatch) {
  if (empty(ns) || empty(key)) return Refuse();
  uint32_t size = 0;
  if (!GetInfo(ns, key, header, &size)) return false;
  if (size == 0) {
    data.clear();
    return true;
  }
  if (size > kMaxWholeRead) {
    status = DRELLERR_InvalidSize;
    return false;
  }
  data.resize(size);
  uint32_t total = 0;
  while (total < size) {
    uint32_t want = std::min(kMaxChunk, size - total);
    uint32_t count = 0;
    if (!Read(ns, key, total, data.data() + total, want, &count, ifMatch)) return false;
    // A chunk that brings nothing, or claims more than was asked, would loop forever or overrun.
    if (count == 0 || count > want) {
      status = DRELLERR_InvalidData;
      return false;
    }
    total += count;
  }
  return true;
}

bool BLOB::Delete(const char* ns, const char* key, const char* ifMatch) {
  return Simple(5, ns, key, ifMatch);
}

bool BLOB::Finalize(const char* ns, const char* key, const char* ifMatch) {
  return Simple(6, ns, key, ifMatch);
}

void GetOEM::PrepareRepoRead(uint32_t offset, const char* fileName) {
  std::memset(requestPacket + 8, 0, sizeof(requestPacket) - 8);
  PutU32(requestPacket + 8, 7);
  PutU32(requestPacket + 16, offset);
  PutText(requestPacket + 24, 128, fileName);
}

uint32_t GetOEM::ChunkLength() const { return std::min(GetU32(responseBuffer + 24), kMaxChunk); }

}  // namespace CMD
}  // namespace PRAMO
