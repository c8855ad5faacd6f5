#include "cmd/native/linked_native.hpp"

#include <cstdlib>

#include "exports/tool_exports.h"
#include "exports/transfer_exports.h"

namespace morvarest::nativelink {
namespace {

// The bridge keeps plain int and byte types; the exports use their fixed-width forms.
static_assert(sizeof(int) == sizeof(int32_t) && sizeof(unsigned char) == sizeof(uint8_t));

void release(void* memory) { std::free(memory); }  // what GetSessionID's texts come from

const nativebridge::NativeFunctions kLinked = {
    ReadyToUse,
    DetectMORVA,
    GenerateAppToken,
    ReactivateAppToken,
    AppIdExistsinTPM,
    DeleteAppToken,
    DeleteAppTokenUsingCreds,
    CompareAppIds,
    FreeCompareAppIds,
    GetSessionID,
    ExpandAppid,
    enabledebugoutput,
    release,
};

}  // namespace

const nativebridge::NativeFunctions& LinkedNativeFunctions() { return kLinked; }

void UseLinkedNativePart() { nativebridge::useNativeFunctions(kLinked); }

}  // namespace morvarest::nativelink
