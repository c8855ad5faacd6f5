// Status codes of the channel layer: the host platform's error numbers, named.
#pragma once

#include <cstdint>

inline constexpr int32_t DRELLERR_Success = 0;
inline constexpr int32_t DRELLERR_AccessDenied = 5;
inline constexpr int32_t DRELLERR_NoMemory = 8;
inline constexpr int32_t DRELLERR_InvalidData = 13;
inline constexpr int32_t DRELLERR_NotReady = 21;
inline constexpr int32_t DRELLERR_GeneralFailure = 31;
inline constexpr int32_t DRELLERR_NotSupported = 50;
inline constexpr int32_t DRELLERR_InvalidSize = 56;
inline constexpr int32_t DRELLERR_InvalidParameter = 87;
inline constexpr int32_t DRELLERR_BrokenPipe = 109;
inline constexpr int32_t DRELLERR_CallNotImplemented = 120;
inline constexpr int32_t DRELLERR_Timeout = 121;
inline constexpr int32_t DRELLERR_BufferTooSmall = 122;
inline constexpr int32_t DRELLERR_Busy = 170;
inline constexpr int32_t DRELLERR_NoData = 232;
inline constexpr int32_t DRELLERR_CommandFailed = 14109;
