#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/serverlogs/serverlogs.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::commands::serverlogs {
namespace {

using logging::Field;
namespace text = common::text;
namespace fs = std::filesystem;

constexpr int kInput = output::RCInvalidCommandLineError;
constexpr int kFile = output::RCInvalidFileInputError;
constexpr int kGeneral = output::RCGeneralError;
constexpr size_t kMaxLine = 65536;

std::string trimmed(std::string_view value) { return std::string(text::trimSpace(value)); }
std::string stripQuotes(std::string value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\''))
    value.erase(value.begin());
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.pop_back();
  return value;
}

struct multiServerJob {
  size_t hostIndex = 0;
  size_t logIndex = 0;
  multiServerEntry entry;
  std::string service;
  std::string hostToken;
};
struct multiServerJobResult {
  std::string text;
  bool ok = false;
};

common::Result<multiServerEntry> parseMultiServerLine(const std::string& line) {
  std::vector<std::string> fields;
  for (size_t at = 0; at < line.size();) {
    size_t start = line.find_first_not_of(" \t\r\n\v\f", at);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t\r\n\v\f", start);
    fields.push_back(
        line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    at = end == std::string::npos ? line.size() : end;
  }
  if (fields.size() < 6) return common::Error("incomplete server line");
  multiServerEntry entry;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    const std::string& flag = fields[i];
    if (flag == "--url") entry.URL = trimmed(fields[i + 1]);
    if (flag == "-u" || flag == "--user" || flag == "--username") entry.Username = fields[i + 1];
    if (flag == "-p" || flag == "--password") entry.Password = fields[i + 1];
  }
  if (entry.URL.empty() || entry.Username.empty() || entry.Password.empty())
    return common::Error("incomplete server line");
  entry.URL = helpers::NormalizeHostURL(entry.URL);
  return entry;
}

std::string renderMultiServerResult(const model::CommandOutcome& outcome) {
  if (outcome.result.Status != output::kStatusFailed && !outcome.error) {
    if (!trimmed(outcome.message).empty()) return outcome.message;
    if (outcome.result.Data.IsObject() && outcome.result.Data.get().MemberCount() > 0) {
      return json::EncodeIndent(outcome.result.Data.get());
    }
    return {};
  }
  if (!outcome.result.ErrorReason.IsNull()) {
    return outcome.result.ErrorReason.IsString()
               ? outcome.result.ErrorReason.AsString()
               : output::ValueText(outcome.result.ErrorReason.get());
  }
  return outcome.error ? outcome.error->text() : std::string();
}

multiServerJobResult executeMultiServerForHostLog(const multiServerJob& job,
                                                  const model::CommandContext& parent) {
  auto host = std::make_shared<model::Host>();
  host->URL = job.entry.URL;
  host->auth =
      model::Auth{model::kAuthBasic, model::BasicAuth{job.entry.Username, job.entry.Password}};
  auto command = std::make_shared<model::Command>();
  command->command = kName;
  command->args["selectlog"] = json::Value::String(job.service);
  command->args["filename"] = json::Value::String(job.service + job.hostToken);
  model::CommandContext context = parent;
  context.Host = host;
  context.Command = command;
  context.MORVAVersion = nullptr;
  std::string service = text::asciiUpper(job.service);
  model::CommandOutcome outcome =
      servicePath(service).empty()
          ? executionErrorResult(common::Error("Error: Log opted does not exist!"), kInput)
          : detail::executeDownload(service, context);
  return {renderMultiServerResult(outcome),
          !outcome.error && outcome.result.Status != output::kStatusFailed};
}

// A fixed pool of workers takes the jobs in order; each result lands in its own slot.
std::vector<multiServerJobResult> executeMultiServerJobs(const std::vector<multiServerJob>& jobs,
                                                         const model::CommandContext& context) {
  std::vector<multiServerJobResult> results(jobs.size());
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t index; (index = next.fetch_add(1)) < jobs.size();) {
      results[index] = executeMultiServerForHostLog(jobs[index], context);
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < std::min(kMultiServerWorkers, jobs.size()); ++i)
    workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
  return results;
}

common::Result<std::string> prepareMultiServerOutputDirectory(const std::string& given) {
  std::string folder = stripQuotes(trimmed(given));
  std::error_code ec;
  if (folder.empty()) {
    folder = fs::current_path(ec).string();
    if (ec) return common::Error("failed to get working directory: " + ec.message());
  } else if (!fs::is_directory(folder, ec)) {
    return common::Error("The given output folder path does not exist.");
  }
  std::time_t seconds = std::time(nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string name =
      fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}_MSClogs", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string path = (fs::path(folder) / name).string();
  if (auto made = helpers::OsFileSystem().Mkdir(path, 0755); !made.ok()) return made.error();
  return fs::absolute(path, ec).string();
}

}  // namespace

std::string hostTokenFromURL(const std::string& url) {
  std::string token = trimmed(url);
  if (token.rfind("https://", 0) == 0) token.erase(0, 8);
  if (token.rfind("http://", 0) == 0) token.erase(0, 7);
  for (char& c : token) {
    if (c == '/' || c == '\\' || c == ':') c = '_';
  }
  return token.empty() ? "unknown-host" : token;
}

