/*
 * Reorders component lists by running small stateless rule objects through one chain, where the
 * list a rule returns becomes the input of the next. The entry points for types A, B+ and D choose
 * which rules run and in what order, and the rule classes forward to free functions that do the
 * work. Lists hold shared pointers, so a move changes positions and leaves the components
 * themselves untouched. The SPS move stands outside the chain because it needs the whole map of
 * sequences and may carry a package from one type to another.
 */
#include "lib/core/sequencer/sequence_reordering/reorderers.hpp"

#include <algorithm>
#include <string>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/logger/logger.hpp"

namespace solver::sequence_reordering {

using commonrules::EqualFold;
using commonrules::ToUpper;

namespace {

constexpr std::string_view kOldMorvaDeviceClass = "956710EC-E185-42E0-8B67-649EED3B19FE";
// Searched for inside an upper-cased DeviceGuid, so it must stay in upper case or the search would
// never match.
constexpr std::string_view kSpsDeviceClassPart = "B34E5677-21DC-45D3-872B-42F76FEE9053";
constexpr int64_t kOSTypeEsxi = 25;

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid and does not depend on initialization order between source files.
const std::vector<std::string>& ubmDeviceClasses() {
  static const std::vector<std::string> classes = {"58EDF963-9038-4E01-80C5-59B770E09E25",
                                                   "4149EBB7-D64B-4654-B679-4280F349EA50"};
  return classes;
}

// Case is ignored, so "fw.fwpkg" and "FW.FWPKG" both pass, while a name without a dot yields an
// empty extension and fails.
bool isFwpkg(const payload::Installable& component) {
  return EqualFold(getComponentExtension(component.Filename), "FWPKG");
}

// True as soon as one target GUID equals one table entry, ignoring case; an empty target list
// gives false. ManifestFile must be set, and the callers here ask only after the fwpkg test has
// passed.
bool hasTargetIn(const payload::Installable& component, const std::vector<std::string>& table) {
  for (const auto& target : component.ManifestFile->TargetGUIDs) {
    for (const auto& entry : table) {
      if (EqualFold(target, entry)) return true;
    }
  }
  return false;
}

class MorvaReorderer final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                               const ReorderContext&) const override {
    return MoveMorvaToFirstInTypeA(list);
  }
  std::string_view ReordererName() const override { return "Morva First-Position Reorderer"; }
  bool ShouldApply(const ReorderContext&) const override { return true; }
};

class ControllerUBMReorderer final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                               const ReorderContext&) const override {
    return MoveControllerBeforeUBM(list);
  }
  std::string_view ReordererName() const override { return "Controller/UBM Reorderer"; }
  bool ShouldApply(const ReorderContext&) const override { return true; }
};

class ESXiReorderer final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                               const ReorderContext&) const override {
    return MoveTypeDFWsAboveSWs(list);
  }
  std::string_view ReordererName() const override { return "ESXi FW/SW Reorderer"; }
  bool ShouldApply(const ReorderContext& context) const override {
    return context.OSType == kOSTypeEsxi;
  }
};

// The one rule whose worker returns a Result itself, so a failure in it reaches the chain; the
// other rule classes wrap a plain list and report success.
class KeldFirmwareOnlyReorderer final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                               const ReorderContext& context) const override {
    return AddKeldForFirmwareOnly(list, context);
  }
  std::string_view ReordererName() const override { return "Keld Firmware-Only Reorderer"; }
  bool ShouldApply(const ReorderContext& context) const override {
    // All three conditions must hold: a firmware-only run, the agent requested for type D updates,
    // and online mode. Offline runs skip this rule whatever the other two flags say.
    return context.IsFirmwareOnly && context.IncludeKELDForTypeDUpdates && !context.IsOfflineMode;
  }
};

class KeldPrereqReorderer final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                               const ReorderContext& context) const override {
    return DiscoverAndPrependPrereqKeld(list, &context);
  }
  std::string_view ReordererName() const override {
    return "Keld Prerequisite Discovery Reorderer";
  }
  bool ShouldApply(const ReorderContext&) const override { return true; }
};

