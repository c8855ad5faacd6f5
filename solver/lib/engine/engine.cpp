#include "lib/engine/engine.hpp"

namespace solver::engine {
namespace {

CreateInstallSetFromCoreInterfaceFunc& hookSlot() {
  static CreateInstallSetFromCoreInterfaceFunc hook;
  return hook;
}

}  // namespace

void SetCreateInstallSetFromCoreInterfaceFunc(CreateInstallSetFromCoreInterfaceFunc hook) {
  hookSlot() = std::move(hook);
}

const CreateInstallSetFromCoreInterfaceFunc& GetCreateInstallSetFromCoreInterfaceFunc() { return hookSlot(); }

}  // namespace solver::engine
