// The device layer over a SOCK_SEQPACKET socket: one datagram per packet or control frame, poll
// time-outs, eventfd abort events. The connection opens on first use, as the device file would.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "drell/devio.hpp"
#include "drell/devio_frames.hpp"
#include "serverlib/debug_log.hpp"
#include "settings/native_settings.hpp"

struct DevIoInterface {
  qxsrv::GUID interfaceClass{};
  std::string path;  // empty: no device
};

struct DevIoDevice {
  std::mutex lock;
  DevIoInterface* interface = nullptr;
  int fd = -1;
  bool closed = false;
  std::atomic<DevIoEvent> abortEvent{kNoEvent};
  DevIoCallback openCallback = nullptr;
  void* openData = nullptr;
  DevIoCallback closeCallback = nullptr;
  void* closeData = nullptr;
  // Frames read while waiting for the other kind.
  std::deque<std::vector<uint8_t>> packets;
  std::deque<std::vector<uint8_t>> replies;
};

namespace {

using Clock = std::chrono::steady_clock;

struct Layer {
  std::atomic<int> initCount{0};
  std::mutex lock;
  std::vector<DevIoInterface*> interfaces;
  std::vector<DevIoDevice*> devices;
  std::atomic<DevIoEvent> abortEvent{kNoEvent};
  std::atomic<uint32_t> failingWrites{0};
  std::atomic<int32_t> writeFault{0};
};

Layer& layer() {
  static Layer* instance = new Layer();
  return *instance;
}

void logError(const wchar_t* format, ...) {
  if (!_DebugPrintEnabled(qxsrv::kDebugError)) return;
  va_list args;
  va_start(args, format);
  _DebugPrintV(format, args);
  va_end(args);
}

bool sameClass(const qxsrv::GUID& a, const qxsrv::GUID& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::string devicePath(const qxsrv::GUID& interfaceClass) {
  if (!sameClass(interfaceClass, kDrellInterfaceClass)) return {};
  const char* overridePath = std::getenv(morva::settings::kDrellSocketVariable);
  return overridePath != nullptr && *overridePath != 0 ? overridePath
                                                       : morva::settings::kDrellSocketPath;
}

int32_t hostError(int error) {
  switch (error) {
  case ENOENT:
  case ECONNREFUSED:
  case ENOTDIR: return kDevIoFileNotFound;
  case EACCES:
  case EPERM: return 5;
  case ENOMEM:
  case ENOBUFS: return kDevIoNoMemory;
  case EPIPE:
  case ECONNRESET:
  case ENOTCONN: return kDevIoBrokenPipe;
  default: return 31;
  }
}

// Closes the connection under the device lock; the close callback runs once per open.
void internalClose(DevIoDevice* device) {
  if (device->fd < 0) return;
  ::close(device->fd);
  device->fd = -1;
  device->closed = true;
  device->packets.clear();
  device->replies.clear();
  if (device->closeCallback != nullptr) device->closeCallback(device, device->closeData);
}

int32_t internalOpen(DevIoDevice* device) {
  internalClose(device);
  const std::string& path = device->interface->path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return kDevIoFileNotFound;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return hostError(errno);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    int32_t error = hostError(errno);
    ::close(fd);
    logError(L"InternalOpenDevice: CreateFile failed (%d)\n", error);
    return error;
  }
  device->fd = fd;
  device->closed = false;
  if (device->openCallback != nullptr) device->openCallback(device, device->openData);
  return 0;
}

bool eventSet(DevIoEvent event) {
  if (event < 0) return false;
  pollfd p{event, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Reads one datagram that is ready and files it under its kind. False when the connection broke.
bool receiveOne(DevIoDevice* device, int32_t& error) {
  std::vector<uint8_t> frame(kFrameMaxSize);
  ssize_t n = ::recv(device->fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    error = hostError(errno);
    internalClose(device);
    return false;
  }
  if (n == 0) {
    error = kDevIoBrokenPipe;  // the peer went away: the device vanished
    internalClose(device);
    return false;
  }
  if (static_cast<size_t>(n) > frame.size() || n < 4)
    return true;  // oversized or runt frames are dropped
  frame.resize(static_cast<size_t>(n));
  uint32_t kind = GetU32(frame.data());
  if (kind == kFramePacket || (kind == kFrameReadStatus && frame.size() >= 8)) {
    device->packets.push_back(std::move(frame));
  } else if (kind == kFrameControlReply && frame.size() >= 12) {
    device->replies.push_back(std::move(frame));
  }
  return true;
}

enum class Want { kPacket, kReply };

// Waits for a frame of the wanted kind until the time-out or an abort event; 995 for either.
int32_t waitFor(DevIoDevice* device, Want want, uint32_t timeoutMs, std::vector<uint8_t>& frame) {
  auto deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs == kDevIoInfinite ? 0 : timeoutMs);
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> guard(device->lock);
      auto& queue = want == Want::kPacket ? device->packets : device->replies;
      if (!queue.empty()) {
        frame = std::move(queue.front());
        queue.pop_front();
        return 0;
      }
      if (device->fd < 0) return device->closed ? kDevIoInvalidFile : kDevIoFileNotFound;
      fd = device->fd;
    }
    DevIoEvent deviceAbort = device->abortEvent;
    DevIoEvent layerAbort = layer().abortEvent;
    if (eventSet(deviceAbort) || eventSet(layerAbort)) return kDevIoCancelled;
    int wait = -1;
    if (timeoutMs != kDevIoInfinite) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<int64_t>(0, left));
    }
    pollfd fds[3] = {{fd, POLLIN, 0}, {deviceAbort, POLLIN, 0}, {layerAbort, POLLIN, 0}};
    int ready = ::poll(fds, 3, wait);
    if (ready < 0 && errno != EINTR) return hostError(errno);
    if ((fds[1].revents & POLLIN) != 0 || (fds[2].revents & POLLIN) != 0) return kDevIoCancelled;
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      std::lock_guard<std::mutex> guard(device->lock);
      if (device->fd == fd) {
        int32_t error = 0;
        if (!receiveOne(device, error)) return error;
      }
      continue;
    }
    if (ready == 0 && timeoutMs != kDevIoInfinite) {
      // One last look at what another waiter may have filed, then give up as cancelled.
      std::lock_guard<std::mutex> guard(device->lock);
      auto& queue = want == Want::kPacket ? device->packets : device->replies;
      if (queue.empty()) return kDevIoCancelled;
    }
  }
}

