// Ordering rules applied to the per-install-type component lists: the rule chain, the context every
// rule sees, and the fixed rules (controller firmware first, storage controllers before backplanes,
// firmware before software on ESXi, ME SPS behind the boot-storage controller, on-host agent
// first).
#pragma once

#include <map>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "lib/core/registry/registry.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::sequence_reordering {

// Sequences share their components with the registry and the core's lists and never write to them.
using Component = std::shared_ptr<const payload::Installable>;
// A component the agent rules make for a sequence, theirs to finish before it is shared.
using NewComponent = std::shared_ptr<payload::Installable>;
using ComponentList = std::vector<Component>;
using SequenceMap = std::map<std::string, ComponentList>;

struct ReorderContext {
  std::shared_ptr<payload::CommonPayloadInterface> Payload;
  payload::ZoltraOptions ZoltraOptions;
  std::shared_ptr<registry::RegistryInterface> Registry;
  std::string Platform;
  int64_t OSType = 0;
  bool IsFirmwareOnly = false;
  bool IncludeKELDForTypeDUpdates = false;
  bool IsOfflineMode = false;
  bool IsTamberl = false;
  bool IsRebootRequired = false;
  bool IsPendingReset = false;
  std::vector<std::string> SkiplarkComponents;
  std::optional<payload::Keld> KeldInfo;  // copy of the request inventory's agent record
};

class SequenceReorderer {
 public:
  virtual ~SequenceReorderer() = default;
  virtual common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                                       const ReorderContext& context) const = 0;
  virtual std::string_view ReordererName() const = 0;
  virtual bool ShouldApply(const ReorderContext& context) const = 0;
};

// Runs the rules in order; the first failing rule ends the chain as "<name> failed: <cause>".
common::Result<ComponentList> RunReorderChain(const ComponentList& list,
                                              const ReorderContext& context,
                                              const std::vector<const SequenceReorderer*>& rules);

common::Result<ComponentList> GetTypeAComponentsWithReordering(const ComponentList& list,
                                                               const ReorderContext& context);
common::Result<ComponentList> GetTypeBPlusComponentsWithReordering(const ComponentList& list,
                                                                   const ReorderContext& context);
common::Result<ComponentList> GetTypeDComponentsWithReordering(const ComponentList& list,
                                                               const ReorderContext& context);

// Text after the last dot, without it; empty when there is none or the name ends in one.
std::string getComponentExtension(std::string_view fileName);

// Management-controller firmware (either controller device class).
bool IsMORVAInstallable(const payload::Installable* installable);
// The on-host agent's package: software class and an agent software key.
bool HasKELDSWKey(std::string_view deviceClass, std::span<const payload::SWKeyEntry> keys);

ComponentList MoveMorvaToFirstInTypeA(const ComponentList& list);
ComponentList MoveControllerBeforeUBM(const ComponentList& list);
ComponentList MoveTypeDFWsAboveSWs(const ComponentList& list);
// Moves the first ME SPS package of type A behind the firmware block when a boot-storage controller
// is being updated.
SequenceMap MoveSPSAfterTarkel(SequenceMap sequences);

bool IsSelectedControllerPackage(const payload::Installable* component);
bool IsSelectedUBMPackage(const payload::Installable* component);
const std::vector<std::string>& ControllerTargetTable();
const std::vector<std::string>& TarkelTargetTable();

// ---- on-host agent rules ----

// A type-D component made from a catalogue entry; null without an entry or files.
NewComponent buildInstallableFromManifest(const payload::ManifestEntry* entry);
// The newest agent package of the main manifest whose file fits the OS.
NewComponent FindKeldInBundle(payload::CommonPayloadInterface* payload, int64_t osType);
bool HasOnlineCapability(const Component& component);
bool AlreadyInSequence(const ComponentList& list, const Component& component);
common::Result<ComponentList> AddKeldForFirmwareOnly(const ComponentList& list,
                                                     const ReorderContext& context);
ComponentList DiscoverAndPrependPrereqKeld(const ComponentList& list,
                                           const ReorderContext* context);
NewComponent SearchPrerequisiteKeld(const Component& target,
                                    payload::CommonPayloadInterface* request);
NewComponent searchManifestForPrereqKeld(std::span<const payload::ManifestEntry> entries,
                                         const Component& target, std::string_view requiredVersion);
ComponentList repositionPrereqInSequence(const ComponentList& list, size_t prereqIndex,
                                         size_t targetIndex);
ComponentList MoveKeldToFirst(const ComponentList& list);

inline constexpr std::string_view kKeldOnlineCapabilityVersion = "2.9.3.0";

}  // namespace solver::sequence_reordering
