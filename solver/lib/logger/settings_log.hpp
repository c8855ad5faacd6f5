// The log forms of the settings records, which sit below the logger and so cannot give them.
#pragma once

#include "lib/config/engine_config.hpp"
#include "lib/logger/log_value.hpp"

namespace solver::config {

// The line encoder masks the Password members.
logger::LogValue ToLogValue(const DBConfig& config);
logger::LogValue ToLogValue(const RedisConfig& config);
logger::LogValue ToLogValue(const AppConfig& config);

}  // namespace solver::config
