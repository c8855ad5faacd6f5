// The controller's numbered commands as record objects: each holds its request packet and reply
// buffer, executes itself over a channel (with one reset-and-retry for a broken channel) and
// keeps the transport status and the controller's error code of the last exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drell/channel.hpp"
#include "serverlib/ustl_memblock.hpp"
#include "serverlib/ustl_string.hpp"

namespace PRAMO {

// Little-endian field access inside packets.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies at most field - 1 characters of text and terminates inside the field; null copies nothing.
void PutText(uint8_t* field, size_t fieldSize, const char* text);

// Firmware date word: bits 17-21 day, 22-25 month, 26-31 year - 1990.
struct DATE {
  uint32_t value = 0;
  uint32_t Day() const { return (value >> 17) & 0x1F; }
  uint32_t Month() const { return (value >> 22) & 0x0F; }
  uint32_t Year() const { return ((value >> 26) & 0x3F) + 1990; }
};

class COMMAND {
 public:
  virtual ~COMMAND() = default;
  // When checkErrorCode is set, takes the controller's error code from reply offset 8.
  virtual void CheckResponseForError();

  // True exactly when status and errorCode are both 0; a timeout of 0 means the record's own.
  bool ExecuteCommand(DRELL::Channel* channel, int32_t timeoutMs);
  bool ExecuteCommand(int32_t timeoutMs = 0) { return ExecuteCommand(channel, timeoutMs); }

  DRELL::Channel* channel = nullptr;
  int32_t responseSize = 0;
  uint8_t* request = nullptr;
  uint8_t* response = nullptr;
  uint32_t status = 21;  // DRELLERR_NotReady until the first execution
  uint32_t errorCode = 0;
  uint32_t timeout = 0;
  bool checkErrorCode = true;
  bool retryAfterReset = true;

 protected:
  COMMAND() = default;
  COMMAND(const COMMAND&) = delete;
  COMMAND& operator=(const COMMAND&) = delete;
  void Setup(DRELL::Channel* ch, uint8_t* requestPacket, uint16_t requestLength, uint16_t command,
             uint8_t* responseBuffer, int32_t capacity, uint32_t timeoutMs, bool check, bool retry);
};

namespace CMD {

// A record with its request packet followed by its reply buffer.
template <size_t RequestSize, size_t ResponseSize> class Record : public COMMAND {
 public:
  uint8_t requestPacket[RequestSize] = {};
  uint8_t responseBuffer[ResponseSize] = {};

 protected:
  void Init(DRELL::Channel* ch, uint16_t requestLength, uint16_t command, uint32_t timeoutMs,
            bool check, bool retry) {
    Setup(ch, requestPacket, requestLength, command, responseBuffer,
          static_cast<int32_t>(ResponseSize), timeoutMs, check, retry);
  }
};

class GetStatus : public Record<8, 100> {
 public:
  enum class SecurityState : uint32_t {};
  explicit GetStatus(DRELL::Channel* ch = nullptr) { Init(ch, 8, 2, 0, true, true); }
  uint8_t MinorVersion() const { return responseBuffer[16]; }
  uint8_t MajorVersion() const { return responseBuffer[17]; }
  DATE Date() const { return DATE{GetU32(responseBuffer + 18)}; }
  uint8_t Generation() const { return responseBuffer[71]; }
  uint8_t SecurityStateByte() const { return responseBuffer[72]; }
  // "Morva <generation> version <major>.<minor, 2 digits>" with " (mm/dd/yyyy)" when dated.
  ustl::wstring GetFirmwareVersionString() const;
};

class Reset : public Record<16, 12> {
 public:
  static const char* const Magic_Reboot;
  static const char* const Magic_Erase;
  static const char* const Magic_Purge;
  static const char* const Magic_Users;
  static const char* const Magic_Please;
  static const char* const Magic_DNSName;
  static const char* const Magic_KeysToo;
  Reset(DRELL::Channel* ch, const char* type) {
    Init(ch, 16, 23, 0, true, true);
    PutText(requestPacket + 8, 8, type);
  }
};

class LegacyFlash : public Record<12, 189> {
 public:
  LegacyFlash(DRELL::Channel* ch, uint16_t operation) {
    Init(ch, 12, 80, 0, true, true);
    PutU16(requestPacket + 8, operation);
  }
  // Operation 4's pass string, NUL-terminated inside the reply.
  const char* PassString() {
    responseBuffer[188] = 0;
    return reinterpret_cast<const char*>(responseBuffer + 66);
  }
};

class Flash : public Record<2108, 2108> {
 public:
  enum OpType : uint32_t {
    QueryStatus = 0,
    Open = 1,
    ResetFlash = 2,
    Upload = 3,
    Dispatch = 4,
    QueryHandler = 5,
    ResetHandler = 6
  };
  static constexpr uint32_t kDataOffset = 60;
  Flash(DRELL::Channel* ch, uint32_t generation) : maxDataSize(generation == 4 ? 1024 : 2048) {
    Init(ch, static_cast<uint16_t>(maxDataSize + kDataOffset), 137, 300000, false, false);
  }
  // Zeroes the request from offset 8, then fills the operation, argument and device name.
  void Prepare(OpType op, uint32_t argument, const char* deviceName);
  uint32_t ResultStatus() const { return GetU32(responseBuffer + 12); }
  uint32_t ReplyLength() const { return GetU32(responseBuffer + 24); }
  uint32_t AnsweredValue() const { return GetU32(responseBuffer + 32); }
  uint32_t maxDataSize;
};

class HostReset : public Record<16, 16> {
 public:
  enum class ResetMode : uint32_t {};
  HostReset(DRELL::Channel* ch, uint32_t mode) {
    Init(ch, 16, 152, 0, true, true);
    PutU32(requestPacket + 12, mode);
  }
  uint32_t ModeInForce() const { return GetU32(responseBuffer + 12); }
};

class LegacyBLOB : public Record<80, 4096> {
 public:
  explicit LegacyBLOB(DRELL::Channel* ch) { Init(ch, 80, 264, 300000, true, true); }
  // The list request: operation 7, namespace, '/' separator and the first entry wanted.
  void PrepareList(const char* nameSpace, uint32_t startIndex);
  uint32_t Count() const { return GetU32(responseBuffer + 40); }
  const char* Names() {
    responseBuffer[sizeof(responseBuffer) - 1] = 0;
    return reinterpret_cast<const char*>(responseBuffer + 44);
  }
};

class BLOB : public Record<4016, 4096> {
 public:
  static constexpr uint32_t kMaxChunk = 3820;
  static constexpr uint32_t kMaxWholeRead = 0x2000000;
  static constexpr size_t kIdSize = 48;
  static constexpr size_t kHeaderSize = 368;

#pragma pack(push, 1)
  struct ID {
    char nameSpace[16];
    char key[32];
    void Init(const char* ns, const char* k);
  };
  struct HEADER {
    uint32_t version;
    char contentType[64];
    char contentEncoding[32];
    char eTag[64];
    char creator[64];
    char description[140];
  };
#pragma pack(pop)
  static_assert(sizeof(ID) == kIdSize && sizeof(HEADER) == kHeaderSize);

