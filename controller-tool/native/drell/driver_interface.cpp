#include "drell/driver_interface.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "drell/devio_frames.hpp"
#include "serverlib/debug_log.hpp"

namespace {

std::atomic<int> g_initCount{0};

constexpr uint32_t kBadParameter = 39;
constexpr uint32_t kNoData = 21;
constexpr uint32_t kWriteTimeoutMs = 30000;

void logError(const wchar_t* format, ...) {
  if (!_DebugPrintEnabled(qxsrv::kDebugError)) return;
  va_list args;
  va_start(args, format);
  _DebugPrintV(format, args);
  va_end(args);
}

void trace(const wchar_t* text) {
  if (_DebugPrintEnabled(qxsrv::kDebugInfo)) _DebugPrint(L"%s", text);
}

uint32_t control(CI_HANDLE handle, uint32_t code, const void* input, uint32_t inputSize,
                 void* output, uint32_t outputSize) {
  uint32_t returned = 0;
  return SystemErrorCodeToCiStatus(DevIoControlWithTimeout(handle, code, input, inputSize, output,
                                                           outputSize, &returned, kDevIoInfinite));
}

}  // namespace

uint32_t SystemErrorCodeToCiStatus(int32_t error) {
  switch (error) {
  case 0: return 0;
  case 2: return 1;
  case 5: return 24;
  case 8:
  case 1450: return 3;
  case 18: return 12;
  case 21:
  case 109: return 38;
  case 38:
  case 232: return 21;
  case 50: return 31;
  case 56: return 6;
  case 87: return 39;
  case 124: return 11;
  case 121:
  case 258:
  case 995: return 34;
  case 170: return 20;
  case 1006: return 25;
  default: return 41;
  }
}

uint32_t CvkCiInitialize(uint32_t parameter) {
  if (_DebugPrintEnabled(qxsrv::kDebugInfo))
    _DebugPrint(L"CvkCiInitialize: Parameter = %lu\n", parameter);
  if (g_initCount.fetch_add(1) == 0) DevIoInitialize();
  return 0;
}

void CvkCiTerminate() {
  int previous = g_initCount.fetch_sub(1);
  if (previous <= 0) {
    g_initCount.fetch_add(1);
    logError(L"CvkCiTerminate: Negative init count!\n");
    return;
  }
  if (previous == 1) DevIoTerminate();
}

uint32_t CvkCiCreate(uint32_t, CI_HANDLE* handle, uint32_t sendCount, uint32_t sendSize,
                     uint32_t receiveCount, uint32_t receiveSize, uint32_t priority) {
  trace(L"CvkCiCreate: start\n");
  if (handle == nullptr) return kBadParameter;
  *handle = nullptr;
  HDEVIO device = nullptr;
  int32_t error = DevIoOpen(kDrellInterfaceClass, 0, &device);
  uint32_t status = SystemErrorCodeToCiStatus(error);
  if (status != 0) {
    logError(L"CvkCiCreate: DevIoOpen failed (%08lX)\n", static_cast<uint32_t>(error));
    return status;
  }
  uint32_t buffers[4] = {sendCount, sendSize, receiveCount, receiveSize};
  uint32_t channelStatus[7] = {};
  struct Step {
    const wchar_t* failure;
    uint32_t code;
    const void* input;
    uint32_t inputSize;
    void* output;
    uint32_t outputSize;
  } steps[] = {
      {L"CvkCiCreate: MORVADRELL_IOCTL_SET_PRIORITY failed (%08lX)\n",
       MORVADRELL_IOCTL_SET_PRIORITY, &priority, sizeof(priority), nullptr, 0},
      {L"CvkCiCreate: MORVADRELL_IOCTL_SET_BUFFERS failed (%08lX)\n", MORVADRELL_IOCTL_SET_BUFFERS,
       buffers, sizeof(buffers), nullptr, 0},
      {L"CvkCiCreate: MORVADRELL_IOCTL_CREATE_CHANNEL failed (%08lX)\n",
       MORVADRELL_IOCTL_CREATE_CHANNEL, nullptr, 0, nullptr, 0},
      {L"CvkCiCreate: MORVADRELL_IOCTL_GET_STATUS failed (%08lX)\n", MORVADRELL_IOCTL_GET_STATUS,
       nullptr, 0, channelStatus, sizeof(channelStatus)},
  };
  for (const Step& step : steps) {
    uint32_t returned = 0;
    error = DevIoControlWithTimeout(device, step.code, step.input, step.inputSize, step.output,
                                    step.outputSize, &returned, kDevIoInfinite);
    status = SystemErrorCodeToCiStatus(error);
    if (status != 0) {
      logError(step.failure, static_cast<uint32_t>(error));
      DevIoClose(device);
      return status;
    }
  }
  *handle = device;
  if (_DebugPrintEnabled(qxsrv::kDebugInfo)) {
    _DebugPrint(L"CvkCiCreate: CiStatus = %d, ChannelNumber = %d, Handle = %p\n", 0,
                static_cast<int>(channelStatus[1]), static_cast<void*>(device));
  }
  return 0;
}

