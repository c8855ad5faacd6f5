#include "support/catalogue_generator.hpp"

#include <fmt/format.h>

#include <array>
#include <random>

#include "lib/payload/payload_json.hpp"

namespace solver::bench {
namespace {

constexpr std::array<const char*, 8> kClasses = {
    "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B", "79F0C163-0C13-4662-9DEA-09235FEF90CB",
    "F6DE0320-2E0F-489A-B238-6DD8AE7C3811", "907BF452-0F78-4311-AB8A-4FC6F1C1688E",
    "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4", "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952",
    "4149EBB7-D64B-4654-B679-4280F349EA50", "C008FC1B-7F48-46D6-9560-345641734697",
};
constexpr std::array<const char*, 5> kExtensions = {".fwpkg", ".exe", ".rpm", ".zip", ".deb"};
constexpr std::array<const char*, 5> kCategories = {
    "Firmware - Network", "Firmware - Storage Controller", "Firmware - System", "Driver - Network",
    "Software - System Management"};

std::string target(size_t n) {
  return fmt::format("A6B1A447-382A-5A4F-{:04X}-{:012X}", n % 0xFFFF, n * 2654435761u);
}

std::string version(std::mt19937& random) {
  return fmt::format("{}.{}.{}", random() % 10, random() % 100, random() % 1000);
}

}  // namespace

payload::PackagesInfo GenerateCatalogue(const CatalogueShape& shape) {
  std::mt19937 random(shape.seed);
  payload::PackagesInfo catalogue;
  catalogue.SchemaVersion = "2.0";
  payload::ManifestBundle bundle;
  bundle.BundleId = "bundle-1";
  bundle.CompLocation = "/depot/bundle-1/packages";
  bundle.AuthenticationDetails.UserName = "depot";
  bundle.PrerequisiteOSAndPlatformInformation.SupportedPlatforms = {"U30", "U32", "A55"};
  for (int64_t id = 1; id <= 6; ++id) {
    payload::SupportedOSInfo os;
    os.Id = id;
    os.Name = fmt::format("OS {}", id);
    os.Major = std::to_string(id + 7);
    os.Minor = "0";
    bundle.PrerequisiteOSAndPlatformInformation.SupportedOSInfo.push_back(os);
  }
  bundle.PrerequisiteOSAndPlatformInformation.PlatformToOSMapping = {{"U30", {1, 2, 3}},
                                                                     {"U32", {4, 5, 6}}};
  size_t nextTarget = 0;
  for (size_t i = 0; i < shape.entries; ++i) {
    payload::ManifestEntry entry;
    const char* extension = kExtensions[i % kExtensions.size()];
    entry.Name = fmt::format("Online ROM Flash Component for Linux x64 - Device {} Firmware", i);
    entry.Category = kCategories[i % kCategories.size()];
    entry.DeviceClass = kClasses[i % kClasses.size()];
    entry.Type = i % 5 == 4 ? "Software" : "Firmware";
    entry.Enhancements = "Improved stability.";
    entry.Fixes = "Resolved an issue where the device could stop responding under heavy load.";
    entry.PerDeviceInstallTimeSeconds = static_cast<int64_t>(60 + random() % 900);
    entry.RebootRequired = i % 3 == 0 ? "yes" : "no";
    if (i % 2 == 0) {
      entry.UpdatableBy = {"Bmc", "Uefi"};
    } else {
      entry.UpdatableBy = {"RuntimeAgent"};
    }
    payload::SWKeyEntry key;
    key.Name = fmt::format("swkey{}:{}", i, version(random));
    key.SWKeyExpectedPath = "firmware:sd:SATA";
    entry.SWKeys.push_back(std::move(key));
    entry.SupportedDevices.emplace_back(target(nextTarget));
    for (size_t d = 0; d < shape.devicesPerEntry; ++d) {
      payload::DeviceEntry device;
      device.DeviceName = fmt::format("Device {}.{}", i, d);
      device.Target = target(nextTarget++);
      device.Version = version(random);
      payload::FirmwareImage image;
      image.FileName = fmt::format("image{}_{}{}", i, d, extension);
      image.DirectFlashOk = i % 4 != 0;
      image.ResetRequired = i % 3 == 0;
      image.InstallDurationSec.value = static_cast<int64_t>(random() % 600);
      image.Order.value = static_cast<int64_t>(d);
      image.Type = ">= 1.0.0";
      device.FirmwareImages.push_back(image);
      entry.Devices.Device.push_back(device);
    }
    for (size_t f = 0; f < shape.filesPerEntry; ++f) {
      payload::ManifestFile file;
      file.Name = fmt::format("pkg{}_{}{}", i, f, extension);
      file.Version = version(random);
      file.SHA256Sum = fmt::format("{:064x}", (static_cast<uint64_t>(random()) << 32) | random());
      file.ComponentSizeInKB = static_cast<int64_t>(random() % 100000);
      if (entry.Devices.Device.empty()) {
        file.TargetGUIDs.emplace_back(target(nextTarget++));
      } else {
        file.TargetGUIDs.emplace_back(entry.Devices.Device[0].Target);
      }
      file.TypeOfChange = "1";
      entry.Files.push_back(file);
    }
    payload::DependencyRequirementGroup group;
    group.ListConditional = "AND";
    payload::SubRequirementGroup sub;
    sub.ListConditional = "OR";
    payload::Requirement requirement;
    requirement.Condition = "GTE";
    requirement.Type = "Firmware";
    requirement.DeviceGUID = kClasses[(i + 1) % kClasses.size()];
    requirement.Version = version(random);
    sub.Requirement.push_back(requirement);
    group.SubRequirements.push_back(sub);
    entry.InstallationDependency.DependencyRequirement.push_back(group);
    bundle.Manifest.push_back(std::move(entry));
  }
  for (size_t i = 0; i < shape.entries / 20; ++i) {
    payload::DeniedListEntry denied;
    denied.Filename = fmt::format("pkg{}_0{}", i * 20, kExtensions[(i * 20) % kExtensions.size()]);
    denied.Reason = i % 2 == 0 ? "BLOCK_LISTED" : "CA";
    denied.UpdatableBy = payload::FlexStringSlice{"Bmc"};
    bundle.DeniedList.push_back(denied);
  }
  catalogue.Manifests.push_back(std::move(bundle));
  return catalogue;
}

payload::Inventory GenerateInventory(size_t items, const payload::PackagesInfo& catalogue,
                                     uint32_t seed) {
  std::mt19937 random(seed);
  payload::Inventory inventory;
  inventory.HostOS = payload::HostOS{"Red Hat Enterprise Linux", 40, "8.6", "RHEL 8.6"};
  inventory.Bios.Family = "U30";
  inventory.ProcessorVendor = "GenuineIntel";
  inventory.Keld.Mode = "AutoDeploy";
  inventory.Keld.IsModePresent = true;
  inventory.Keld.ServiceState = "Running";
  inventory.Keld.ServiceVersion = "3.1.0.0";
  static const payload::List<payload::ManifestEntry> kNoEntries;
  const auto& entries = catalogue.Manifests.empty() ? kNoEntries : catalogue.Manifests[0].Manifest;
  payload::List<payload::FWInventoryItem> firmware;
  payload::List<payload::SWInventoryItem> software;
  for (size_t i = 0; i < items; ++i) {
    payload::FWInventoryItem item;
    item.Id = std::to_string(i);
    item.Name = fmt::format("Inventory device {}", i);
    item.Version = version(random);
    item.Updateable = true;
    item.Status.State = "Enabled";
    item.Description = "Adapter";
    if (!entries.empty()) {
      const auto& entry = entries[(i * 7) % entries.size()];
      if (i % 10 != 9) item.Oem.Qvx.DeviceClass = entry.DeviceClass;
      for (const auto& device : entry.Devices.Device)
        item.Oem.Qvx.Targets.emplace_back(device.Target);
    } else {
      item.Oem.Qvx.Targets.emplace_back(target(i));
    }
    item.Oem.Qvx.DeviceContext = fmt::format("Slot {}:Port=1", i % 12);
    firmware.push_back(std::move(item));
  }
  for (size_t i = 0; i < items / 10 + 1; ++i) {
    payload::SWInventoryItem item;
    item.Name = fmt::format("swkey{}", i * 5);
    item.Version = version(random);
    item.Oem.Qvx.DeviceClass = kClasses[0];
    item.Oem.Qvx.Targets.emplace_back(target(i));
    software.push_back(std::move(item));
  }
  inventory.ServerInventory = payload::ServerInventory(std::move(firmware), std::move(software));
  return inventory;
}

std::string GeneratePkgDetailsJson(size_t targetBytes, uint32_t seed) {
  // About 2.5 KB per entry with two devices and two files, indented.
  CatalogueShape shape;
  shape.seed = seed;
  shape.entries = std::max<size_t>(1, targetBytes / 2500);
  std::string text = common::json::encode(GenerateCatalogue(shape), {.indent = "  "});
  while (text.size() < targetBytes * 9 / 10) {
    shape.entries = shape.entries * targetBytes / std::max<size_t>(text.size(), 1) + 1;
    text = common::json::encode(GenerateCatalogue(shape), {.indent = "  "});
  }
  return text;
}

std::string GenerateSolveRequestJson(const payload::PackagesInfo& catalogue,
                                     const payload::Inventory& inventory) {
  payload::CalculateISPayload request;
  request.RequestorType = "HALVO";
  request.SchemaVersion = "3.0";
  request.Inventory = inventory;
  request.PackagesInfo = std::make_shared<payload::PackagesInfo>(catalogue);
  request.ZoltraOptions.InstallationOptions.UpdateType = "Online";
  request.ZoltraOptions.InstallationOptions.Software = true;
  request.ZoltraOptions.InstallationOptions.Firmware = true;
  request.ExtraOptions.RequestID = "bench-request";
  return common::json::encode(request);
}

}  // namespace solver::bench
