#include "drell/channel.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <mutex>
#include <vector>

#include "drell/driver_interface.hpp"
#include "drell/security.hpp"
#include "serverlib/debug_log.hpp"

namespace {

constexpr uint32_t kSignature = 0x6E616843;  // "Chan"
constexpr uint32_t kFreedSignature = 0xDEADBEEF;
constexpr uint32_t kMaxPacket = 4096;

}  // namespace

struct CHANNEL {
  uint32_t Signature = kSignature;
  CHANNELPURPOSE purpose = 0;
  uint32_t sendCount = 2;
  uint32_t sendSize = kMaxPacket;
  uint32_t recvCount = 2;
  uint32_t recvSize = kMaxPacket;
  uint32_t priority = 0;
  std::atomic<uint32_t> recvTimeout{0};
  CI_HANDLE hChannel = nullptr;
  std::atomic<DevIoEvent> abortEvent{kNoEvent};
  std::recursive_mutex lock;  // the init callback may exchange packets on its own channel
  DrellInitCallback initCallback = nullptr;
  void* initData = nullptr;
  bool usingSecurity = false;
  // Present only on a secured channel, allocated once with the block.
  std::unique_ptr<DRELLSEC_CONTEXT> security;
  std::unique_ptr<uint8_t[]> rawRecv;
  std::unique_ptr<uint8_t[]> sealedSend;
  std::unique_ptr<uint8_t[]> scratch;
  std::atomic<bool> needsNegotiation{false};
  std::atomic<bool> needsReset{false};
  std::atomic<bool> autoReset{false};
  std::atomic<bool> initInProgress{false};
  std::atomic<int32_t> ChannelNumber{-1};
};

namespace {

struct Module {
  std::atomic<int> initCount{0};
  std::mutex listLock;
  std::vector<CHANNEL*> channels;  // newest first
  std::atomic<uint32_t> defaultRecvTimeout{60000};
  DrellTiming timing = DrellDefaultTiming();
  std::atomic<uint16_t> sequence{0};
};

Module& module() {
  static Module* instance = new Module();
  return *instance;
}

const DrellTiming& timing() { return module().timing; }

uint16_t packetLength(const void* packet) {
  DRELLHDR header;
  std::memcpy(&header, packet, sizeof(header));
  return header.length & 0x3FFF;
}

DRELLHDR headerOf(const void* packet) {
  DRELLHDR header;
  std::memcpy(&header, packet, sizeof(header));
  return header;
}

// A handle is valid while it is on the module's list; freed blocks are never read.
int32_t checkHandle(HCHANNEL channel, const wchar_t* function, bool needInit = true) {
  if (needInit && !IsInitialized()) {
    _DebugPrintLevel(qxsrv::kDebugError, L"%s: DRELL module is not initialized, returning %d\n",
                     function, DRELLERR_NotReady);
    return DRELLERR_NotReady;
  }
  if (channel == nullptr) {
    _DebugPrintLevel(qxsrv::kDebugError, L"%s: Invalid parameter: hChannel == NULL, returning %d\n",
                     function, DRELLERR_InvalidParameter);
    return DRELLERR_InvalidParameter;
  }
  Module& m = module();
  std::lock_guard<std::mutex> guard(m.listLock);
  if (std::find(m.channels.begin(), m.channels.end(), channel) == m.channels.end() ||
      channel->Signature != kSignature) {
    _DebugPrintLevel(qxsrv::kDebugError, L"%s: Invalid HCHANNEL: %p, returning %d\n", function,
                     static_cast<void*>(channel), DRELLERR_InvalidParameter);
    return DRELLERR_InvalidParameter;
  }
  return 0;
}

void closeDriver(CHANNEL* channel) {
  if (channel->hChannel != nullptr) CvkCiClose(channel->hChannel);
  channel->hChannel = nullptr;
  channel->ChannelNumber = -1;
}

// CI status -> channel code, marking the channel when the driver channel broke.
int32_t CiStatusToSystemErrorCode(CHANNEL* channel, uint32_t status) {
  if (status > 41) status = 41;
  if (status == 25) {
    channel->needsReset = true;
    closeDriver(channel);
  } else if (status == 1) {
    if (channel->hChannel != nullptr) {
      closeDriver(channel);
      channel->needsReset = true;
    }
  } else if (status == 20 || status == 36 || status == 38) {
    channel->needsReset = true;
  }
  switch (status) {
  case 0: return 0;
  case 1:
  case 2: return 2;
  case 3:
  case 7:
  case 8:
  case 9:
  case 10:
  case 14:
  case 15:
  case 16:
  case 17:
  case 18: return 8;
  case 5:
  case 6: return 56;
  case 11: return 124;
  case 12:
  case 13: return 18;
  case 20: return DRELLERR_Busy;
  case 21: return DRELLERR_NoData;
  case 24: return DRELLERR_AccessDenied;
  case 25:
  case 36:
  case 38: return DRELLERR_BrokenPipe;
  case 31: return DRELLERR_NotSupported;
  case 34: return DRELLERR_Timeout;
  case 39: return DRELLERR_InvalidParameter;
  default: return DRELLERR_GeneralFailure;
  }
}

int32_t SendPacket(CHANNEL* channel, const void* packet) {
  if (channel->hChannel == nullptr) return DRELLERR_BrokenPipe;
  uint16_t length = packetLength(packet);
  if (length < 8 || length > kMaxPacket) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"SendPacket: Invalid packet size, returing DRELLERR_InvalidSize(%d)\n",
                     DRELLERR_InvalidSize);
    return DRELLERR_InvalidSize;
  }
  const void* wire = packet;
  uint32_t wireLength = length;
  if (channel->usingSecurity && !channel->needsNegotiation &&
      DrellSec_ShouldEncryptPacket(packet)) {
    int32_t rc = DrellSec_PrepareSendPacket(*channel->security, packet, length,
                                            channel->sealedSend.get(), &wireLength);
    if (rc != 0) return rc;
    wire = channel->sealedSend.get();
  }
  uint32_t status = 0;
  for (int attempt = 0; attempt <= 10; ++attempt) {
    if (attempt > 0) timing().sleep(timing().busyResendMs);
    CvkCiSend(channel->hChannel, wire, wireLength, &status, 0);
    if (status != 20) break;
  }
  return CiStatusToSystemErrorCode(channel, status);
}

