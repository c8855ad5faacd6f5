// The per-request engine state that the pipeline, the dry run and the response builders share,
// with the extended-information messages the engine gathers on the way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/config/engine_config.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::calculate_installset {
class EntryFillMemo;
}  // namespace solver::calculate_installset
namespace solver::validation {
class ApplicabilityMemo;
}  // namespace solver::validation

namespace solver::engine {

// One message of the response's extended information.
struct ExtendedInfoMessage {
  std::string MessageID;
  std::string Description;
  std::string MessageType;
  std::string Severity;
  std::string Resolution;
};

inline constexpr std::string_view kGenericErrors = "generic_errors";
inline constexpr std::string_view kMorvaSecurityStateErrors = "morva_security_state_errors";
inline constexpr std::string_view kServerStateErrors = "server_state_errors";
inline constexpr std::string_view kDependencyFailures = "dependency_failures";

struct InstalledMorvaInfo {
  std::string Name;
  std::string Version;
};

// Numbers for task names. Seeded from the request, so the same request gets the same names, while
// names stay distinct within the request.
class TaskNumberSource {
 public:
  explicit TaskNumberSource(uint64_t seed) : engine_(seed), seeded_(true) {}
  // Seeded with TaskNumberSeed(requestId, body) at the first draw: most solves draw no number, and
  // hashing a large body costs more than much of the solve. `body` must outlive the draws.
  TaskNumberSource(std::string requestId, std::string_view body)
      : requestId_(std::move(requestId)), body_(body) {}
  int64_t Next();

 private:
  std::mt19937_64 engine_;
  std::set<int64_t> used_;
  std::string requestId_;
  std::string_view body_;
  bool seeded_ = false;
};

// A seed for the task numbers of one request: its request id and its body (or a stand-in for it).
uint64_t TaskNumberSeed(std::string_view requestId, std::string_view body);

using ErrorResponseGroups = std::map<std::string, std::vector<ExtendedInfoMessage>>;

struct ZOLTRAEngineOptions {
  std::string UpdateMode;  // "online" or "offline"; readers compare with "Offline" ignoring case
  bool IsOSSupported = false;
  bool IsPlatformSupported = false;
  bool IsSecurityStateEnabled = false;
  bool IsOSInfoAvailable = false;
  bool IsKeldInfoAvailable = false;
  bool IsKeldStaleDataExists = false;
  bool ExcludeRuntimeAgentUpdatable = false;
  bool IsSupportOfflineRuntime = false;
  bool SoftwareWinnowedInOfflineMode = false;
  bool UbuntuForcedOffline = false;
  bool DryRunFWApplicable = false;
  bool DryRunSWApplicable = false;
  bool DryRunDriverDepResolvable = false;
  bool IsTypeDDryRun = false;
  bool KeldBundleHasOnlineCapability = false;
  std::shared_ptr<const config::EngineConfig> Config;
  InstalledMorvaInfo InstalledMorva;
  bool ByPassSigCheck = false;  // never set: the signature-file check stays on
  // Group -> messages in the order added, each id once per group; made on first use.
  std::optional<ErrorResponseGroups> ErrorResponseMap;
  // Ids of blocking messages (true); made on first use.
  std::optional<std::map<std::string, bool>> ErrorList;
  // Shared with the dry run's copy; null until the engine takes its request.
  std::shared_ptr<TaskNumberSource> TaskNumbers;
  // What the runs of the request fill alike from each catalogue entry; made by the first run and
  // shared with the dry run's copy.
  std::shared_ptr<calculate_installset::EntryFillMemo> FillMemo;
  // What the runs of the request validate alike for each catalogue entry; made by the first run
  // and shared with the dry run's copy.
  std::shared_ptr<validation::ApplicabilityMemo> ApplicabilityMemo;

  const config::EngineConfig* GetConfig() const { return Config.get(); }

  void AddErrorMessage(std::string_view group, std::string_view messageId,
                       std::string_view description, std::string_view severity,
                       std::string_view resolution);
  // The message table's entry for the id; an id missing from the table adds nothing.
  void AddErrorFromMap(std::string_view group, std::string_view messageId);
  // Removes every message of the group whose id equals the given one ignoring case.
  void RemoveErrorMessage(std::string_view group, std::string_view messageId);
  void MarkAsBlockingError(std::string_view messageId);
  bool IsBlockingError(std::string_view messageId) const;

  // The common rules, then the engine rules; the engine name is not consulted.
  void SetExtendedInfo(const payload::CommonPayloadInterface* request, std::string_view engineName);
  void setCommonExtendedInfo(const payload::CommonPayloadInterface* request);
  void SetExtendedInfoForWendro(const payload::CommonPayloadInterface* request) {
    setCommonExtendedInfo(request);
  }
};

// A host OS version that is empty or has more parts than its OS type allows.
bool IsMalformedHostOSVersion(std::string_view version, int64_t osType);
// The controller rule with `a` as the installed version: 1 newer, -1 older, 0 equal.
int compareVersion(std::string_view a, std::string_view b);
// Whether the installed controller takes a pending reset.
bool MorvaSupportsPendingReset(const InstalledMorvaInfo& installed);

}  // namespace solver::engine
