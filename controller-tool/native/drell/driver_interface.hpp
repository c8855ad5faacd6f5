// The channel's driver interface: one driver channel per channel handle, configured with device
// controls, whole packets sent and received, results as driver-interface (CI) statuses.
#pragma once

#include <cstdint>

#include "drell/devio.hpp"

using CI_HANDLE = HDEVIO;

// Host error -> CI status (0..41).
uint32_t SystemErrorCodeToCiStatus(int32_t error);

uint32_t CvkCiInitialize(uint32_t parameter);
void CvkCiTerminate();
uint32_t CvkCiCreate(uint32_t reserved, CI_HANDLE* handle, uint32_t sendCount, uint32_t sendSize,
                     uint32_t receiveCount, uint32_t receiveSize, uint32_t priority);
uint32_t CvkCiOpen(uint32_t reserved, CI_HANDLE* handle);
uint32_t CvkCiClose(CI_HANDLE handle);
uint32_t CvkCiSend(CI_HANDLE handle, const void* packet, uint32_t length, uint32_t* status,
                   uint32_t flags);
// A null time-out is an immediate poll. Zero bytes or a time-out report status 21 (no data).
uint32_t CvkCiRecv(CI_HANDLE handle, void* buffer, uint32_t size, uint32_t* status,
                   const uint32_t* timeoutMs);
uint32_t CvkCiReset(CI_HANDLE handle);
int32_t CvkCiGetChannelNumber(CI_HANDLE handle, uint32_t* status);
uint32_t CvkCiGetDriverVersion(CI_HANDLE handle, uint32_t* v1, uint32_t* v2, uint32_t* v3,
                               uint32_t* v4, char* text, uint32_t textSize);
void CvkCiSetAbortEvent(CI_HANDLE handle, DevIoEvent event);
