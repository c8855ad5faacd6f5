// The server list handler on stores of fleet rows (each server with its analysis report, a last
// update report on every other one, five firmware and three software items), ratios in the same
// run: a page of 100 with 5,000 servers against the same request with 50, plain and filtered by
// model, as the fleet run measures them (at 50 rows the page holds 50); the same 50 servers a page
// at both sizes, which is what the table's size alone costs; the first two again with a write to
// the store before each request, so each page is read and written anew instead of answered from
// the pages kept for an unchanged store; and a page's stored report columns written in one pass
// against parsed into documents and written from them. With
// FM_BENCH_STORE=<ostrel.db> the two stores are that store's first 50 and 5,000 servers instead (a
// fleet run's store, kept with OSTREL_KEEP_TEST_WORK).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/server/api/servers.hpp"
#include "app/server/api/services.hpp"
#include "app/server/api/sorted_json.hpp"
#include "app/server/database/db.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/database/server_repository.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/http_router.hpp"
#include "common/json_dom.hpp"
#include "common/paired_bench.hpp"

namespace {

using namespace fm;
namespace fwm = common::firmware_manager;
namespace json = common::json;

const json::EncodeOptions kSorted{.indent = {}, .escapeHtml = true, .sortKeys = true};

// The analysis summary and last update report of server n, in the hub's stored form (record
// order).
std::string analysisReport(int n) {
  fwm::BasicAnalysisSummary<fwm::BasicMessageItem<std::vector<std::string>>> summary;
  summary.rebootRequired = true;
  summary.preRequisitesExtended.push_back(
      {"Morva.1.0.PowerOn", "The server must be powered on", {"On"}, "Power the server on"});
  summary.componentsToUpdate.emplace();
  summary.alreadyInstalled.emplace();
  for (int i = 0; i < 5; ++i) {
    fwm::AnalysisComponentRow row{
        "Component " + std::to_string(i),     "System Board", "Firmware",
        "1." + std::to_string(n % 7),         "2.0",          "Recommended",
        "cp0" + std::to_string(i) + ".fwpkg", i % 2 == 0,     2048 + i};
    (i < 3 ? *summary.componentsToUpdate : *summary.alreadyInstalled).push_back(row);
  }
  return json::encode(summary);
}

std::string updateReport() {
  fwm::LastFirmwareUpdate report;
  report.Status = "OK";
  report.AttemptedAt = "2026-12-02T09:00:00Z";
  report.AttemptedBaselineURI = "/brantis/v1/firmware-bundles/b-1";
  report.AttemptedBaselineDisplayName = "Service Pack 1";
  report.InstallSwDrivers = false;
  report.Downgrade = false;
  report.CompletedAt = "2026-12-02T09:20:00Z";
  for (int i = 0; i < 3; ++i) {
    report.FirmwareInventoryUpdates.push_back(
        {"Component " + std::to_string(i), "cp0" + std::to_string(i) + ".fwpkg", "2.0", "OK"});
  }
  report.AlreadyInstalled.push_back({"Component 3", "cp03.fwpkg", "2.0"});
  return json::encode(report);
}

database::Server fleetServer(int n) {
  database::Server s;
  s.ID = "00000000-0000-4000-8000-" + std::to_string(100000000000LL + n);
  s.MorvaIP = "127.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
  s.MorvaType = "Morva 6";
  s.Name = "fleet-" + std::to_string(n);
  s.Type = "brantis/server";
  s.ResourceURI = "/brantis/v1/servers/" + s.ID;
  s.Generation = 3;
  s.CreatedAt = "2026-12-01T10:00:00Z";
  s.UpdatedAt = "2026-12-02T11:" + std::to_string(10 + n % 50) + ":00Z";
  s.PlatformFamily = "Corvane";
  s.ServerGeneration = "KYR_11";
  s.ProcessorVendor = "Intel";
  s.HwSerialNumber = "QSIM" + std::to_string(n);
  s.HwModel = "Corvane R440";
  s.HwProductID = "P01";
  s.HwPowerState = "On";
  s.HwIndicatorLed = "Off";
  s.HwUuid = "3f1c-" + std::to_string(n);
  s.BMCHostname = "bmc-" + std::to_string(n);
  s.LastAnalysisStatus = "OK";
  s.LastAnalysisAttemptedAt = "2026-12-02T08:00:00Z";
  s.LastAnalysisCompletedAt = "2026-12-02T08:05:00Z";
  s.LastAnalysisBaselineURI = "/brantis/v1/firmware-bundles/b-1";
  s.LastAnalysisBaselineName = "Service Pack 1";
  s.LastAnalysisReport = analysisReport(n);
  if (n % 2 == 0) {
    s.LastFwStatus = "OK";
    s.LastFwAttemptedAt = "2026-12-02T09:00:00Z";
    s.LastFirmwareUpdate = updateReport();
  }
  s.Connected = 1;
  s.ConnectedModifiedAt = "2026-12-02T07:00:00Z";
  return s;
}

struct Store {
  std::filesystem::path dir;
  std::unique_ptr<database::DB> db;
  std::unique_ptr<database::ServerRepository> servers;
  std::unique_ptr<database::FirmwareInventoryRepository> firmware;
  std::unique_ptr<database::SoftwareInventoryRepository> software;
  api::Services services;
  common::http::Router router;

