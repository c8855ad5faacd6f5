#include "setwick/installer_session.hpp"

namespace setwick {

std::span<const NamedEntryPoint> EntryPoints() {
  static const NamedEntryPoint table[] = {
      {"DepCheck", &DepCheck},
      {"EnvironmentVariable", &EnvironmentVariable},
      {"SetSkipDialog", &SetSkipDialog},
  };
  return table;
}

}  // namespace setwick
