// The solve request: what a client posts to compute or analyse an install set.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/arena.hpp"
#include "common/error.hpp"
#include "common/json_arena.hpp"
#include "lib/payload/flex_types.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::payload {

struct Component {
  std::string ComponentName;
  std::string ComponentVersion;
};

using ComponentList = std::vector<Component>;

using VirtualMedia = common::zoltra::VirtualMedia;
using SystemState = common::zoltra::SystemState;
using InstallationOptions = common::zoltra::InstallationOptions;
using AdditionalOptions = common::zoltra::AdditionalOptions;
using ComponentCategories = common::zoltra::ComponentCategories;
using ComponentFilter = common::zoltra::ComponentFilter;
using IncludeComponents = common::zoltra::IncludeComponents;
using ExcludeComponents = common::zoltra::ExcludeComponents;
using ZoltraOptions = common::zoltra::ZoltraOptions;

struct ExtraOptions {
  std::string LogsPath;
  int64_t RebootTimeout = 0;
  int64_t PendingResetTimeoutInMinutes = 0;
  std::string VMwareVibPrefixes;
  std::string VMwareVibSuffixes;
  bool MorvaForceUpdate = false;
  std::string ClientID;
  std::string RequestID;
  std::map<std::string, RawJson> SystemState;
  std::string TypeOfInstallset;
  bool IncludeAffectedComponents = false;
  bool IncludeDeniedComponents = false;
  bool IncludeCumulativeCA = false;
  bool IncludeProbablyCumulativeCA = false;
  std::string SkipCompsigCheck;
  bool EnableMorvaExclusionFilters = false;
  bool IncludeKeldForTypeDUpdates = false;
  int64_t StageBundleOverallExecutionTimeoutMinutes = 0;
  std::vector<payload::SupportedOSInfo> SupportedOSInfo;
  std::vector<std::string> SupportedPlatforms;
  std::vector<std::string> MorvaVersionsToForceUpdate;
  std::map<std::string, std::vector<int64_t>> PlatformToOSMapping;
  std::string SchemaVersion;
};

struct CompSigInfoEntry {
  std::string Filename;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SHA512Sum;
};

struct RuntimePrereqEntry {
  std::string Command;
  std::vector<CompSigInfoEntry> CompSigInfo;
  std::string ComponentLocation;
  int64_t ExecutionTimeoutMinutes = 0;
  std::string Filename;
  std::string Name;
  std::string SHA1Sum;
  std::string SHA256Sum;
  std::string SHA512Sum;
  int64_t Size = 0;
  int64_t SizeInMB = 0;  // filled by the response builder, never read or written as JSON
  int64_t BufferTime = 0;
  std::vector<std::string> SubCommands;

  // Size in MiB rounded up; 0 for a size of 0 or below.
  int64_t GetSizeInMB() const;
};

// How engines, processors and response builders read a request. Accessors hand out const references
// where the original handed out copies: the payload outlives every reader within its request.
class CommonPayloadInterface {
 public:
  virtual ~CommonPayloadInterface() = default;
  virtual const payload::ZoltraOptions& GetZoltraOptions() const = 0;
  virtual const payload::ExtraOptions& GetExtraOptions() const = 0;
  virtual const payload::Inventory& GetInventory() const = 0;
  virtual const payload::PackagesInfo& GetPackagesInfo() const = 0;
  // The catalogue as a shared handle, so installables keep it without copying it.
  virtual std::shared_ptr<const payload::PackagesInfo> SharedPackagesInfo() const = 0;
  virtual const Text& GetRequestorType() const = 0;
  virtual const std::vector<RuntimePrereqEntry>& GetRuntimeUpdatePrerequisites() const = 0;
  virtual const Text& GetSchemaVersion() const = 0;
  virtual const payload::SystemState& GetSystemState() const = 0;
  // The entries of the first bundle, shared with the payload; null when absent or empty.
  virtual const List<ManifestEntry>* MainManifest() const = 0;
  virtual const List<ManifestEntry>* PrerequisitesManifest() const = 0;
  virtual void SetInventory(payload::Inventory inventory) = 0;
  // Present when the request kind names components (both solve request kinds do).
  virtual const payload::ComponentList* GetComponentList() const { return nullptr; }
};

