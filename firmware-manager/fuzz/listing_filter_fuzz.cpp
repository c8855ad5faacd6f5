// The listing filters on hostile text: the first byte picks the grammar (server list, bundle list,
// job list, activity list and sort). Whatever a parser accepts must run on the real store tables,
// with one argument per placeholder, so a client's filter can never turn into a 500.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/activity/activity.hpp"
#include "app/server/api/activities.hpp"
#include "app/server/api/filter.hpp"
#include "app/server/api/internal.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/database/db.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/database/server_repository.hpp"

namespace {

using namespace fm;

struct Store {
  Store() {
    auto opened = database::DB::Open(":memory:");
    if (!opened.ok()) __builtin_trap();
    db = std::move(opened).value();
    if (!database::CreateAllTables(*db).ok()) __builtin_trap();
    servers = database::NewServerRepository(*db);
    jobs = database::NewJobRepository(*db);
  }
  std::unique_ptr<database::DB> db;
  std::unique_ptr<database::ServerRepository> servers;
  std::unique_ptr<database::JobRepository> jobs;
};

Store& store() {
  static Store instance;
  return instance;
}

size_t placeholders(std::string_view sql) {
  size_t count = 0;
  for (char c : sql) count += c == '?' ? 1 : 0;
  return count;
}

void checkODataFilter(std::string_view text, const api::FilterProperties& properties,
                      bool runOnServers) {
  auto condition = api::parseODataFilter(text, properties);
  if (!condition.ok()) return;
  // Values travel only as arguments: no quote of the text reaches the SQL.
  if (placeholders(condition->where) != condition->args.size()) __builtin_trap();
  std::string sql = condition->where;
  for (size_t at; (at = sql.find("ESCAPE '\\'")) != std::string::npos;) sql.erase(at, 11);
  if (sql.find('\'') != std::string::npos) __builtin_trap();
  if (!runOnServers) return;
  auto page = store().servers->List({}, condition->where, condition->args, "name", "asc", 10, 0);
  if (!page.ok()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
  case 0: checkODataFilter(text, api::serverFilterProperties(), true); break;
  case 1: checkODataFilter(text, api::bundleFilterProperties(), false); break;
  case 2: {
    auto filter = database::ParseJobFilter(text);
    if (!filter.ok()) break;
    if (placeholders(filter->where) != filter->args.size()) __builtin_trap();
    auto page = store().jobs->ListWhere({}, *filter, "", 10, 0);
    if (!page.ok()) __builtin_trap();
    break;
  }
  default:
    (void)api::parseActivityFilter(text);
    (void)api::parseActivitySort(text);
    break;
  }
  return 0;
}