int32_t RecvPacket(CHANNEL* channel, void* buffer, uint32_t length, uint32_t timeoutMs,
                   uint32_t* received) {
  *received = 0;
  if (channel->hChannel == nullptr) return DRELLERR_BrokenPipe;
  if (length <= 7) return DRELLERR_BufferTooSmall;
  uint64_t limit = (static_cast<uint64_t>(timeoutMs) + 999) / 1000;
  uint64_t start = timing().nowSeconds();
  auto timeLeft = [&] { return limit != 0 && timing().nowSeconds() - start < limit; };
  bool secured = channel->usingSecurity && !channel->needsNegotiation;
  void* target = secured ? channel->rawRecv.get() : buffer;
  uint32_t capacity = secured ? kMaxPacket : length;
  for (;;) {
    uint32_t status = 0;
    uint32_t wait = timing().readSliceMs;
    uint32_t read =
        CvkCiRecv(channel->hChannel, target, capacity, &status, limit == 0 ? nullptr : &wait);
    int32_t rc = CiStatusToSystemErrorCode(channel, status);
    if (rc == DRELLERR_Timeout || rc == DRELLERR_NoData) {
      if (timeLeft()) continue;
      return rc;
    }
    if (rc == DRELLERR_Busy) {
      _DebugPrintLevel(qxsrv::kDebugWarning, L"RecvPacket: Retry (device busy)\n");
      timing().sleep(timing().busyReadRetryMs);
      if (timeLeft()) continue;
      return rc;
    }
    if (rc != 0) return rc;
    if (channel->hChannel == nullptr) return DRELLERR_BrokenPipe;
    if (read <= 7) {
      _DebugPrintLevel(qxsrv::kDebugError, L"RecvPacket: Runt packet (Size=%d)\n",
                       static_cast<int>(read));
      return DRELLERR_InvalidData;
    }
    if (secured) {
      uint32_t given = length;
      rc = DrellSec_ProcessRecvPacket(*channel->security, channel->rawRecv.get(), read,
                                      channel->scratch.get(), buffer, &given);
      if (rc != 0) return rc;
      read = given;
    }
    *received = read;
    return 0;
  }
}

