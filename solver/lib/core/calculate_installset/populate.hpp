// Fills one candidate installable from its catalogue entry, the server inventory, the request
// options and the engine state: identity, versions, devices, update status, time-outs and signature
// files.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/arena.hpp"
#include "lib/logger/line_recorder.hpp"
#include "lib/options/engine_options.hpp"
#include "lib/payload/device_view.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"
#include "lib/rules/common_rules.hpp"

namespace solver::calculate_installset {

// What filling an installable takes from its catalogue entry and the inventory's device maps alone,
// kept for one request: the main run, the prerequisites run and the dry run fill from the same
// catalogue and maps, so each entry's records and device lists are built once and then shared.
class EntryFillMemo {
 public:
  // An entry's record and the lists its installables share, made together by its first fill: one
  // heap block holds them and their count, and keeps the arena their texts lie in.
  struct Parts {
    explicit Parts(std::shared_ptr<common::Arena> in);
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts();
    std::shared_ptr<common::Arena> arena;  // first in, last out
    union {
      payload::ManifestEntry record;
    };
    std::vector<std::string> targets;
    std::vector<std::string> keyPaths;
    std::vector<payload::FWInventoryItem> payloadDevices;
    std::vector<payload::FWInventoryItem> matchingDevices;
    // One of the lists above as a shared list that keeps the parts alive.
    template <class T>
    static payload::SharedList<T> share(const std::shared_ptr<Parts>& parts, std::vector<T>& list) {
      return payload::SharedList<T>(std::shared_ptr<std::vector<T>>(parts, &list));
    }
  };

  // An entry's memo lies in the memo's arena with its texts and lists, so keeping it costs no heap
  // call per text and dropping it frees nothing one by one.
  struct Entry {
    // Made by the entry's first fill; the record and the shared lists below point into it.
    std::shared_ptr<Parts> parts;
    // The entry's parts an installable keeps. Until the first fill ends UpdatableBy is empty, and
    // that fill then sets it in place: nothing reads it before. Then one record per other
    // UpdatableBy list met.
    std::shared_ptr<payload::ManifestEntry> record;
    bool updatableBySet = false;
    std::vector<std::shared_ptr<const payload::ManifestEntry>> otherUpdatableBy;
    payload::SharedList<std::string> targets;
    // The names of the entry's signature keys, and the expected paths of those that name one.
    payload::List<payload::Text> keyNames;
    payload::SharedList<std::string> keyPaths;
    payload::Text displayName;
    logger::RecordedLines displayNameLines;  // what making the display name wrote
    payload::Text category;
    bool mrControllerTarget = false;
    // Each of the entry's files, by position.
    payload::List<std::shared_ptr<const payload::ManifestFile>> files;
    // Whether the inventory holds a firmware device for each of the entry's devices by the entry's
    // class, and which: looked up once, by the first fill, for its steps that read those devices.
    struct Found {
      bool held = false;
      payload::DeviceView device;
    };
    payload::List<Found> found;
    bool devicesKnown = false;
    logger::RecordedLines devicesLines;  // what listing the devices wrote
    payload::DeviceList payloadDevices;
    payload::DeviceList matchingDevices;
    payload::DeviceList devices;
    bool controllersKnown = false;
    logger::RecordedLines controllersLines;
    payload::SharedList<payload::Text> controllers;
    // The position of the first of the entry's devices the inventory holds, by the entry's class;
    // the entry's device count when none.
    bool payloadDeviceKnown = false;
    size_t payloadDevice = 0;
    // The installed-version step's outcome for the inputs it read besides the entry's.
    struct Installed {
      payload::Text componentName, filename, componentVersion, agentMode, agentVersion;
      bool stale = false;
      payload::Text installedVersion, deviceName, deviceDesc, singleTargetGuid, updateRequired;
      bool isValid = false;
      bool isSelected = false;
      logger::RecordedLines lines;  // what the step wrote
    };
    payload::List<Installed> installed;
    // The time-out step's outcome by component name, which alone picks the file whose targets it
    // counts; the rest it reads is the entry's and the device maps'.
    struct Timeouts {
      payload::Text componentName, execution, estimated;
      logger::RecordedLines lines;
    };
    payload::List<Timeouts> timeouts;
  };

