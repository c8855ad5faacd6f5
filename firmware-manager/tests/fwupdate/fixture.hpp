// Test doubles of the firmware update road: a controller whose answers are scripted per operation
// (task queues advance one answer per poll), a clock that records pauses, and the store with the
// catalogues on the process-wide database handle.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/server/api/routes.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/workflows/fwupdate/types.hpp"
#include "app/server/localization/localization.hpp"
#include "app/server/morvaadapter/adapter.hpp"
#include "support/temp_dir.hpp"
#include "support/stored_rows.hpp"
#include "common/undriven_wait.hpp"

namespace fm::fwupdate::testing {

using morvaadapter::Context;
using morvaadapter::OperationResult;

inline OperationResult ok(std::string payload = "", std::string text = "") {
  OperationResult r;
  r.Payload.text = std::move(payload);
  r.Text = std::move(text);
  return r;
}
inline OperationResult failed(int code, std::string message, std::string text = "") {
  OperationResult r;
  r.StatusCode = code;
  r.Status = "failure";
  r.Message = std::move(message);
  r.Text = std::move(text);
  return r;
}
inline OperationResult expired() { return failed(1, "Your session has expired"); }

// Answers come from per-key queues ("connect", "upload", "add", "invoke", "get <path>", ...); the
// last answer of a queue is repeated once it is the only one left, and an unscripted key succeeds.
class ScriptedAdapter : public morvaadapter::MORVAAdapter {
 public:
  std::vector<std::string> calls;
  std::map<std::string, std::deque<OperationResult>> script;
  // Called with each call as it is recorded, before it is answered.
  std::function<void(const std::string& call)> onCall;