int32_t PacketExchange(CHANNEL* channel, void* request, void* response, uint32_t responseLength,
                       uint32_t timeoutMs) {
  int32_t rc = SendPacket(channel, request);
  if (rc != 0) return rc;
  uint16_t sent = headerOf(request).sequence;
  uint32_t received = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = RecvPacket(channel, response, responseLength, timeoutMs, &received);
    if (rc != 0) break;
    uint16_t got = headerOf(response).sequence;
    if (got == sent) break;
    _DebugPrintLevel(qxsrv::kDebugWarning,
                     L"PacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n", sent,
                     got);
    rc = DRELLERR_InvalidData;
  }
  if (rc == 0) {
    DRELLHDR header = headerOf(response);
    uint32_t length = header.length & 0x3FFF;
    if (header.command == kDrellErrorReply) {
      // The error code is read only when it arrived.
      uint32_t code = 0;
      if (received >= 12)
        std::memcpy(&code, static_cast<const uint8_t*>(response) + 8, sizeof(code));
      bool denied = received >= 12 && code == kDrellAccessDeniedCode;
      _DebugPrintLevel(qxsrv::kDebugError, L"PacketExchange: DRELL error (%08X) - %hs\n", code,
                       denied ? "Access Denied" : "Command Failed");
      rc = denied ? DRELLERR_AccessDenied : DRELLERR_CommandFailed;
    } else if (length > responseLength) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"PacketExchange: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n", length,
                       responseLength);
      rc = DRELLERR_BufferTooSmall;
    } else if (received < length) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"PacketExchange: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received,
                       length);
      rc = DRELLERR_InvalidData;
    }
  }
  if (rc == DRELLERR_Timeout || rc == DRELLERR_NoData)
    _DebugPrintLevel(qxsrv::kDebugWarning, L"PacketExchange: Receive timeout\n");
  return rc;
}

int32_t CreateChannel(CHANNEL* channel) {
  uint32_t status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) timing().sleep(timing().createRetryMs);
    status = CvkCiCreate(0, &channel->hChannel, channel->sendCount, channel->sendSize,
                         channel->recvCount, channel->recvSize, channel->priority);
    if (status == 0 || status == 1 || status == 24) break;
  }
  if (status == 0) {
    uint32_t numberStatus = 0;
    int32_t number = CvkCiGetChannelNumber(channel->hChannel, &numberStatus);
    channel->ChannelNumber = numberStatus == 0 ? number : -1;
  } else {
    channel->ChannelNumber = -1;
  }
  return CiStatusToSystemErrorCode(channel, status);
}

int32_t CreateAndPrepareChannel(CHANNEL* channel) {
  int32_t rc = 0;
  if (channel->hChannel != nullptr) {
    if (CvkCiReset(channel->hChannel) != 0) {
      CI_HANDLE old = channel->hChannel;
      channel->hChannel = nullptr;
      timing().sleep(timing().prepareMs);
      rc = CreateChannel(channel);
      CvkCiClose(old);
      if (rc != 0) rc = CreateChannel(channel);
    }
  } else {
    rc = CreateChannel(channel);
  }
  if (rc != 0) return rc;

  DevIoEvent abort = channel->abortEvent;
  if (abort != kNoEvent) CvkCiSetAbortEvent(channel->hChannel, abort);
  timing().sleep(timing().prepareMs);
  int drained = 0;
  for (; drained < 8; ++drained) {
    uint8_t stale[8];
    uint32_t status = 0;
    CvkCiRecv(channel->hChannel, stale, sizeof(stale), &status, nullptr);
    if (status != 0) break;
  }
  if (drained > 0)
    _DebugPrintLevel(qxsrv::kDebugDetail, L"DrainRecvQueue: Drained %d packet(s)\n", drained);
  channel->initInProgress = true;
  int32_t result = 0;
  if (channel->usingSecurity) {
    int supported = DrellIsSecuritySupported();
    if (supported == -1) {
      result = DRELLERR_NotReady;
    } else if (supported == 0) {
      channel->usingSecurity = false;
    }
  }
  if (result == 0 && channel->usingSecurity) {
    channel->needsNegotiation = true;
    result = DrellSec_NegotiateEncryption(channel, *channel->security);
    if (result == DRELLERR_NotSupported) {
      _DebugPrintLevel(qxsrv::kDebugDetail, L"CreateAndPrepareChannel: Encryption not required\n");
      channel->usingSecurity = false;
      channel->needsNegotiation = false;
      result = 0;
    } else if (result == 0) {
      channel->needsNegotiation = false;
      result = DrellSec_Authenticate(channel, *channel->security);
      if (result == DRELLERR_NotSupported) {
        _DebugPrintLevel(qxsrv::kDebugDetail,
                         L"CreateAndPrepareChannel: Authentication not required\n");
        result = 0;
      }
    }
  }
  if (result == 0 && channel->initCallback != nullptr)
    result = channel->initCallback(channel, channel->initData);
  channel->initInProgress = false;
  if (result != 0) {
    closeDriver(channel);
    return result == DRELLERR_AccessDenied ? DRELLERR_AccessDenied : DRELLERR_BrokenPipe;
  }
  channel->needsReset = false;
  return 0;
}

