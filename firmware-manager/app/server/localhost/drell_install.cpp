#include "app/server/localhost/drell_install.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "app/server/logger/logger.hpp"
#include "common/child_process.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"
#include "signature/component.hpp"
#include "signature/trust_folder.hpp"

namespace fm::localhost {

namespace {

using common::Error;
using common::Status;

constexpr std::string_view kMorva5 = "morva5";
constexpr std::string_view kMorva6 = "morva6";

// The controller's PCI identity: maker vendor id, controller device id, and the subsystem device
// id that tells the two generations apart (subsystem vendor is the maker again).
constexpr std::string_view kVendorID = "1F0B";
constexpr std::string_view kDeviceID = "0C41";
constexpr std::string_view kSubsystemMorva6 = "0C47";
constexpr std::string_view kSubsystemMorva5 = "0C45";

std::string pciPattern(std::string_view subsystemDevice) {
  const std::string vendor(kVendorID);
  const std::string device(subsystemDevice);
  return "(?i)VEN_" + vendor + ".*DEV_" + std::string(kDeviceID) + ".*(?:" + vendor + ".*" +
         device + "|" + device + ".*" + vendor + ")";
}

struct PCIRow {
  std::unique_ptr<RE2> pattern;
  std::string_view folder;
};
const std::array<PCIRow, 2>& pciTable() {
  static const std::array<PCIRow, 2> table = {
      PCIRow{std::make_unique<RE2>(pciPattern(kSubsystemMorva6)), kMorva6},
      PCIRow{std::make_unique<RE2>(pciPattern(kSubsystemMorva5)), kMorva5},
  };
  return table;
}

// First source that answers with text; the last error otherwise (or none when all were empty).
std::pair<std::string, std::optional<Error>> firstAnswer(
    const std::vector<std::function<common::Result<std::string>(const common::Context&)>>& sources,
    const common::Context& ctx) {
  std::optional<Error> last;
  for (const auto& source : sources) {
    auto answer = source(ctx);
    if (answer && !common::text::trimSpace(*answer).empty())
      return {*std::move(answer), std::nullopt};
    if (!answer) last = std::move(answer).error();
  }
  return {"", last};
}

void record(const common::Context& ctx, const RecordActivityFunc& recordActivity,
            const std::string& key) {
  if (recordActivity) recordActivity(ctx, key, std::nullopt);
}

common::Result<std::string> readDMI(const char* name) {
  auto text = common::readWholeFile(std::filesystem::path("/sys/class/dmi/id") / name);
  if (!text) return std::move(text).error();
  return std::string(common::text::trimSpace(*text));
}

std::string hexID(const std::filesystem::path& file) {
  auto text = common::readWholeFile(file);
  if (!text) return {};
  std::string value(common::text::trimSpace(*text));
  if (value.rfind("0x", 0) == 0) value.erase(0, 2);
  return common::text::asciiUpper(value);
}

}  // namespace

common::Result<std::string> sysfsPCIDeviceList(const std::filesystem::path& root) {
  std::error_code ec;
  std::vector<std::filesystem::path> devices;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec))
    devices.push_back(entry.path());
  if (ec) return Error("read " + root.string() + ": " + ec.message());
  std::sort(devices.begin(), devices.end());
  std::string out;
  for (const auto& device : devices) {
    const std::string vendor = hexID(device / "vendor");
    const std::string id = hexID(device / "device");
    if (vendor.empty() || id.empty()) continue;
    out += "PCI\\VEN_" + vendor + "&DEV_" + id + "&SUBSYS_" + hexID(device / "subsystem_device") +
           hexID(device / "subsystem_vendor") + "&REV_" + hexID(device / "revision") + "\\" +
           device.filename().string() + "\n";
  }
  return out;
}

DrellPlatform DrellPlatform::System() {
  DrellPlatform platform;
  platform.binaryDir = [] { return common::executableFolder(); };
  platform.buildNumber = [] { return int64_t{0}; };
  platform.modelSources = {[](const common::Context&) { return readDMI("product_name"); },
                           [](const common::Context&) { return readDMI("product_version"); }};
  platform.pciSources = {[](const common::Context&) { return sysfsPCIDeviceList(); }};
  platform.verifyInstaller = [](const std::filesystem::path& path) {
    return signature::ComponentVerifier(
               signature::trustFolderSettings(signature::Flavor::kFirmwareManager,
                                              common::installRoot() / "keys"))
        .VerifyEXESignatureAndSigner(path);
  };
  platform.runInstaller = [](const common::Context& ctx, const std::filesystem::path& path) {
    auto outcome =
        common::process::run({.program = path.string(), .args = {"/silent"}}, ctx.stopToken());
    if (!outcome) return InstallerRun{-1, std::move(outcome).error()};
    return InstallerRun{outcome->exitStatus, std::nullopt};
  };
  return platform;
}

std::pair<std::string, std::string> windowsFoldersForBuild(int64_t build) {
  if (build >= 14393 && build <= 18999) return {"2016", "2019"};
  if (build >= 20317 && build <= 25398) return {"2022", "2022"};
  if (build >= 25399) return {"2025", "2025"};
  return {"", ""};
}

std::string drellInstallerPath(const std::filesystem::path& binaryDir, const std::string& morvaDir,
                               const std::string& folderMorva5, const std::string& folderMorva6) {
  const std::string& folder = morvaDir == kMorva6 ? folderMorva6 : folderMorva5;
  if (folder.empty()) return {};
  const std::filesystem::path dir = binaryDir / "drelldrivers" / morvaDir / folder;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= 6 && name.rfind("cp", 0) == 0 && name.ends_with(".exe"))
      names.push_back(name);
  }
  if (ec || names.empty()) return {};
  std::sort(names.begin(), names.end());
  return (dir / names.front()).string();
}

