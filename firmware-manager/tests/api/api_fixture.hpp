// The API behind its real middleware over HTTPS on loopback, on the process-wide store (the
// component batch and discovery write in transactions of that store), with a logged-in session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/server/api/internal.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "support/api_harness.hpp"
#include "support/stored_rows.hpp"
#include "support/temp_dir.hpp"

namespace fm::api::testing {

namespace json = common::json;

using fm::testing::Answer;

// One store for the whole test program: the process-wide handle can be opened only once.
inline database::DB& sharedStore() {
  // Both statics are built once, in this order, because the lambda needs a path inside dir. The
  // checks are EXPECT rather than ASSERT, since an ASSERT needs a function that returns void and
  // this lambda returns the handle.
  static fm::testing::TempDir dir;
  static database::DB* db = [] {
    EXPECT_TRUE(database::Initialize(dir.file("ostrel.db")).ok());
    auto handle = database::GetDB();
    EXPECT_TRUE(handle.ok());
    EXPECT_TRUE((*handle)->ExecContext({}, "PRAGMA foreign_keys = ON;").ok());
    EXPECT_TRUE(database::CreateAllTables(**handle).ok());
    return *handle;
  }();
  return *db;
}

class APITest : public ::testing::Test, protected fm::testing::ApiHarness {
 protected:
  void SetUp() override {
    database::DB& db = sharedStore();
    // The store outlives each test, so rows of the test before must go first. Foreign keys are on,
    // so a delete can fail while other rows still refer to the table; keep that in mind when
    // changing the order.
    for (const char* table :
         {"firmware_components", "firmware_bundles", "firmware_inventory", "software_inventory",
          "servers", "jobs", "activities", "discovered_morvas"}) {
      ASSERT_TRUE(db.ExecContext({}, std::string("DELETE FROM ") + table).ok()) << table;
    }
    wireServices(db);
    services_.DEK = common::Bytes(32, 9);
    // Records the id and template of a started job instead of running it. The lock is needed
    // because requests are served on other threads than the test's.
    services_.JobExecutor = [this](const std::string& id, const std::string& templateID,
                                   const std::string&, const std::string&) {
      std::lock_guard lock(mutex_);
      started_.push_back({id, templateID});
    };

    serve(
        dir_.path(),
        [&](common::http::Router& router) {
          router.setMethodMismatch(common::http::MethodMismatch::kNotFound);
          RegisterRoutes(router, services_,
                         {{"/servers", registerServerRoutes},
                          {"/discovered-servers", registerDiscoveredServerRoutes}});
          RegisterInternalRoutes(router, services_);
        },
        listenAddress_);
  }

  void TearDown() override {
    // Work started by a request can outlive its answer, so it is awaited before the server and the
    // members it may use go away.
    workflows::waitForBackgroundWork();
    server_.reset();
  }

  // Name and address of the resource follow from the id: "s1" gives "node-s1" and
  // "/brantis/v1/servers/s1". A failed insert marks the test as failed but still returns the row.
  database::Server addServer(const std::string& id, const std::string& ip = "10.0.0.5") {
    database::Server server;
    server.ID = id;
    server.Name = "node-" + id;
    server.Type = "brantis/server";
    server.MorvaIP = ip;
    server.ResourceURI = "/brantis/v1/servers/" + id;
    server.CreatedAt = server.UpdatedAt = "2025-01-01T00:00:00Z";
    EXPECT_TRUE(servers_->Create({}, server).ok());
    return server;
  }

  void addJob(const std::string& id, const std::string& state, const std::string& name,
              const std::string& resourceID = "") {
    database::Job job = fm::testing::jobRow(id, name, state);
    // An empty resourceID leaves the value that jobRow chose.
    if (!resourceID.empty()) job.ResourceID = resourceID;
    EXPECT_TRUE(jobs_->Create({}, job).ok());
  }

  std::vector<std::string> activityKeys() {
    auto rows =
        sharedStore().QueryContext({}, "SELECT activity_key FROM activities ORDER BY created_at");
    std::vector<std::string> keys;
    // A failed query gives the same empty list as a table without rows. A NULL key is kept as "",
    // so the number of keys still equals the number of activities.
    if (!rows.ok()) return keys;
    for (const auto& row : rows->rows()) {
      keys.push_back(std::holds_alternative<std::string>(row[0]) ? std::get<std::string>(row[0])
                                                                 : "");
    }
    return keys;
  }

  fm::testing::TempDir dir_;
  std::string listenAddress_;  // empty: 127.0.0.1
  std::mutex mutex_;
  // Guarded by mutex_; a test that reads it while jobs may still start must hold the lock.
  std::vector<std::pair<std::string, std::string>> started_;
};

}  // namespace fm::api::testing
