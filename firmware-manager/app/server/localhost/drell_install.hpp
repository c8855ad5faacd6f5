// Installing the in-band channel driver of the local server when detection says it is missing: find
// the controller generation from the host's hardware inventory, pick the signed installer for it
// and the host's build, run it silently (one retry) and check the channel by detecting again.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/server/localhost/onboard.hpp"

namespace fm::localhost {

inline const common::Error ErrDrellRebootRequired =
    common::Error::sentinel("drell install: system reboot required to activate driver");

// Exit status of an installer run; -1 when it could not run or its state is unknown.
struct InstallerRun {
  int exitCode = -1;
  std::optional<common::Error> error;  // set when it could not be run at all
};

// What the installation needs of the host. On this platform the facts come from sysfs (DMI model,
// PCI ids); there is no host build number, so no installer folder matches and the failure is
// reported like any other.
struct DrellPlatform {
  std::function<common::Result<std::filesystem::path>()> binaryDir;
  std::function<int64_t()> buildNumber;
  // Sources of the model text, tried in order until one answers with text.
  std::vector<std::function<common::Result<std::string>(const common::Context&)>> modelSources;
  // Sources of the device-id list (one device per line), tried in order likewise.
  std::vector<std::function<common::Result<std::string>(const common::Context&)>> pciSources;
  std::function<common::Status(const std::filesystem::path&)> verifyInstaller;
  std::function<InstallerRun(const common::Context&, const std::filesystem::path&)> runInstaller;

  static DrellPlatform System();
};

// The device list of sysfs in the "PCI\VEN_xxxx&DEV_xxxx&SUBSYS_ddddvvvv&REV_xx" form, one per
// line.
common::Result<std::string>
sysfsPCIDeviceList(const std::filesystem::path& root = "/sys/bus/pci/devices");

using DetectFunc =
    std::function<common::Result<morvaadapter::LocalhostMORVAInfo>(const common::Context&, LogPtr)>;

class DrellInstaller {
 public:
  DrellInstaller(DrellPlatform platform, DetectFunc detect)
      : platform_(std::move(platform)), detect_(std::move(detect)) {}

  common::Status EnsureDrellInstalled(const common::Context& ctx, const LogPtr& log,
                                      const RecordActivityFunc& recordActivity) const;
  // The onboarding step: true when the channel can be used now.
  bool installDrellStep(const common::Context& ctx, const LogPtr& log,
                        const RecordActivityFunc& recordActivity) const;
  // "morva5", "morva6" or "" when unknown.
  std::string detectServerGeneration(const common::Context& ctx) const;
  std::string genFromModelString(const common::Context& ctx) const;
  std::string genFromPCIDevices(const common::Context& ctx) const;

 private:
  DrellPlatform platform_;
  DetectFunc detect_;
};

// The host-build folders for "morva5" and "morva6" ("" when the build has none).
std::pair<std::string, std::string> windowsFoldersForBuild(int64_t build);
std::string drellInstallerPath(const std::filesystem::path& binaryDir, const std::string& morvaDir,
                               const std::string& folderMorva5, const std::string& folderMorva6);
// The controller folder a model text names ("" when none).
std::string generationFromModelText(const std::string& model);
// The controller folder of the first PCI table row matching the device list ("" when none).
std::string generationFromPCIList(const std::string& devices);

}  // namespace fm::localhost
