// The one identity every action acts for: the tool's own row of the host application table.
#pragma once

#include "apptoken/constants.hpp"
#include "apptoken/detection.hpp"
#include "serverlib/ustl_string.hpp"

namespace setwick {

inline ustl::string ToolAppId() { return ustl::string(Morva::VNIC::HOSTAPP_ID); }
inline ustl::string ToolAppName() { return ustl::string(Morva::VNIC::HOSTAPP_NAME); }
inline ustl::string ToolSalt() { return ustl::string(Morva::VNIC::SALT); }

// Controller types at and above this generation are the ones the actions act on.
inline constexpr Morva::UTIL::MORVA_TYPE kFirstVnicGeneration = 7;

}  // namespace setwick
