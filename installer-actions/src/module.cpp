// Load and unload of the shared library: the kit's module-wide set-up and tear-down.
#include "kit.hpp"

namespace {

__attribute__((constructor)) void onLoad() { setwick::KitModuleInitialize(); }
__attribute__((destructor)) void onUnload() { setwick::KitModuleFinalize(); }

}  // namespace
