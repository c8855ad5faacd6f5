#include "setwick/installer_session.hpp"

namespace setwick {

std::span<const NamedEntryPoint> EntryPoints() {
  static const NamedEntryPoint table[] = {
      {"AppToken", &AppToken},
      {"DepCheck", &DepCheck},
      {"EnvironmentVariable", &EnvironmentVariable},
      {"Generate_CustomAction1", &Generate_CustomAction1},
      {"Remove_CustomAction2", &Remove_CustomAction2},
      {"SetSkipDialog", &SetSkipDialog},
  };
  return table;
}

}  // namespace setwick
