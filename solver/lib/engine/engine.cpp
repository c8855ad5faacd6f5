#include "lib/engine/engine.hpp"

#include "lib/engine/product_validator.hpp"

namespace solver::engine {
namespace {

CreateInstallSetFromCoreInterfaceFunc& hookSlot() {
  static CreateInstallSetFromCoreInterfaceFunc hook;
  return hook;
}

MainValidatorFactory& validatorSlot() {
  static MainValidatorFactory factory;
  return factory;
}

}  // namespace

void SetCreateInstallSetFromCoreInterfaceFunc(CreateInstallSetFromCoreInterfaceFunc hook) {
  hookSlot() = std::move(hook);
}

const CreateInstallSetFromCoreInterfaceFunc& GetCreateInstallSetFromCoreInterfaceFunc() { return hookSlot(); }

void SetMainValidatorFactory(MainValidatorFactory factory) { validatorSlot() = std::move(factory); }

std::shared_ptr<ProductValidator> NewMainValidator() {
  const auto& factory = validatorSlot();
  return factory ? factory() : nullptr;
}

}  // namespace solver::engine
