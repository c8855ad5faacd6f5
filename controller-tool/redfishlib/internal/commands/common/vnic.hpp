// The controller's fixed address on the host-side virtual NIC.
#pragma once

#include <string>

namespace morvarest::helpers {

inline constexpr const char* kVnicAddress = "169.254.95.118";

// "https://" followed by the virtual-NIC address.
inline std::string VnicHostURL() { return std::string("https://") + kVnicAddress; }

}  // namespace morvarest::helpers