  // The entry's memo when the catalogue and the inventory are those the memo was first used with,
  // else null (the caller then fills without it).
  Entry* find(const payload::ManifestEntry& entry,
              const std::shared_ptr<const payload::PackagesInfo>& catalogue,
              const payload::Inventory& inventory, std::string_view romModel);
  // The entry's record with its UpdatableBy list.
  std::shared_ptr<const payload::ManifestEntry>
  withUpdatableBy(Entry& entry, std::span<const std::string_view> updatableBy);
  // The catalogue that holds every entry found here; null before the first find.
  const std::shared_ptr<const payload::PackagesInfo>& catalogue() const { return catalogue_; }
  // A copy of `from` for Entry::otherUpdatableBy: its texts and lists lie in the memo's arena,
  // which the record keeps alive.
  std::shared_ptr<payload::ManifestEntry> newRecord(const payload::ManifestEntry& from);
  // An entry's parts, empty.
  std::shared_ptr<Parts> newParts() const { return std::make_shared<Parts>(arena_); }
  // Where the parts' device lists are made; only the request's thread writes to it.
  common::Arena* arena() const { return arena_.get(); }

 private:
  std::shared_ptr<common::Arena> arena_ = std::make_shared<common::Arena>();
  bool bound_ = false;
  // Held, so that neither is freed and its address taken by another within the request.
  std::shared_ptr<const payload::PackagesInfo> catalogue_;
  std::shared_ptr<const void> maps_;
  std::string romModel_;
  using Entries = std::unordered_map<
      const payload::ManifestEntry*, Entry, std::hash<const payload::ManifestEntry*>,
      std::equal_to<>,
      common::ArenaAllocator<std::pair<const payload::ManifestEntry* const, Entry>>>;
  Entries entries_{0, Entries::hasher(), Entries::key_equal(),
                   Entries::allocator_type(arena_.get())};
};

// The working record of one population run.
struct PopulateInstallableDS {
  // The texts viewed here are the caller's and the inventory's, which outlive the run.
  const payload::ManifestEntry* ProductEntry = nullptr;
  payload::Installable* Installable = nullptr;
  std::string_view FileName;
  const payload::Inventory* Inventory = nullptr;
  const payload::ZoltraOptions* ZoltraOptions = nullptr;
  std::string_view RomModel;
  bool HandleFWPKGv2Filename = false;
  const payload::ComponentList* ComponentList = nullptr;  // the request's, read in place
  const engine::ZOLTRAEngineOptions* EngineOptions = nullptr;
  // The entry's shared parts, when the request keeps a memo.
  EntryFillMemo::Entry* Memo = nullptr;
  EntryFillMemo* Memos = nullptr;  // holder of Memo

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
  void fillInstalledVersion();
  const EntryFillMemo::Entry::Found* foundDevices() const;
  void fillTimeout();
  // With debug lines on, runs a step whose kept outcome the memo gave on a copy of the
  // installable, for the step's lines alone.
  bool shouldSkipFilenameUpdate() const;
  void populateFirmwareImageInfo(std::span<const payload::FirmwareImage> images);
  bool hasMorva7InComponentList() const;
};

// Runs the four population groups in their fixed order. Inventory and engine options may be null.
void PopulateInternalData(const payload::ManifestEntry& entry, payload::Installable& installable,
                          const std::string& fileName, const payload::Inventory* inventory,
                          const payload::ZoltraOptions* options,
                          const engine::ZOLTRAEngineOptions* engineOptions,
                          const payload::ComponentList* componentList = nullptr,
                          EntryFillMemo* memo = nullptr);

// The entry's targets: each device's non-empty Target, or, without devices, its files' target
// GUIDs.
std::vector<std::string> EntryTargetGUIDs(const payload::ManifestEntry& entry);
// Part of the name after its last dot; empty without a dot or when a path separator follows it.
std::string ComponentExtension(std::string_view componentName);
// The same part as a view into the name.
std::string_view ComponentExtensionOf(std::string_view componentName);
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
using commonrules::ParseMorvaGeneration;
bool IsMRControllerTarget(std::string_view target);

}  // namespace solver::calculate_installset