  // `count` fleet rows; or with `copy`, a copy of that store (a fleet run's, kept with
  // OSTREL_KEEP_TEST_WORK) cut down to its first `count` servers.
  Store(int count, const char* copy) {
    std::string pattern = (std::filesystem::temp_directory_path() / "fm-list-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    if (copy != nullptr) std::filesystem::copy_file(copy, dir / "ostrel.db");
    db = std::move(database::DB::Open((dir / "ostrel.db").string())).value();
    (void)db->ExecContext({}, "PRAGMA journal_mode=WAL;");
    (void)db->ExecContext({}, "PRAGMA foreign_keys = ON;");
    if (!database::CreateAllTables(*db).ok()) std::abort();
    servers = database::NewServerRepository(*db);
    firmware = database::NewFirmwareInventoryRepository(*db);
    software = database::NewSoftwareInventoryRepository(*db);
    if (copy != nullptr) {
      (void)db->ExecContext({},
                            "DELETE FROM servers WHERE id NOT IN (SELECT id FROM servers "
                            "ORDER BY created_at, id LIMIT ?)",
                            {int64_t{count}});
      count = 0;
    }
    (void)db->ExecContext({}, "BEGIN");
    for (int n = 0; n < count; ++n) {
      const database::Server server = fleetServer(n);
      if (!servers->Create({}, server).ok()) std::abort();
      for (int i = 0; i < 8; ++i) {
        database::InventoryItem item;
        item.ServerID = server.ID;
        item.Name = "Device " + std::to_string(i);
        item.Version = "1." + std::to_string(i);
        item.DeviceContext = "Slot " + std::to_string(i);
        const bool ok =
            i < 5 ? firmware->Create({}, {item}).ok() : software->Create({}, {item}).ok();
        if (!ok) std::abort();
      }
    }
    (void)db->ExecContext({}, "COMMIT");
    if (!db->ExecContext({}, "CREATE TABLE bench_writes (n INTEGER)").ok() ||
        !db->ExecContext({}, "INSERT INTO bench_writes VALUES (0)").ok())
      std::abort();
    if (!db->OpenReaders(8).ok()) std::abort();
    services.Servers = servers.get();
    services.FirmwareInventory = firmware.get();
    services.SoftwareInventory = software.get();
    api::registerServerRoutesReadSide(router.subrouter("/brantis/v1/servers"), services);
  }
  ~Store() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // A write the page does not read, which still makes the next listing build its page again.
  void write() {
    if (!db->ExecContext({}, "UPDATE bench_writes SET n = n + 1").ok()) std::abort();
  }

  void get(const std::string& target) {
    common::http::Request request;
    request.method = "GET";
    request.target = target;
    request.path = target.substr(0, target.find('?'));
    std::string_view query(target);
    query.remove_prefix(std::min(query.size(), request.path.size() + 1));
    while (!query.empty()) {
      const std::string_view pair = query.substr(0, query.find('&'));
      query.remove_prefix(std::min(query.size(), pair.size() + 1));
      const size_t equals = std::min(pair.find('='), pair.size());
      request.query.emplace_back(
          common::http::percentDecode(pair.substr(0, equals), true).value_or(""),
          common::http::percentDecode(pair.substr(std::min(pair.size(), equals + 1)), true)
              .value_or(""));
    }
    common::http::Response response;
    router.handle(request, response);
    // A kept page is written from the kept bytes, as the server would send them.
    std::string_view body = response.body;
    if (response.bodyWriter) {
      response.bodyWriter([&body](std::string_view chunk) {
        body = chunk;
        return true;
      });
    }
    // The page is the one asked for (its limit read from the query). The page's own members come
    // after its items, so the check reads from the end instead of scanning the whole page.
    const std::string limit = "\"limit\":" + request.queryParam("limit").value_or("50") + ",";
    if (response.status != 200 || body.rfind(limit) == std::string::npos) std::abort();
    benchmark::DoNotOptimize(body.data());
  }
};

// FM_BENCH_STORE names a store to copy the rows from instead.
Store& store(int count) {
  static Store small(50, std::getenv("FM_BENCH_STORE"));
  static Store large(5000, std::getenv("FM_BENCH_STORE"));
  return count == 50 ? small : large;
}

const std::string kFiltered =
    "/brantis/v1/servers?limit=100&filter=hardware%2Fmodel%20eq%20%27Corvane%20R440%27";

void Page(benchmark::State& state, const std::string& target, const std::string& reference) {
  Store& large = store(5000);
  Store& small = store(50);
  common::bench::pairedRatio(
      state, "5000_vs_50", [&] { large.get(target); }, [&] { small.get(reference); });
}

void BuiltPage(benchmark::State& state, const std::string& target) {
  Store& large = store(5000);
  Store& small = store(50);
  common::bench::pairedRatio(
      state, "5000_vs_50",
      [&] {
        large.write();
        large.get(target);
      },
      [&] {
        small.write();
        small.get(target);
      });
}

void LimitHundred(benchmark::State& state) {
  Page(state, "/brantis/v1/servers?limit=100", "/brantis/v1/servers?limit=100");
}
void Filtered(benchmark::State& state) { Page(state, kFiltered, kFiltered); }
void SameFiftyServers(benchmark::State& state) {
  Page(state, "/brantis/v1/servers?limit=50", "/brantis/v1/servers?limit=100");
}
void LimitHundredBuilt(benchmark::State& state) {
  BuiltPage(state, "/brantis/v1/servers?limit=100");
}
void FilteredBuilt(benchmark::State& state) { BuiltPage(state, kFiltered); }
BENCHMARK(LimitHundred)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Filtered)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SameFiftyServers)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LimitHundredBuilt)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FilteredBuilt)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One page's stored report columns: written in one pass against parsed and written from the
// documents.
void StoredColumnsOnePass(benchmark::State& state) {
  std::vector<std::string> columns;
  for (int n = 0; n < 100; ++n) {
    columns.push_back(analysisReport(n));
    if (n % 2 == 0) columns.push_back(updateReport());
  }
  std::string out;
  common::bench::pairedRatio(
      state, "one_pass_vs_document",
      [&] {
        out.clear();
        json::Writer writer(out, kSorted);
        for (const auto& column : columns) {
          auto read = api::SortedJson::read(column, api::SortedJson::Root::kObject);
          if (!read) std::abort();
          read->write(writer);
        }
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        out.clear();
        json::Writer writer(out, kSorted);
        for (const auto& column : columns) {
          auto doc = json::Document::parseObject(column);
          if (!doc) std::abort();
          writer.value(*doc->root().get());
        }
        benchmark::DoNotOptimize(out.data());
      });
}
BENCHMARK(StoredColumnsOnePass)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
