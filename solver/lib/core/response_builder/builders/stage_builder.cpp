#include "lib/core/response_builder/builders/stage_builder.hpp"

#include <algorithm>
#include <set>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/response_builder/builders/assembler.hpp"
#include "lib/core/response_builder/response_builder.hpp"
#include "lib/core/response_builder/sequence/sequence_items.hpp"
#include "lib/logger/logger.hpp"

namespace solver::builders {

using commonrules::EqualFold;

namespace {

constexpr std::string_view kOldMorvaDeviceClass = "956710EC-E185-42E0-8B67-649EED3B19FE";

bool isFirmwareFile(const std::string& name) {
  constexpr std::string_view kExt = ".fwpkg";
  return name.size() >= kExt.size() &&
         EqualFold(std::string_view(name).substr(name.size() - kExt.size()), kExt);
}

bool isApplication(const payload::Installable& installable) {
  return installable.ManifestEntry->Category.rfind("Application", 0) == 0;
}

bool stageBefore(const registry::InstallableRef& a, const registry::InstallableRef& b) {
  const bool fwA = isFirmwareFile(a->Filename);
  const bool fwB = isFirmwareFile(b->Filename);
  if (fwA != fwB) return fwA;
  if (!fwA) {
    const bool appA = isApplication(*a);
    const bool appB = isApplication(*b);
    if (appA != appB) return appA;
  }
  if (a->ManifestIndex != b->ManifestIndex) return a->ManifestIndex < b->ManifestIndex;
  return a->Filename < b->Filename;
}

void moveMorvaToFirst(std::vector<registry::InstallableRef>& list) {
  auto found = std::find_if(list.begin(), list.end(), [](const registry::InstallableRef& c) {
    return c && (EqualFold(c->DeviceGuid, constants::kMorvaDeviceClass) ||
                 EqualFold(c->DeviceGuid, kOldMorvaDeviceClass));
  });
  if (found == list.end() || found == list.begin()) return;
  std::rotate(list.begin(), found, found + 1);
}

common::Result<SequenceBuild> buildModeResponse(const std::string& mode, const char* debugLine,
                                                const factory::InstallSetCoreRef& normal,
                                                const factory::InstallSetCoreRef& prereqValue,
                                                const config::EngineConfig* engine,
                                                const std::shared_ptr<SeqBuildStrategy>& strategy,
                                                common::Arena* answerArena) {
  if (debugLine != nullptr) {
    logger::Debug(debugLine, "RegistryCount",
                  normal->Registry ? normal->Registry->GetTotalComponentCount() : 0);
  }
  auto main = BuildSequenceAndDetails(normal->Registry, engine, mode, normal->Payload, normal.get(),
                                      strategy, answerArena);
  if (!main.ok()) return std::move(main).error();

  SequenceBuild out;
  if (normal->Payload) {
    const payload::AdditionalOptions& additional =
        normal->Payload->GetZoltraOptions().AdditionalOptions;
    out.InstallSet.Name =
        additional.InstallsetName.empty() ? "Morva Installset" : additional.InstallsetName;
    out.InstallSet.Description =
        additional.InstallsetDesc.empty() ? "Service pack for Palvane" : additional.InstallsetDesc;
    out.InstallSet.IsRecovery = additional.IsRecovery;
  } else {
    out.InstallSet.Name = "Morva Installset";
    out.InstallSet.Description = "Service pack for Palvane";
  }
  out.InstallSet.Sequence = std::move(main->Steps);
  out.Details = std::move(main->Details);

  if (prereqValue && prereqValue->Registry) {
    const factory::InstallSetCoreRef& prereq = prereqValue;
    auto built = BuildSequenceAndDetails(prereq->Registry, engine, mode, prereq->Payload,
                                         prereq.get(), strategy, answerArena);
    if (built.ok() && !built->Steps.empty()) {
      response_builder::Prerequisite bp;
      bp.Name = "PrerequisiteBP";
      if (prereq->Payload) {
        bp.Description = prereq->Payload->GetZoltraOptions().AdditionalOptions.InstallsetDesc;
        bp.IsRecovery = prereq->Payload->GetZoltraOptions().AdditionalOptions.IsRecovery;
      }
      bp.Sequence = std::move(built->Steps);
      out.Prerequisites.push_back(std::move(bp));
    }
  }
  return out;
}

}  // namespace

common::Result<StepsAndDetails> StageBuilder::BuildStageSequences() const {
  StepsAndDetails out;
  if (!registry_) return out;
  std::vector<registry::InstallableRef> all = registry_->AllInstallablesFromRegistry();
  all.erase(std::remove(all.begin(), all.end(), nullptr), all.end());
  std::stable_sort(all.begin(), all.end(), stageBefore);
  moveMorvaToFirst(all);
  const sequence::AdvisoryLookup* lookup = core_ != nullptr ? &core_->CAManifestLookup : nullptr;
  std::set<std::string> seen;
  for (const auto& installable : all) {
    if (!seen.insert(installable->Filename).second) continue;
    if (installable->UpdateRequired != "NotInstalled") {
      out.Details.push_back(
          sequence::PopulateSequenceDetailFromInstallable(*installable, lookup, answerArena_));
    }
    if (installable->IsSelected && !installable->HasFailedDependency) {
      SequenceItem step = sequence::PopulateSequenceItemFromInstallable(*installable);
      step.Command = "ApplyStage";
      out.Steps.push_back(std::move(step));
    }
  }
  sequence::removeDuplicateNames(out.Steps);
  return out;
}

bool ExtractAllowUserToTriggerReboot(const factory::InstallSetCoreRef& normalCore) {
  if (!normalCore || !normalCore->Payload) return false;
  return normalCore->Payload->GetZoltraOptions()
      .InstallationOptions.AllowUserToTriggerReboot.value_or(false);
}

common::Result<StepsAndDetails>
BuildSequenceAndDetails(const std::shared_ptr<registry::RegistryInterface>& registry,
                        const config::EngineConfig* engine, const std::string& mode,
                        const std::shared_ptr<payload::CommonPayloadInterface>& payload,
                        const factory::InstallSetCore* core,
                        std::shared_ptr<SeqBuildStrategy> strategy, common::Arena* answerArena) {
  if (mode == "stage") return StageBuilder(registry, core, answerArena).BuildStageSequences();
  return BuildUpdateSequenceAndDetails(registry, engine, payload, core, std::move(strategy),
                                       answerArena);
}

common::Result<SequenceBuild> BuildSequencesFromCoreInstances(const CoreAccessor* builder,
                                                              const std::string& installSetType,
                                                              RebootType rebootType,
                                                              common::Arena* answerArena) {
  logger::Debug("Building sequences from core instances", "InstallSetType", installSetType,
                "RebootType", static_cast<int>(rebootType));
  if (builder == nullptr)
    return common::Error("builder does not implement required accessor methods");
  const factory::InstallSetCoreRef& normalValue = builder->GetNormalCore();
  const factory::InstallSetCoreRef& prereqValue = builder->GetPrereqCore();
  const config::EngineConfig* engine = builder->GetEngineConfig();
  const auto* strategy = &builder->GetSeqBuildStrategy();
  if (!*strategy) {
    return common::Error("seqBuildStrategy does not implement SeqBuildStrategy interface");
  }
  const auto* normal = &normalValue;
  if (!*normal) return common::Error("invalid normal core instance type");
  logger::Debug("Extracted normal core instance", "RegistryCount",
                (*normal)->Registry ? (*normal)->Registry->GetTotalComponentCount() : 0);

  if (installSetType == "stage")
    return buildModeResponse("stage", nullptr, *normal, prereqValue, engine, *strategy,
                             answerArena);
  if (rebootType == RebootType::ImmediateReboot) {
    return buildModeResponse("update", "Building update response sequences", *normal, prereqValue,
                             engine, *strategy, answerArena);
  }
  if (rebootType == RebootType::DelayedReboot) {
    return buildModeResponse("update", nullptr, *normal, prereqValue, engine, *strategy,
                             answerArena);
  }
  return common::Error("unknown operation type");
}

response_builder::BuilderParts StandardBuilderParts(CustomerAdvisoryFilter advisoryFilter) {
  auto assemble = [advisoryFilter = std::move(advisoryFilter)](
                      response_builder::Response& response,
                      const factory::InstallSetCoreRef& normal,
                      const factory::InstallSetCoreRef& prereq, const config::EngineConfig* config,
                      const std::string& installSetType) {
    return assembleCompleteResponse(response, normal, prereq, config, installSetType,
                                    advisoryFilter);
  };
  return {BuildSequencesFromCoreInstances, ExtractAllowUserToTriggerReboot, std::move(assemble)};
}

}  // namespace solver::builders
