// The installed and deploy-preview reports: collectors the target tasks feed, and the JSON and
// XML files written from them after the run.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "models/models.hpp"

namespace ostrel::cmd {

struct InstalledReportEntry {
  std::string ServerIP;
  models::LastFirmwareUpdate LastFirmwareUpdate;
  std::optional<models::LastAnalysisOperation> LastAnalysisOperation;
};

class InstalledReportCollector {
 public:
  void add(const std::string& address, const models::LastFirmwareUpdate& update,
           const std::optional<models::LastAnalysisOperation>& analysis);
  std::vector<InstalledReportEntry> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<InstalledReportEntry> entries_;
};

struct DeployPreviewComponent {
  std::string name, location, componentcategory, filename, installedversion, version;
  int64_t componentsizeinkb = 0;
  std::string reboot_required, updatecategory, reboot_details;
};

struct DeployPreviewMorva {
  std::string ipaddress, status, attemptedat, attemptedbaselineuri, attemptedbaselinedisplayname_;
  bool downgrade = false, installswdrivers = false, rebootrequired = false,
       has_failed_dependencies = false;
  std::vector<DeployPreviewComponent> needs_install;
  std::vector<DeployPreviewComponent> already_installed;
};

class DeployPreviewReportCollector {
 public:
  void add(const DeployPreviewMorva& entry);
  std::vector<DeployPreviewMorva> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<DeployPreviewMorva> entries_;
};

struct ServerFirmwareData {
  std::optional<models::LastFirmwareUpdate> lastUpdate;
  std::optional<models::LastAnalysisOperation> lastAnalysis;
};
common::Result<ServerFirmwareData> fetchServerFirmwareData(const client::Client& client,
                                                           const std::string& serverID);
common::Status collectDeployPreviewReportEntry(const client::Client& client,
                                               const std::string& serverID,
                                               const std::string& address,
                                               DeployPreviewReportCollector& collector);
DeployPreviewMorva toDeployPreviewMorva(const std::string& address,
                                        const models::LastAnalysisOperation& analysis);

// `out` receives the lines naming the written files.
common::Status writeInstalledReport(const InstalledReportCollector& collector,
                                    const std::string& folder, std::ostream& out);
common::Status writeDeployPreviewReport(const DeployPreviewReportCollector& collector,
                                        const std::string& folder, std::ostream& out);

// XML character data as the reports write it.
std::string xmlEscape(std::string_view text);

}  // namespace ostrel::cmd
