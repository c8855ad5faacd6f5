#include "pramo/blob_store.hpp"

#include <cstdarg>
#include <algorithm>
#include <cstring>
#include <random>

#include "drell/drell_errors.hpp"
#include "pramo/controller_ops.hpp"
#include "serverlib/debug_log.hpp"

namespace Morva::BLOB {

namespace {

using Record = PRAMO::CMD::BLOB;

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
bool missing(const char* text) { return text == nullptr || *text == 0; }

int32_t failed(const wchar_t* name, const PRAMO::COMMAND& record) {
  ReportFailure(name, record);
  return GetRetCode(record);
}

}  // namespace

int32_t GetRetCode(uint32_t errorCode) {
  if (errorCode == 100) return 1;
  if (errorCode == 101) return 6;
  if (errorCode >= 200) return static_cast<int32_t>(errorCode - 200);
  return static_cast<int32_t>(errorCode);
}

int32_t GetRetCode(const PRAMO::COMMAND& record) {
  if (record.status != 0) return kTransportFailed;
  return GetRetCode(record.errorCode);
}

int32_t List(DRELL::Channel* channel, const char* nameSpace, ustl::vector<ustl::string>& names) {
  names.clear();
  if (channel == nullptr || missing(nameSpace)) return kMissingArgument;
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::List: %hs\n", nameSpace);
  PRAMO::CMD::LegacyBLOB record(channel);
  uint32_t start = 0;
  for (;;) {
    record.PrepareList(nameSpace, start);
    bool more = false;
    if (!record.ExecuteCommand()) {
      if (record.status == 0 && record.errorCode == 1) {
        more = true;
        record.errorCode = 0;
      } else if (record.status == 0 && record.errorCode == 101) {
        // The store is busy or the namespace is gone: what was gathered so far is the answer.
        DrellGetTiming().sleep(2500);
        return 0;
      } else {
        return failed(L"Morva::BLOB::List", record);
      }
    }
    const char* text = record.Names();
    const char* piece = text;
    for (const char* p = text;; ++p) {
      if (*p == '/' || *p == 0) {
        if (*p == '/' || p != piece) {
          ustl::string name;
          name.append(piece, static_cast<uint32_t>(p - piece));
          name.copy_link();
          names.push_back(name);
        }
        if (*p == 0) break;
        piece = p + 1;
      }
    }
    uint32_t count = record.Count();
    start += count;
    // A reply that claims more follow but moves nothing forward would ask the same page forever.
    if (!more || count == 0) break;
  }
  return 0;
}

int32_t Create(DRELL::Channel* channel, const char* nameSpace, const char* key,
               const HEADER* header, const char* ifNoneMatch) {
  if (channel == nullptr || missing(nameSpace) || missing(key)) return kMissingArgument;
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Create: %hs:%hs (ifNoneMatch = \"%hs\")\n",
                   nameSpace, key, orEmpty(ifNoneMatch));
  Record record(channel);
  if (!record.Create(nameSpace, key, header, ifNoneMatch))
    return failed(L"Morva::BLOB::Create", record);
  return 0;
}

int32_t Write(DRELL::Channel* channel, const char* nameSpace, const char* key, const void* data,
              uint32_t length, const char* ifMatch, const char* newETag) {
  if (channel == nullptr || missing(nameSpace) || missing(key) || data == nullptr)
    return kMissingArgument;
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Write: %hs:%hs (ifMatch = \"%hs\")\n",
                   nameSpace, key, orEmpty(ifMatch));
  _DebugPrintLevel(qxsrv::kDebugDetail,
                   L"Morva::BLOB::Write: pData = %p, dataLength = %ul, newETag = \"%hs\"\n", data,
                   length, orEmpty(newETag));
  Record record(channel);
  if (!record.Write(nameSpace, key, data, length, ifMatch, newETag))
    return failed(L"Morva::BLOB::Write", record);
  return 0;
}

int32_t Read(DRELL::Channel* channel, const char* nameSpace, const char* key, ustl::memblock& data,
             HEADER* header, const char* ifMatch) {
  if (channel == nullptr || missing(nameSpace) || missing(key)) return kMissingArgument;
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Read: %hs:%hs (ifMatch = \"%hs\")\n",
                   nameSpace, key, orEmpty(ifMatch));
  Record record(channel);
  if (!record.Read(nameSpace, key, data, header, ifMatch))
    return failed(L"Morva::BLOB::Read", record);
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Read: Read %lu bytes\n",
                   static_cast<unsigned long>(data.size()));
  if (header != nullptr)
    _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Read: ETag = \"%hs\"\n", header->eTag);
  return 0;
}

int32_t GetInfo(DRELL::Channel* channel, const char* nameSpace, const char* key, HEADER* header,
                uint32_t* dataLength) {
  if (channel == nullptr || missing(nameSpace) || missing(key)) return kMissingArgument;
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::GetInfo: %hs:%hs\n", nameSpace, key);
  Record record(channel);
  HEADER scratch;
  if (!record.GetInfo(nameSpace, key, header != nullptr ? header : &scratch, dataLength))
    return failed(L"Morva::BLOB::GetInfo", record);
  if (header != nullptr)
    _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::GetInfo: ETag = \"%hs\"\n", header->eTag);
  if (dataLength != nullptr)
    _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::GetInfo: DataLength = %ul\n", *dataLength);
  return 0;
}