int32_t sendFrame(DevIoDevice* device, const std::vector<uint8_t>& frame, uint32_t timeoutMs) {
  int fd;
  int32_t rc = DevIoLock(device, &fd);
  if (rc != 0) return rc;
  DevIoUnlock(device);
  pollfd fds[3] = {
      {fd, POLLOUT, 0}, {device->abortEvent, POLLIN, 0}, {layer().abortEvent, POLLIN, 0}};
  int ready = ::poll(fds, 3,
                     timeoutMs == kDevIoInfinite
                         ? -1
                         : static_cast<int>(std::min<uint32_t>(timeoutMs, INT32_MAX)));
  if ((fds[1].revents & POLLIN) != 0 || (fds[2].revents & POLLIN) != 0 || ready == 0)
    return kDevIoCancelled;
  if (ready < 0) return hostError(errno);
  ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(frame.size())) {
    int32_t error = n < 0 ? hostError(errno) : kDevIoBrokenPipe;
    std::lock_guard<std::mutex> guard(device->lock);
    if (device->fd == fd && error == kDevIoBrokenPipe) internalClose(device);
    return error;
  }
  return 0;
}

}  // namespace

void DevIoInitialize() {
  int previous = layer().initCount.fetch_add(1);
  if (previous > 0 && _DebugPrintEnabled(qxsrv::kDebugDetail)) {
    _DebugPrint(L"DevIoInitialize: Init count = %d\n", previous + 1);
  }
}

