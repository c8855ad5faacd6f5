// setwick-run: runs one action of the installer library, as the installer would.
#include <dlfcn.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <iostream>

#include "common/build_info.hpp"
#include "driver.hpp"

namespace {

std::string besideProgram(const char* name) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(name) : (self.parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  // Texts convert to 8-bit in the user's locale, as the installer's host process does.
  std::setlocale(LC_ALL, "");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (common::build::isVersionRequest(args)) {
    std::cout << common::build::versionText("setwick-run");
    return 0;
  }
  if (common::build::isHelpRequest(args)) {
    std::cout << setwick::driver::kUsage;
    return 0;
  }
  auto options = setwick::driver::ParseArguments(args);
  if (!options) {
    std::cerr << "setwick-run: " << options.error().text() << '\n' << setwick::driver::kUsage;
    return 2;
  }
  std::string library =
      options->library.empty() ? besideProgram("libsetwick.so") : options->library;
  void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::cerr << "setwick-run: load " << library << ": " << ::dlerror() << '\n';
    return 2;
  }
  auto entry = reinterpret_cast<setwick::EntryPoint>(::dlsym(module, options->action.c_str()));
  if (entry == nullptr) {
    std::cerr << "setwick-run: " << library << " has no action " << options->action << '\n';
    ::dlclose(module);
    return 2;
  }
  setwick::driver::Session session(*options);
  uint32_t status = setwick::driver::RunAction(entry, session);
  setwick::driver::Report(session, status, std::cout);
  ::dlclose(module);
  return status == setwick::kStatusSuccess ? 0 : 1;
}
