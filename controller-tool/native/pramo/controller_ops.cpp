#include "pramo/controller_ops.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <string>

#include "drell/drell_errors.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/wide_text.hpp"

namespace Morva {

int s_Generation = 0;

namespace {

using PRAMO::CMD::Flash;

// "<name>() start" and "<name>() end" around an operation.
class Trace {
 public:
  explicit Trace(const wchar_t* name) : name_(name) {
    _DebugPrintLevel(qxsrv::kDebugInfo, L"%s() start\n", name_);
  }
  ~Trace() { _DebugPrintLevel(qxsrv::kDebugInfo, L"%s() end\n", name_); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

 private:
  const wchar_t* name_;
};

// Runs `operation` on `channel`, or on a temporary channel of the default purpose when none is
// given; the temporary channel and the module reference are dropped also on an exception.
template <class Operation> auto OnChannel(DRELL::Channel* channel, Operation operation) {
  if (channel != nullptr) return operation(channel);
  struct ModuleReference {
    ModuleReference() { DrellInitialize(0); }
    ~ModuleReference() { DrellTerminate(); }
  } reference;
  DRELL::Channel temporary(0);
  return operation(&temporary);
}

void sleepMs(uint32_t ms) { DrellGetTiming().sleep(ms); }
uint64_t nowSeconds() { return DrellGetTiming().nowSeconds(); }

bool readStatus(DRELL::Channel* channel, PRAMO::CMD::GetStatus& record, const wchar_t* name) {
  if (!record.ExecuteCommand(channel, 0)) {
    ReportFailure(name, record);
    return false;
  }
  return true;
}

// The management processor's generation for a flash request, or 0 (logged under `name`) when it
// is not known or has no flash commands.
int flashGeneration(DRELL::Channel* channel, const wchar_t* name) {
  int generation = GetGeneration(channel);
  if (generation < 4) {
    _DebugPrintLevel(qxsrv::kDebugError, L"%s: Can't determine management processor generation\n",
                     name);
    return 0;
  }
  return generation;
}

// Puts a request's data and its length into the packet; no data leaves both out.
void putFlashData(Flash& record, const void* data, uint32_t length) {
  if (data != nullptr && length != 0) {
    PRAMO::PutU32(record.requestPacket + 24, length);
    std::memcpy(record.requestPacket + Flash::kDataOffset, data, length);
  }
}

uint32_t deviceFlashCommand(DRELL::Channel* channel, Flash::OpType op, uint32_t argument,
                            uint32_t* value, const void* data, uint32_t length,
                            ustl::memblock* replyData, uint32_t* replyLength,
                            const char* deviceName) {
  int generation = flashGeneration(channel, L"Morva::DeviceFlashCommand");
  if (generation == 0) return kNoFlashReply;
  Flash record(channel, static_cast<uint32_t>(generation));
  if (length > record.maxDataSize) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"Morva::DeviceFlashCommand: Invalid input data length (%d)\n",
                     static_cast<int>(length));
    return kNoFlashReply;
  }
  record.Prepare(op, argument, deviceName);
  putFlashData(record, data, length);
  if (!record.ExecuteCommand(channel, 0)) {
    ReportFailure(L"Morva::DeviceFlashCommand", record);
    return kNoFlashReply;
  }
  if (value != nullptr) *value = record.AnsweredValue();
  // The reply's data is trusted only up to the packet's data area.
  uint32_t replied = std::min(record.ReplyLength(), record.maxDataSize);
  if (replyData != nullptr && replied != 0)
    replyData->assign(record.responseBuffer + Flash::kDataOffset, replied);
  if (replyLength != nullptr) *replyLength = replied;
  return record.ResultStatus();
}

}  // namespace

void ReportFailure(const wchar_t* name, const PRAMO::COMMAND& record) {
  bool transaction = record.status != 0 || record.errorCode == 0;
  _DebugPrintLevel(qxsrv::kDebugError, L"%s: %s failed (%lu)\n", name,
                   transaction ? L"Transaction" : L"Command",
                   static_cast<unsigned long>(transaction ? record.status : record.errorCode));
}

int GetGeneration(DRELL::Channel* channel) {
  if (s_Generation == 0) {
    uint32_t generation = 0;
    if (!GetFirmwareVersion(channel, nullptr, nullptr, &generation, nullptr)) return 0;
  }
  return s_Generation;
}

