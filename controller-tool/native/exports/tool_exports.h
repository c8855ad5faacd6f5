// Functions morvarest exports by name for its command layer: the built-in host-application ids
// and the firmware-package check, and the TPM lookup of an application id. Texts are
// NUL-terminated; results are 0 on success.
#pragma once

#include <cstdint>

extern "C" {

// The built-in id whose last four characters equal the alias's first four; 1 and null when none.
// The returned text is static.
int32_t ExpandAppid(const char* alias, const char** fullId);
// Whether the TPM token record holds the id ("self..." selects the tool's own id).
int32_t AppIdExistsinTPM(const char* appId, uint8_t* exists);
// Bit 15 of the flag word of the first "QXIMAGE" header in the buffer: a format-2.0 package.
int32_t isFwpkg20(const uint8_t* buffer, int32_t length);
}