void freeChannel(CHANNEL* channel) {
  closeDriver(channel);
  if (channel->security) {
    qxsrv::crypto::WipeFF(channel->security->sessionKey, sizeof(channel->security->sessionKey));
    qxsrv::crypto::WipeFF(channel->security->agreementDigest,
                          sizeof(channel->security->agreementDigest));
  }
  timing().sleep(timing().closeMs);
  channel->Signature = kFreedSignature;
  delete channel;
}

}  // namespace

// Pauses give the controller time to drain or reset, on the system clock.
DrellTiming DrellDefaultTiming() { return DrellTiming{}; }

void DrellSetTiming(DrellTiming timing) { module().timing = timing; }
const DrellTiming& DrellGetTiming() { return module().timing; }

int32_t DrellInitialize(uint32_t parameter) {
  Module& m = module();
  int count = m.initCount.fetch_add(1) + 1;
  if (count == 1) {
    CvkCiInitialize(parameter);
    {
      std::lock_guard<std::mutex> guard(m.listLock);
      m.channels.clear();
    }
    DrellSec_Initialize();
  }
  _DebugPrintLevel(qxsrv::kDebugInfo, L"DrellInitialize: Init count = %d\n", count);
  return 0;
}

void DrellTerminate() {
  Module& m = module();
  int previous = m.initCount.fetch_sub(1);
  if (previous <= 0) {
    m.initCount.fetch_add(1);
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellTerminate: Negative init count!\n");
    return;
  }
  if (previous != 1) return;
  std::vector<CHANNEL*> channels;
  {
    std::lock_guard<std::mutex> guard(m.listLock);
    channels.swap(m.channels);
  }
  for (CHANNEL* channel : channels) freeChannel(channel);
  DrellSec_Terminate();
  CvkCiTerminate();
}

bool IsInitialized() { return module().initCount.load() != 0; }

int32_t DrellCreate(HCHANNEL* channel) { return DrellCreateSpecial(channel, 0); }

int32_t DrellCreateSpecial(HCHANNEL* channel, CHANNELPURPOSE purpose) {
  if (!IsInitialized()) return DRELLERR_NotReady;
  if (channel == nullptr) return DRELLERR_InvalidParameter;
  *channel = nullptr;
  auto* block = new (std::nothrow) CHANNEL();
  if (block == nullptr) return DRELLERR_NoMemory;
  block->purpose = purpose;
  int32_t rc = 0;
  switch (purpose) {
  case 2:
  case 6:
  case 7:
    block->sendSize = 1024;
    block->recvSize = 1024;
    break;
  case 3:
    block->sendSize = 1024;
    block->recvCount = 4;
    block->recvSize = 1024;
    break;
  case 5: block->recvCount = 4; break;
  default: break;
  }
  block->recvTimeout = module().defaultRecvTimeout.load();
  bool securedPurpose = purpose == 0 || purpose == 1 || purpose == 4 || purpose == 5;
  // -1 (cannot tell yet) also gets a context: preparation decides.
  if (securedPurpose && DrellIsSecuritySupported() != 0) {
    block->security.reset(new (std::nothrow) DRELLSEC_CONTEXT());
    block->rawRecv.reset(new (std::nothrow) uint8_t[kMaxPacket]());
    block->sealedSend.reset(new (std::nothrow) uint8_t[kMaxPacket]());
    block->scratch.reset(new (std::nothrow) uint8_t[kMaxPacket]());
    if (!block->security || !block->rawRecv || !block->sealedSend || !block->scratch) {
      delete block;
      return DRELLERR_NoMemory;
    }
    block->usingSecurity = true;
    rc = DrellSec_CreateChannel(*block->security);
    if (rc != 0) {
      block->Signature = kFreedSignature;
      delete block;
      return rc;
    }
  }
  Module& m = module();
  {
    std::lock_guard<std::mutex> guard(m.listLock);
    m.channels.insert(m.channels.begin(), block);
  }
  *channel = block;
  return 0;
}

