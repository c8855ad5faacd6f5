#include "app/server/database/server_repository.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/server/database/version_memo.hpp"
#include "common/text.hpp"

namespace fm::database {

namespace {

using S = Server;
const ColumnTable<S, 44> kServerColumns{{
    {"id", &S::ID},
    {"morva_ip", &S::MorvaIP},
    {"morva_uname", &S::MorvaUname},
    {"morva_password", &S::MorvaPassword},
    {"morva_certificate_fingerprint", &S::CertificateFingerprint},
    {"morva_type", &S::MorvaType},
    {"name", &S::Name},
    {"type", &S::Type},
    {"resource_uri", &S::ResourceURI},
    {"generation", &S::Generation},
    {"created_at", &S::CreatedAt},
    {"updated_at", &S::UpdatedAt},
    {"platform_family", &S::PlatformFamily},
    {"server_generation", &S::ServerGeneration},
    {"firmware_bundle_uri", &S::FirmwareBundleURI},
    {"processor_vendor", &S::ProcessorVendor},
    {"auto_morva_fw_update", &S::AutoMorvaFwUpdate},
    {"hw_serial_number", &S::HwSerialNumber},
    {"hw_model", &S::HwModel},
    {"hw_product_id", &S::HwProductID},
    {"hw_power_state", &S::HwPowerState},
    {"hw_indicator_led", &S::HwIndicatorLed},
    {"hw_uuid", &S::HwUuid},
    {"bmc_hostname", &S::BMCHostname},
    {"host_os_name", &S::HostOsName},
    {"host_os_version", &S::HostOsVersion},
    {"host_hostname", &S::HostHostname},
    {"host_os_description", &S::HostOsDescription},
    {"host_os_type", &S::HostOsType},
    {"last_fw_status", &S::LastFwStatus},
    {"last_fw_attempted_at", &S::LastFwAttemptedAt},
    {"analyze_results", &S::AnalyzeResults},
    {"last_analysis_status", &S::LastAnalysisStatus},
    {"last_analysis_attempted_at", &S::LastAnalysisAttemptedAt},
    {"last_analysis_completed_at", &S::LastAnalysisCompletedAt},
    {"last_analysis_baseline_uri", &S::LastAnalysisBaselineURI},
    {"last_analysis_baseline_name", &S::LastAnalysisBaselineName},
    {"last_analysis_report", &S::LastAnalysisReport},
    {"connected_modified_at", &S::ConnectedModifiedAt},
    {"connected", &S::Connected},
    {"fw_bundle_display_name", &S::FwBundleDisplayName},
    {"security_state", &S::SecurityState},
    {"credentials_required", &S::CredentialsRequired},
    {"last_firmware_update", &S::LastFirmwareUpdate},
}};

const std::string& selectServers() {
  static const std::string sql = "SELECT " + columnList(kServerColumns) + " FROM servers";
  return sql;
}

const std::set<std::string, std::less<>>& updatableColumns() {
  static const auto columns = [] {
    std::set<std::string, std::less<>> out;
    for (size_t i = 1; i < kServerColumns.size(); ++i) out.emplace(kServerColumns[i].name);
    return out;
  }();
  return columns;
}

void scanServer(RowScanner& scan, Server& server) { scanRecord(scan, server, kServerColumns); }

// Counts by statement and values. A filtered count walks every matching index entry, which at a
// fleet's size costs as much as the rest of a list page, and the same filters come again and again.
VersionMemo<int64_t>& counts() {
  static VersionMemo<int64_t> memo(size_t{64} * 1024);
  return memo;
}

class serverRepository final : public ServerRepository {
 public:
  explicit serverRepository(DBTX& db) : db_(db) {}

  common::Result<int64_t> Count(Context ctx, const std::string& condition,
                                const Args& args) override {
    std::string sql = "SELECT COUNT(*) FROM servers";
    if (!condition.empty()) sql += " WHERE " + condition;
    auto count = queryCount(db_, std::move(ctx), sql, args);
    if (!count) return common::Error::wrap("count servers", std::move(count).error());
    return count;
  }

  common::Status Create(Context ctx, const Server& server) override {
    static const std::string sql = "INSERT INTO servers (" + columnList(kServerColumns) +
                                   ") VALUES (" + placeholders(kServerColumns.size()) + ")";
    auto result = db_.ExecContext(std::move(ctx), sql, bindRecord(server, kServerColumns));
    if (!result)
      return common::Error::wrap("create server " + server.ID, std::move(result).error());
    return common::okStatus();
  }

  common::Status Delete(Context ctx, const std::string& id) override {
    auto result = db_.ExecContext(std::move(ctx), "DELETE FROM servers WHERE id = ?", {id});
    if (!result) return common::Error::wrap("delete server " + id, std::move(result).error());
    return common::okStatus();
  }

