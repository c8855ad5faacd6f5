// The host's client of the controller's blob store: list, create, write, read, inspect, finalize
// and delete named blobs, and Redfish requests carried through the store.
#pragma once

#include <cstdint>

#include "drell/channel.hpp"
#include "pramo/commands.hpp"
#include "serverlib/ustl_memblock.hpp"
#include "serverlib/ustl_string.hpp"

namespace Morva::BLOB {

using HEADER = PRAMO::CMD::BLOB::HEADER;

inline constexpr int32_t kMissingArgument = 2;
inline constexpr int32_t kTransportFailed = 0xFFFF;
inline constexpr char kVolatileNamespace[] = "volatile";

// The controller's error code as a result: 100 -> 1, 101 -> 6, 200 and above lose 200.
int32_t GetRetCode(uint32_t errorCode);
// The result of a failed record: 65535 for a transport failure, else the mapped controller code.
int32_t GetRetCode(const PRAMO::COMMAND& record);

int32_t List(DRELL::Channel* channel, const char* nameSpace, ustl::vector<ustl::string>& names);
int32_t Create(DRELL::Channel* channel, const char* nameSpace, const char* key,
               const HEADER* header, const char* ifNoneMatch);
int32_t Write(DRELL::Channel* channel, const char* nameSpace, const char* key, const void* data,
              uint32_t length, const char* ifMatch, const char* newETag);
int32_t Read(DRELL::Channel* channel, const char* nameSpace, const char* key, ustl::memblock& data,
             HEADER* header, const char* ifMatch);
int32_t GetInfo(DRELL::Channel* channel, const char* nameSpace, const char* key, HEADER* header,
                uint32_t* dataLength);
int32_t Delete(DRELL::Channel* channel, const char* nameSpace, const char* key,
               const char* ifMatch);
int32_t Finalize(DRELL::Channel* channel, const char* nameSpace, const char* key,
                 const char* ifMatch);
// One HTTP/1.1 request message in, the controller's response message out.
int32_t Redfish(DRELL::Channel* channel, const void* request, uint32_t length,
                ustl::memblock& response);

// 31 capital letters and a terminator.
void GetRandomName(char (&buffer)[32]);
ustl::string GetRandomName();

}  // namespace Morva::BLOB
