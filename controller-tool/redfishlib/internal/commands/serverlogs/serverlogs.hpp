// serverlogs: reads the server's and the controller's logs (IML, MVEL, SL as entries, JOV as a
// file), clears them, adds maintenance notes, marks entries repaired, and collects logs from many
// servers at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/http_client.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::serverlogs {

inline constexpr const char* kName = "serverlogs";
// A controller that keeps naming further pages is not followed past this many.
inline constexpr std::size_t kMaxLogPages = 10000;
// Downloads of the multi-server mode that run at the same time.
inline constexpr std::size_t kMultiServerWorkers = 10;

const ArgTable& ValidArgs();

// The resource path of a log service, or "" for an unknown one.
std::string servicePath(const std::string& service);
// A reference in a JSON value: @odata.id, href or extref of an object, the first of a list, a text.
std::string hrefFromUnknown(const rapidjson::Value* value);
// The entries of one page.
std::vector<json::Value> normalizeLogItems(const rapidjson::Value* page);
// The path of the page after `page`, or "" for the last one.
std::string nextPagePath(const rapidjson::Value* page, const std::string& basePath);
// Keeps the entries whose member equals the value of a "name=value" filter.
common::Result<std::vector<json::Value>> filterLogData(std::vector<json::Value> entries,
                                                       const std::string& filter);
std::string formatHumanReadableLogs(const std::vector<json::Value>& entries);
// The return code for a failure text, else `fallback`.
model::CommandOutcome executionErrorResult(const common::Status& error, int fallback);
common::Result<std::string> resolveJOVDownloadPath(const rapidjson::Value* resource,
                                                   bool downloadAll, const std::string& customRange,
                                                   std::chrono::system_clock::time_point now);
std::string hostTokenFromURL(const std::string& url);
common::Result<std::vector<std::string>> parseMultiServerLogs(const std::string& mplog);

struct multiServerEntry {
  std::string URL;
  std::string Username;
  std::string Password;
};
common::Result<std::vector<multiServerEntry>> parseMultiServerFile(const std::string& mpfile);

class ServerlogsCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Read, clear or annotate the server's and the controller's logs";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

// Shared by the operations of the command.
namespace detail {
// With a pool, the request goes over the pool's open connection to the host.
common::Result<json::Value>
doGet(const std::string& path, const model::CommandContext& context,
      std::shared_ptr<common::http::ConnectionPool> connections = nullptr);
common::Result<json::Value> doPost(const std::string& path, const json::Value& payload,
                                   const model::CommandContext& context);
common::Result<json::Value> doPatch(const std::string& path, const json::Value& payload,
                                    const model::CommandContext& context);
common::Result<std::string> resolveServicePath(const std::string& service, bool clearTarget,
                                               const model::CommandContext& context);
std::shared_ptr<model::Host> requestHost(const model::CommandContext& context);
model::CommandOutcome executeDownload(const std::string& service,
                                      const model::CommandContext& context);
model::CommandOutcome executeClear(const std::string& service,
                                   const model::CommandContext& context);
model::CommandOutcome executeMaintenance(const std::string& service, const std::string& note,
                                         const model::CommandContext& context);
model::CommandOutcome executeRepair(const std::string& service, const std::string& id,
                                    const model::CommandContext& context);
model::CommandOutcome executeJOVDownload(const model::CommandContext& context);
model::CommandOutcome executeMultiServer(const std::string& mpfile,
                                         const model::CommandContext& context);
std::string stringOption(const model::CommandContext& context, const char* name);
bool boolOption(const model::CommandContext& context, const char* name);
model::CommandOutcome successResult(const std::string& message);
}  // namespace detail

}  // namespace morvarest::commands::serverlogs
