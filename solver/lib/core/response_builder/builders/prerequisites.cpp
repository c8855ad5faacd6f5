#include "lib/core/response_builder/builders/prerequisites.hpp"

#include <cmath>

#include "lib/rules/common_rules.hpp"
#include "lib/core/sequencer/sequence_reordering/reorderers.hpp"
#include "lib/logger/logger.hpp"

namespace solver::builders {

using commonrules::EqualFold;
using commonrules::ToLower;

namespace {

constexpr int64_t kDefaultRuntimeBufferMinutes = 10;
constexpr double kBytesPerMB = 1048576.0;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string plainList(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ' ';
    out += list[i];
  }
  return out + "]";
}

bool usesStageMethod(const factory::InstallSetCore& core) {
  if (!core.ApplicableSet) return false;
  const auto& method = core.ApplicableSet->ZoltraOptions.InstallationOptions.BundleUpdateMethod;
  return method.has_value() && ToLower(*method) == "stage";
}

}  // namespace

std::set<std::string> morvaPrereqFilenames(const responseContext& context) {
  std::set<std::string> names;
  if (!context.prereqRegistry) return names;
  context.prereqRegistry->VisitInstallables([&names](const registry::InstallableRef& installable) {
    if (installable && installable->IsPreReqComponent && !installable->Filename.empty() &&
        sequence_reordering::IsMORVAInstallable(installable.get())) {
      names.insert(ToLower(installable->Filename));
    }
    return true;
  });
  return names;
}

common::Result<response_builder::SkiplarkRequired>
buildSkiplarkRequired(const responseContext& context) {
  response_builder::SkiplarkRequired required;
  required.Morva = !morvaPrereqFilenames(context).empty();
  if (!context.mainRegistry) return required;
  context.mainRegistry->VisitInstallables([&required](const registry::InstallableRef& installable) {
    if (!installable || !installable->IsSelected || installable->HasFailedDependency ||
        installable->HasSelfDependency || installable->PreReqComponents.empty()) {
      return true;
    }
    const payload::ManifestEntry& entry = *installable->ManifestEntry;
    if (sequence_reordering::HasKELDSWKey(entry.DeviceClass, entry.SWKeys)) return true;
    const std::string message = "pldm skiplark needed due to component " + installable->Name +
                                " with prereq " + plainList(installable->PreReqComponents);
    logger::Info(message);
    required.PLDM = true;
    return false;
  });
  return required;
}

std::string updateFilenameToVariant(std::string_view fileName, std::string_view extension) {
  if (fileName.empty()) return std::string(fileName);
  const std::string lower = ToLower(fileName);
  if (endsWith(lower, ToLower(extension))) return std::string(fileName);
  for (std::string_view known : {".fwpkg", ".bin", ".rpm", ".deb"}) {
    if (endsWith(lower, known)) {
      return std::string(fileName.substr(0, fileName.size() - known.size())) +
             std::string(extension);
    }
  }
  return std::string(fileName) + std::string(extension);
}

common::Result<PrerequisiteSplit>
buildPrerequisites(const responseContext& context,
                   std::vector<response_builder::SequenceItem> sequence) {
  PrerequisiteSplit split;
  const std::set<std::string> files = morvaPrereqFilenames(context);
  if (files.empty()) {
    split.rest = std::move(sequence);
    return split;
  }
  bool namesComponents = false;
  if (const auto* specific =
          dynamic_cast<const payload::SpecificPayloadInterface*>(context.payloadData.get())) {
    namesComponents = !specific->GetComponentListRef().empty();
  }
  std::vector<response_builder::SequenceItem> moved;
  for (auto& item : sequence) {
    const std::string lower = ToLower(item.Filename);
    if (item.Filename.empty() || files.count(lower) == 0) {
      split.rest.push_back(std::move(item));
      continue;
    }
    if (namesComponents && lower.rfind("morva7", 0) == 0)
      item.Filename = updateFilenameToVariant(item.Filename, ".bin");
    moved.push_back(std::move(item));
  }
  if (moved.empty()) return split;
  logger::Info("Built prerequisite installset from the prerequisite registry", "count",
               moved.size());
  response_builder::Prerequisite prerequisite;
  prerequisite.Name = "Skiplark Installset";
  prerequisite.Description = "Installset created by QVX Brantis";
  prerequisite.Sequence = std::move(moved);
  split.prerequisites.push_back(std::move(prerequisite));
  return split;
}

common::Result<std::vector<response_builder::RuntimePrerequisite>>
buildRuntimePrerequisites(responseContext& context) {
  std::vector<response_builder::RuntimePrerequisite> out;
  static const std::vector<payload::RuntimePrereqEntry> kNone;
  const auto& entries =
      context.payloadData ? context.payloadData->GetRuntimeUpdatePrerequisites() : kNone;
  context.RuntimePreReqExecTime = kDefaultRuntimeBufferMinutes;
  for (const auto& entry : entries) {
    if (entry.BufferTime > 0) context.RuntimePreReqExecTime = entry.BufferTime;
  }
  const bool typeDOffline = EqualFold(context.updateMode, "Offline");
  logger::Debug("Update mode is " + context.updateMode +
                ", isTypeDOffline=" + (typeDOffline ? "true" : "false"));
  if (!context.payloadData || !typeDOffline) {
    logger::Info(
        "Update mode is not an offline or payload data is nil, so excluding RuntimeUpdatePrerequisites in response");
    return out;
  }
  if (!context.normalCore) {
    logger::Debug("NormalCore is nil, cannot access TypeDInstallablesSequence");
    return out;
  }
  bool selected = false;
  for (const auto& installable : context.normalCore->TypeDInstallablesSequence) {
    if (installable && installable->IsSelected && !installable->HasFailedDependency)
      selected = true;
  }
  if (!selected) {
    logger::Info(
        "No selected Type D components in the sequence, so excluding RuntimeUpdatePrerequisites in response");
    return out;
  }
  const bool stage = usesStageMethod(*context.normalCore);
  context.RuntimePreReqInstallSize = 0;
  for (const auto& entry : entries) {
    response_builder::RuntimePrerequisite prerequisite;
    prerequisite.Command = stage ? "StageVirtualMedia" : entry.Command;
    prerequisite.Filename = entry.Filename;
    prerequisite.Name = entry.Name;
    prerequisite.SubCommands = entry.SubCommands;
    prerequisite.ComponentLocation = entry.ComponentLocation;
    prerequisite.SHA1Sum = entry.SHA1Sum;
    prerequisite.SHA256Sum = entry.SHA256Sum;
    prerequisite.SHA512Sum = entry.SHA512Sum;
    prerequisite.ExecutionTimeout = entry.ExecutionTimeoutMinutes;
    prerequisite.SizeInMB =
        entry.Size > 0
            ? static_cast<int64_t>(std::ceil(static_cast<double>(entry.Size) / kBytesPerMB))
            : 0;
    for (const auto& sig : entry.CompSigInfo) {
      prerequisite.CompSigInfo.push_back({sig.SHA256Sum, sig.SHA512Sum, sig.Filename, sig.SHA1Sum});
    }
    context.RuntimePreReqInstallSize += prerequisite.SizeInMB;
    context.RuntimePreReqExecTime += entry.ExecutionTimeoutMinutes;
    out.push_back(std::move(prerequisite));
  }
  return out;
}

}  // namespace solver::builders