class KeldMoveToFirstReorderer final : public SequenceReorderer {
 public:
  common::Result<ComponentList> ExecuteReorder(const ComponentList& list,
                                               const ReorderContext&) const override {
    return MoveKeldToFirst(list);
  }
  std::string_view ReordererName() const override { return "Keld Move-To-First Reorderer"; }
  bool ShouldApply(const ReorderContext&) const override { return true; }
};

// The chains store raw pointers to these objects, so they need static storage. They carry no data
// members and their methods are const, which lets separate runs share them.
const MorvaReorderer kMorvaReorderer;
const ControllerUBMReorderer kControllerUBMReorderer;
const ESXiReorderer kESXiReorderer;
const KeldFirmwareOnlyReorderer kKeldFirmwareOnlyReorderer;
const KeldPrereqReorderer kKeldPrereqReorderer;
const KeldMoveToFirstReorderer kKeldMoveToFirstReorderer;

// Board table: PCI vendor, device, subsystem vendor, subsystem device.
std::string pciTarget(std::string_view vendor, std::string_view device, std::string_view subVendor,
                      std::string_view subDevice) {
  // The vendor forms the fourth GUID group and the other three parts run together as the fifth:
  // 1000, 10e2, 1f0a, 0a01 gives a6b1a447-382a-5a4f-1000-10e21f0a0a01. Each part must be four hex
  // digits to keep the 4 and 12 digit group lengths.
  std::string out = "a6b1a447-382a-5a4f-";
  out.append(vendor).append("-").append(device).append(subVendor).append(subDevice);
  return out;
}

}  // namespace

const std::vector<std::string>& ControllerTargetTable() {
  // The lambda runs once, on first use, and later calls return the same vector. A new board needs
  // its subsystem device id added under the matching vendor and device pair, since the lookup
  // compares whole GUIDs and knows no wildcards.
  static const std::vector<std::string> table = [] {
    std::vector<std::string> out;
    for (std::string_view sub :
         {"0a01", "0a02", "0a03", "0a04", "0a05", "0a06", "0a07", "0a08", "0a09", "0a0a"}) {
      out.push_back(pciTarget("1000", "10e2", "1f0a", sub));
    }
    out.push_back(pciTarget("1000", "00b3", "1f0a", "0b01"));
    for (std::string_view sub : {"0c01", "0c02", "0c03", "0c04", "0c05", "0c06", "0c07", "0c08"}) {
      out.push_back(pciTarget("9005", "028f", "1f0a", sub));
    }
    return out;
  }();
  return table;
}

// Kept apart from the controller table because the two drive different rules: this one decides
// whether SPS moves, the other which packages go ahead of a UBM package.
const std::vector<std::string>& TarkelTargetTable() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> out;
    for (std::string_view sub : {"0d01", "0d02", "0d03", "0d04", "0d05", "0d06"}) {
      out.push_back(pciTarget("1b4b", "2241", "1f0a", sub));
    }
    return out;
  }();
  return table;
}

common::Result<ComponentList> RunReorderChain(const ComponentList& list,
                                              const ReorderContext& context,
                                              const std::vector<const SequenceReorderer*>& rules) {
  // Works on a copy, so the caller's list stays as it was even when a later rule fails. With no
  // applicable rule the copy is returned unchanged.
  ComponentList current = list;
  for (const SequenceReorderer* rule : rules) {
    const std::string name(rule->ReordererName());
    if (!rule->ShouldApply(context)) {
      logger::Debug("Reorderer skipped — not applicable", "name", name);
      continue;
    }
    logger::Debug("Applying reorderer", "name", name, "input_count", current.size());
    common::Result<ComponentList> result = rule->ExecuteReorder(current, context);
    // Stops at once and drops the partly reordered list; the rule name in the message tells which
    // step failed.
    if (!result.ok()) return common::Error::wrap(name + " failed", std::move(result).error());
    current = std::move(result).value();
    logger::Debug("Reorderer completed", "name", name, "output_count", current.size());
  }
  return current;
}

common::Result<ComponentList> GetTypeAComponentsWithReordering(const ComponentList& list,
                                                               const ReorderContext& context) {
  return RunReorderChain(list, context, {&kMorvaReorderer});
}

