#include "app/server/clients/zoltra_files.hpp"

#include "common/solver_records_json.hpp"

namespace fm::clients {

namespace {

using common::json::Writer;
namespace zoltra = common::zoltra;

template <class T> void member(Writer& writer, std::string_view name, const T& value) {
  writer.key(name);
  writer.write(value);
}

template <class T, class Write>
void list(Writer& writer, std::string_view name, const std::vector<T>& items, Write write) {
  writer.key(name);
  writer.startArray();
  for (const T& item : items) write(writer, item);
  writer.endArray();
}

// A list the solver did not send is written as null, one it sent empty as [].
template <class T> bool absent(const zoltra::Sent<std::vector<T>>& items) {
  return !items.sent && items.empty();
}

void writeStep(Writer& writer, const zoltra::SequenceItem& step) {
  writer.startObject();
  member(writer, "Command", step.Command);
  member(writer, "ExecutionTimeoutMinutes", step.ExecutionTimeoutMinutes);
  if (!step.Filename.empty()) member(writer, "Filename", step.Filename);
  member(writer, "Name", step.Name);
  writer.key("UpdatableBy");
  if (absent(step.UpdatableBy))
    writer.null();
  else
    writer.write(static_cast<const std::vector<std::string>&>(step.UpdatableBy));
  member(writer, "WaitTimeSeconds", step.WaitTimeSeconds);
  writer.endObject();
}

void writeInstallSet(Writer& writer, const zoltra::InstallSet& set) {
  writer.startObject();
  if (!set.Description.empty()) member(writer, "Description", set.Description);
  if (set.IsRecovery) member(writer, "IsRecovery", set.IsRecovery);
  if (!set.Name.empty()) member(writer, "Name", set.Name);
  if (absent(set.Sequence)) {
    writer.key("Sequence");
    writer.null();
  } else {
    list(writer, "Sequence", set.Sequence, writeStep);
  }
  if (!set.ComponentDownloadServer.empty())
    member(writer, "ComponentDownloadServer", set.ComponentDownloadServer);
  if (!set.Manifest.empty()) member(writer, "Manifest", set.Manifest);
  writer.endObject();
}

void writeDetail(Writer& writer, const zoltra::SequenceDetail& detail) {
  writer.startObject();
  member(writer, "ComplianceLevel", detail.ComplianceLevel);
  member(writer, "ComponentCategory", detail.ComponentCategory);
  member(writer, "ComponentLocation", detail.ComponentLocation);
  member(writer, "ComponentName", detail.ComponentName);
  member(writer, "ComponentSizeInKB", detail.ComponentSizeInKB);
  member(writer, "CompsigList", detail.CompsigList);
  member(writer, "Configuration", detail.Configuration);
  member(writer, "Criticality", detail.Criticality);
  member(writer, "DependsOn", detail.DependsOn);
  member(writer, "DeviceClass", detail.DeviceClass);
  member(writer, "DeviceDescription", detail.DeviceDescription);
  member(writer, "DeviceName", detail.DeviceName);
  member(writer, "ExecutionParameters", detail.ExecutionParameters);
  member(writer, "Filename", detail.Filename);
  member(writer, "InstalledVersion", detail.InstalledVersion);
  member(writer, "IsInstallable", detail.IsInstallable);
  member(writer, "IsInstallableReason", detail.IsInstallableReason);
  member(writer, "IsSelected", detail.IsSelected);
  member(writer, "PackageVersion", detail.PackageVersion);
  member(writer, "RebootRequired", detail.RebootRequired);
  member(writer, "Recommendation", detail.Recommendation);
  member(writer, "RequiresServerPowerOff", detail.RequiresServerPowerOff);
  member(writer, "SHA1Sum", detail.SHA1Sum);
  member(writer, "SHA256Sum", detail.SHA256Sum);
  member(writer, "SupportURL", detail.SupportURL);
  writer.endObject();
}

void writeRuntimePrerequisite(Writer& writer, const zoltra::RuntimePrerequisite& runtime) {
  writer.startObject();
  member(writer, "Command", runtime.Command);
  member(writer, "Filename", runtime.Filename);
  member(writer, "Name", runtime.Name);
  member(writer, "SubCommands", runtime.SubCommands);
  member(writer, "ExecutionTimeoutMinutes", runtime.ExecutionTimeout);
  member(writer, "SizeInMB", runtime.SizeInMB);
  member(writer, "SHA1Sum", runtime.SHA1Sum);
  member(writer, "SHA256Sum", runtime.SHA256Sum);
  list(writer, "CompSigInfo", runtime.CompSigInfo,
       [](Writer& w, const zoltra::CompSigInfo& signature) {
         w.startObject();
         member(w, "SHA256Sum", signature.SHA256Sum);
         member(w, "Filename", signature.Filename);
         member(w, "SHA1Sum", signature.SHA1Sum);
         w.endObject();
       });
  member(writer, "ComponentLocation", runtime.ComponentLocation);
  writer.endObject();
}

void writeExtendedInfo(Writer& writer, std::string_view name, const zoltra::ExtendedInfo& info) {
  writer.key(name);
  writer.startObject();
  member(writer, "DependencyFailures", info.DependencyFailures);
  list(writer, "Messages", info.Messages, [](Writer& w, const zoltra::ExtendedInfoMessage& m) {
    w.startObject();
    member(w, "MessageId", m.MessageID);
    member(w, "Description", m.Description);
    member(w, "Severity", m.Severity);
    member(w, "Resolution", m.Resolution);
    w.endObject();
  });
  writer.endObject();
}

void writeComponentsFor(Writer& writer, std::string_view name,
                        const zoltra::ComponentsForType& lists) {
  writer.key(name);
  writer.startObject();
  for (const auto& [key, files] :
       {std::pair{"Downgrade", &lists.Downgrade}, std::pair{"Upgrade", &lists.Upgrade},
        std::pair{"UpToDate", &lists.UpToDate}}) {
    writer.key(key);
    if (absent(*files))
      writer.null();
    else
      writer.write(static_cast<const std::vector<std::string>&>(*files));
  }
  writer.endObject();
}

}  // namespace

std::string encodeInstallSetFile(const zoltra::InstallSet& set) {
  std::string out;
  Writer writer(out, {.indent = "  "});
  writeInstallSet(writer, set);
  out += '\n';
  return out;
}

std::string encodeCalculateArtifact(const zoltra::Response& reply,
                                    const common::json::EncodeOptions& options) {
  std::string out;
  Writer writer(out, options);
  writer.startObject();
  member(writer, "ReturnCode", reply.ReturnCode);
  if (reply.InstallSet.sent) {
    writer.key("InstallSet");
    writeInstallSet(writer, reply.InstallSet);
  }
  member(writer, "ErrorMsg", reply.ErrorMsg);
  member(writer, "SchemaVersion", reply.SchemaVersion);
  list(writer, "SequenceDetails", reply.SequenceDetails, writeDetail);
  member(writer, "InstallSetSizeInMB", reply.InstallSetSizeInMB);
  member(writer, "OverallExecutionTimeoutMinutes", reply.OverallExecutionTimeoutMinutes);
  member(writer, "RecommendedUpdateType", reply.RecommendedUpdateType);
  member(writer, "ServerNeedsRebootForActivation", reply.ServerNeedsRebootForActivation);
  member(writer, "ServerNeedsRebootForInstall", reply.ServerNeedsRebootForInstall);
  member(writer, "SoftwareUpdateRequired", reply.SoftwareUpdateRequired);
  member(writer, "PLDMComponentsSelectedForUpdate", reply.PLDMComponentsSelectedForUpdate);
  member(writer, "TypeDComponentsSelectedForUpdate", reply.TypeDComponentsSelectedForUpdate);
  member(writer, "RetryFirmwareUpdate", reply.RetryFirmwareUpdate);
  list(writer, "RuntimeUpdatePrerequisites", reply.RuntimeUpdatePrerequisites,
       writeRuntimePrerequisite);
  list(writer, "Prerequisites", reply.Prerequisites, writeInstallSet);
  member(writer, "AffectedList", reply.AffectedList);
  member(writer, "DeniedList", reply.DeniedList);
  member(writer, "DependencyFailures", reply.DependencyFailures);
  member(writer, "UnMatchedCategoryFilters", reply.UnMatchedCategoryFilters);
  member(writer, "WinnowedOutComponents", reply.WinnowedOutComponents);
  member(writer, "ComponentDownloadServer", reply.ComponentDownloadServer);
  member(writer, "CompLocation", reply.CompLocation);
  member(writer, "AuthenticationMethod", reply.AuthenticationMethod);
  member(writer, "AuthenticationDetails", reply.AuthenticationDetails);
  member(writer, "SkiplarkRequired", reply.SkiplarkRequired);
  writeExtendedInfo(writer, "ExtendedInfo", reply.ExtendedInfo);
  writer.endObject();
  return out;
}

std::string encodeAnalyzeArtifact(const zoltra::PreflightAPIResponse& reply) {
  std::string out;
  Writer writer(out, {});
  writer.startObject();
  member(writer, "RecommendedUpdateType", reply.RecommendedUpdateType);
  member(writer, "RetryFirmwareUpdate", reply.RetryFirmwareUpdate);
  member(writer, "ServerNeedsRebootForInstall", reply.ServerNeedsRebootForInstall);
  member(writer, "ServerNeedsRebootForActivation", reply.ServerNeedsRebootForActivation);
  member(writer, "GracefulShutdown", reply.GracefulShutdown);
  member(writer, "OverallExecutionTimeoutMinutes", reply.OverallExecutionTimeoutMinutes);
  member(writer, "InstallSetSizeInMB", reply.InstallSetSizeInMB);
  member(writer, "HasDependencyFailures", reply.HasDependencyFailures);
  member(writer, "TypeDComponentsSelectedForUpdate", reply.TypeDComponentsSelectedForUpdate);
  member(writer, "PLDMComponentsSelectedForUpdate", reply.PLDMComponentsSelectedForUpdate);
  member(writer, "IsStagingPathValid", reply.IsStagingPathValid);
  member(writer, "GTCheck", reply.GTCheck);
  const zoltra::UpdateInfo& info = reply.UpdateInfo;
  writer.key("UpdateInfo");
  writer.startObject();
  member(writer, "TypeOfUpdate", info.TypeOfUpdate);
  member(writer, "Criticality", info.Criticality);
  member(writer, "NumberofComponents", info.NumberofComponents);
  writeComponentsFor(writer, "ComponentsSelectedFor", info.ComponentsSelectedFor);
  writeComponentsFor(writer, "ComponentsSkippedFor", info.ComponentsSkippedFor);
  list(writer, "ComponentsSelectedOutsideOfBL", info.ComponentsSelectedOutside,
       [](Writer& w, const zoltra::PreflightComponentInfo& component) {
         w.startObject();
         member(w, "Name", component.Name);
         member(w, "Version", component.Version);
         w.endObject();
       });
  member(writer, "DeniedList", info.DeniedList);
  member(writer, "UpdatableBy", info.UpdatableBy);
  writer.endObject();
  writer.key("PrerequisitesRequiredForUpdate");
  writer.startObject();
  writeExtendedInfo(writer, "ExtendedInfo", reply.PrerequisitesRequiredForUpdate.ExtendedInfo);
  writer.endObject();
  member(writer, "SkiplarkRequired", reply.SkiplarkRequired);
  writer.endObject();
  return out;
}

}  // namespace fm::clients