  common::Result<std::vector<std::string>> FindActiveJobsForServer(Context ctx,
                                                                   const std::string& id) override {
    auto rows = db_.QueryContext(
        std::move(ctx),
        "SELECT name FROM jobs WHERE resource_id = ? AND state IN ('PENDING', 'RUNNING')", {id});
    if (!rows)
      return common::Error::wrap("find active jobs for server " + id, std::move(rows).error());
    std::vector<std::string> names;
    if (auto status = scanAll(
            *rows, names, [](RowScanner& scan, std::string& name) { scan(name); },
            "scan active job name");
        !status) {
      return std::move(status).error();
    }
    if (rows->err()) return *rows->err();
    return names;
  }

  common::Result<Server> FindByMorvaIP(Context ctx, const std::string& address) override {
    static const std::string sql = selectServers() + " WHERE morva_ip = ? LIMIT 1";
    return getOne(std::move(ctx), sql, address, "find server by morva_ip " + address);
  }

  common::Result<Server> GetByID(Context ctx, const std::string& id) override {
    static const std::string sql = selectServers() + " WHERE id = ?";
    return getOne(std::move(ctx), sql, id, "get server " + id);
  }

  common::Result<std::set<std::string>>
  GetExistingIPs(Context ctx, const std::vector<std::string>& addresses) override {
    std::set<std::string> found;
    if (addresses.empty()) return found;
    Args args(addresses.begin(), addresses.end());
    auto rows = db_.QueryContext(
        std::move(ctx),
        "SELECT morva_ip FROM servers WHERE morva_ip IN (" + placeholders(args.size()) + ")", args);
    if (!rows) return common::Error::wrap("get existing server IPs", std::move(rows).error());
    std::vector<std::optional<std::string>> values;
    if (auto status = scanAll(
            *rows, values, [](RowScanner& scan, std::optional<std::string>& ip) { scan(ip); },
            "scan existing server IP");
        !status) {
      return std::move(status).error();
    }
    if (rows->err()) return common::Error::wrap("iterate existing server IPs", *rows->err());
    for (auto& value : values) {
      if (value && !value->empty()) found.insert(std::move(*value));
    }
    return found;
  }

  common::Result<PaginatedResult<Server>> List(Context ctx, const std::string& condition,
                                               const Args& args, std::string_view sortProperty,
                                               std::string_view sortDirection, int64_t limit,
                                               int64_t offset) override {
    if (auto status = CheckPageLimit(limit); !status)
      return common::Error::wrap("list servers", status.error());
    std::string_view column = ServerSortColumn(sortProperty).value_or("updated_at");
    const std::string direction = common::text::asciiLower(sortDirection);
    if (direction != "asc" && direction != "desc") {
      return common::Error("invalid sort direction " + common::text::quote(sortDirection) +
                           ": must be asc or desc");
    }
    const std::string where = condition.empty() ? std::string() : " WHERE " + condition;
    const std::string countSql = "SELECT COUNT(*) FROM servers" + where;
    const std::string pageSql = selectServers() + where + " ORDER BY " + std::string(column) + " " +
                                common::text::asciiUpper(direction) + " LIMIT ? OFFSET ?";
    Args pageArgs = args;
    pageArgs.emplace_back(limit);
    pageArgs.emplace_back(offset);

    // The total and its page come from one snapshot, so a write between them cannot part them.
    // The rows are scanned after it ends, so the read connection is held only for the reads.
    // Each row goes straight into its record while it is current.
    // A count kept from an earlier read of the same state stands in for the count query. It holds
    // for the page only when no write started between the two versions around the page's reads;
    // otherwise the page is read again with its own count.
    auto read = [&](std::optional<int64_t> kept) -> common::Result<PaginatedResult<Server>> {
      PaginatedResult<Server> page;
      auto status = db_.ReadSnapshot(ctx, [&](DBTX& snapshot) -> common::Status {
        if (kept) {
          page.TotalCount = *kept;
        } else {
          auto count = queryCount(snapshot, ctx, countSql, args);
          if (!count) return common::Error::wrap("count servers", std::move(count).error());
          page.TotalCount = *count;
        }
        page.Items.reserve(
            static_cast<size_t>(std::clamp<int64_t>(page.TotalCount - offset, 0, limit)));
        auto rows =
            queryAll(snapshot, ctx, pageSql, pageArgs, page.Items, scanServer, "scan server row");
        if (!rows) return common::Error::wrap("list servers", std::move(rows).error());
        return common::okStatus();
      });
      if (!status) return std::move(status).error();
      return page;
    };
    const std::string countKey = memoKey(countSql, args);
    const std::optional<StoreVersion> before = db_.Version();
    const std::optional<int64_t> kept = before ? counts().find(*before, countKey) : std::nullopt;
    auto page = read(kept);
    if (!page) return page;
    const std::optional<StoreVersion> after = db_.Version();
    if (kept && after != before) return read(std::nullopt);
    if (!kept && before && after == before)
      counts().put(*before, countKey, page->TotalCount, countKey.size() + sizeof(int64_t));
    return page;
  }