void DevIoTerminate() {
  Layer& l = layer();
  int previous = l.initCount.fetch_sub(1);
  if (previous <= 0) {
    l.initCount.fetch_add(1);
    logError(L"DevIoTerminate: Negative init count!\n");
    return;
  }
  if (previous != 1) return;
  std::vector<DevIoDevice*> devices;
  std::vector<DevIoInterface*> interfaces;
  {
    std::lock_guard<std::mutex> guard(l.lock);
    devices.swap(l.devices);
    interfaces.swap(l.interfaces);
  }
  for (DevIoDevice* device : devices) {
    {
      std::lock_guard<std::mutex> guard(device->lock);
      device->closeCallback = nullptr;
      internalClose(device);
    }
    delete device;
  }
  for (DevIoInterface* record : interfaces) delete record;
}

int32_t DevIoOpen(const qxsrv::GUID& interfaceClass, uint32_t, HDEVIO* device) {
  if (device == nullptr) return 87;
  *device = nullptr;
  Layer& l = layer();
  std::lock_guard<std::mutex> guard(l.lock);
  DevIoInterface* record = nullptr;
  for (DevIoInterface* candidate : l.interfaces) {
    if (sameClass(candidate->interfaceClass, interfaceClass)) record = candidate;
  }
  if (record == nullptr) {
    record = new DevIoInterface{interfaceClass, devicePath(interfaceClass)};
    l.interfaces.push_back(record);
  }
  auto* created = new DevIoDevice();
  created->interface = record;
  l.devices.push_back(created);
  *device = created;
  if (_DebugPrintEnabled(qxsrv::kDebugDetail))
    _DebugPrint(L"DevIoOpen: hDevice = %p\n", static_cast<void*>(created));
  return 0;
}

void DevIoClose(HDEVIO device) {
  if (device == nullptr) return;
  Layer& l = layer();
  std::lock_guard<std::mutex> guard(l.lock);
  auto found = std::find(l.devices.begin(), l.devices.end(), device);
  if (found == l.devices.end()) return;
  l.devices.erase(found);
  {
    std::lock_guard<std::mutex> deviceGuard(device->lock);
    device->openCallback = nullptr;
    device->closeCallback = nullptr;
    internalClose(device);
  }
  delete device;
}

int32_t DevIoLock(HDEVIO device, int* handle) {
  if (handle != nullptr) *handle = -1;
  if (device == nullptr) return 6;
  device->lock.lock();
  int32_t rc = 0;
  if (device->fd < 0) {
    if (device->interface->path.empty()) {
      rc = kDevIoFileNotFound;
    } else if (device->closed) {
      rc = kDevIoInvalidFile;
    } else {
      rc = internalOpen(device);
    }
  }
  if (handle != nullptr) *handle = device->fd;
  if (rc != 0) device->lock.unlock();
  return rc;
}

void DevIoUnlock(HDEVIO device) {
  if (device != nullptr) device->lock.unlock();
}

int32_t DevIoReadWithTimeout(HDEVIO device, void* buffer, uint32_t size, uint32_t* read,
                             uint32_t timeoutMs) {
  if (read != nullptr) *read = 0;
  int fd;
  int32_t rc = DevIoLock(device, &fd);
  if (rc != 0) return rc;
  DevIoUnlock(device);
  std::vector<uint8_t> frame;
  rc = waitFor(device, Want::kPacket, timeoutMs, frame);
  if (rc != 0) return rc;
  if (GetU32(frame.data()) == kFrameReadStatus)
    return static_cast<int32_t>(GetU32(frame.data() + 4));
  // A packet larger than the buffer is cut, as a message-mode read would; the caller sees its
  // header's length exceed what arrived.
  size_t length = std::min<size_t>(frame.size() - 4, size);
  if (length != 0) std::memcpy(buffer, frame.data() + 4, length);
  if (read != nullptr) *read = static_cast<uint32_t>(length);
  return 0;
}