uint32_t CvkCiOpen(uint32_t, CI_HANDLE* handle) {
  if (handle != nullptr) *handle = nullptr;
  return 31;
}

uint32_t CvkCiClose(CI_HANDLE handle) {
  if (handle == nullptr) return kBadParameter;
  DevIoClose(handle);
  return 0;
}

uint32_t CvkCiSend(CI_HANDLE handle, const void* packet, uint32_t length, uint32_t* status,
                   uint32_t flags) {
  if (status == nullptr) return 0;
  if (handle == nullptr) {
    *status = kBadParameter;
    return 0;
  }
  if (flags != 0) {
    *status = 31;
    return 0;
  }
  if (length < 8 || length > 4096 || packet == nullptr) {
    logError(L"CvkCiSend: Invalid packet size\n");
    *status = kBadParameter;
    return 0;
  }
  uint32_t written = 0;
  *status = SystemErrorCodeToCiStatus(
      DevIoWriteWithTimeout(handle, packet, length, &written, kWriteTimeoutMs));
  return written;
}

uint32_t CvkCiRecv(CI_HANDLE handle, void* buffer, uint32_t size, uint32_t* status,
                   const uint32_t* timeoutMs) {
  if (status == nullptr) return 0;
  if (handle == nullptr) {
    *status = kBadParameter;
    return 0;
  }
  uint32_t read = 0;
  *status = SystemErrorCodeToCiStatus(
      DevIoReadWithTimeout(handle, buffer, size, &read, timeoutMs != nullptr ? *timeoutMs : 0));
  if (*status == 34 || (*status == 0 && read == 0)) *status = kNoData;
  return read;
}

uint32_t CvkCiReset(CI_HANDLE handle) {
  if (handle == nullptr) return kBadParameter;
  return control(handle, MORVADRELL_IOCTL_RESET_CHANNEL, nullptr, 0, nullptr, 0);
}

int32_t CvkCiGetChannelNumber(CI_HANDLE handle, uint32_t* status) {
  uint32_t ignored = 0;
  uint32_t& result = status != nullptr ? *status : ignored;
  if (handle == nullptr) {
    result = kBadParameter;
    return -1;
  }
  uint32_t output[7] = {};
  result = control(handle, MORVADRELL_IOCTL_GET_STATUS, nullptr, 0, output, sizeof(output));
  return result == 0 ? static_cast<int32_t>(output[1]) : -1;
}

uint32_t CvkCiGetDriverVersion(CI_HANDLE handle, uint32_t* v1, uint32_t* v2, uint32_t* v3,
                               uint32_t* v4, char* text, uint32_t textSize) {
  if (handle == nullptr) return kBadParameter;
  uint8_t output[160] = {};
  uint32_t status =
      control(handle, MORVADRELL_IOCTL_GET_DRIVER_VERSION, nullptr, 0, output, sizeof(output));
  if (status != 0) return status;
  uint32_t* versions[4] = {v1, v2, v3, v4};
  for (int i = 0; i < 4; ++i) {
    if (versions[i] != nullptr) *versions[i] = GetU32(output + 4 * i);
  }
  if (text != nullptr && textSize != 0) {
    // The driver's text is terminated within its 128 bytes; copy no more than the caller holds.
    size_t length = strnlen(reinterpret_cast<const char*>(output + 32), sizeof(output) - 32);
    length = std::min<size_t>(length, textSize - 1);
    std::memcpy(text, output + 32, length);
    text[length] = 0;
  }
  return status;
}

void CvkCiSetAbortEvent(CI_HANDLE handle, DevIoEvent event) {
  if (handle != nullptr) DevIoSetAbortEvent(handle, event);
}
