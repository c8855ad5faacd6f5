// Solver answers with every member filled, for the tests of the solver's records and of their
// readers.
#pragma once

#include "common/solver_records.hpp"

namespace common::testing {

namespace zoltra = common::zoltra;

inline zoltra::CustomerAdvisory advisory() {
  zoltra::CustomerAdvisory a;
  a.DocumentId = "a00123";
  a.DocumentType = "advisory";
  a.DocumentURL = "https://support.invalid/a00123";
  a.Title = "Controller resets";
  a.Severity = "Critical";
  a.SupportCenterSBSeverity = "High";
  a.Status = "Published";
  a.Summary = "Resets under load";
  a.LastUpdated = "2026-12-01";
  a.CreationDate = "2026-11-01";
  a.Workaround = "none";
  a.WorkaroundStatus = "n/a";
  a.WorkaroundReason = "fixed in 2.1";
  a.URL = "https://support.invalid/a00123.html";
  a.AffectedHostOS = {"linux"};
  a.ImpactedComponents = {{"nic.fwpkg", "Active", "b-1", "nic", {{"0x10", "2.1"}}}};
  a.ProbablyAffectedComponents = {{"disk.fwpkg", "Draft", "b-2", "disk", {}}};
  return a;
}

inline zoltra::DependencyFailure dependencyFailure() {
  zoltra::DependencyDetail detail{"lib", "lib.rpm", "base-lib", "ge", "1.2", "1.3",
                                  true,  "b-1",     "library",  true, "1.1"};
  zoltra::DependencyFailure failure;
  failure.Name = "agent";
  failure.Component = "agent.rpm";
  failure.FailureMessage = {"needs base-lib 1.2"};
  failure.InstallationDependency =
      zoltra::InstallationDependency{{"AND", {{"OR", {detail, detail}}}}};
  return failure;
}

// An install-set answer with every member filled.
inline zoltra::Response fullResponse() {
  zoltra::Response r;
  zoltra::DeniedListEntry denied{"Critical", {advisory()}, "agent", "blocked", "nic.fwpkg",
                                 "1.0",      "advisory",   "b-2",   "2.1"};
  r.AffectedList = {denied};
  r.AuthenticationDetails = {"cert-1", "secret", true, "token", "user"};
  r.AuthenticationMethod = "basic";
  r.SkiplarkRequired = {true, true};
  r.CompLocation = "/bundles/b-1";
  r.ComponentDownloadServer = "https://depot.invalid";
  r.ComponentsSkippedFor = zoltra::ComponentsSkippedFor{{"old.fwpkg"}, {"same.fwpkg"}, {}};
  r.NoProxy = true;
  r.DeniedList = {denied};
  r.DependencyFailures = {dependencyFailure()};
  r.ExtendedInfo.DependencyFailures = {dependencyFailure()};
  r.ExtendedInfo.Messages = {{"Zoltra.1.0.Denied", "denied", "Warning", "OK", "update later"}};
  zoltra::SequenceItem component{"ApplyComponent", 30, 0, "nic.fwpkg", "nic", {"Bmc"}, 0};
  zoltra::SequenceItem wait{"Wait", 0, 0, "", "settle", {}, 120};
  zoltra::ManifestRecord manifest{
      1,      "/bundles/b-1",
      "a1b2", {{{"nic 1", "0x10", "2.1", {{"nic.fwpkg", true, "fw", 4096}}}}},
      "nic",  {"gen10"}};
  r.InstallSet = zoltra::InstallSet{"the install set",       true,      "is-1", {component, wait},
                                    "https://depot.invalid", {manifest}};
  r.InstallSetSizeInMB = 12;
  r.OverallExecutionTimeoutMinutes = 90;
  r.PLDMComponentsSelectedForUpdate = true;
  r.Prerequisites = {{"first", false, "pre-1", {component}, "", {}}};
  r.RDADownloadServer = "https://rda.invalid";
  r.RecommendedUpdateType = "offline";
  r.RetryFirmwareUpdate = true;
  r.ReturnCode = 3;
  zoltra::RuntimePrerequisite runtime;
  runtime.Command = "run";
  runtime.Filename = "pre.sh";
  runtime.Name = "pre";
  runtime.SubCommands = {"a", "b"};
  runtime.ExecutionTimeout = 5;
  runtime.SizeInMB = 1;
  runtime.SHA1Sum = "s1";
  runtime.SHA256Sum = "s256";
  runtime.SHA512Sum = "s512";
  runtime.CompSigInfo = {{"c256", "c512", "pre.compsig", "c1"}};
  runtime.ComponentLocation = "/bundles/b-1/pre";
  r.RuntimeUpdatePrerequisites = {runtime};
  r.SchemaVersion = "2.0";
  zoltra::SequenceDetail detail;
  detail.Category = "Firmware";
  detail.ComplianceLevel = "Recommended";
  detail.ComponentCategory = "Network";
  detail.ComponentLocation = "/bundles/b-1/nic.fwpkg";
  detail.ComponentName = "nic";
  detail.ComponentSizeInKB = 2048;
  detail.CompsigList = {"nic.compsig"};
  detail.Configuration = "default";
  detail.Criticality = "Optional";
  detail.CustomerAdvisories = {advisory()};
  detail.DependsOn = {"lib.rpm"};
  detail.DeviceClass = "a1b2";
  detail.DeviceDescription = "NIC";
  detail.DeviceName = "nic 1";
  detail.Enhancements = "faster";
  detail.ExecutionParameters = "-f";
  detail.Filename = "nic.fwpkg";
  detail.Fixes = "resets";
  detail.InstalledVersion = {{"0x10", "2.0"}};
  detail.IsInstallable = true;
  detail.IsInstallableReason = "ok";
  detail.IsSelected = true;
  detail.PackageVersion = "2.1";
  detail.RebootRequired = true;
  detail.Recommendation = {{"Recommended", "slot 1", "nic 1", "2.1", "0x10", "2.0"}};
  detail.RequiresServerPowerOff = true;
  detail.SHA1Sum = "d1";
  detail.SHA256Sum = "d256";
  detail.SHA512Sum = "d512";
  detail.SupportURL = "https://support.invalid/nic";
  r.SequenceDetails = {detail};
  r.ServerNeedsRebootForActivation = true;
  r.ServerNeedsRebootForInstall = true;
  r.SoftwareUpdateRequired = true;
  r.TypeDComponentsSelectedForUpdate = true;
  r.UnMatchedCategoryFilters = {{{{"0x10", "nic 1"}}, {{"0x20", "disk 1"}}}};
  r.WinnowedOutComponents = {"old.rpm"};
  return r;
}

// An analysis answer with every member filled.
inline zoltra::PreflightAPIResponse fullPreflight() {
  zoltra::PreflightAPIResponse p;
  p.ReturnCode = 1;
  p.RecommendedUpdateType = "online";
  p.RetryFirmwareUpdate = true;
  p.ServerNeedsRebootForInstall = true;
  p.ServerNeedsRebootForActivation = true;
  p.GracefulShutdown = "yes";
  p.OverallExecutionTimeoutMinutes = 40;
  p.InstallSetSizeInMB = 7;
  p.HasDependencyFailures = true;
  p.TypeDComponentsSelectedForUpdate = true;
  p.PLDMComponentsSelectedForUpdate = true;
  p.GTCheck = {"Passed", "ref-1"};
  p.IsStagingPathValid = true;
  p.UpdateInfo.AffectedList = fullResponse().AffectedList;
  p.UpdateInfo.TypeOfUpdate = "firmware";
  p.UpdateInfo.Criticality = "Critical";
  p.UpdateInfo.NumberofComponents = {1, 2, 3, 6};
  p.UpdateInfo.ComponentsSelectedFor = {{"a"}, {"b"}, {"c"}};
  p.UpdateInfo.ComponentsSkippedFor = {{"d"}, {"e"}, {"f"}};
  p.UpdateInfo.ComponentsSelectedOutside = {{"nic", "2.1"}};
  p.UpdateInfo.DeniedList = fullResponse().DeniedList;
  p.UpdateInfo.UpdatableBy = {true, true, {true, true}};
  p.PrerequisitesRequiredForUpdate.ExtendedInfo = fullResponse().ExtendedInfo;
  p.PrerequisitesRequiredForUpdate.UnMatchedCategoryFilters =
      fullResponse().UnMatchedCategoryFilters;
  p.SkiplarkRequired = {true, false};
  return p;
}

inline zoltra::ErrorResponse fullError() {
  return {{"400", "bad request", {{"Zoltra.1.0.BadInput", "bad input", "Critical", {"x"}, "fix"}}}};
}

}  // namespace common::testing
