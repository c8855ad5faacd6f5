// morvarest: the controller command-line tool.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/cli/output/console.hpp"
#include "cmd/cli/run.hpp"
#include "redfishlib/internal/commands/register_all.hpp"
#include "redfishlib/internal/logging/config.hpp"
#include "redfishlib/internal/logging/setup.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  morvarest::commands::RegisterBuiltinCommands();
  if (!args.empty()) morvarest::logging::SetInvocationName(args.front());

  morvarest::cli::RunIO io{std::cout, std::cerr, std::cin, morvarest::cli::ConsoleWidth, [] {
                             auto bundle = morvarest::logging::SetupLoggingFromJSON(
                                 morvarest::logging::DefaultEmbeddedConfig());
                             morvarest::logging::SetGlobalLogger(bundle.logger);
                             return morvarest::RedfishLib::New(std::move(bundle));
                           }};
  return morvarest::cli::run(std::move(args), io);
}