int32_t Delete(DRELL::Channel* channel, const char* nameSpace, const char* key,
               const char* ifMatch) {
  if (channel == nullptr || missing(nameSpace) || missing(key)) return kMissingArgument;
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Delete: %hs:%hs (ifMatch = \"%hs\")\n",
                   nameSpace, key, orEmpty(ifMatch));
  Record record(channel);
  if (!record.Delete(nameSpace, key, ifMatch)) return failed(L"Morva::BLOB::Delete", record);
  return 0;
}

int32_t Finalize(DRELL::Channel* channel, const char* nameSpace, const char* key,
                 const char* ifMatch) {
  if (channel == nullptr || missing(nameSpace) || missing(key)) return kMissingArgument;
  _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Finalize: %hs:%hs (ifMatch = \"%hs\")\n",
                   nameSpace, key, orEmpty(ifMatch));
  Record record(channel);
  if (!record.Finalize(nameSpace, key, ifMatch)) return failed(L"Morva::BLOB::Finalize", record);
  return 0;
}

int32_t Redfish(DRELL::Channel* channel, const void* request, uint32_t length,
                ustl::memblock& response) {
  if (request == nullptr || length == 0 || channel == nullptr) return kMissingArgument;
  response.clear();
  Record record(channel);
  record.PrepareOperation(7);
  char responseName[32];
  GetRandomName(responseName);
  bool haveResponseBlob = true;
  char requestName[32] = {};
  bool haveRequestBlob = false;
  Record::ID responseId;
  responseId.Init(kVolatileNamespace, responseName);
  std::memcpy(record.requestPacket + 16, &responseId, sizeof(responseId));

  int32_t result = 0;
  bool send = true;
  if (length <= Record::kMaxChunk) {
    PRAMO::PutU32(record.requestPacket + 12, 0);
    PRAMO::PutU32(record.requestPacket + 64, length);
    std::memcpy(record.requestPacket + 68, request, length);
  } else {
    GetRandomName(requestName);
    haveRequestBlob = true;
    _DebugPrintLevel(qxsrv::kDebugDetail,
                     L"Morva::BLOB::Redfish: Creating request data BLOB: %hs\n", requestName);
    result = Create(channel, kVolatileNamespace, requestName, nullptr, nullptr);
    if (result != 0) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"Morva::BLOB::Redfish: Can't create request data BLOB\n");
      haveRequestBlob = false;
      send = false;
    } else {
      result = Write(channel, kVolatileNamespace, requestName, request, length, nullptr, nullptr);
      if (result != 0) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"Morva::BLOB::Redfish: Can't write request data BLOB\n");
        send = false;
      } else {
        PRAMO::PutU32(record.requestPacket + 12, 1);
        Record::ID requestId;
        requestId.Init(kVolatileNamespace, requestName);
        std::memcpy(record.requestPacket + 68, &requestId, sizeof(requestId));
      }
    }
  }

  if (send) {
    _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Redfish: Sending request to Morva\n");
    if (!record.ExecuteCommand(60000)) {
      result = failed(L"Morva::BLOB::Redfish", record);
      if (record.status != 0) haveResponseBlob = false;
    } else if (PRAMO::GetU32(record.responseBuffer + 12) == 0) {
      // Inline answers are trusted only up to the reply buffer.
      uint32_t inlineLength = std::min<uint32_t>(PRAMO::GetU32(record.responseBuffer + 16),
                                                 sizeof(record.responseBuffer) - 20);
      response.assign(record.responseBuffer + 20, inlineLength);
      haveResponseBlob = false;
      _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Redfish: Received %lu byte response\n",
                       static_cast<unsigned long>(response.size()));
    } else {
      result = Read(channel, kVolatileNamespace, responseName, response, nullptr, nullptr);
      if (result != 0) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"Morva::BLOB::Redfish: Can't read response data BLOB\n");
        response.clear();
      } else {
        _DebugPrintLevel(qxsrv::kDebugDetail, L"Morva::BLOB::Redfish: Received %lu byte response\n",
                         static_cast<unsigned long>(response.size()));
      }
    }
  }

  int32_t lastStatus = channel->status();
  if (haveRequestBlob && Delete(channel, kVolatileNamespace, requestName, nullptr) != 0)
    _DebugPrintLevel(qxsrv::kDebugError, L"Morva::BLOB::Redfish: Can't delete request data BLOB\n");
  if (haveResponseBlob && Delete(channel, kVolatileNamespace, responseName, nullptr) != 0)
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"Morva::BLOB::Redfish: Can't delete response data BLOB\n");
  channel->SetStatus(lastStatus);
  return result;
}

void GetRandomName(char (&buffer)[32]) {
  thread_local std::mt19937 generator{std::random_device{}()};
  for (int i = 0; i < 31; ++i) buffer[i] = static_cast<char>('A' + generator() % 26);
  buffer[31] = 0;
}

ustl::string GetRandomName() {
  char buffer[32];
  GetRandomName(buffer);
  ustl::string name(buffer);
  name.copy_link();  // own the text: the buffer goes away
  return name;
}

}  // namespace Morva::BLOB
