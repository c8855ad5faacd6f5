// The controller's basic operations over the channel: generation and firmware version, security
// state, pass string, host reset mode, reset and reboot, liveness, the device-flash primitives and
// repository file reads. Every operation that takes a channel also accepts none and then works
// on a temporary channel of the default purpose.
#pragma once

#include <cstdint>

#include "drell/channel.hpp"
#include "pramo/commands.hpp"
#include "serverlib/fw_version.hpp"
#include "serverlib/ustl_memblock.hpp"
#include "serverlib/ustl_string.hpp"

namespace Morva {

// The controller generation once a status reply has been read; never cleared.
extern int s_Generation;

// Result of a device-flash operation when no reply was obtained.
inline constexpr uint32_t kNoFlashReply = 0xFFFFFFFFu;

int GetGeneration(DRELL::Channel* channel);
bool GetFirmwareVersion(DRELL::Channel* channel, uint32_t* major, uint32_t* minor,
                        uint32_t* generation, PRAMO::DATE* date);
bool GetFirmwareVersion(DRELL::Channel* channel, qxsrv::FwVersion& version);
ustl::wstring GetFirmwareVersionString(DRELL::Channel* channel);
uint32_t GetPackedFirmwareVersion(DRELL::Channel* channel);
uint32_t GetSecurityState(DRELL::Channel* channel);
ustl::wstring GetPassString(DRELL::Channel* channel);
bool SetHostResetMode(DRELL::Channel* channel, uint32_t requestedMode, uint32_t* modeInForce);
bool Reset(DRELL::Channel* channel, const char* type);
bool Reboot(DRELL::Channel* channel, bool wait);
bool WaitForRebootToComplete(DRELL::Channel& channel, uint32_t seconds);
bool VerifyFirmwareIsAlive(DRELL::Channel* channel, uint32_t seconds);

uint32_t QueryDeviceFlashStatus(DRELL::Channel* channel, const char* deviceName);
uint32_t OpenDeviceFlash(DRELL::Channel* channel, const char* deviceName);
uint32_t ResetDeviceFlash(DRELL::Channel* channel, const char* deviceName);
uint32_t UploadDeviceFlashData(DRELL::Channel* channel, uint32_t offset, const void* data,
                               uint32_t length, const char* deviceName);
uint32_t UploadDeviceFlashData(DRELL::Channel* channel, const void* data, uint32_t length,
                               const char* deviceName);
// Reply data, when asked for, is at most one packet's data area.
uint32_t DeviceFlashDispatch(DRELL::Channel* channel, uint32_t flags, uint32_t* value,
                             const void* data, uint32_t length, ustl::memblock* replyData,
                             uint32_t* replyLength, const char* deviceName);
uint32_t QueryDeviceFlashHandler(DRELL::Channel* channel, uint32_t item, uint32_t* value,
                                 const char* deviceName);
uint32_t QueryDeviceFlashHandler(DRELL::Channel* channel, uint32_t item, uint32_t* value,
                                 const void* data, uint32_t length, ustl::memblock* replyData,
                                 uint32_t* replyLength, const char* deviceName);
uint32_t ResetDeviceFlashHandler(DRELL::Channel* channel, uint32_t* value, const char* deviceName);

// 0 when the file was fetched into `localPath`, 1 otherwise.
int GetFileFromRepo(DRELL::Channel* channel, const char* name, const wchar_t* localPath);

// Logs a failed record as "<name>: Transaction|Command failed (<code>)" at the error level.
void ReportFailure(const wchar_t* name, const PRAMO::COMMAND& record);

}  // namespace Morva