int32_t DrellClose(HCHANNEL channel) {
  int32_t rc = checkHandle(channel, L"DrellClose", false);
  if (rc != 0) return rc;
  if (channel->security) {
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    DrellSec_CloseChannel(channel, *channel->security);
  }
  Module& m = module();
  {
    std::lock_guard<std::mutex> guard(m.listLock);
    std::erase(m.channels, channel);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(channel->lock);
    closeDriver(channel);
  }
  freeChannel(channel);
  return 0;
}

int32_t DrellPacketExchange(HCHANNEL channel, void* request, void* response,
                            uint32_t responseLength) {
  return DrellPacketExchangeSpecifyTimeout(channel, request, response, responseLength,
                                           kDrellDefaultExchangeTimeoutMs);
}

int32_t DrellPacketExchangeSpecifyTimeout(HCHANNEL channel, void* request, void* response,
                                          uint32_t responseLength, int32_t timeoutMs) {
  int32_t rc = checkHandle(channel, L"DrellPacketExchangeSpecifyTimeout");
  if (rc != 0) return rc;
  if (request == nullptr || response == nullptr || responseLength < 8 || timeoutMs < 0) {
    return DRELLERR_InvalidParameter;
  }
  uint32_t timeout =
      timeoutMs == 0 ? channel->recvTimeout.load() : static_cast<uint32_t>(timeoutMs);
  if (channel->initInProgress)
    return PacketExchange(channel, request, response, responseLength, timeout);
  if (channel->needsReset && !channel->autoReset) {
    _DebugPrintLevel(
        qxsrv::kDebugError,
        L"DrellPacketExchangeSpecifyTimeout: Channel needs to be reset, returning %d\n",
        DRELLERR_BrokenPipe);
    return DRELLERR_BrokenPipe;
  }
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  for (int attempt = 0;; ++attempt) {
    if (channel->hChannel == nullptr || channel->needsReset) {
      rc = CreateAndPrepareChannel(channel);
      if (rc != 0) return rc;
    }
    rc = PacketExchange(channel, request, response, responseLength, timeout);
    if (rc != 0 && channel->needsReset && channel->autoReset && attempt == 0) continue;
    return rc;
  }
}

int32_t DrellSend(HCHANNEL channel, const void* packet) {
  int32_t rc = checkHandle(channel, L"DrellSend");
  if (rc != 0) return rc;
  if (packet == nullptr) return DRELLERR_InvalidParameter;
  if (channel->initInProgress) return SendPacket(channel, packet);
  if (channel->needsReset) return DRELLERR_BrokenPipe;
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  if (channel->hChannel == nullptr) {
    rc = CreateAndPrepareChannel(channel);
    if (rc != 0) return rc;
  }
  return SendPacket(channel, packet);
}

int32_t DrellRecv(HCHANNEL channel, void* buffer, uint32_t length) {
  return DrellRecvSpecifyTimeout(channel, buffer, length, 0);
}

