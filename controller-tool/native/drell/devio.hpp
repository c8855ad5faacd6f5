// Device I/O layer under the channel's driver interface: device objects opened lazily, reads,
// writes and device controls with time-outs and abort events. Two implementations exist:
// devio/stub_device.cpp (every operation fails with 120; morvarest links it) and
// devio/socket_device.cpp (a SOCK_SEQPACKET peer standing in for the channel driver).
#pragma once

#include <cstddef>
#include <cstdint>

#include "serverlib/utilities.hpp"

struct DevIoDevice;
using HDEVIO = DevIoDevice*;
// An abort event is an eventfd; it counts as set while its counter is non-zero.
using DevIoEvent = int;
inline constexpr DevIoEvent kNoEvent = -1;
using DevIoCallback = void (*)(HDEVIO device, void* userData);

// Device-interface class of the channel driver.
inline constexpr qxsrv::GUID kDrellInterfaceClass = {
    0x2A13A525, 0xF6E7, 0x41EE, {0x8D, 0x82, 0x79, 0x56, 0x35, 0x75, 0xB7, 0x0E}};

inline constexpr uint32_t kDevIoInfinite = 0xFFFFFFFF;

// Host error numbers the layer answers with.
inline constexpr int32_t kDevIoFileNotFound = 2;
inline constexpr int32_t kDevIoNoMemory = 14;
inline constexpr int32_t kDevIoBrokenPipe = 109;
inline constexpr int32_t kDevIoNotImplemented = 120;
inline constexpr int32_t kDevIoCancelled = 995;
inline constexpr int32_t kDevIoInvalidFile = 1006;

void DevIoInitialize();
void DevIoTerminate();
int32_t DevIoOpen(const qxsrv::GUID& interfaceClass, uint32_t reserved, HDEVIO* device);
void DevIoClose(HDEVIO device);
// The device's connection; on success the device stays locked until DevIoUnlock.
int32_t DevIoLock(HDEVIO device, int* handle);
void DevIoUnlock(HDEVIO device);
int32_t DevIoReadWithTimeout(HDEVIO device, void* buffer, uint32_t size, uint32_t* read,
                             uint32_t timeoutMs);
int32_t DevIoWriteWithTimeout(HDEVIO device, const void* buffer, uint32_t size, uint32_t* written,
                              uint32_t timeoutMs);
int32_t DevIoControlWithTimeout(HDEVIO device, uint32_t code, const void* input, uint32_t inputSize,
                                void* output, uint32_t outputSize, uint32_t* returned,
                                uint32_t timeoutMs);
int32_t DevIoReopen(HDEVIO device);
uint32_t DevIoWasClosed(HDEVIO device);
void DevIoSetOpenCallback(HDEVIO device, DevIoCallback callback, void* userData);
void DevIoSetCloseCallback(HDEVIO device, DevIoCallback callback, void* userData);
// A null device sets the layer-wide abort event.
void DevIoSetAbortEvent(HDEVIO device, DevIoEvent event);
// No device notifications reach this host: the thread cannot start (50), the recipients are
// ignored and the callback answers 0.
int32_t DevIoStartNotificationThread();
void DevIoSetNotificationWindow();
void DevIoSetNotificationService(void* serviceStatus);
int32_t DevIoNotificationCallback(uint32_t eventType, void* eventData);

// Socket layer only, for tests: the next `count` writes answer `error` without reaching the peer
// (a datagram write cannot come back busy on its own).
void DevIoSocketFailWrites(uint32_t count, int32_t error);