bool GetFirmwareVersion(DRELL::Channel* channel, uint32_t* major, uint32_t* minor,
                        uint32_t* generation, PRAMO::DATE* date) {
  Trace trace(L"Morva::GetFirmwareVersion");
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    PRAMO::CMD::GetStatus record(ch);
    if (!readStatus(ch, record, L"Morva::GetFirmwareVersion")) return false;
    if (major != nullptr) *major = record.MajorVersion();
    if (minor != nullptr) *minor = record.MinorVersion();
    if (generation != nullptr) *generation = record.Generation();
    if (date != nullptr) *date = record.Date();
    if (s_Generation == 0) s_Generation = record.Generation();
    return true;
  });
}

bool GetFirmwareVersion(DRELL::Channel* channel, qxsrv::FwVersion& version) {
  uint32_t major = 0, minor = 0, generation = 0;
  PRAMO::DATE date;
  if (!GetFirmwareVersion(channel, &major, &minor, &generation, &date)) return false;
  version.generation = static_cast<int32_t>(generation);
  version.major = major;
  version.minor = minor;
  version.year = static_cast<int32_t>(date.Year());
  version.month = date.Month();
  version.day = date.Day();
  return true;
}

ustl::wstring GetFirmwareVersionString(DRELL::Channel* channel) {
  Trace trace(L"Morva::GetFirmwareVersionString");
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    PRAMO::CMD::GetStatus record(ch);
    if (!readStatus(ch, record, L"Morva::GetFirmwareVersionString")) return ustl::wstring();
    return record.GetFirmwareVersionString();
  });
}

uint32_t GetPackedFirmwareVersion(DRELL::Channel* channel) {
  uint32_t major = 0, minor = 0, generation = 0;
  if (!GetFirmwareVersion(channel, &major, &minor, &generation, nullptr)) return 0;
  return (generation << 24) | ((major & 0xFF) << 16) | ((minor & 0xFF) << 8);
}

uint32_t GetSecurityState(DRELL::Channel* channel) {
  Trace trace(L"Morva::GetSecurityState");
  return OnChannel(channel, [&](DRELL::Channel* ch) -> uint32_t {
    PRAMO::CMD::GetStatus record(ch);
    if (!readStatus(ch, record, L"Morva::GetSecurityState")) return 0;
    return record.Generation() < 5 ? 3u : record.SecurityStateByte();
  });
}

ustl::wstring GetPassString(DRELL::Channel* channel) {
  Trace trace(L"Morva::GetPassString");
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    PRAMO::CMD::LegacyFlash record(ch, 4);
    if (!record.ExecuteCommand(ch, 0)) {
      ReportFailure(L"Morva::GetPassString", record);
      return ustl::wstring();
    }
    const char* text = record.PassString();
    wchar_t wide[189] = {};
    if (std::mbstowcs(wide, text, 188) == static_cast<size_t>(-1))
      return ustl::wstring(L"mbstowcs failure!");
    ustl::wstring result(wide);
    result.copy_link();  // own the text: the buffer goes away
    return result;
  });
}

bool SetHostResetMode(DRELL::Channel* channel, uint32_t requestedMode, uint32_t* modeInForce) {
  Trace trace(L"Morva::SetHostResetMode");
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::SetHostResetMode: Requested mode = %d\n",
                   static_cast<int>(requestedMode));
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    PRAMO::CMD::HostReset record(ch, requestedMode);
    if (!record.ExecuteCommand(ch, 0)) {
      ReportFailure(L"Morva::SetHostResetMode", record);
      return false;
    }
    _DebugPrintLevel(qxsrv::kDebugInfo, L"Morva::SetHostResetMode: New mode = %d\n",
                     static_cast<int>(record.ModeInForce()));
    if (modeInForce != nullptr) *modeInForce = record.ModeInForce();
    return true;
  });
}

bool Reset(DRELL::Channel* channel, const char* type) {
  Trace trace(L"Morva::Reset");
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::Reset: Type = \"%hs\"\n",
                   type != nullptr ? type : "");
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    PRAMO::CMD::Reset record(ch, type);
    if (!record.ExecuteCommand(ch, 0)) {
      ReportFailure(L"Morva::Reset", record);
      return false;
    }
    return true;
  });
}

