// Store throughput: a mixed load of job updates, activity inserts and list pages over the one
// connection, from 1 and 16 threads, with and without the statement cache; and one 500-item
// inventory replacement in a transaction.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "app/server/database/activity_repository.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/database/server_repository.hpp"

namespace {

using namespace fm::database;

struct Store {
  std::filesystem::path dir;
  std::unique_ptr<DB> db;

  explicit Store(bool cache) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fm-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    db = std::move(DB::Open((dir / "ostrel.db").string(),
                            Options{.busyTimeoutMs = 5000, .cacheStatements = cache}))
             .value();
    (void)db->ExecContext({}, "PRAGMA journal_mode=WAL;");
    (void)db->ExecContext({}, "PRAGMA foreign_keys = ON;");
    if (!CreateAllTables(*db).ok()) std::abort();
    auto servers = NewServerRepository(*db);
    auto jobs = NewJobRepository(*db);
    for (int i = 0; i < 200; ++i) {
      Server s;
      s.ID = "s" + std::to_string(i);
      s.Name = "server " + std::to_string(i);
      s.Type = "brantis/server";
      s.ResourceURI = "/brantis/v1/servers/" + s.ID;
      s.CreatedAt = s.UpdatedAt = "2025-01-01T00:00:00Z";
      (void)servers->Create({}, s);
      Job j;
      j.ID = "j" + std::to_string(i);
      j.Type = "brantis/job";
      j.ResourceURI = "/brantis/v1/jobs/" + j.ID;
      j.Name = "Firmware Update";
      j.State = i % 2 == 0 ? "RUNNING" : "COMPLETE";
      j.CreatedAt = j.UpdatedAt = "2025-01-01T00:00:00Z";
      (void)jobs->Create({}, j);
    }
  }
  ~Store() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

std::atomic<int64_t> sequence{0};

// One store per cache setting, made by whichever thread comes first and kept for every run.
Store& sharedStore(bool cache) {
  static std::mutex mutex;
  static std::unique_ptr<Store> stores[2];
  std::lock_guard lock(mutex);
  auto& slot = stores[cache ? 1 : 0];
  if (!slot) slot = std::make_unique<Store>(cache);
  return *slot;
}

void MixedLoad(benchmark::State& state) {
  Store& shared = sharedStore(state.range(0) != 0);
  auto jobs = NewJobRepository(*shared.db);
  auto activities = NewActivityRepository(*shared.db);
  auto servers = NewServerRepository(*shared.db);
  for (auto _ : state) {
    const int64_t n = sequence.fetch_add(1);
    const std::string id = "j" + std::to_string(n % 200);
    if (!jobs->Update(
                 {}, id,
                 {{"status", "step " + std::to_string(n)}, {"updated_at", "2025-01-01T00:00:01Z"}})
             .ok()) {
      state.SkipWithError("update");
    }
    Activity a;
    a.ID = "a" + std::to_string(n) + "-" + std::to_string(state.thread_index());
    a.Message = "Firmware update in progress";
    a.Generation = 1;
    a.CreatedAt = a.UpdatedAt = "2025-01-01T00:00:00Z";
    a.JobURI = "/brantis/v1/jobs/" + id;
    if (auto s = activities->Create({}, a); !s.ok()) state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(servers->List({}, "", {}, "lastSeen", "desc", 50, 0));
    benchmark::DoNotOptimize(
        jobs->List({}, "state in ('RUNNING','PENDING')", "created_at desc", 50, 0));
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
// Arg 1: statement cache on; 0: off.
BENCHMARK(MixedLoad)->Arg(1)->Arg(0)->Threads(1)->Threads(16)->UseRealTime();

void InventoryReplace500(benchmark::State& state) {
  Store store(true);
  auto firmware = NewFirmwareInventoryRepository(*store.db);
  for (auto _ : state) {
    auto status = WithTransaction(*store.db, {}, [&](Tx& tx) {
      auto inTx = firmware->WithTx(tx);
      if (auto s = inTx->DeleteByServerID({}, "s1"); !s) return s;
      for (int i = 0; i < 500; ++i) {
        FirmwareInventoryItem item;
        item.ServerID = "s1";
        item.Name = "component " + std::to_string(i);
        item.Version = "1.0." + std::to_string(i);
        if (auto s = inTx->Create({}, item); !s) return s;
      }
      return common::okStatus();
    });
    if (!status.ok()) state.SkipWithError("replace");
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(InventoryReplace500)->Unit(benchmark::kMillisecond);

}  // namespace
