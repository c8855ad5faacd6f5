// The process-wide store and services record the firmware jobs read, a scripted solver, fake
// controller reads and a depot with one bundle laid out, for the analysis and compliance tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/server/api/routes.hpp"
#include "app/server/clients/zoltra_client.hpp"
#include "app/server/workflows/process_reads.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "common/json_dom.hpp"
#include "common/wait_group.hpp"
#include "support/scripted_peer.hpp"
#include "support/stored_rows.hpp"
#include "support/temp_dir.hpp"

namespace fm::testing {

class WorkflowTest : public ::testing::Test {
 protected:
  static TempDir& storeDir() {
    static TempDir dir;
    return dir;
  }

  void SetUp() override {
    ASSERT_TRUE(database::Initialize(storeDir().file("ostrel.db")).ok());
    auto db = database::GetDB();
    ASSERT_TRUE(db.ok());
    db_ = *db;
    ASSERT_TRUE(database::CreateAllTables(*db_).ok());
    for (const char* table : {"jobs", "servers", "compliance", "activities", "firmware_inventory",
                              "software_inventory", "firmware_bundles"}) {
      ASSERT_TRUE(db_->ExecContext({}, std::string("DELETE FROM ") + table).ok()) << table;
    }
    jobs_ = database::NewJobRepository(*db_);
    servers_ = database::NewServerRepository(*db_);
    compliance_ = database::NewComplianceRepository(*db_);
    activities_ = database::NewActivityRepository(*db_);
    bundles_ = database::NewFirmwareBundleRepository(*db_);
    firmware_ = database::NewFirmwareInventoryRepository(*db_);
    software_ = database::NewSoftwareInventoryRepository(*db_);
    auto catalogues = localization::Load(false);
    ASSERT_TRUE(catalogues.ok());
    localization_ = std::make_unique<localization::Service>(std::move(*catalogues));
    services_.Jobs = jobs_.get();
    services_.Servers = servers_.get();
    services_.Compliance = compliance_.get();
    services_.Activities = activities_.get();
    services_.FirmwareBundles = bundles_.get();
    services_.FirmwareInventory = firmware_.get();
    services_.SoftwareInventory = software_.get();
    services_.Localization = localization_.get();
    // As in the service: work counted as a running job ends on shutdown and is waited for.
    services_.AppCtx = shutdown_.get_token();
    services_.JobWaitGroup = &running_;
    depot_ = work_.path() / "depot";
    services_.DepotPath = depot_.string();
    services_.JobExecutor = [this](const std::string& id, const std::string& templateID,
                                   const std::string& params, const std::string& requestID) {
      std::lock_guard lock(mutex_);
      started_.push_back({id, templateID, params, requestID});
    };
    api::RegisterRoutes(router_, services_, {});

    solver_.script("/healthz", {{204, ""}});
    std::string url = solver_.url();
    services_.MakeZoltraClient = [url] {
      clients::ZoltraProcessControl control;
      // The peer stands in for the solver: never start a real one.
      control.start = [](const std::filesystem::path&) {
        return common::Result<int>(common::Error("no solver start in tests"));
      };
      return clients::ZoltraClient(url, std::chrono::seconds(20), 3, control);
    };
    services_.ArtifactDir = [this](const std::string&) {
      std::filesystem::create_directories(work_.path() / "artifacts");
      return common::Result<std::string>((work_.path() / "artifacts").string());
    };
    services_.CheckExternalManager = [this](const common::Context&, const std::string&,
                                            const std::string&) {
      return common::Result<bool>(managed_);
    };
    services_.EnsureKeldAutoDeploy = [](const common::Context&, const morvaadapter::Target&, bool,
                                        const std::string&, morvaadapter::FullInventory&) {
      return common::okStatus();
    };
    services_.ReadInventory =
        [this](const common::Context&, const morvaadapter::Target& target, bool keld,
               const std::string&) -> common::Result<morvaadapter::FullInventory> {
      std::lock_guard lock(mutex_);
      reads_.push_back({target.address, target.username, target.password, keld});
      if (inventoryError_) return *inventoryError_;
      return inventory(systemJSON_);
    };
    // The rest as in the service.
    workflows::useProcessWorkflowReads(services_);
  }

  void TearDown() override {
    shutdown_.request_stop();
    EXPECT_TRUE(running_.WaitFor(std::chrono::seconds(30)));
  }

