// The custom-action kit under the kit-style actions: module-wide set-up, one action's set-up with
// its name, log and error-log lines, wide property reads and the finish that turns an installer's
// cancel into the user-exit status.
#pragma once

#include <cstdint>
#include <string>

#include "setwick/installer_session.hpp"

namespace setwick {

// Module-wide set-up and tear-down, run when the library is loaded and unloaded.
void KitModuleInitialize();
void KitModuleFinalize();

class Kit {
 public:
  // Fails without a handle or before the module-wide set-up; the log then still reaches the
  // installer when there is a handle.
  uint32_t Initialize(InstallHandle install, const char* actionName);
  // One line at the standard level; the action's name goes before it.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // One error line: "Error 0x<status>: <text>".
  void LogError(uint32_t status, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Reads a property as wide text.
  uint32_t GetProperty(const char* name, std::wstring& value);
  uint32_t SetProperty(const char* name, const char* value);
  // The action's result for the installer: `status`, or kStatusUserExit once the installer
  // answered a line with a cancel.
  uint32_t Finish(uint32_t status);

 private:
  void write(MessageKind kind, const std::string& line);

  InstallerSession* session_ = nullptr;
  std::string action_;
  bool cancelled_ = false;
};

}  // namespace setwick
