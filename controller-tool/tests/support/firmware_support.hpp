// Helpers for the firmware-command tests: a writer that records progress lines and answers
// prompts from a script, zip packages built on the fly, and a logged-in command context against
// the simulator.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <stdlib.h>

#include <deque>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"
#include "redfishlib/output/writers.hpp"
#include "support/manual_clock.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::testing {

class ScriptedWriter : public output::ResponseWriter,
                       public output::ProgressWriter,
                       public output::InteractiveReader {
 public:
  explicit ScriptedWriter(std::vector<std::string> answers = {})
      : answers_(answers.begin(), answers.end()) {}
  common::Status Write(const output::ExecutionResponse&) override { return common::okStatus(); }
  void Progress(std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  void ProgressSpinner(std::string_view, std::string_view) override {
    std::lock_guard lock(mutex_);
    ++spins_;
  }
  common::Result<std::string> ReadBuffer(std::string_view prompt) override {
    std::lock_guard lock(mutex_);
    prompts_.emplace_back(prompt);
    if (answers_.empty()) return output::ErrEOF();
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  bool printed(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  int spins() const {
    std::lock_guard lock(mutex_);
    return spins_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  std::vector<std::string> lines_;
  std::vector<std::string> prompts_;
  int spins_ = 0;
};

// Writes a zip archive holding the given entries (name, content) in order.
inline void WriteZip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  struct archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_open_filename(writer, path.c_str());
  for (const auto& [name, content] : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

// Opens a session on the simulator and returns its token ("" on failure).
inline std::string OpenSession(const redfish_sim::Simulator& sim) {
  auto host = std::make_shared<model::Host>();
  host->URL = sim.url();
  rapidjson::Document credentials(rapidjson::kObjectType);
  credentials.AddMember("UserName", "admin", credentials.GetAllocator());
  credentials.AddMember("Password", "admin-password", credentials.GetAllocator());
  auto data = restclient::NewRequestData(host, credentials);
  if (!data.ok()) return {};
  (*data)->IsNoAuthRequest = true;
  restclient::RequestContext request;
  request.RedfishUrl = "/redfish/v1/SessionService/Sessions";
  request.RequestData = *data;
  auto reply = request.DoPost(restclient::Context::Background());
  auto found = reply.Response.ResponseHeaders.find("X-Auth-Token");
  return found == reply.Response.ResponseHeaders.end() ? std::string() : found->second;
}

// A context for one command against the simulator: URL-only host, the session as current session.
inline model::CommandContext FirmwareContext(const redfish_sim::Simulator& sim,
                                             const std::string& token, const std::string& name,
                                             model::Args args, int generation,
                                             ScriptedWriter* writer,
                                             const logging::StructuredLogger& logger) {
  model::CommandContext context;
  context.Command = std::make_shared<model::Command>();
  context.Command->command = name;
  context.Command->args = std::move(args);
  context.Host = std::make_shared<model::Host>();
  context.Host->URL = sim.url();
  context.Session = std::make_shared<model::SessionManager>();
  if (!token.empty()) context.Session->Set({token, ""});
  if (generation > 0)
    context.MORVAVersion = std::make_shared<model::MorvaInfo>(model::MorvaInfo{generation, 1.69});
  context.ContextLogger = logger;
  context.Writer = writer;
  // Waits pass at once.
  static const ManualWaitClock kWaits;
  context.Waits = kWaits.Run();
  return context;
}

// Locks a repository component the way the controller does: a queued UEFI task names it and waits
// for a server reset. True when the task was queued.
inline bool LockComponent(redfish_sim::Simulator& sim, const std::string& filename) {
  auto host = std::make_shared<model::Host>();
  host->URL = sim.url();
  host->auth = model::Auth{model::kAuthBasic, model::BasicAuth{"admin", "admin-password"}};
  auto body = json::Value::Parse(R"({"Command":"ApplyUpdate","UpdatableBy":["Uefi"],"Filename":")" +
                                 filename + "\"}");
  if (!body.ok()) return false;
  auto data = restclient::NewRequestData(host, body->get());
  if (!data.ok()) return false;
  restclient::RequestContext request;
  request.RedfishUrl = "/redfish/v1/UpdateService/UpdateTaskQueue/";
  request.RequestData = *data;
  return request.DoPost(restclient::Context::Background()).Err.ok();
}

// Points the system's temporary folder (TMPDIR) at a private folder for the scope, so a test can
// see what a run leaves behind there.
class ScopedTempFolder {
 public:
  ScopedTempFolder() {
    if (const char* old = ::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", folder_.str().c_str(), 1);
  }
  ~ScopedTempFolder() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;
  bool empty() const { return std::filesystem::is_empty(folder_.path()); }

 private:
  ScratchDir folder_;
  std::optional<std::string> previous_;
};

inline json::Value Text(std::string_view text) { return json::Value::String(text); }
inline json::Value Flag(bool value = true) { return json::Value::Bool(value); }

}  // namespace morvarest::testing
