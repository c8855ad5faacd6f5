// Product word and version text of Ostrel Server.
#pragma once

#include <string_view>

namespace fm {

inline constexpr std::string_view kProductWord = "OSTREL";
inline constexpr std::string_view kVersion = "20.1.0";

}  // namespace fm
