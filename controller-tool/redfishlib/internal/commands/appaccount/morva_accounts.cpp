#include <algorithm>

#include "common/text.hpp"
#include "redfishlib/internal/commands/appaccount/appaccount.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::appaccount {
namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kSessionsPath = "/redfish/v1/SessionService/Sessions/";
constexpr const char* kAppAccountsPath = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";

std::shared_ptr<model::Host> vnicHost(const std::string& vnicURL, model::Auth auth) {
  auto host = std::make_shared<model::Host>();
  host->URL = vnicURL;
  host->auth = std::move(auth);
  return host;
}

std::string header(const restclient::ResponseData& response, const char* name) {
  auto found = response.ResponseHeaders.find(name);
  return found == response.ResponseHeaders.end() ? std::string() : found->second;
}

std::string lower(std::string_view text) { return common::text::asciiLower(text); }

}  // namespace

std::vector<morvaAppAccount>
AppAccountCommand::fetchMORVAAppAccounts(const logging::StructuredLogger& logger,
                                         const std::string& username, const std::string& password,
                                         const common::Context& waits, const std::string& vnicURL) {
  std::vector<morvaAppAccount> accounts;
  if (username.empty() || password.empty()) {
    logger.Debug("no credentials available — cannot query Morva app accounts via REST");
    return accounts;
  }
  rapidjson::Document body(rapidjson::kObjectType);
  body.AddMember("UserName", rapidjson::Value(username.c_str(), body.GetAllocator()),
                 body.GetAllocator());
  body.AddMember("Password", rapidjson::Value(password.c_str(), body.GetAllocator()),
                 body.GetAllocator());
  auto sessionData = restclient::NewRequestData(
      vnicHost(vnicURL, model::Auth{model::kAuthBasic, model::BasicAuth{username, password}}),
      body);
  if (!sessionData.ok()) {
    logger.Debug("failed to build session request for Morva app accounts",
                 {Field::Err(sessionData.error())});
    return accounts;
  }
  // The credentials travel in the body only.
  (*sessionData)->IsNoAuthRequest = true;
  auto created = restclient::NewRequestContext(kSessionsPath, *sessionData, logger)
                     .DoPost(restclient::Context::Background(waits));
  int status = created.Response.ResponseCode;
  if (!created.Err.ok() || (status != 200 && status != 201)) {
    logger.Debug("failed to create temporary Morva session for app account query");
    return accounts;
  }
  std::string token = header(created.Response, "X-Auth-Token");
  std::string location = header(created.Response, "Location");
  if (token.empty()) {
    logger.Debug("no X-Auth-Token in session response");
    return accounts;
  }
  model::Auth session{model::kAuthSession, model::SessionAuth{token}};

  // The temporary session ends on every way out from here.
  struct SessionCloser {
    const logging::StructuredLogger& logger;
    std::string location;
    model::Auth auth;
    common::Context waits;
    const std::string& base;
    ~SessionCloser() {
      if (location.empty()) return;
      std::string path = location;
      if (path.rfind(base, 0) == 0) path = path.substr(base.size());
      (void)restclient::NewRequestContext(path, restclient::NewRequestData(vnicHost(base, auth)),
                                          logger)
          .DoDelete(restclient::Context::Cleanup(waits));
    }
  } closer{logger, location, session, waits, vnicURL};

  auto listing =
      restclient::NewRequestContext(kAppAccountsPath,
                                    restclient::NewRequestData(vnicHost(vnicURL, session)), logger)
          .DoGet(restclient::Context::Background(waits));
  if (!listing.Err.ok() || listing.Response.ResponseCode != 200) {
    logger.Debug("failed to fetch Morva app accounts collection");
    return accounts;
  }
  const rapidjson::Value* members = member(listing.Response.Body(), "Members");
  if (members == nullptr || !members->IsArray()) return accounts;
  for (const auto& entry : members->GetArray()) {
    std::string path = textOf(member(&entry, "@odata.id"));
    if (path.empty()) continue;
    auto answer = restclient::NewRequestContext(
                      path, restclient::NewRequestData(vnicHost(vnicURL, session)), logger)
                      .DoGet(restclient::Context::Background(waits));
    if (!answer.Err.ok() || answer.Response.ResponseCode != 200) continue;
    const rapidjson::Value* resource = answer.Response.Body();
    morvaAppAccount account{textOf(member(resource, "Id")), textOf(member(resource, "HostAppId")),
                            textOf(member(resource, "HostAppName"))};
    if (!account.ApplicationID.empty()) accounts.push_back(std::move(account));
  }
  return accounts;
}

std::optional<morvaAppAccount>
AppAccountCommand::checkExistsInMORVA(const logging::StructuredLogger& logger,
                                      const subCmdParams& params) {
  if (!params.selfFlag && params.hostappid.empty()) return std::nullopt;
  std::string wanted = lower(params.hostappid);
  for (const auto& account : fetchMORVAAppAccounts(logger, params.username, params.password,
                                                   params.waits, params.vnicURL)) {
    if (params.selfFlag) {
      if (namesSelf(account.ApplicationID)) return account;
      continue;
    }
    const std::string& id = account.ApplicationID;
    if (lower(id) == wanted) return account;
    if (wanted.size() == 4 && id.size() >= 4 && lower(id.substr(id.size() - 4)) == wanted)
      return account;
  }
  return std::nullopt;
}

bool AppAccountCommand::cleanupOrphanedMORVAAccount(const logging::StructuredLogger& logger,
                                                    const std::optional<morvaAppAccount>& account,
                                                    const std::string& username,
                                                    const std::string& password,
                                                    const common::Context& waits,
                                                    const std::string& vnicURL) {
  if (!account || account->Id.empty()) return false;
  // The id comes from the controller and becomes a path segment: separators, dots, a query or
  // fragment mark, percent escapes and control characters could all aim the DELETE elsewhere.
  bool suspicious = account->Id.find_first_of("/\\.?#%") != std::string::npos ||
                    std::any_of(account->Id.begin(), account->Id.end(), [](char c) {
                      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
                    });
  if (suspicious) {
    logger.Warn("suspicious resource Id rejected, skipping delete",
                {Field::String("id", account->Id)});
    return false;
  }
  if (!doMORVADelete(logger, kAppAccountsPath + account->Id, username, password, waits, vnicURL))
    return false;
  logger.Info("cleaned up orphaned Morva app account", {Field::String("id", account->Id)});
  return true;
}

bool AppAccountCommand::doMORVADelete(const logging::StructuredLogger& logger,
                                      const std::string& path, const std::string& username,
                                      const std::string& password, const common::Context& waits,
                                      const std::string& vnicURL) {
  if (username.empty() || password.empty()) {
    logger.Debug("no credentials for Morva REST delete", {Field::String("path", path)});
    return false;
  }
  auto data = restclient::NewRequestData(
      vnicHost(vnicURL, model::Auth{model::kAuthBasic, model::BasicAuth{username, password}}));
  auto answer = restclient::NewRequestContext(path, data, logger)
                    .DoDelete(restclient::Context::Background(waits));
  if (!answer.Err.ok()) {
    logger.Warn("REST DELETE failed",
                {Field::String("path", path), Field::Err(answer.Err.error())});
    return false;
  }
  int status = answer.Response.ResponseCode;
  if (status == 200 || status == 204) return true;
  logger.Warn("REST DELETE returned unexpected status",
              {Field::String("path", path), Field::Int("statusCode", status)});
  return false;
}

}  // namespace morvarest::commands::appaccount