bool Reboot(DRELL::Channel* channel, bool wait) {
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::Reboot: Rebooting management processor\n");
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    if (!Reset(ch, PRAMO::CMD::Reset::Magic_Reboot)) return false;
    return !wait || WaitForRebootToComplete(*ch, 180);
  });
}

bool WaitForRebootToComplete(DRELL::Channel& channel, uint32_t seconds) {
  _DebugPrintLevel(qxsrv::kDebugDetail,
                   L"Morva::WaitForRebootToComplete: Waiting for Morva to come back\n");
  channel.Close();
  sleepMs(45000);
  return VerifyFirmwareIsAlive(&channel, seconds < 60 ? 15 : seconds - 45);
}

bool VerifyFirmwareIsAlive(DRELL::Channel* channel, uint32_t seconds) {
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    _DebugPrintLevel(qxsrv::kDebugDetail,
                     L"Morva::VerifyFirmwareIsAlive: Checking management processor\n");
    uint64_t start = nowSeconds();
    int state = ch->handle() == nullptr ? 0 : 1;
    while (state != 5) {
      if (nowSeconds() - start >= seconds) {
        _DebugPrintLevel(qxsrv::kDebugError, L"Morva::VerifyFirmwareIsAlive: He's dead Jim\n");
        return false;
      }
      int32_t rc = 0;
      switch (state) {
      case 0:
        _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::VerifyFirmwareIsAlive: Create\n");
        state = ch->Create(0) == 0 ? 2 : 0;
        break;
      case 1:
        _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::VerifyFirmwareIsAlive: Reset\n");
        rc = DrellResetSpecial(ch->handle(), 1);
        break;
      case 2:
        _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::VerifyFirmwareIsAlive: Ping1\n");
        rc = DrellPing(ch->handle());
        break;
      default:
        _DebugPrintLevel(qxsrv::kDebugDetail, state == 3
                                                  ? L"Morva::VerifyFirmwareIsAlive: Ping2\n"
                                                  : L"Morva::VerifyFirmwareIsAlive: Ping3\n");
        sleepMs(3000);
        rc = DrellPing(ch->handle());
        break;
      }
      if (state >= 1 && state <= 4) {
        ch->SetStatus(rc);
        state = rc == 0 ? state + 1 : 1;
      }
      sleepMs(1000);
    }
    _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::VerifyFirmwareIsAlive: It's alive!\n");
    return true;
  });
}

uint32_t QueryDeviceFlashStatus(DRELL::Channel* channel, const char* deviceName) {
  return deviceFlashCommand(channel, Flash::QueryStatus, 0, nullptr, nullptr, 0, nullptr, nullptr,
                            deviceName);
}

uint32_t OpenDeviceFlash(DRELL::Channel* channel, const char* deviceName) {
  return deviceFlashCommand(channel, Flash::Open, 0, nullptr, nullptr, 0, nullptr, nullptr,
                            deviceName);
}

uint32_t ResetDeviceFlash(DRELL::Channel* channel, const char* deviceName) {
  return deviceFlashCommand(channel, Flash::ResetFlash, 0, nullptr, nullptr, 0, nullptr, nullptr,
                            deviceName);
}

uint32_t UploadDeviceFlashData(DRELL::Channel* channel, uint32_t offset, const void* data,
                               uint32_t length, const char* deviceName) {
  int generation = flashGeneration(channel, L"Morva::UploadDeviceFlashData");
  if (generation == 0) return kNoFlashReply;
  Flash record(channel, static_cast<uint32_t>(generation));
  if (length > record.maxDataSize) {
    _DebugPrintLevel(qxsrv::kDebugError, L"Morva::UploadDeviceFlashData: Invalid length (%d)\n",
                     static_cast<int>(length));
    return kNoFlashReply;
  }
  record.Prepare(Flash::Upload, 0, deviceName);
  PRAMO::PutU32(record.requestPacket + 20, offset);
  putFlashData(record, data, length);
  if (!record.ExecuteCommand(channel, 0)) {
    ReportFailure(L"Morva::UploadDeviceFlashData", record);
    return kNoFlashReply;
  }
  return record.ResultStatus();
}

