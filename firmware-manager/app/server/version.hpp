// Product word and version text of Ostrel Server.
#pragma once

#include <string_view>

#include "common/build_info.hpp"

namespace fm {

inline constexpr std::string_view kProductWord = "OSTREL";
inline constexpr std::string_view kVersion = common::build::kVersion;

}  // namespace fm