  common::Status Update(Context ctx, const std::string& id, const Changes& changes) override {
    if (changes.empty()) return common::okStatus();
    if (auto invalid = firstInvalidColumn(changes, updatableColumns())) {
      return common::Error("update server: invalid column " + common::text::quote(*invalid));
    }
    UpdateStatement update = buildUpdate("servers", changes, "", "id", id);
    auto result = db_.ExecContext(std::move(ctx), update.sql, update.args);
    if (!result) return common::Error::wrap("update server " + id, std::move(result).error());
    return common::okStatus();
  }

  std::optional<StoreVersion> Version() override { return db_.Version(); }

  std::unique_ptr<ServerRepository> WithTx(Tx& tx) override {
    return std::make_unique<serverRepository>(tx);
  }

 private:
  common::Result<Server> getOne(Context ctx, const std::string& sql, const std::string& key,
                                const std::string& context) {
    Server server;
    auto status =
        queryOne(db_, ctx, sql, {key}, [&](RowScanner& scan) { scanServer(scan, server); });
    if (!status) return common::Error::wrap(context, std::move(status).error());
    return server;
  }

  DBTX& db_;
};

class userRepository final : public UserRepository {
 public:
  explicit userRepository(DBTX& db) : db_(db) {}

  common::Result<std::string> GetOrCreateUser(Context ctx, const std::string& name) override {
    std::array<unsigned char, 8> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return common::Error::wrap("generate user ID", common::Error("random source failed"));
    }
    uint64_t number = 0;
    for (unsigned char byte : bytes) number = (number << 8) | byte;
    std::array<char, 24> id{};
    std::snprintf(id.data(), id.size(), "U%016llu",
                  static_cast<unsigned long long>(number % 10'000'000'000'000'000ULL));

    auto inserted = db_.ExecContext(
        ctx,
        "INSERT OR IGNORE INTO users (user_id, username, created_at) VALUES (?, ?, datetime('now'))",
        {std::string(id.data()), name});
    if (!inserted)
      return common::Error::wrap("insert user " + common::text::quote(name),
                                 std::move(inserted).error());

    std::string userId;
    auto status =
        db_.QueryRowContext(std::move(ctx), "SELECT user_id FROM users WHERE username = ?", {name})
            .Scan([&](RowScanner& scan) { scan(userId); });
    if (!status) {
      return common::Error::wrap("select user_id for " + common::text::quote(name),
                                 std::move(status).error());
    }
    return userId;
  }

  std::unique_ptr<UserRepository> WithTx(Tx& tx) override {
    return std::make_unique<userRepository>(tx);
  }

 private:
  DBTX& db_;
};

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& ServerSortFields() {
  static const std::vector<std::pair<std::string_view, std::string_view>> fields{
      {"id", "id"},
      {"name", "name"},
      {"model", "hw_model"},
      {"lastSeen", "updated_at"},
      {"createdAt", "created_at"},
      {"resourceUri", "resource_uri"},
      {"firmwareBundleUri", "firmware_bundle_uri"},
      {"platformFamily", "platform_family"},
      {"serverGeneration", "server_generation"},
      {"processorVendor", "processor_vendor"},
      {"autoMorvaFwUpdate", "auto_morva_fw_update"},
      {"updatedBaseline", "fw_bundle_display_name"},
      {"lastFirmwareUpdate/attemptedAt", "last_fw_attempted_at"},
      {"lastFirmwareUpdate/status", "last_fw_status"},
      {"lastAnalysisOperation/attemptedAt", "last_analysis_attempted_at"},
      {"lastAnalysisOperation/status", "last_analysis_status"},
      {"hardware/serialNumber", "hw_serial_number"},
      {"hardware/model", "hw_model"},
      {"hardware/productId", "hw_product_id"},
      {"hardware/powerState", "hw_power_state"},
      {"hardware/indicatorLed", "hw_indicator_led"},
      {"hardware/uuid", "hw_uuid"},
      {"hardware/bmc/hostname", "bmc_hostname"},
      {"hardware/bmc/ip", "morva_ip"},
      {"hardware/bmc/version", "morva_type"},
      {"host/hostname", "host_hostname"},
      {"host/osDescription", "host_os_description"},
      {"host/osName", "host_os_name"},
      {"host/osType", "host_os_type"},
      {"host/osVersion", "host_os_version"},
      {"state/connected", "connected"},
      {"state/connectedModifiedAt", "connected_modified_at"},
  };
  return fields;
}

std::optional<std::string_view> ServerSortColumn(std::string_view property) {
  for (const auto& [name, column] : ServerSortFields()) {
    if (name == property) return column;
  }
  return std::nullopt;
}

std::unique_ptr<ServerRepository> NewServerRepository(DBTX& db) {
  return std::make_unique<serverRepository>(db);
}

std::unique_ptr<UserRepository> NewUserRepository(DBTX& db) {
  return std::make_unique<userRepository>(db);
}

}  // namespace fm::database
