// The controller environment (tool path, log folders, limits) of a set of settings.
#pragma once

#include "app/server/config/config.hpp"
#include "app/server/morvaadapter/factory.hpp"

namespace fm {

morvaadapter::Environment adapterEnvironmentFor(const config::Config& settings);

}  // namespace fm
