#include "app/server/deps/adapter_environment.hpp"

#include "app/server/config/config.hpp"

namespace fm {

morvaadapter::Environment& adapterEnvironment() {
  static morvaadapter::Environment env = [] {
    config::Config loaded;
    loaded.Logging = config::current().Logging;
    loaded.MORVA = config::current().MORVA;
    morvaadapter::Environment made;
    made.settings = morvaadapter::SettingsFromConfig(loaded);
    return made;
  }();
  return env;
}

void setAdapterEnvironment(morvaadapter::Environment env) { adapterEnvironment() = std::move(env); }

}  // namespace fm