  explicit BLOB(DRELL::Channel* ch) { Init(ch, 4016, 284, 300000, true, true); }

  bool Create(const char* ns, const char* key, const HEADER* header, const char* ifNoneMatch);
  bool Write(const char* ns, const char* key, uint32_t offset, const void* data, uint32_t length,
             const char* ifMatch, const char* newETag);
  bool Write(const char* ns, const char* key, const void* data, uint32_t length,
             const char* ifMatch, const char* newETag);
  bool GetInfo(const char* ns, const char* key, HEADER* header, uint32_t* size);
  bool Read(const char* ns, const char* key, uint32_t offset, void* destination, uint32_t length,
            uint32_t* count, const char* ifMatch);
  bool Read(const char* ns, const char* key, ustl::memblock& data, HEADER* header,
            const char* ifMatch);
  bool Delete(const char* ns, const char* key, const char* ifMatch);
  bool Finalize(const char* ns, const char* key, const char* ifMatch);

  // Operation 7 (a Redfish request); the caller fills the fields after the operation byte.
  void PrepareOperation(uint8_t op);
  static void DefaultHeader(HEADER& header);

 private:
  bool Refuse();
  bool Simple(uint8_t op, const char* ns, const char* key, const char* ifMatch);
};

class GetTovikInfo : public Record<8, 24> {
 public:
  explicit GetTovikInfo(DRELL::Channel* ch = nullptr) { Init(ch, 8, 292, 0, true, true); }
};

class GetOEM : public Record<152, 2088> {
 public:
  static constexpr uint32_t kMaxChunk = 2048;
  explicit GetOEM(DRELL::Channel* ch) { Init(ch, 152, 297, 0, true, false); }
  void PrepareRepoRead(uint32_t offset, const char* fileName);
  // The chunk length, never more than the reply can hold.
  uint32_t ChunkLength() const;
  const uint8_t* ChunkData() const { return responseBuffer + 40; }
};

}  // namespace CMD
}  // namespace PRAMO
