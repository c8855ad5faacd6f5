// The installer's side of a running install as the custom actions see it: properties, log lines
// and the installer's answer to them. The installer hands each action an opaque handle; only the
// action library's kit and property functions look behind it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace setwick {

enum class MessageKind { kInfo, kError };
// What the installer answered to a log line; a cancel means the user asked to stop the install.
enum class MessageAnswer { kNone, kOk, kCancel };

class InstallerSession {
 public:
  virtual ~InstallerSession() = default;
  // Texts are UTF-8. A property that was never set reads as empty text. False when the
  // installer cannot answer at all.
  virtual bool getProperty(const std::string& name, std::string& value) = 0;
  virtual bool setProperty(const std::string& name, const std::string& value) = 0;
  virtual MessageAnswer logMessage(MessageKind kind, const std::string& text) = 0;
};

// Statuses handed back to the installer.
inline constexpr uint32_t kStatusSuccess = 0;
inline constexpr uint32_t kStatusInvalidHandle = 6;
inline constexpr uint32_t kStatusInvalidParameter = 87;
inline constexpr uint32_t kStatusMoreData = 234;
inline constexpr uint32_t kStatusUserExit = 1602;
inline constexpr uint32_t kStatusInstallFailure = 1603;

}  // namespace setwick

// The handle an action receives; it stands for a setwick::InstallerSession.
struct SetwickInstall;
using InstallHandle = SetwickInstall*;

inline InstallHandle toInstallHandle(setwick::InstallerSession* session) {
  return reinterpret_cast<InstallHandle>(session);
}

// The six entry points, each run by the installer with the handle of the running install.
#define SETWICK_EXPORT extern "C" __attribute__((visibility("default")))
SETWICK_EXPORT uint32_t AppToken(InstallHandle install);
SETWICK_EXPORT uint32_t DepCheck(InstallHandle install);
SETWICK_EXPORT uint32_t EnvironmentVariable(InstallHandle install);
SETWICK_EXPORT uint32_t Generate_CustomAction1(InstallHandle install);
SETWICK_EXPORT uint32_t Remove_CustomAction2(InstallHandle install);
SETWICK_EXPORT uint32_t SetSkipDialog(InstallHandle install);

namespace setwick {

using EntryPoint = uint32_t (*)(InstallHandle);
struct NamedEntryPoint {
  const char* name;
  EntryPoint function;
};
// The entry points by name, as the installer's action table names them.
std::span<const NamedEntryPoint> EntryPoints();

}  // namespace setwick