int32_t DevIoWriteWithTimeout(HDEVIO device, const void* buffer, uint32_t size, uint32_t* written,
                              uint32_t timeoutMs) {
  if (written != nullptr) *written = 0;
  if (size > kFrameMaxSize - 4 || (buffer == nullptr && size != 0)) return 87;
  uint32_t pending = layer().failingWrites.load();
  while (pending != 0 && !layer().failingWrites.compare_exchange_weak(pending, pending - 1)) {}
  if (pending != 0) return layer().writeFault.load();
  std::vector<uint8_t> frame(4 + size);
  PutU32(frame.data(), kFramePacket);
  if (size != 0) std::memcpy(frame.data() + 4, buffer, size);
  int32_t rc = sendFrame(device, frame, timeoutMs);
  if (rc == 0 && written != nullptr) *written = size;
  return rc;
}

void DevIoSocketFailWrites(uint32_t count, int32_t error) {
  layer().writeFault = error;
  layer().failingWrites = count;
}

int32_t DevIoControlWithTimeout(HDEVIO device, uint32_t code, const void* input, uint32_t inputSize,
                                void* output, uint32_t outputSize, uint32_t* returned,
                                uint32_t timeoutMs) {
  if (returned != nullptr) *returned = 0;
  if (inputSize > kFrameMaxSize - 8 || (input == nullptr && inputSize != 0)) return 87;
  std::vector<uint8_t> frame(8 + inputSize);
  PutU32(frame.data(), kFrameControl);
  PutU32(frame.data() + 4, code);
  if (inputSize != 0) std::memcpy(frame.data() + 8, input, inputSize);
  int32_t rc = sendFrame(device, frame, timeoutMs);
  if (rc != 0) return rc;
  std::vector<uint8_t> reply;
  for (;;) {
    rc = waitFor(device, Want::kReply, timeoutMs, reply);
    if (rc != 0) return rc;
    if (GetU32(reply.data() + 4) == code) break;  // a late reply to an abandoned control is skipped
  }
  auto error = static_cast<int32_t>(GetU32(reply.data() + 8));
  if (error != 0) return error;
  size_t length = std::min<size_t>(reply.size() - 12, output != nullptr ? outputSize : 0);
  if (length != 0) std::memcpy(output, reply.data() + 12, length);
  if (returned != nullptr) *returned = static_cast<uint32_t>(length);
  return 0;
}

int32_t DevIoReopen(HDEVIO device) {
  if (device == nullptr) return 6;
  std::lock_guard<std::mutex> guard(device->lock);
  if (device->fd >= 0) return 0;
  if (device->interface->path.empty()) return kDevIoFileNotFound;
  return internalOpen(device);
}

uint32_t DevIoWasClosed(HDEVIO device) {
  if (device == nullptr) return 0;
  std::lock_guard<std::mutex> guard(device->lock);
  return device->closed ? 1 : 0;
}

void DevIoSetOpenCallback(HDEVIO device, DevIoCallback callback, void* userData) {
  if (device == nullptr) return;
  std::lock_guard<std::mutex> guard(device->lock);
  device->openCallback = callback;
  device->openData = userData;
  if (device->fd >= 0 && callback != nullptr) callback(device, userData);
}

void DevIoSetCloseCallback(HDEVIO device, DevIoCallback callback, void* userData) {
  if (device == nullptr) return;
  std::lock_guard<std::mutex> guard(device->lock);
  device->closeCallback = callback;
  device->closeData = userData;
}

void DevIoSetAbortEvent(HDEVIO device, DevIoEvent event) {
  if (device == nullptr) {
    layer().abortEvent = event;
    return;
  }
  std::lock_guard<std::mutex> guard(device->lock);
  device->abortEvent = event;
}

int32_t DevIoStartNotificationThread() { return 50; }
void DevIoSetNotificationWindow() {}
void DevIoSetNotificationService(void*) {}
int32_t DevIoNotificationCallback(uint32_t, void*) { return 0; }