int32_t DrellRecvSpecifyTimeout(HCHANNEL channel, void* buffer, uint32_t length,
                                int32_t timeoutMs) {
  int32_t rc = checkHandle(channel, L"DrellRecvSpecifyTimeout");
  if (rc != 0) return rc;
  if (buffer == nullptr || length < 8 || timeoutMs < 0) return DRELLERR_InvalidParameter;
  uint32_t timeout =
      timeoutMs == 0 ? channel->recvTimeout.load() : static_cast<uint32_t>(timeoutMs);
  uint32_t received = 0;
  if (channel->initInProgress) return RecvPacket(channel, buffer, length, timeout, &received);
  if (channel->needsReset) return DRELLERR_BrokenPipe;
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  if (channel->hChannel == nullptr) {
    rc = CreateAndPrepareChannel(channel);
    if (rc != 0) return rc;
  }
  rc = RecvPacket(channel, buffer, length, timeout, &received);
  if (rc != 0) return rc;
  DRELLHDR header = headerOf(buffer);
  uint32_t packet = header.length & 0x3FFF;
  if (packet > length) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellRecv: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n", packet, length);
    return DRELLERR_BufferTooSmall;
  }
  if (received < packet && header.command != kDrellErrorReply) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellRecv: Incomplete packet\n");
    return DRELLERR_InvalidData;
  }
  return 0;
}

int32_t DrellPing(HCHANNEL channel) {
  uint8_t request[16] = {};
  DRELLHDR header{16, 0xFFEE, 4095, 0, 0};
  std::memcpy(request, &header, sizeof(header));
  uint8_t response[16] = {};
  return DrellPacketExchangeSpecifyTimeout(channel, request, response, sizeof(response),
                                           static_cast<int32_t>(kDrellDefaultExchangeTimeoutMs));
}

int32_t DrellReset(HCHANNEL channel) { return DrellResetSpecial(channel, 0); }

int32_t DrellResetSpecial(HCHANNEL channel, uint32_t force) {
  int32_t rc = checkHandle(channel, L"DrellResetSpecial");
  if (rc != 0) return rc;
  if (channel->initInProgress) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellResetSpecial: Reset invalid during init callback\n");
    return DRELLERR_InvalidParameter;
  }
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  if (channel->hChannel == nullptr || force != 0 || channel->needsReset)
    return CreateAndPrepareChannel(channel);
  return 0;
}

int32_t DrellResetAndVerify(HCHANNEL channel, uint32_t limitSeconds) {
  uint64_t limit = limitSeconds == 0 ? 60 : limitSeconds;
  uint64_t start = timing().nowSeconds();
  for (;;) {
    int32_t rc = DrellResetSpecial(channel, 1);
    if (rc == 2 || rc == DRELLERR_AccessDenied) {
      _DebugPrintLevel(qxsrv::kDebugError, L"DrellResetAndVerify: Fatal error on CHANNEL %p\n",
                       static_cast<void*>(channel));
      return rc;
    }
    if (rc == 0 && DrellPing(channel) == 0) return 0;
    if (rc == DRELLERR_InvalidParameter || rc == DRELLERR_NotReady) return rc;
    if (timing().nowSeconds() - start > limit) return DRELLERR_Timeout;
    timing().sleep(timing().resetRetryMs);
  }
}

int32_t DrellNeedsReset(HCHANNEL channel) {
  int32_t rc = checkHandle(channel, L"DrellNeedsReset");
  if (rc != 0) return rc;
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  return channel->hChannel == nullptr || channel->needsReset ? 1 : 0;
}

int32_t DrellGetAutoReset(HCHANNEL channel, uint32_t* value) {
  int32_t rc = checkHandle(channel, L"DrellGetAutoReset");
  if (rc != 0) return rc;
  if (value == nullptr) return DRELLERR_InvalidParameter;
  *value = channel->autoReset ? 1 : 0;
  return 0;
}

int32_t DrellSetAutoReset(HCHANNEL channel, uint32_t value) {
  int32_t rc = checkHandle(channel, L"DrellSetAutoReset");
  if (rc != 0) return rc;
  channel->autoReset = value != 0;
  return 0;
}

int32_t DrellGetRecvTimeout(HCHANNEL channel, uint32_t* timeoutMs) {
  int32_t rc = checkHandle(channel, L"DrellGetRecvTimeout");
  if (rc != 0) return rc;
  if (timeoutMs == nullptr) return DRELLERR_InvalidParameter;
  *timeoutMs = channel->recvTimeout;
  return 0;
}

int32_t DrellSetRecvTimeout(HCHANNEL channel, int32_t timeoutMs) {
  int32_t rc = checkHandle(channel, L"DrellSetRecvTimeout");
  if (rc != 0) return rc;
  if (timeoutMs < 0) return DRELLERR_InvalidParameter;
  channel->recvTimeout =
      timeoutMs == 0 ? module().defaultRecvTimeout.load() : static_cast<uint32_t>(timeoutMs);
  return 0;
}

