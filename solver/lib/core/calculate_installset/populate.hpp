// Fills one candidate installable from its catalogue entry, the server inventory, the request
// options and the engine state: identity, versions, devices, update status, time-outs and signature
// files.
#pragma once

#include <string>
#include <vector>

#include "lib/engine/engine.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::calculate_installset {

// The working record of one population run.
struct PopulateInstallableDS {
  const payload::ManifestEntry* ProductEntry = nullptr;
  payload::Installable* Installable = nullptr;
  std::string FileName;
  const payload::Inventory* Inventory = nullptr;
  const payload::ZoltraOptions* ZoltraOptions = nullptr;
  std::string RomModel;
  bool HandleFWPKGv2Filename = false;
  payload::ComponentList ComponentList;
  const engine::ZOLTRAEngineOptions* EngineOptions = nullptr;

  // Basic fields.
  void PopulateComponentMetadata();
  void PopulateAvailableVersion();
  void PopulateTargetGuidAndVersion();
  void PopulateMatchingDevices();
  void PopulateSWKey();
  void PopulateSha1SumAndSha256Sum();
  // Device data.
  void PopulateDevicesAndControllers();
  void PopulateFromPayloadData();
  void PopulateDisplayVersion();
  void PopulateFWPKGv2Filename();
  void PopulateInstalledVersion();
  void PopulateDeviceDescription();
  // Installation configuration.
  void PopulateRebootRequired();
  void PopulateDependencies();
  void PopulateTimeout();
  void PopulateVIB();
  void PopulateCompsigFileList();
  // Update configuration.
  void PopulateUpdateableBy();
  void PopulateIsInstallable();

 private:
  bool shouldSkipFilenameUpdate() const;
  void populateFirmwareImageInfo(const std::vector<payload::FirmwareImage>& images);
  bool hasMorva7InComponentList() const;
};

// Runs the four population groups in their fixed order. Inventory and engine options may be null.
void PopulateInternalData(const payload::ManifestEntry& entry, payload::Installable& installable,
                          const std::string& fileName, const payload::Inventory* inventory,
                          const payload::ZoltraOptions* options,
                          const engine::ZOLTRAEngineOptions* engineOptions,
                          const payload::ComponentList* componentList = nullptr);

// The entry's targets: each device's non-empty Target, or, without devices, its files' target
// GUIDs.
std::vector<std::string> EntryTargetGUIDs(const payload::ManifestEntry& entry);
// Part of the name after its last dot; empty without a dot or when a path separator follows it.
std::string ComponentExtension(std::string_view componentName);
// The management controller found in an inventory or install set; generation 0 when none.
struct MorvaFacts {
  std::string name;
  std::string version;
  int generation = 0;  // 1 Morva 5, 2 Morva 6, 3 Morva 7, 4 Morva 8
};
// The controller of the server: its software entry with a known generation and the highest version,
// else such a firmware entry.
MorvaFacts GetMorvaTypeAndVersionFromServerInventory(const payload::ServerInventory& inventory);
int ServerMorvaGeneration(const payload::ServerInventory& inventory);
int ParseMorvaGeneration(std::string_view controllerName);
bool IsMRControllerTarget(std::string_view target);

}  // namespace solver::calculate_installset