common::Result<ComponentList> GetTypeBPlusComponentsWithReordering(const ComponentList& list,
                                                                   const ReorderContext& context) {
  return RunReorderChain(list, context, {&kControllerUBMReorderer});
}

common::Result<ComponentList> GetTypeDComponentsWithReordering(const ComponentList& list,
                                                               const ReorderContext& context) {
  // Order matters. The two agent rules that may add a package come before the move-to-first rule,
  // so it sees what they added. The ESXi split runs last and keeps relative order, so on a mixed
  // list a software package placed first ends up first among the software, behind all firmware.
  return RunReorderChain(list, context,
                         {&kKeldFirmwareOnlyReorderer, &kKeldPrereqReorderer,
                          &kKeldMoveToFirstReorderer, &kESXiReorderer});
}

std::string getComponentExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  // When the dot is the last character, dot + 1 equals the length, which substr accepts and
  // answers with an empty view.
  return std::string(fileName.substr(dot + 1));
}

bool IsMORVAInstallable(const payload::Installable* installable) {
  // Null counts as no match, which lets the list scan pass raw pointers without testing them
  // first.
  if (installable == nullptr) return false;
  return EqualFold(installable->DeviceGuid, constants::kMorvaDeviceClass) ||
         EqualFold(installable->DeviceGuid, kOldMorvaDeviceClass);
}

bool HasKELDSWKey(std::string_view deviceClass, std::span<const payload::SWKeyEntry> keys) {
  // The class is checked before the keys, so an agent key on a package of another class does not
  // count.
  if (!EqualFold(deviceClass, constants::kSoftwareDeviceClass)) return false;
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (const auto& key : keys) names.emplace_back(key.Name);
  return constants::ContainsKELDSWKey(names);
}

ComponentList MoveMorvaToFirstInTypeA(const ComponentList& list) {
  if (list.empty()) return list;
  // The list size serves as the "not found" value, since no valid index can equal it.
  size_t found = list.size();
  for (size_t i = 0; i < list.size(); ++i) {
    if (IsMORVAInstallable(list[i].get())) {
      found = i;
      break;
    }
  }
  if (found == list.size()) {
    logger::Debug("No Morva component found in sequence — skipping reorder");
    return list;
  }
  if (found == 0) {
    logger::Debug("Morva already at first position — skipping reorder");
    return list;
  }
  // Only the first match moves and the rest keep their order: [X, M1, M2] has found = 1 and
  // becomes [M1, X, M2].
  ComponentList out;
  out.reserve(list.size());
  out.push_back(list[found]);
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != found) out.push_back(list[i]);
  }
  logger::Debug("Morva moved to first position in Type A", "component_name",
                list[found]->ComponentName, "original_position", found);
  return out;
}

bool IsSelectedControllerPackage(const payload::Installable* component) {
  return component != nullptr && component->IsSelected && isFwpkg(*component) &&
         hasTargetIn(*component, ControllerTargetTable());
}

bool IsSelectedUBMPackage(const payload::Installable* component) {
  if (component == nullptr || !component->IsSelected || !isFwpkg(*component)) return false;
  // The device class alone is not enough; a package of a matching class must also carry a UBM
  // software key, or it is not treated as a backplane.
  const auto& classes = ubmDeviceClasses();
  if (std::none_of(classes.begin(), classes.end(),
                   [&](const std::string& c) { return EqualFold(component->DeviceGuid, c); })) {
    return false;
  }
  for (const auto& key : component->ManifestEntry->SWKeys) {
    if (constants::IsUBMSWKey(key.Name)) return true;
  }
  return false;
}

