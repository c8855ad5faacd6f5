// The native part linked into morvarest, as the command layer's bridge calls it.
#pragma once

#include "redfishlib/internal/nativebridge/native_functions.hpp"

namespace morvarest::nativelink {

// The exported functions of the linked native part.
const nativebridge::NativeFunctions& LinkedNativeFunctions();
// Makes the bridge call them.
void UseLinkedNativePart();

}  // namespace morvarest::nativelink
