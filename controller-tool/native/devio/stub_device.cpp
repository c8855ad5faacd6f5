// morvarest's device layer: no channel driver is reachable, so every operation fails with 120.
#include "drell/devio.hpp"

void DevIoInitialize() {}
void DevIoTerminate() {}
int32_t DevIoOpen(const qxsrv::GUID&, uint32_t, HDEVIO* device) {
  if (device != nullptr) *device = nullptr;
  return kDevIoNotImplemented;
}
void DevIoClose(HDEVIO) {}
int32_t DevIoLock(HDEVIO, int* handle) {
  if (handle != nullptr) *handle = -1;
  return kDevIoNotImplemented;
}
void DevIoUnlock(HDEVIO) {}
int32_t DevIoReadWithTimeout(HDEVIO, void*, uint32_t, uint32_t* read, uint32_t) {
  if (read != nullptr) *read = 0;
  return kDevIoNotImplemented;
}
int32_t DevIoWriteWithTimeout(HDEVIO, const void*, uint32_t, uint32_t* written, uint32_t) {
  if (written != nullptr) *written = 0;
  return kDevIoNotImplemented;
}
int32_t DevIoControlWithTimeout(HDEVIO, uint32_t, const void*, uint32_t, void*, uint32_t,
                                uint32_t* returned, uint32_t) {
  if (returned != nullptr) *returned = 0;
  return kDevIoNotImplemented;
}
int32_t DevIoReopen(HDEVIO) { return kDevIoNotImplemented; }
uint32_t DevIoWasClosed(HDEVIO) { return 1; }
void DevIoSetOpenCallback(HDEVIO, DevIoCallback, void*) {}
void DevIoSetCloseCallback(HDEVIO, DevIoCallback, void*) {}
void DevIoSetAbortEvent(HDEVIO, DevIoEvent) {}
int32_t DevIoStartNotificationThread() { return kDevIoNotImplemented; }
void DevIoSetNotificationWindow() {}
void DevIoSetNotificationService(void*) {}
int32_t DevIoNotificationCallback(uint32_t, void*) { return kDevIoNotImplemented; }