  static morvaadapter::FullInventory inventory(
      const std::string& systemJSON,
      std::vector<std::string> firmware =
          {R"({"Name":"System ROM","Version":"U46 v1.10","Description":"SystemRomActive","Oem":{"Qvx":{"DeviceContext":"System Board"}}})",
           R"({"Name":"NIC","Version":"2.0","Description":"nic"})"},
      std::vector<std::string> software = {R"({"Name":"drv","Version":"9"})"}) {
    morvaadapter::FullInventory out;
    out.firmwareMembers = std::move(firmware);
    out.softwareMembers = std::move(software);
    auto system = common::json::Document::parse(systemJSON);
    out.system = system.ok() ? std::move(*system) : common::json::Document::object();
    return out;
  }

  void addServer(const std::string& id, const std::string& address, bool credentials = false,
                 const std::string& lastFirmwareUpdate = "") {
    database::Server server;
    server.ID = id;
    server.Name = "node-" + id;
    server.Type = "brantis/server";
    server.MorvaIP = address;
    server.MorvaType = "Morva 6";
    server.ResourceURI = "/brantis/v1/servers/" + id;
    server.CreatedAt = server.UpdatedAt = "2025-01-01T00:00:00Z";
    if (!lastFirmwareUpdate.empty()) server.LastFirmwareUpdate = lastFirmwareUpdate;
    ASSERT_TRUE(servers_->Create({}, server).ok());
    (void)credentials;
  }

  void addJob(const std::string& id, const std::string& templateID, const std::string& serverID,
              const std::string& params, const std::string& state = "PENDING",
              const std::string& parent = "") {
    database::Job job = jobRow(id, "Job.New", state);
    job.Status = "Initializing";
    job.JobTemplate = templateID;
    job.ResourceID = serverID;
    job.ResourceType = "brantis/server";
    job.JobParams = params;
    if (!parent.empty()) job.ParentJobID = parent;
    ASSERT_TRUE(jobs_->Create({}, job).ok());
  }

  // A bundle folder as the bundle manager leaves it, with or without pkg_details.json.
  std::filesystem::path layBundle(const std::string& bundleID, bool pkgDetails) {
    auto manifest = depot_ / "volume" / "pub" / "computeUpdate" / bundleID / "manifest";
    std::filesystem::create_directories(manifest);
    std::filesystem::create_directories(manifest.parent_path() / "packages");
    if (pkgDetails) std::ofstream(manifest / "pkg_details.json") << "{}";
    return manifest;
  }

  database::Job job(const std::string& id) {
    auto row = jobs_->GetByID({}, id);
    EXPECT_TRUE(row.ok()) << id;
    return row.ok() ? *row : database::Job{};
  }
  database::Server server(const std::string& id) {
    auto row = servers_->GetByID({}, id);
    EXPECT_TRUE(row.ok()) << id;
    return row.ok() ? *row : database::Server{};
  }
  std::vector<std::string> activityKeys() {
    std::vector<std::string> keys;
    auto page = activities_->List({}, {}, 100, 0);
    if (!page.ok()) return keys;
    for (auto it = page->Items.rbegin(); it != page->Items.rend(); ++it)
      keys.push_back(it->ActivityKey.value_or(""));
    return keys;
  }

  struct Started {
    std::string id, templateID, params, requestID;
  };
  struct Read {
    std::string address, username, password;
    bool keld = false;
  };

  database::DB* db_ = nullptr;
  TempDir work_;
  std::filesystem::path depot_;
  std::unique_ptr<database::JobRepository> jobs_;
  std::unique_ptr<database::ServerRepository> servers_;
  std::unique_ptr<database::ComplianceRepository> compliance_;
  std::unique_ptr<database::ActivityRepository> activities_;
  std::unique_ptr<database::FirmwareBundleRepository> bundles_;
  std::unique_ptr<database::FirmwareInventoryRepository> firmware_;
  std::unique_ptr<database::SoftwareInventoryRepository> software_;
  std::unique_ptr<localization::Service> localization_;
  std::stop_source shutdown_;
  common::WaitGroup running_;
  api::Services services_;
  common::http::Router router_;
  ScriptedPeer solver_;
  std::mutex mutex_;
  std::vector<Started> started_;
  std::vector<Read> reads_;
  std::optional<common::Error> inventoryError_;
  std::string systemJSON_ = R"({"Model":"Kyr 11","Oem":{"Qvx":{"PostState":"FinishedPost"}}})";
  bool managed_ = false;
};

}  // namespace fm::testing