  void on(const std::string& key, std::vector<OperationResult> answers) {
    for (auto& a : answers) script[key].push_back(std::move(a));
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  OperationResult ConnectNode(const Context&) override { return answer("connect", "connect"); }
  OperationResult DisconnectNode(const Context&) override {
    return answer("disconnect", "disconnect");
  }
  OperationResult ExecuteDeleteAllComponents(const Context&) override {
    return answer("deleteall", "deleteall");
  }
  OperationResult ExecuteDetectMORVA(const Context&) override { return answer("detect", "detect"); }
  OperationResult ExecuteInstallSetAdd(const Context&, const std::string& file) override {
    return answer("add", "add " + file);
  }
  OperationResult ExecuteInstallSetClearTaskQueue(const Context&) override {
    return answer("clearqueue", "clearqueue");
  }
  OperationResult ExecuteInstallSetDelete(const Context&, const std::string& name) override {
    return answer("deleteset " + name, "deleteset " + name);
  }
  OperationResult ExecuteInstallSetInvoke(const Context&, const std::string& name) override {
    return answer("invoke", "invoke " + name);
  }
  OperationResult
  ExecuteRawDeleteCommand(const Context&, const std::string& path,
                          const std::map<std::string, std::string>& headers) override {
    std::string call = "delete " + path;
    for (const auto& [k, v] : headers) call += " " + k + ":" + v;
    return answer("delete " + path, call);
  }
  OperationResult ExecuteRawGetCommand(const Context&, const std::string& path,
                                       bool expand) override {
    return answer("get " + path, std::string("get ") + path + (expand ? " expand" : ""));
  }
  OperationResult ExecuteRawPatchCommand(const Context&, std::string_view body,
                                         const std::string& path) override {
    return answer("patch " + path, "patch " + path + " " + std::string(body));
  }
  OperationResult ExecuteRawPostCommand(const Context&, std::string_view body,
                                        const std::string& path) override {
    return answer("post " + path, "post " + path + " " + std::string(body));
  }
  OperationResult ExecuteTaskQueue(const Context&) override {
    return answer("taskqueue", "taskqueue");
  }
  OperationResult ExecuteUploadComp(const Context&, const std::string& file) override {
    return answer("upload", "upload " + file);
  }
  OperationResult ExecuteUploadCompWithCompsig(const Context&, const std::string& file,
                                               const std::string& sig) override {
    return answer("upload", "upload " + file + " sig " + sig);
  }

 private:
  OperationResult answer(const std::string& key, const std::string& call) {
    calls.push_back(call);
    if (onCall) onCall(call);
    auto it = script.find(key);
    if (it == script.end() || it->second.empty()) return ok();
    OperationResult r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }
};

// Lends a test-owned controller to code that takes ownership of its adapter.
class LentAdapter : public morvaadapter::MORVAAdapter {
 public:
  explicit LentAdapter(morvaadapter::MORVAAdapter& to) : to_(to) {}
  OperationResult ConnectNode(const Context& c) override { return to_.ConnectNode(c); }
  OperationResult DisconnectNode(const Context& c) override { return to_.DisconnectNode(c); }
  OperationResult ExecuteDeleteAllComponents(const Context& c) override {
    return to_.ExecuteDeleteAllComponents(c);
  }
  OperationResult ExecuteDetectMORVA(const Context& c) override {
    return to_.ExecuteDetectMORVA(c);
  }
  OperationResult ExecuteInstallSetAdd(const Context& c, const std::string& f) override {
    return to_.ExecuteInstallSetAdd(c, f);
  }
  OperationResult ExecuteInstallSetClearTaskQueue(const Context& c) override {
    return to_.ExecuteInstallSetClearTaskQueue(c);
  }
  OperationResult ExecuteInstallSetDelete(const Context& c, const std::string& n) override {
    return to_.ExecuteInstallSetDelete(c, n);
  }
  OperationResult ExecuteInstallSetInvoke(const Context& c, const std::string& n) override {
    return to_.ExecuteInstallSetInvoke(c, n);
  }
  OperationResult ExecuteRawDeleteCommand(const Context& c, const std::string& p,
                                          const std::map<std::string, std::string>& h) override {
    return to_.ExecuteRawDeleteCommand(c, p, h);
  }
  OperationResult ExecuteRawGetCommand(const Context& c, const std::string& p, bool e) override {
    return to_.ExecuteRawGetCommand(c, p, e);
  }
  OperationResult ExecuteRawPatchCommand(const Context& c, std::string_view b,
                                         const std::string& p) override {
    return to_.ExecuteRawPatchCommand(c, b, p);
  }
  OperationResult ExecuteRawPostCommand(const Context& c, std::string_view b,
                                        const std::string& p) override {
    return to_.ExecuteRawPostCommand(c, b, p);
  }
  OperationResult ExecuteTaskQueue(const Context& c) override { return to_.ExecuteTaskQueue(c); }
  OperationResult ExecuteUploadComp(const Context& c, const std::string& f) override {
    return to_.ExecuteUploadComp(c, f);
  }
  OperationResult ExecuteUploadCompWithCompsig(const Context& c, const std::string& f,
                                               const std::string& s) override {
    return to_.ExecuteUploadCompWithCompsig(c, f, s);
  }

 private:
  morvaadapter::MORVAAdapter& to_;
};

// Records each pause and lets time pass only through them.
class RecordingClock : public common::Clock {
 public:
  WallTimePoint wallTime() const override { return common::systemClock().wallTime(); }
  bool waitUntil(TimePoint, std::stop_token stop) const override {
    return common::testing::waitWithoutDriving(stop);
  }
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point{} + t_;
  }
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override {
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration));
    t_ += duration;
    if (onPause) onPause(duration);
    if (stopAfterPauses > 0 && static_cast<int>(pauses.size()) >= stopAfterPauses &&
        stopper != nullptr) {
      stopper->request_stop();
    }
    return !stop.stop_requested();
  }
  mutable std::vector<std::chrono::seconds> pauses;
  mutable std::chrono::nanoseconds t_{0};
  // Called on the job's thread at each pause, after the time moved on.
  std::function<void(std::chrono::nanoseconds)> onPause;
  int stopAfterPauses = 0;
  std::stop_source* stopper = nullptr;
};