std::string generationFromModelText(const std::string& model) {
  static const RE2 label("(?i)Kyr\\s*(\\d+)");
  std::string digits;
  if (!RE2::PartialMatch(model, label, &digits)) return {};
  const int64_t number = common::text::parseNumber<int64_t>(digits).value_or(0);
  if (number == 10) return std::string(kMorva5);
  if (number >= 11) return std::string(kMorva6);
  return {};
}

std::string generationFromPCIList(const std::string& devices) {
  for (const PCIRow& row : pciTable()) {
    if (RE2::PartialMatch(devices, *row.pattern)) return std::string(row.folder);
  }
  return {};
}

std::string DrellInstaller::genFromModelString(const common::Context& ctx) const {
  auto [model, error] = firstAnswer(platform_.modelSources, ctx);
  (void)error;
  return generationFromModelText(model);
}

std::string DrellInstaller::genFromPCIDevices(const common::Context& ctx) const {
  auto [devices, error] = firstAnswer(platform_.pciSources, ctx);
  if (devices.empty()) {
    logger::Info("localhost: genFromPCIDevices: WMI query failed or returned empty output: {}",
                 error ? error->text() : "<nil>");
    return {};
  }
  std::string folder = generationFromPCIList(devices);
  if (!folder.empty()) logger::Info("localhost: genFromPCIDevices: matched morvaDir={}", folder);
  return folder;
}

std::string DrellInstaller::detectServerGeneration(const common::Context& ctx) const {
  std::string folder = genFromModelString(ctx);
  if (!folder.empty()) return folder;
  return genFromPCIDevices(ctx);
}

common::Status
DrellInstaller::EnsureDrellInstalled(const common::Context& ctx, const LogPtr& log,
                                     const RecordActivityFunc& recordActivity) const {
  auto binaryDir = platform_.binaryDir();
  if (!binaryDir)
    return Error::wrap("drell install: cannot resolve binary dir", std::move(binaryDir).error());
  const int64_t build = platform_.buildNumber();
  logger::Info("localhost: Windows build number: {}", build);
  const std::string morvaDir = detectServerGeneration(ctx);
  if (morvaDir.empty()) return Error("drell install: server generation could not be determined");
  logger::Info("localhost: server generation detected: {}", morvaDir);

  const auto [folder5, folder6] = windowsFoldersForBuild(build);
  const std::string installer = drellInstallerPath(*binaryDir, morvaDir, folder5, folder6);
  logger::Info("localhost: DRELL installer search path: binaryDir={} morvaDir={} resolved={}",
               common::text::quote(binaryDir->string()), common::text::quote(morvaDir),
               common::text::quote(installer));
  if (installer.empty()) {
    return Error("drell install: no driver found for build " + std::to_string(build) +
                 " morvaDir=" + common::text::quote(morvaDir));
  }
  if (Status verified = platform_.verifyInstaller(installer); !verified) {
    return Error::wrap("drell install: installer signature invalid", std::move(verified).error());
  }

  logger::Info("localhost: installing DRELL driver: {}",
               std::filesystem::path(installer).filename().string());
  InstallerRun run = platform_.runInstaller(ctx, installer);
  if (run.error || run.exitCode == 0) {
    logger::Info("localhost: DRELL installer failed; retrying once");
    run = platform_.runInstaller(ctx, installer);
    if (run.error)
      return Error::wrap("drell install: installer exec error on retry", std::move(*run.error));
    if (run.exitCode == 0)
      return Error("drell install: installer reported failure after retry (exit 0)");
  }

  switch (run.exitCode) {
  case 1:
    logger::Info("localhost: DRELL driver installation successful (exit {})", run.exitCode);
    record(ctx, recordActivity, "localhost.add.drell_install_success");
    break;
  case 2:
    logger::Info(
        "localhost: DRELL driver installation completed (exit {}) \xE2\x80\x94 reboot needed",
        run.exitCode);
    record(ctx, recordActivity, "localhost.add.drell_reboot_required");
    return ErrDrellRebootRequired;
  case 3:
    logger::Info(
        "localhost: DRELL driver installation completed (exit {}) \xE2\x80\x94 installation not needed",
        run.exitCode);
    record(ctx, recordActivity, "localhost.add.drell_already_installed");
    break;
  default:
    logger::Info(
        "localhost: DRELL driver installation completed (exit {}) \xE2\x80\x94 installation failed",
        run.exitCode);
    return Error("drell install: unexpected installer exit code " + std::to_string(run.exitCode));
  }

  logger::Info("localhost: verifying DRELL availability via detectmorva");
  auto detected = detect_(ctx, log);
  if (!detected)
    return Error("drell install: detectmorva still failing after install: " +
                 detected.error().text());
  return {};
}

bool DrellInstaller::installDrellStep(const common::Context& ctx, const LogPtr& log,
                                      const RecordActivityFunc& recordActivity) const {
  record(ctx, recordActivity, "localhost.add.drell_installing");
  Status installed = EnsureDrellInstalled(ctx, log, recordActivity);
  if (installed) return true;
  if (installed.error().is(ErrDrellRebootRequired)) return false;
  logger::Info("localhost: DRELL install failed: {}", installed.error().text());
  record(ctx, recordActivity, "localhost.add.drell_install_failed");
  return false;
}

}  // namespace fm::localhost