class SpecificPayloadInterface {
 public:
  virtual ~SpecificPayloadInterface() = default;
  virtual const payload::ComponentList& GetComponentListRef() const = 0;
};

// The arenas a decoded request's records live in. Held in a base before the records, so they go
// after them. A payload keeps every arena it has met: one assigned from another may hold lists
// taken over from the other's arena.
class RequestArenas {
 public:
  void HoldArena(std::shared_ptr<const common::Arena> arena) {
    if (arena) arenas_.push_back(std::move(arena));
  }

 protected:
  RequestArenas() = default;
  // A moved-from payload keeps its arenas too: what is left in it may still point into them.
  RequestArenas(const RequestArenas& other) = default;
  RequestArenas(RequestArenas&& other) noexcept : arenas_(other.arenas_) {}
  RequestArenas& operator=(const RequestArenas& other) {
    if (this != &other) arenas_.insert(arenas_.end(), other.arenas_.begin(), other.arenas_.end());
    return *this;
  }
  RequestArenas& operator=(RequestArenas&& other) noexcept { return *this = other; }
  ~RequestArenas() = default;

 private:
  std::vector<std::shared_ptr<const common::Arena>> arenas_;
};

// The common part of both request kinds: the members the hub writes, and the solver's own.
struct Payload : CommonPayloadInterface,
                 RequestArenas,
                 common::zoltra::BasicSolveRequest<payload::Inventory, RecordStorage> {
  std::vector<RuntimePrereqEntry> RuntimeUpdatePrerequisites;
  // Held behind a shared handle: installables and copies keep the catalogue without copying it.
  // Read-only, so a decoded catalogue goes with its arena; EditPackagesInfo() writes to it.
  std::shared_ptr<const payload::PackagesInfo> PackagesInfo =
      std::make_shared<payload::PackagesInfo>();
  payload::ExtraOptions ExtraOptions;

  const payload::ZoltraOptions& GetZoltraOptions() const override { return ZoltraOptions; }
  const payload::ExtraOptions& GetExtraOptions() const override { return ExtraOptions; }
  const payload::Inventory& GetInventory() const override { return Inventory; }
  const payload::PackagesInfo& GetPackagesInfo() const override { return *PackagesInfo; }
  std::shared_ptr<const payload::PackagesInfo> SharedPackagesInfo() const override {
    return PackagesInfo;
  }
  const Text& GetRequestorType() const override { return RequestorType; }
  const std::vector<RuntimePrereqEntry>& GetRuntimeUpdatePrerequisites() const override {
    return RuntimeUpdatePrerequisites;
  }
  const Text& GetSchemaVersion() const override { return SchemaVersion; }
  const payload::SystemState& GetSystemState() const override { return SystemState; }
  const List<ManifestEntry>* MainManifest() const override;
  const List<ManifestEntry>* PrerequisitesManifest() const override;
  void SetInventory(payload::Inventory inventory) override { Inventory = std::move(inventory); }

  // The catalogue, writable (made empty when there is none). A decoded catalogue written to is
  // destroyed as usual instead of dropped with its arena.
  payload::PackagesInfo& EditPackagesInfo();

  // Keeps the arena the payload was decoded into, for the payload and for every holder of its
  // catalogue handle (installables and memos may hold the catalogue past the payload).
  void KeepArena(std::shared_ptr<common::Arena> arena);

  // Loads the catalogue from PkgJsonPath when the request carries none, then fills the operating
  // system and platform lists of ExtraOptions from the catalogue when the request has none.
  common::Status ResolvePackagesInfo();
};

// A catalogue handle for a payload that owns the decoded catalogue's holder.
std::shared_ptr<const PackagesInfo> ShareCatalogue(common::json::InArena<PackagesInfo>&& holder);

struct CalculateISPayload : Payload, SpecificPayloadInterface {
  payload::ComponentList ComponentList;

  const payload::ComponentList& GetComponentListRef() const override { return ComponentList; }
  const payload::ComponentList* GetComponentList() const override { return &ComponentList; }
};

struct AnalyzeInstallSetPayload : Payload, SpecificPayloadInterface {
  payload::ComponentList ComponentList;

  const payload::ComponentList& GetComponentListRef() const override { return ComponentList; }
  const payload::ComponentList* GetComponentList() const override { return &ComponentList; }
};

}  // namespace solver::payload
