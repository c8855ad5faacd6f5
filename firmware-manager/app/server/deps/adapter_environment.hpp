// The controller environment (tool path, log folders, limits) every controller call of the hub
// runs with, made from the running settings on first use; tests replace it.
#pragma once

#include "app/server/morvaadapter/inventory.hpp"

namespace fm {

morvaadapter::Environment& adapterEnvironment();
void setAdapterEnvironment(morvaadapter::Environment env);

}  // namespace fm