int32_t DrellGetDefaultRecvTimeout(uint32_t* timeoutMs) {
  if (timeoutMs == nullptr) return DRELLERR_InvalidParameter;
  *timeoutMs = module().defaultRecvTimeout;
  return 0;
}

int32_t DrellSetDefaultRecvTimeout(int32_t timeoutMs) {
  if (timeoutMs <= 0) return DRELLERR_InvalidParameter;
  module().defaultRecvTimeout = static_cast<uint32_t>(timeoutMs);
  return 0;
}

void DrellSetAbortEvent(HCHANNEL channel, DevIoEvent event) {
  if (checkHandle(channel, L"DrellSetAbortEvent") != 0) return;
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  channel->abortEvent = event;
  if (channel->hChannel != nullptr) CvkCiSetAbortEvent(channel->hChannel, event);
}

int32_t DrellSetInitCallback(HCHANNEL channel, DrellInitCallback callback, void* userData) {
  int32_t rc = checkHandle(channel, L"DrellSetInitCallback");
  if (rc != 0) return rc;
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  channel->initCallback = callback;
  channel->initData = userData;
  return 0;
}

int32_t DrellGetSessionKey(HCHANNEL channel, void* key, uint32_t* length) {
  int32_t rc = checkHandle(channel, L"DrellGetSessionKey");
  if (rc != 0) return rc;
  if (key == nullptr || length == nullptr) return DRELLERR_InvalidParameter;
  if (channel->initInProgress) return DRELLERR_NotReady;
  if (channel->needsReset && !channel->autoReset) return DRELLERR_BrokenPipe;
  if (!channel->usingSecurity) {
    _DebugPrintLevel(qxsrv::kDebugWarning, L"DrellGetSessionKey: Not using session keys\n");
    return DRELLERR_NotSupported;
  }
  std::lock_guard<std::recursive_mutex> guard(channel->lock);
  if (channel->hChannel == nullptr || channel->needsReset) {
    rc = CreateAndPrepareChannel(channel);
    if (rc != 0) return rc;
  }
  if (!channel->usingSecurity) return DRELLERR_NotSupported;
  return DrellSec_GetSessionKey(*channel->security, key, length);
}

int32_t DrellGetChannelNumber(HCHANNEL channel) {
  if (checkHandle(channel, L"DrellGetChannelNumber") != 0) return -1;
  return channel->ChannelNumber;
}

namespace DRELL {

uint16_t NextSequenceNumber() {
  for (;;) {
    uint16_t value = static_cast<uint16_t>(module().sequence.fetch_add(1) + 1);
    if (value != 0 && value != 0xFFFF) return value;
  }
}

namespace PACKET {
void ClearPayload(void* packet) {
  if (packet == nullptr) return;
  uint16_t length = packetLength(packet);
  if (length > 8) std::memset(static_cast<uint8_t*>(packet) + 8, 0, length - 8u);
}
}  // namespace PACKET

int32_t Channel::Create(CHANNELPURPOSE purpose) {
  lastStatus = Close();
  if (lastStatus != 0) return lastStatus;
  lastStatus = DrellCreateSpecial(&hChannel, purpose);
  closeTheHandle = lastStatus == 0;
  return lastStatus;
}

int32_t Channel::Close() {
  if (hChannel == nullptr) {
    lastStatus = 0;
  } else if (!closeTheHandle) {
    lastStatus = DRELLERR_NotSupported;
  } else {
    lastStatus = DrellClose(hChannel);
    hChannel = nullptr;
    closeTheHandle = false;
  }
  return lastStatus;
}

int32_t Channel::PacketExchange(void* request, void* response, uint32_t responseLength,
                                int32_t timeoutMs) {
  if (request != nullptr) {
    uint16_t sequence = NextSequenceNumber();
    std::memcpy(static_cast<uint8_t*>(request) + 2, &sequence, sizeof(sequence));
  }
  lastStatus =
      DrellPacketExchangeSpecifyTimeout(hChannel, request, response, responseLength, timeoutMs);
  return lastStatus;
}

}  // namespace DRELL