// The store on the process-wide handle (opened once per test program), with repositories, the
// catalogues and one job and server per test.
class StoreTest : public ::testing::Test {
 protected:
  static database::DB& db() {
    static const fm::testing::TempDir dir;
    static bool opened = [] {
      EXPECT_TRUE(database::Initialize(dir.file("ostrel.db")).ok());
      auto handle = database::GetDB();
      EXPECT_TRUE(handle.ok());
      EXPECT_TRUE(database::CreateAllTables(**handle).ok());
      return true;
    }();
    (void)opened;
    return **database::GetDB();
  }

  void SetUp() override {
    auto& handle = db();
    jobs_ = database::NewJobRepository(handle);
    servers_ = database::NewServerRepository(handle);
    activities_ = database::NewActivityRepository(handle);
    bundles_ = database::NewFirmwareBundleRepository(handle);
    firmware_ = database::NewFirmwareInventoryRepository(handle);
    software_ = database::NewSoftwareInventoryRepository(handle);
    static const localization::Service* catalogues = [] {
      auto loaded = localization::Load(false);
      EXPECT_TRUE(loaded.ok());
      return new localization::Service(std::move(*loaded));
    }();
    services_.Jobs = jobs_.get();
    services_.Servers = servers_.get();
    services_.Activities = activities_.get();
    services_.FirmwareBundles = bundles_.get();
    services_.FirmwareInventory = firmware_.get();
    services_.SoftwareInventory = software_.get();
    services_.Localization = catalogues;
    static int next = 0;
    const std::string n = std::to_string(++next);
    jobID_ = "job-" + n;
    serverID_ = "srv-" + n;
    addServer(serverID_, "10.0.0." + n);
    addJob(jobID_, serverID_);
  }

  void addServer(const std::string& id, const std::string& address) {
    database::Server s;
    s.ID = id;
    s.Name = "server " + id;
    s.Type = "brantis/server";
    s.ResourceURI = "/brantis/v1/servers/" + id;
    s.MorvaIP = address;
    s.CreatedAt = s.UpdatedAt = "2025-01-01T00:00:00Z";
    s.Generation = 1;
    ASSERT_TRUE(servers_->Create({}, s).ok());
  }
  void addJob(const std::string& id, const std::string& serverID,
              const std::string& state = "PENDING") {
    database::Job j = fm::testing::jobRow(id, "Firmware update", state);
    j.StatusDetails = "{}";
    j.ResourceID = serverID;
    j.JobTemplate = std::string(jobs::kTemplateFirmwareUpdate);
    ASSERT_TRUE(jobs_->Create({}, j).ok());
  }

  // Visible activities of the job: message lines in creation order.
  std::vector<std::string> activities(bool visibleOnly = true) {
    auto rows = db().QueryContext({},
                                  std::string("SELECT message FROM activities WHERE job_uri = ?") +
                                      (visibleOnly ? " AND hidden = 0" : "") + " ORDER BY rowid",
                                  {"/brantis/v1/jobs/" + jobID_});
    std::vector<std::string> out;
    if (!rows.ok()) return out;
    for (const auto& row : rows->rows()) {
      const auto* text = std::get_if<std::string>(&row[0]);
      out.push_back(text ? *text : "");
    }
    return out;
  }
  database::Job job() { return *jobs_->GetByID({}, jobID_); }
  database::Server server() { return *servers_->GetByID({}, serverID_); }

  JobCtx jobCtx(const common::Context& ctx) {
    return JobCtx{ctx, &services_, "server " + serverID_, serverID_, jobID_};
  }

  api::Services services_;
  std::unique_ptr<database::JobRepository> jobs_;
  std::unique_ptr<database::ServerRepository> servers_;
  std::unique_ptr<database::ActivityRepository> activities_;
  std::unique_ptr<database::FirmwareBundleRepository> bundles_;
  std::unique_ptr<database::FirmwareInventoryRepository> firmware_;
  std::unique_ptr<database::SoftwareInventoryRepository> software_;
  std::string jobID_, serverID_;
  RecordingClock clock_;
  std::stop_source stop_;
  common::Context ctx_{stop_.get_token(), common::Clock::TimePoint::max(), clock_, "req-1"};
};

}  // namespace fm::fwupdate::testing