common::Result<std::vector<std::string>> parseMultiServerLogs(const std::string& mplog) {
  std::string value = trimmed(mplog);
  std::vector<std::string> logs;
  if (value.find(',') != std::string::npos) {
    size_t start = 0;
    for (;;) {
      size_t comma = value.find(',', start);
      logs.push_back(trimmed(
          value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return logs;
  }
  if (value == "IML" || value == "MVEL" || value == "JOV") return std::vector<std::string>{value};
  if (value == "all") return std::vector<std::string>{"MVEL", "IML", "JOV"};
  return common::Error("Error in mplogs options");
}

common::Result<std::vector<multiServerEntry>> parseMultiServerFile(const std::string& mpfile) {
  const std::string path = stripQuotes(trimmed(mpfile));
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) {
    return common::Error("Error: File '" + path +
                         "' doesn't exist, please create file by running save command.");
  }
  auto stream = helpers::OsFileSystem().OpenRead(path);
  if (!stream.ok()) return stream.error();
  const std::string invalid = "Please verify the contents of the " + path + " file";
  std::vector<multiServerEntry> entries;
  std::map<std::string, std::string> tokens;
  std::string line;
  while (std::getline(**stream, line)) {
    if (line.size() + 1 > kMaxLine) return common::Error("bufio.Scanner: token too long");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trimmed(line).empty()) continue;
    auto entry = parseMultiServerLine(trimmed(line));
    if (!entry.ok()) return common::Error(invalid);
    // Two lines for one server would write the same log files at the same time.
    std::string token = hostTokenFromURL(entry->URL);
    if (auto [at, fresh] = tokens.emplace(token, entry->URL); !fresh) {
      return common::Error(invalid + ": " + entry->URL + " is listed more than once");
    }
    entries.push_back(std::move(*entry));
  }
  if ((*stream)->bad()) return common::Error("failed to read " + path);
  if (entries.empty()) return common::Error(invalid);
  return entries;
}

namespace detail {

model::CommandOutcome executeMultiServer(const std::string& mpfile,
                                         const model::CommandContext& context) {
  context.Logger().Debug("Routing serverlogs multi-server operation",
                         {Field::String("mpfile", mpfile)});
  helpers::Progress(context, "Checking given server information...");
  auto logs = parseMultiServerLogs(stringOption(context, "mplog"));
  if (!logs.ok()) return helpers::FailureOutcome(kInput, logs.error().text());
  auto servers = parseMultiServerFile(mpfile);
  if (!servers.ok()) return helpers::FailureOutcome(kFile, servers.error().text());
  auto folder = prepareMultiServerOutputDirectory(stringOption(context, "outputdirectory"));
  if (!folder.ok()) return helpers::FailureOutcome(kInput, folder.error().text());
  const std::string completePath = (fs::path(*folder) / "CompleteOutputfile.txt").string();
  std::ofstream complete(completePath, std::ios::binary | std::ios::trunc);
  if (!complete) return helpers::FailureOutcome(kGeneral, "failed to create file " + completePath);
  helpers::Progress(
      context, "Creating multiple processes to load configuration concurrently to all servers...");

  std::vector<multiServerJob> jobs;
  std::vector<std::string> tokens;
  for (size_t host = 0; host < servers->size(); ++host) {
    tokens.push_back(hostTokenFromURL((*servers)[host].URL));
    for (size_t log = 0; log < logs->size(); ++log)
      jobs.push_back({host, log, (*servers)[host], (*logs)[log], tokens[host]});
  }
  std::vector<multiServerJobResult> results = executeMultiServerJobs(jobs, context);

  bool allOk = true;
  const helpers::OsFileSystem files;
  for (size_t host = 0; host < servers->size(); ++host) {
    std::string report;
    bool ok = true;
    for (size_t log = 0; log < logs->size(); ++log) {
      const multiServerJobResult& result = results[host * logs->size() + log];
      ok = ok && result.ok;
      if (trimmed(result.text).empty()) continue;
      report += result.text;
      if (report.back() != '\n') report += "\n";
    }
    const std::string reportPath = (fs::path(*folder) / (tokens[host] + ".txt")).string();
    if (auto written = files.WriteFile(reportPath, report, 0644); !written.ok()) {
      report += "\n" + written.error().text() + "\n";
      ok = false;
    }
    const std::string& url = (*servers)[host].URL;
    complete << "\nOutput for " << url << ": \n\n" << report;
    for (int i = 0; i < 16; ++i) complete << "-x+x-";
    if (ok) {
      helpers::Progress(context, "Loading Configuration for " + url + " : SUCCESS");
    } else {
      helpers::Progress(context, "Loading Configuration for " + url + " : FAILED");
      helpers::Progress(
          context,
          fmt::format(
              "MORVAREST return code : {}.\nFor more details please check {}.txt under {} directory.",
              kGeneral, tokens[host], *folder));
    }
    allOk = allOk && ok;
  }
  complete.close();
  if (!allOk)
    return helpers::FailureOutcome(kGeneral, "One or more servers failed to download logs.");
  helpers::Progress(context, "All servers have been successfully configured.");
  return helpers::SuccessOutcome(json::Value::Object());
}

}  // namespace detail
}  // namespace morvarest::commands::serverlogs
