#include "app/server/workflows/localhost_onboard.hpp"

#include "app/server/activity/activity.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/localhost/service_deps.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/factory.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::workflows {

namespace {

constexpr std::string_view kLocalName = "localhost";
constexpr std::string_view kLocalURI = "/brantis/v1/servers/localhost";

common::Status recordLocal(WorkflowDeps& svc, const std::string& key,
                           const std::map<std::string, std::string>& args) {
  activity::ActivityParams params;
  params.ResourceName = std::string(kLocalName);
  params.AssociatedServerURI = std::string(kLocalURI);
  params.ActivityKey = key;
  params.ActivityArgs = args;
  auto created = activity::CreateActivity(&svc, params);
  if (!created) return created.error();
  return common::okStatus();
}

}  // namespace

common::Status executeLocalhostOnboardJob(WorkflowDeps& svc, const common::Context& ctx,
                                          const std::string& jobID, localhost::LocalhostDeps deps) {
  const common::Bytes dek = svc.DEK;

  // Credentials count only when the job carries both, in their stored form.
  deps.GetCredentials = nullptr;
  if (auto job = svc.Jobs->GetByID({}, jobID); job && job->JobParams) {
    if (auto params = common::json::Document::parse(*job->JobParams);
        params && params->root().isObject()) {
      auto user = params->root().member("username").string();
      auto password = params->root().member("password").string();
      if (user && password && !user->empty() && !password->empty()) {
        deps.GetCredentials = [storedUser = std::string(*user),
                               storedPassword = std::string(*password),
                               dek]() -> common::Result<std::pair<std::string, std::string>> {
          auto plainUser = crypto::DecryptCredential(storedUser, dek);
          if (!plainUser)
            return common::Error::wrap("failed to decrypt job-params username", plainUser.error());
          auto plainPassword = crypto::DecryptCredential(storedPassword, dek);
          if (!plainPassword) {
            return common::Error::wrap("failed to decrypt job-params password",
                                       plainPassword.error());
          }
          return std::pair{std::move(*plainUser), std::move(*plainPassword)};
        };
      }
    }
  }
  // The runner records the server-ID rejection itself, once, below.
  deps.RecordActivity = [&svc](const common::Context&, const std::string& key,
                               const localhost::ActivityParams& args) {
    if (key == "server.add.failed") return;
    if (auto recorded = recordLocal(svc, key, args.value_or(std::map<std::string, std::string>{}));
        !recorded) {
      logger::Warn("localhost onboard job: failed to create activity: {}", recorded.error().text());
    }
  };
  deps.EncryptCredential = [dek](const std::string& plain) { return crypto::Encrypt(plain, dek); };
  // The start is written once, below, only from PENDING; the run's own RUNNING write is skipped.
  auto setState = [&svc](const common::Context&, const std::string& id, const std::string& state,
                         const std::string& message) {
    if (state == jobs::kStateRunning) return common::okStatus();
    return jobs::updateJobState(*svc.Jobs, id, state, message);
  };
  auto open = [dek](const std::string& stored) { return crypto::DecryptCredential(stored, dek); };

  if (!jobs::startJobRunning(svc.Jobs, jobID, "Localhost onboard started"))
    return common::okStatus();
  common::Status outcome = localhost::ExecuteOnboardJob(ctx, jobID, setState, open, deps);
  if (outcome) {
    if (auto recorded = recordLocal(svc, "server.add.localhost_success", {}); !recorded) {
      logger::Warn("failed to create localhost onboard success activity: {}",
                   recorded.error().text());
    }
    return common::okStatus();
  }
  const common::Error& error = outcome.error();
  if (error.is(localhost::ErrOnboardSkipped)) {
    const auto* skipped = error.as<localhost::SkippedError>();
    const std::string status = "Onboarding skipped: server is managed by external manager (" +
                               (skipped != nullptr ? skipped->ExternalManager : std::string()) +
                               ")";
    if (auto written = jobs::updateJobState(*svc.Jobs, jobID, jobs::kStateError, status);
        !written) {
      logger::Warn("localhost onboard job: failed to update skip status: {}",
                   written.error().text());
    }
    return common::okStatus();
  }
  if (error.is(localhost::ErrInvalidServerID)) {
    const auto* detail = error.as<localhost::ServerIDValidationError>();
    const std::string reason = detail != nullptr ? detail->Reason : std::string();
    const std::string key = localhost::serverIDReasonCode(reason);
    std::map<std::string, std::string> args;
    if (detail != nullptr && reason == "serial_invalid")
      args["serialNumber"] = detail->SerialNumber;
    if (detail != nullptr && reason == "product_invalid") args["productId"] = detail->ProductID;
    std::map<std::string, std::string> activityArgs = args;
    activityArgs["reason"] = key;
    if (auto recorded = recordLocal(svc, "server.add.failed", activityArgs); !recorded) {
      logger::Warn("Failed to create server ID validation activity: {}", recorded.error().text());
    }
    const std::string message = localization::ResolveError(svc.Localization, "en", key, args);
    if (auto written = jobs::updateJobState(*svc.Jobs, jobID, jobs::kStateError, message);
        !written) {
      logger::Warn("localhost onboard job: failed to update server ID validation status: {}",
                   written.error().text());
      return error;
    }
    return common::okStatus();
  }
  if (error.is(morvaadapter::ErrDrellConnectFailed)) {
    if (auto recorded =
            recordLocal(svc, "morva.credentials.connect_failed", {{"product", "Ostrel"}});
        !recorded) {
      logger::Warn("failed to create credential-failure activity: {}", recorded.error().text());
    }
  }
  // A run cut short by the job's own time or by shutdown ends as the engine words it.
  if (auto ended = ctx.err(); !ended) return ended.error();
  return error;
}

}  // namespace fm::workflows
