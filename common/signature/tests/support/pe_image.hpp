// A tiny valid 64-bit PE image (one code section that returns), for signing in tests.
#pragma once

#include "support/vectors.hpp"

namespace signature::testing {

Bytes tinyPeImage();

}  // namespace signature::testing
