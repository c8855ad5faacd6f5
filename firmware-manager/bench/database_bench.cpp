// Store throughput: a mixed load of job updates, activity inserts and list pages over the one
// connection, from 1 and 16 threads, with and without the statement cache; one 500-item
// inventory replacement in a transaction; and the servers page with its total read in one
// snapshot of the read connections against the two reads apart (ratio printed); and a page of 100
// fully filled servers read straight into the records against the same read through a copy of
// every row first (ratio printed).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/server/database/activity_repository.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/database/server_repository.hpp"

namespace {

using namespace fm::database;

// A database in a temporary folder of its own, filled with 200 servers and 200 jobs, and deleted
// with the object.
struct Store {
  std::filesystem::path dir;
  std::unique_ptr<DB> db;

  explicit Store(bool cache) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fm-bench-XXXXXX").string();
    // mkdtemp writes the real name over the X characters in place, so the pattern holds the
    // created folder's path only after this call.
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
    // The ids s0 to s199 and j0 to j199 are relied on below: the mixed load updates jobs by
    // number, and the inventory benchmark writes to s1.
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
      // Half of the jobs match the mixed load's state filter, 100 rows, so its page of 50 is
      // always full.
      j.State = i % 2 == 0 ? "RUNNING" : "COMPLETE";
      j.CreatedAt = j.UpdatedAt = "2025-01-01T00:00:00Z";
      (void)jobs->Create({}, j);
    }
  }
  ~Store() {
    // The database is closed before its files are removed. The error code overload keeps a failed
    // removal from throwing out of the destructor.
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Shared by all threads and never reset, because the stores outlive a single run and activity ids
// must not repeat in them.
std::atomic<int64_t> sequence{0};

// One store per cache setting, made by whichever thread comes first and kept for every run.
Store& sharedStore(bool cache) {
  static std::mutex mutex;
  static std::unique_ptr<Store> stores[2];
  // Held while a store is being built, so threads arriving together wait for the one store and
  // don't each make their own.
  std::lock_guard lock(mutex);
  auto& slot = stores[cache ? 1 : 0];
  if (!slot) slot = std::make_unique<Store>(cache);
  return *slot;
}

// Each iteration makes four repository calls: a job update, an activity insert, a page of servers
// and a page of jobs. Each thread has its own repositories, but they all work on the one shared
// database. The activities table keeps growing as the runs go on.
void MixedLoad(benchmark::State& state) {
  Store& shared = sharedStore(state.range(0) != 0);
  auto jobs = NewJobRepository(*shared.db);
  auto activities = NewActivityRepository(*shared.db);
  auto servers = NewServerRepository(*shared.db);
  for (auto _ : state) {
    const int64_t n = sequence.fetch_add(1);
    // Number 203 picks job j3, so the updates go round the seeded jobs and always find their row.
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
  // Counts calls, not iterations: one for each of the four above.
  state.SetItemsProcessed(state.iterations() * 4);
}
// Arg 1: statement cache on; 0: off.
BENCHMARK(MixedLoad)->Arg(1)->Arg(0)->Threads(1)->Threads(16)->UseRealTime();

// Every iteration deletes the items of server s1 and inserts 500 new ones, so the table is back at
// the same size each time. Only the first delete finds nothing.
void InventoryReplace500(benchmark::State& state) {
  Store store(true);
  auto firmware = NewFirmwareInventoryRepository(*store.db);
  for (auto _ : state) {
    auto status = WithTransaction(*store.db, {}, [&](Tx& tx) {
      // The deletes and inserts must go through this repository, which is bound to the
      // transaction; the outer one is bound to the database handle.
      auto inTx = firmware->WithTx(tx);
      // A failed step returns its status at once, and the remaining inserts are not tried.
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

// The handle's statements without its snapshot: each read takes a read connection of its own.
class ReadsApart final : public DBTX {
 public:
  // ReadSnapshot is deliberately not overridden here, so a repository on this handle gets the base
  // class's version and not the database's own. The database must outlive this object.
  explicit ReadsApart(DB& db) : db_(db) {}
  common::Result<ExecResult> ExecContext(Context ctx, std::string_view sql,
                                         const Args& args) override {
    return db_.ExecContext(std::move(ctx), sql, args);
  }
  common::Result<Rows> QueryContext(Context ctx, std::string_view sql, const Args& args) override {
    return db_.QueryContext(std::move(ctx), sql, args);
  }
  Row QueryRowContext(Context ctx, std::string_view sql, const Args& args) override {
    return db_.QueryRowContext(std::move(ctx), sql, args);
  }

 private:
  DB& db_;
};

// A servers page and its total from 16 threads through the read connections: in one snapshot
// against the same two statements each on a read connection of its own, interleaved in rounds so
// the machine's load falls on both alike.
void ServersPageAgainstTwoReads(benchmark::State& state) {
  Store store(true);
  // Stops unless all eight read connections are open, since fewer would change what the two sides
  // compete for.
  if (!store.db->OpenReaders(8).ok() || store.db->readerCount() != 8) std::abort();
  auto servers = NewServerRepository(*store.db);
  ReadsApart apart(*store.db);
  // The same repository code as above, over the other handle, so the handle is the one difference
  // between the two sides.
  auto serversApart = NewServerRepository(apart);
  auto page = servers->List({}, "", {}, "lastSeen", "desc", 50, 0);
  // Makes sure the timed call returns a full page of the 200 seeded servers before its speed is
  // measured.
  if (!page.ok() || page->Items.size() != 50) std::abort();
  const int kThreads = static_cast<int>(state.range(0));
  constexpr int kCalls = 400;
  // Runs one side and returns its wall time, from before the first thread starts until the last
  // one is joined. Starting the threads is therefore included, equally for both sides.
  auto run = [&](bool snapshot) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i) {
          auto& repository = snapshot ? *servers : *serversApart;
          benchmark::DoNotOptimize(repository.List({}, "", {}, "lastSeen", "desc", 50, 0));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      theirs += run(false);
      ours += run(true);
    }
  }
  // The number of calls made by each side: with 16 threads, 5 rounds of 16 times 400 are 32,000
  // per iteration.
  const double calls = 5.0 * kThreads * kCalls * static_cast<double>(state.iterations());
  state.counters["snapshot_per_s"] = calls / ours;
  state.counters["two_reads_per_s"] = calls / theirs;
  // Above 1 means the single snapshot was faster; 1.5 means the separate reads took half as long
  // again.
  state.counters["ratio"] = theirs / ours;
}
// The argument is the number of threads that the benchmark starts itself, so wall time is
// measured. One iteration is enough because it already holds five rounds of each side.
BENCHMARK(ServersPageAgainstTwoReads)
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The handle's statements, every row read into values first and scanned after: how reads went
// before rows were scanned in place.
class ThroughReadValues final : public DBTX {
 public:
  // Forwards to the inner handle, which must outlive it. What DBTX offers beyond the calls
  // overridden here keeps its base behaviour.
  explicit ThroughReadValues(DBTX& inner) : inner_(inner) {}
  common::Result<ExecResult> ExecContext(Context ctx, std::string_view sql,
                                         const Args& args) override {
    return inner_.ExecContext(std::move(ctx), sql, args);
  }
  common::Result<Rows> QueryContext(Context ctx, std::string_view sql, const Args& args) override {
    return inner_.QueryContext(std::move(ctx), sql, args);
  }
  Row QueryRowContext(Context ctx, std::string_view sql, const Args& args) override {
    return inner_.QueryRowContext(std::move(ctx), sql, args);
  }
  common::Status ReadSnapshot(Context ctx,
                              const std::function<common::Status(DBTX&)>& read) override {
    return inner_.ReadSnapshot(std::move(ctx), [&](DBTX& snapshot) {
      // The snapshot's handle has to be wrapped again, or reads made inside the snapshot would go
      // round this class and both sides would time the same path. The wrapper lives only for the
      // duration of the callback.
      ThroughReadValues wrapped(snapshot);
      return read(wrapped);
    });
  }

 private:
  DBTX& inner_;
};

// A page of 100 servers with every column set, as onboarded servers have them, read in place
// against through read values, alternating in rounds.
void FullServersPageInPlace(benchmark::State& state) {
  Store store(true);
  if (!store.db->OpenReaders(8).ok()) std::abort();
  auto servers = NewServerRepository(*store.db);
  // Adds servers f0 to f99 to the 200 that the store already holds.
  for (int i = 0; i < 100; ++i) {
    const std::string id = "f" + std::to_string(i);
    // Forty copies of one letter that changes with the server and repeats after 26, so server 27
    // gets the letter b.
    const std::string text(40, static_cast<char>('a' + i % 26));
    Changes changes;
    for (const char* column : {"morva_ip",
                               "morva_uname",
                               "morva_password",
                               "morva_certificate_fingerprint",
                               "morva_type",
                               "platform_family",
                               "server_generation",
                               "firmware_bundle_uri",
                               "processor_vendor",
                               "hw_serial_number",
                               "hw_model",
                               "hw_product_id",
                               "hw_power_state",
                               "hw_indicator_led",
                               "hw_uuid",
                               "bmc_hostname",
                               "host_os_name",
                               "host_os_version",
                               "host_hostname",
                               "host_os_description",
                               "last_fw_status",
                               "last_fw_attempted_at",
                               "last_analysis_status",
                               "last_analysis_attempted_at",
                               "last_analysis_completed_at",
                               "last_analysis_baseline_uri",
                               "last_analysis_baseline_name",
                               "connected_modified_at",
                               "fw_bundle_display_name",
                               "security_state"}) {
      // Each value starts with its column's name, so the text columns of a row all differ.
      changes[column] = column + std::string(": ") + text;
    }
    // The brackets with 600 blanks between them are still valid JSON, an empty array of 602
    // characters, which gives the row a long text to read.
    changes["analyze_results"] = "[" + std::string(600, ' ') + "]";
    changes["last_analysis_report"] = "{\"report\":\"" + std::string(300, 'r') + "\"}";
    changes["last_firmware_update"] = "{\"status\":\"OK\"}";
    changes["generation"] = int64_t{3};
    changes["connected"] = int64_t{1};
    changes["updated_at"] = "2025-02-01T00:00:00Z";
    Server s;
    s.ID = id;
    s.Name = "full " + id;
    s.Type = "brantis/server";
    s.ResourceURI = "/brantis/v1/servers/" + id;
    s.CreatedAt = s.UpdatedAt = "2025-02-01T00:00:00Z";
    // The row has to exist before the update can fill the columns that the record above leaves
    // unset.
    if (!servers->Create({}, s).ok() || !servers->Update({}, id, changes).ok()) std::abort();
  }
  ThroughReadValues values(*store.db);
  auto serversThroughValues = NewServerRepository(values);
  auto page = servers->List({}, "", {}, "lastSeen", "desc", 100, 0);
  auto reference = serversThroughValues->List({}, "", {}, "lastSeen", "desc", 100, 0);
  // Both handles must return a full page and agree on a sample row before they are timed; a
  // speedup between different results would mean nothing.
  if (!page.ok() || !reference.ok() || page->Items.size() != 100 ||
      reference->Items.size() != 100 || page->Items[7].HwUuid != reference->Items[7].HwUuid) {
    std::abort();
  }
  constexpr int kCalls = 300;
  // Times 300 pages on the calling thread, one after the other, for whichever repository it is
  // given.
  auto run = [&](ServerRepository& repository) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(repository.List({}, "", {}, "lastSeen", "desc", 100, 0));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  double ours = 0;
  double theirs = 0;
  for (auto _ : state) {
    for (int round = 0; round < 9; ++round) {
      const double apart = run(*serversThroughValues);
      const double inPlace = run(*servers);
      theirs += apart;
      ours += inPlace;
      // The ratio is taken within a round, where both sides ran next to each other, so a slow
      // spell of the machine affects a few ratios and not the median. Above 1 means reading in
      // place was faster.
      ratios.push_back(apart / inPlace);
    }
  }
  std::sort(ratios.begin(), ratios.end());
  // Each side made 9 times 300, or 2,700, calls. The iteration count is left out of the sum, so
  // this holds only while the benchmark is registered with a single iteration.
  state.counters["in_place_pages_per_s"] = 9.0 * kCalls / ours;
  state.counters["read_values_pages_per_s"] = 9.0 * kCalls / theirs;
  // Needs the sort above: with nine ratios, index 4 is the middle one, and the first and last are
  // the extremes.
  state.counters["speedup_median"] = ratios[ratios.size() / 2];
  state.counters["speedup_min"] = ratios.front();
  state.counters["speedup_max"] = ratios.back();
}
BENCHMARK(FullServersPageInPlace)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
