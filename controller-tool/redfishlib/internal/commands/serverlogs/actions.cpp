#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/serverlogs/serverlogs.hpp"

namespace morvarest::commands::serverlogs {
namespace {

using logging::Field;
namespace ja = helpers::json_access;
namespace text = common::text;
namespace fs = std::filesystem;

constexpr int kInput = output::RCInvalidCommandLineError;
constexpr int kGeneral = output::RCGeneralError;

std::string trimmed(std::string_view value) { return std::string(text::trimSpace(value)); }

std::tm localDate(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string stripQuotes(std::string value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\''))
    value.erase(value.begin());
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
  return value;
}

common::Result<std::string> resolveJOVOutputPath(const model::CommandContext& context) {
  std::string name = trimmed(detail::stringOption(context, "filename"));
  if (name.empty()) {
    std::tm today = localDate(std::chrono::system_clock::now());
    std::string date =
        fmt::format("{:04}{:02}{:02}", today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
    name = context.SerialNumber.empty() ? "JOV_" + date + ".jov"
                                        : "QVX_" + context.SerialNumber + "_" + date + ".jov";
  }
  fs::path path(name);
  if (std::string folder = detail::stringOption(context, "directorypath");
      !trimmed(folder).empty()) {
    if (path.is_absolute())
      return common::Error("filename cannot be an absolute path when directorypath is provided");
    path = fs::path(folder) / path;
  }
  if (!path.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return common::Error("failed to get working directory: " + ec.message());
    path = cwd / path;
  }
  return path.lexically_normal().string();
}

// Streams into a private temporary file beside the destination and renames it over the
// destination only once complete, so an earlier file survives any failure.
common::Status doGetBinary(const std::string& path, const std::string& destination,
                           const model::CommandContext& context) {
  const helpers::OsFileSystem files;
  const std::string folder = fs::path(destination).parent_path().string();
  if (auto made = files.MkdirAll(folder, 0755); !made.ok()) return made;
  auto temp = files.CreateTemp(folder, ".jov-download-*");
  if (!temp.ok()) return temp.error();
  const std::string tempPath = temp->path;
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{tempPath};
  {
    std::fstream& out = *temp->stream;
    restclient::RequestContext request = restclient::NewRequestContextFromCommand(
        context, path, restclient::NewRequestData(detail::requestHost(context)));
    auto [status, err] = request.DoGetBinary(restclient::Context::Background(context.Waits), out);
    if (!err.ok()) return err;
    out.close();
    if (!out) return common::Error("failed to close file " + tempPath);
  }
  std::error_code ec;
  fs::rename(tempPath, destination, ec);
  if (ec)
    return common::Error("failed to rename " + tempPath + " to " + destination + ": " +
                         ec.message());
  return common::okStatus();
}

}  // namespace

common::Result<std::string> resolveJOVDownloadPath(const rapidjson::Value* resource,
                                                   bool downloadAll, const std::string& customRange,
                                                   std::chrono::system_clock::time_point now) {
  const rapidjson::Value* links =
      resource != nullptr && resource->IsObject() && resource->HasMember("links")
          ? ja::member(resource, "links")
          : ja::member(resource, "Links");
  if (links == nullptr || !links->IsObject()) return common::Error("unable to retrieve JOV links");
  std::string location = hrefFromUnknown(ja::member(links, "JOVLocation"));
  if (trimmed(location).empty()) return common::Error("unable to locate JOV download endpoint");
  std::string base = location.substr(0, location.find("downloadAll=1"));
  std::string range = stripQuotes(trimmed(customRange));
  if (!range.empty()) return range.rfind("from=", 0) == 0 ? base + range : location + range;
  if (downloadAll) return location;
  if (std::string week = hrefFromUnknown(ja::member(links, "RecentWeek")); !trimmed(week).empty())
    return week;
  std::tm from = localDate(now - std::chrono::hours(24 * 6));
  std::tm to = localDate(now);
  return fmt::format("{}from={:04}-{:02}-{:02}&&to={:04}-{:02}-{:02}", base, from.tm_year + 1900,
                     from.tm_mon + 1, from.tm_mday, to.tm_year + 1900, to.tm_mon + 1, to.tm_mday);
}

namespace detail {

model::CommandOutcome executeClear(const std::string& service,
                                   const model::CommandContext& context) {
  context.Logger().Debug("Routing serverlogs clear operation", {Field::String("service", service)});
  auto target = resolveServicePath(service, true, context);
  if (!target.ok()) return executionErrorResult(target.error(), kInput);
  json::Value body = json::Value::Object();
  if (text::asciiLower(*target).find("/actions/") == std::string::npos)
    body.Set("Action", json::Value::String("ClearLog"));
  auto posted = doPost(*target, body, context);
  if (!posted.ok()) return executionErrorResult(posted.error(), kInput);
  return helpers::SuccessOutcome(json::Value::Object(),
                                 "[200] The operation completed successfully.");
}

model::CommandOutcome executeMaintenance(const std::string& service, const std::string& note,
                                         const model::CommandContext& context) {
  context.Logger().Debug("Routing serverlogs maintenance operation",
                         {Field::String("service", service), Field::String("message", note)});
  auto entries = resolveServicePath(service, false, context);
  if (!entries.ok()) return executionErrorResult(entries.error(), kInput);
  json::Value body = json::Value::Object();
  body.Set("EntryCode", json::Value::String("Maintenance"));
  body.Set("Message", json::Value::String(trimmed(note)));
  auto posted = doPost(*entries, body, context);
  if (!posted.ok()) return executionErrorResult(posted.error(), kInput);
  return helpers::SuccessOutcome(json::Value::Object());
}

model::CommandOutcome executeRepair(const std::string& service, const std::string& id,
                                    const model::CommandContext& context) {
  context.Logger().Debug("Routing serverlogs repair operation",
                         {Field::String("service", service), Field::String("repairID", id)});
  auto entries = resolveServicePath(service, false, context);
  if (!entries.ok()) return executionErrorResult(entries.error(), output::RCMorvaResponseError);
  std::string base = *entries;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string entry = trimmed(id);
  while (!entry.empty() && entry.front() == '/') entry.erase(entry.begin());
  while (!entry.empty() && entry.back() == '/') entry.pop_back();
  const std::string path = base + "/" + entry + "/";
  context.Logger().Debug("Repairing IML entry", {Field::String("path", path)});
  const std::string vendor = context.MORVAVersion && context.MORVAVersion->Gen == 9 ? "Qx" : "Qvx";
  context.Logger().Debug("Attempting repair", {Field::String("vendor", vendor)});
  json::Value repaired = json::Value::Object();
  repaired.Set("Repaired", json::Value::Bool(true));
  json::Value oem = json::Value::Object();
  oem.Set(vendor, repaired);
  json::Value body = json::Value::Object();
  body.Set("Oem", oem);
  auto patched = doPatch(path, body, context);
  // The controller answers ResourceMissing for an entry already repaired; that is the wanted state.
  if (!patched.ok() && patched.error().text().find("ResourceMissing") == std::string::npos) {
    return executionErrorResult(patched.error(), output::RCMorvaResponseError);
  }
  return helpers::SuccessOutcome(json::Value::Object());
}

model::CommandOutcome executeJOVDownload(const model::CommandContext& context) {
  auto path = resolveServicePath("JOV", false, context);
  if (!path.ok()) return executionErrorResult(path.error(), kInput);
  auto destination = resolveJOVOutputPath(context);
  if (!destination.ok()) return executionErrorResult(destination.error(), kInput);
  if (auto fetched = doGetBinary(*path, *destination, context); !fetched.ok())
    return executionErrorResult(fetched, kGeneral);
  return helpers::SuccessOutcome(json::Value::Object());
}

}  // namespace detail
}  // namespace morvarest::commands::serverlogs
