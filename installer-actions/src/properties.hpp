// The installer's plain property calls on an install handle, in the buffer-and-size form the
// plain actions use.
#pragma once

#include <cstdint>
#include <string>

#include "setwick/installer_session.hpp"

namespace setwick {

// Reads a property as 8-bit text. `size` holds the buffer's capacity in bytes, the terminator
// included; on return it holds the value's length without the terminator. A value that does not
// fit gives kStatusMoreData with the needed length in `size` (a buffer of capacity 0 may be null,
// which asks for the length only).
uint32_t GetPropertyText(InstallHandle install, const char* name, char* buffer, uint32_t* size);
uint32_t SetPropertyText(InstallHandle install, const char* name, const char* value);
uint32_t SetPropertyWide(InstallHandle install, const char* name, const wchar_t* value);

}  // namespace setwick
