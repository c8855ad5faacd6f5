// Functions morvarest exports by name for its command layer: the virtual-NIC readiness check,
// controller detection, creation, reactivation, lookup, comparison and removal of application
// tokens, short-id expansion over the built-in host applications, the password-less session
// login and the firmware-package check.
// Texts are NUL-terminated; results are 0 on success. An app id, name or salt argument starting
// with "self" (or the self marker's first four characters) stands for the tool's own identity.
#pragma once

#include <cstdint>

extern "C" {

// 0 when the controller's Redfish service answers on the virtual NIC.
int32_t ReadyToUse();
// The controller type and, when read over the channel, its security state.
int32_t DetectMORVA(const char* appId, int32_t* morvaType, int32_t* securityState);
// Registers the application with the controller (user name and password) and keeps its token in
// the TPM; a null or empty ownerAuth means none.
int32_t GenerateAppToken(const char* appId, const char* appName, const char* salt, const char* user,
                         const char* password, const char* ownerAuth);
// Recreates the application's token on the controller and stores the new one.
int32_t ReactivateAppToken(const char* appId, const char* appName, const char* salt,
                           const char* user, const char* password, const char* ownerAuth);
// Whether the TPM token record holds the id.
int32_t AppIdExistsinTPM(const char* appId, uint8_t* exists);
// The built-in id whose last four characters equal the alias's first four; 1 and null when none.
// The returned text is static.
int32_t ExpandAppid(const char* alias, const char** fullId);
// Removes the application's account on the controller (logged in with its token) and its token.
int32_t DeleteAppToken(const char* appId, const char* appName, const char* salt);
// The same, logged in to the controller with a user name and password.
int32_t DeleteAppTokenUsingCreds(const char* appId, const char* user, const char* password);
// The TPM's application ids against the controller's app accounts, as four parallel arrays the
// caller releases with FreeCompareAppIds only. Only the whole self marker selects the tool's own
// identity here. -2 for a null output; 2 when the arrays cannot be allocated.
int32_t CompareAppIds(const char* appId, const char* appName, const char* salt, char*** ids,
                      char*** names, int32_t* count, uint8_t** inTPM, uint8_t** onController);
// Logs in over the virtual NIC with the stored application token and leaves the session open.
// On 0 both outputs are new texts the caller releases with free(); on failure they are not
// written. 2: the token is inactive; 1: the login raised; -1: the outputs could not be made (the
// session is then logged out again).
int32_t GetSessionID(const char* appId, const char* appName, const char* salt, char** sessionToken,
                     char** sessionLocation);
// Releases the arrays of CompareAppIds and every text in them; null arrays are skipped.
void FreeCompareAppIds(char** ids, char** names, uint8_t* inTPM, uint8_t* onController,
                       int32_t count);
// Bit 15 of the flag word of the first "QXIMAGE" header in the buffer: a format-2.0 package.
int32_t isFwpkg20(const uint8_t* buffer, int32_t length);

// Names the build of the native part.
extern const char MorvaRestNativeBuild[];
}

#include <cstddef>

// Writes the text to the debugger stream (standard error here). Not exported.
void printDebug(const char* text);
