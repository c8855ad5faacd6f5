// Error and Result are header-only; this unit keeps the library non-empty from the start.
#include "common/error.hpp"
