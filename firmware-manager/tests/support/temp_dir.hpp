// A fresh folder under the system's temporary folder, removed with everything in it at the end.
#pragma once

#include "common/temp_folder.hpp"

namespace fm::testing {

using TempDir = ::common::testing::TempFolder;

}  // namespace fm::testing
