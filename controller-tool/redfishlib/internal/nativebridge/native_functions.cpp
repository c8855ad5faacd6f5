#include "redfishlib/internal/nativebridge/native_functions.hpp"

#include <atomic>
#include <cstdlib>

namespace morvarest::nativebridge {
namespace {

// Codes the native part gives on a host where its channel driver and virtual NIC are absent.
constexpr int kNoChannel = -1;
constexpr int kNoVirtualNic = 206;
constexpr int kDriverMissingType = 100;

int absentReadyToUse() { return kNoVirtualNic; }
int absentDetect(const char*, int* type, int* security) {
  if (type != nullptr) *type = kDriverMissingType;
  if (security != nullptr) *security = 0;
  return kNoChannel;
}
int absentToken(const char*, const char*, const char*, const char*, const char*, const char*) {
  return kNoChannel;
}
int absentExists(const char*, unsigned char* exists) {
  if (exists != nullptr) *exists = 0;
  return kNoChannel;
}
int absentDelete(const char*, const char*, const char*) { return kNoChannel; }
int absentCompare(const char*, const char*, const char*, char*** ids, char*** names, int* count,
                  unsigned char** inTpm, unsigned char** inMorva) {
  if (ids == nullptr || names == nullptr || count == nullptr || inTpm == nullptr ||
      inMorva == nullptr)
    return -2;
  *ids = nullptr;
  *names = nullptr;
  *count = 0;
  *inTpm = nullptr;
  *inMorva = nullptr;
  return kNoChannel;
}
void absentFreeCompare(char**, char**, unsigned char*, unsigned char*, int) {}
int absentSession(const char*, const char*, const char*, char**, char**) { return 1; }
int absentExpand(const char*, const char** full) {
  if (full != nullptr) *full = nullptr;
  return 1;
}
void absentDebugOutput(const char*) {}
void standardRelease(void* memory) { std::free(memory); }

const NativeFunctions kAbsentNative = {
    absentReadyToUse, absentDetect,      absentToken,     absentToken,       absentExists,
    absentDelete,     absentDelete,      absentCompare,   absentFreeCompare, absentSession,
    absentExpand,     absentDebugOutput, standardRelease,
};

std::atomic<const NativeFunctions*> current{&kAbsentNative};

}  // namespace

const NativeFunctions& nativeFunctions() { return *current.load(); }

void useNativeFunctions(const NativeFunctions& functions) { current.store(&functions); }

const NativeFunctions& functionsOr(const NativeFunctions* table) {
  return table != nullptr ? *table : nativeFunctions();
}

}  // namespace morvarest::nativebridge
