// The native part's exported functions as the bridge calls them. Texts cross as zero-terminated
// byte strings and every function answers an int code, 0 meaning success.
#pragma once

namespace morvarest::nativebridge {

struct NativeFunctions {
  int (*ReadyToUse)();
  int (*DetectMORVA)(const char* appId, int* morvaType, int* securityState);
  int (*GenerateAppToken)(const char* appId, const char* appName, const char* salt,
                          const char* username, const char* password, const char* ownerAuth);
  int (*ReactivateAppToken)(const char* appId, const char* appName, const char* salt,
                            const char* username, const char* password, const char* ownerAuth);
  int (*AppIdExistsinTPM)(const char* appId, unsigned char* exists);  // a one-byte flag
  int (*DeleteAppToken)(const char* appId, const char* appName, const char* salt);
  int (*DeleteAppTokenUsingCreds)(const char* appId, const char* username, const char* password);
  int (*CompareAppIds)(const char* appId, const char* appName, const char* salt, char*** ids,
                       char*** names, int* count, unsigned char** inTpm, unsigned char** inMorva);
  void (*FreeCompareAppIds)(char** ids, char** names, unsigned char* inTpm, unsigned char* inMorva,
                            int count);
  int (*GetSessionID)(const char* appId, const char* appName, const char* salt, char** sessionId,
                      char** sessionLocation);
  int (*ExpandAppid)(const char* shortId, const char** fullId);
  void (*enabledebugoutput)(const char* directory);
  void (*release)(void* memory);  // the native part's standard release
};

// The table the process uses. Until a native part is linked in, every call answers as a host
// without the controller's channel driver or virtual NIC would.
const NativeFunctions& nativeFunctions();
// Puts the linked native part's table in place (the program does, at start).
void useNativeFunctions(const NativeFunctions& functions);
// `table`, else the process's table when it is null.
const NativeFunctions& functionsOr(const NativeFunctions* table);

}  // namespace morvarest::nativebridge