uint32_t UploadDeviceFlashData(DRELL::Channel* channel, const void* data, uint32_t length,
                               const char* deviceName) {
  _DebugPrintLevel(qxsrv::kDebugInfo, L"Morva::UploadDeviceFlashData: Uploading %d bytes\n",
                   static_cast<int>(length));
  int generation = flashGeneration(channel, L"Morva::UploadDeviceFlashData");
  if (generation == 0) return kNoFlashReply;
  uint32_t chunkSize = generation == 4 ? 1024 : 2048;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t offset = 0; offset < length; offset += chunkSize) {
    if (offset % 262144 == 0)
      _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::UploadDeviceFlashData: Offset %d\n", offset);
    uint32_t chunk = std::min(chunkSize, length - offset);
    uint32_t rc = UploadDeviceFlashData(channel, offset, bytes + offset, chunk, deviceName);
    if (rc != 0) {
      _DebugPrintLevel(qxsrv::kDebugError, L"Morva::UploadDeviceFlashData: Error %d at offset %d\n",
                       static_cast<int>(rc), static_cast<int>(offset));
      return rc;
    }
  }
  _DebugPrintLevel(qxsrv::kDebugInfo, L"Morva::UploadDeviceFlashData: Upload complete\n");
  return 0;
}

uint32_t DeviceFlashDispatch(DRELL::Channel* channel, uint32_t flags, uint32_t* value,
                             const void* data, uint32_t length, ustl::memblock* replyData,
                             uint32_t* replyLength, const char* deviceName) {
  return deviceFlashCommand(channel, Flash::Dispatch, flags, value, data, length, replyData,
                            replyLength, deviceName);
}

uint32_t QueryDeviceFlashHandler(DRELL::Channel* channel, uint32_t item, uint32_t* value,
                                 const char* deviceName) {
  return deviceFlashCommand(channel, Flash::QueryHandler, item, value, nullptr, 0, nullptr, nullptr,
                            deviceName);
}

uint32_t QueryDeviceFlashHandler(DRELL::Channel* channel, uint32_t item, uint32_t* value,
                                 const void* data, uint32_t length, ustl::memblock* replyData,
                                 uint32_t* replyLength, const char* deviceName) {
  return deviceFlashCommand(channel, Flash::QueryHandler, item, value, data, length, replyData,
                            replyLength, deviceName);
}

uint32_t ResetDeviceFlashHandler(DRELL::Channel* channel, uint32_t* value, const char* deviceName) {
  return deviceFlashCommand(channel, Flash::ResetHandler, 0, value, nullptr, 0, nullptr, nullptr,
                            deviceName);
}

int GetFileFromRepo(DRELL::Channel* channel, const char* name, const wchar_t* localPath) {
  Trace trace(L"Morva::GetFileFromRepo");
  return OnChannel(channel, [&](DRELL::Channel* ch) {
    PRAMO::CMD::GetOEM record(ch);
    auto abandon = [&] {
      record.PrepareRepoRead(0, "");
      if (!record.ExecuteCommand(ch, 0))
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"Morva::GetFileFromRepo: Reseting the file transfer request failed\n");
      return 1;
    };
    struct Closer {
      void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file;
    uint32_t total = 0;
    for (;;) {
      record.PrepareRepoRead(total, name != nullptr ? name : "");
      if (!record.ExecuteCommand(ch, 0)) {
        ReportFailure(L"Morva::GetFileFromRepo", record);
        return abandon();
      }
      uint32_t length = record.ChunkLength();
      if (!file) {
        std::string path = localPath != nullptr ? qxsrv::WideToUtf8(localPath) : std::string();
        file.reset(std::fopen(path.c_str(), "wb"));
        if (!file) {
          _DebugPrintLevel(qxsrv::kDebugError, L"Morva::GetFileFromRepo: Can't create %s\n",
                           localPath != nullptr ? localPath : L"");
          return abandon();
        }
      }
      if (length != 0 && std::fwrite(record.ChunkData(), 1, length, file.get()) != length) {
        _DebugPrintLevel(qxsrv::kDebugError, L"Morva::GetFileFromRepo: Can't write %s\n",
                         localPath);
        return abandon();
      }
      total += length;
      // A short or empty chunk ends the file; an empty first chunk is an empty file.
      if (length != PRAMO::CMD::GetOEM::kMaxChunk) break;
    }
    if (std::fclose(file.release()) != 0) return 1;
    return 0;
  });
}

}  // namespace Morva