ComponentList MoveControllerBeforeUBM(const ComponentList& list) {
  if (list.size() < 2) return list;
  ComponentList work = list;
  // Each pass moves at most one controller and then rescans, because the indexes have shifted. [U,
  // C1, C2] becomes [C1, U, C2] and then [C1, C2, U], so controllers keep their relative order.
  // The pass limit guarantees an end whatever the two tests match.
  for (size_t pass = 0; pass < work.size(); ++pass) {
    bool moved = false;
    for (size_t u = 0; u < work.size() && !moved; ++u) {
      if (!IsSelectedUBMPackage(work[u].get())) continue;
      for (size_t c = u + 1; c < work.size(); ++c) {
        if (!IsSelectedControllerPackage(work[c].get())) continue;
        // Copies the shared pointer before the erase, which would invalidate a reference into the
        // vector. Since c is greater than u, erasing at c leaves position u valid for the insert.
        Component controller = work[c];
        logger::Debug("Storage controller reordered before UBM backplane", "controller",
                      controller->Filename, "ubm", work[u]->Filename);
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(c));
        work.insert(work.begin() + static_cast<std::ptrdiff_t>(u), controller);
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return work;
}

ComponentList MoveTypeDFWsAboveSWs(const ComponentList& list) {
  if (list.empty()) return list;
  // Splits into two lists and joins them, keeping order within each: [S1, F1, S2, F2] becomes [F1,
  // F2, S1, S2]. Whatever is not of the software class counts as firmware.
  ComponentList firmware;
  ComponentList software;
  for (const auto& component : list) {
    if (!component) continue;
    (EqualFold(component->DeviceGuid, constants::kSoftwareDeviceClass) ? software : firmware)
        .push_back(component);
  }
  if (firmware.empty() || software.empty()) {
    logger::Debug("ESXi FW/SW separation — no mixed components, skipping reorder", "fw_count",
                  firmware.size(), "sw_count", software.size());
    return list;
  }
  logger::Debug("ESXi FW/SW separation applied", "fw_count", firmware.size(), "sw_count",
                software.size());
  firmware.insert(firmware.end(), software.begin(), software.end());
  return firmware;
}

namespace {

bool isTarkelController(const payload::Installable& component) {
  return isFwpkg(component) && hasTargetIn(component, TarkelTargetTable());
}

// A selected boot-storage controller in any list; in "B+" it must also need no intermediate
// version.
bool findTarkelInTypes(const SequenceMap& sequences) {
  for (const auto& [type, list] : sequences) {
    const bool bplus = EqualFold(type, "B+");
    for (const auto& component : list) {
      if (!component || !component->IsSelected || !isTarkelController(*component)) continue;
      // Skips just this component; a later one, or one in another list, can still satisfy the
      // search.
      if (bplus && !component->IsNormal) continue;
      return true;
    }
  }
  return false;
}

}  // namespace

SequenceMap MoveSPSAfterTarkel(SequenceMap sequences) {
  auto typeA = sequences.find("A");
  if (typeA == sequences.end()) return sequences;
  ComponentList& listA = typeA->second;
  size_t spsIndex = listA.size();
  for (size_t i = 0; i < listA.size(); ++i) {
    const auto& component = listA[i];
    // The GUID is matched as a substring, so extra text around it, such as braces, does not
    // matter. The component's own type must also be A, not just the list it sits in.
    if (component && isFwpkg(*component) &&
        ToUpper(component->DeviceGuid).find(kSpsDeviceClassPart) != std::string::npos &&
        EqualFold(component->ComponentType, "A")) {
      spsIndex = i;
      break;
    }
  }
  if (spsIndex == listA.size()) return sequences;
  // Checked before anything is changed, so without a selected boot-storage controller the map goes
  // back as it came.
  if (!findTarkelInTypes(sequences)) return sequences;

  auto nonEmpty = [&](const std::string& type) {
    auto it = sequences.find(type);
    return it != sequences.end() && !it->second.empty();
  };
  // Picks the last firmware list that has content: B+ first, then B, else A itself. With A = [S,
  // X], B+ empty and B = [Y], the result is A = [X] and B = [Y, S]; with both empty, A becomes [X,
  // S].
  const std::string toType = nonEmpty("B+") ? "B+" : nonEmpty("B") ? "B" : "A";
  // Taken out before the erase so the pointer survives it. The target may be the same list A, so
  // the erase must also come before the append for the package to land at the end.
  Component sps = listA[spsIndex];
  listA.erase(listA.begin() + static_cast<std::ptrdiff_t>(spsIndex));
  ComponentList& target = sequences[toType];
  target.push_back(sps);
  logger::Debug("SPS moved to end of firmware block", "sps_filename", sps->Filename, "from_type",
                "A", "to_type", toType, "new_position", target.size() - 1);
  return sequences;
}

}  // namespace solver::sequence_reordering
