// Every wait of the client goes through the common clock, so tests drive time themselves.
#pragma once

#include "common/clock.hpp"

namespace ostrel::client {

using Clock = common::Clock;

}  // namespace ostrel::client
