#include "app/server/deps/adapter_environment.hpp"

namespace fm {

morvaadapter::Environment adapterEnvironmentFor(const config::Config& settings) {
  morvaadapter::Environment made;
  made.settings = morvaadapter::SettingsFromConfig(settings);
  return made;
}

}  // namespace fm
