#include "app/server/database/firmware_bundle_repository.hpp"

#include <array>

#include "common/text.hpp"

namespace fm::database {

namespace {

using B = FirmwareBundle;
const ColumnTable<B, 39> kBundleColumns{{
    {"id", &B::ID},
    {"type", &B::Type},
    {"generation", &B::Generation},
    {"name", &B::Name},
    {"resource_uri", &B::ResourceURI},
    {"description", &B::Description},
    {"created_at", &B::CreatedAt},
    {"updated_at", &B::UpdatedAt},
    {"release_date", &B::ReleaseDate},
    {"summary", &B::Summary},
    {"bundle_type", &B::BundleType},
    {"platform_family", &B::PlatformFamily},
    {"base_bundle_uri", &B::BaseBundleURI},
    {"release_version", &B::ReleaseVersion},
    {"enhancements", &B::Enhancements},
    {"advisories", &B::Advisories},
    {"supported_os_list", &B::SupportedOsList},
    {"is_active", &B::IsActive},
    {"release_notes", &B::ReleaseNotes},
    {"support_url", &B::SupportURL},
    {"display_name", &B::DisplayName},
    {"bundle_name_format", &B::BundleNameFormat},
    {"bundle_generation", &B::BundleGeneration},
    {"vmware_addon_info", &B::VmwareAddonInfo},
    {"location_type", &B::LocationType},
    {"state", &B::State},
    {"location_url", &B::LocationURL},
    {"languages", &B::Languages},
    {"component_count", &B::ComponentCount},
    {"size_in_mb", &B::SizeInMb},
    {"sha256_checksum", &B::SHA256Checksum},
    {"file_name", &B::FileName},
    {"tresk_source", &B::TreskSource},
    {"is_customizable", &B::IsCustomizable},
    {"mount_location", &B::MountLocation},
    {"zip_file_name", &B::ZipFileName},
    {"zip_sha256_checksum", &B::ZipSHA256Checksum},
    {"zip_size_in_mb", &B::ZipSizeInMb},
    {"custom_tresk_generated", &B::CustomTRESKGenerated},
}};

using C = FirmwareComponent;
const ColumnTable<C, 11> kComponentColumns{{
    {"id", &C::ID},
    {"firmware_bundle_id", &C::FirmwareBundleID},
    {"name", &C::Name},
    {"file_name", &C::FileName},
    {"component_location", &C::ComponentLocation},
    {"version", &C::Version},
    {"compsig_count", &C::CompsigCount},
    {"size", &C::Size},
    {"sha256_sum", &C::SHA256Sum},
    {"category", &C::Category},
    {"upgrade_requirements", &C::UpgradeRequirements},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kBundleSortFields{{
    {"name", "name"},
    {"releaseVersion", "release_version"},
    {"releaseDate", "release_date"},
    {"displayName", "display_name"},
    {"updatedAt", "updated_at"},
    {"createdAt", "created_at"},
}};

const std::set<std::string, std::less<>>& bundleUpdatableColumns() {
  static const auto columns = [] {
    std::set<std::string, std::less<>> out;
    for (const auto& column : kBundleColumns) {
      if (column.name != "id" && column.name != "created_at") out.emplace(column.name);
    }
    return out;
  }();
  return columns;
}

const std::string& selectBundles() {
  static const std::string sql = "SELECT " + columnList(kBundleColumns) + " FROM firmware_bundles";
  return sql;
}

const std::string& selectComponents() {
  static const std::string sql =
      "SELECT " + columnList(kComponentColumns) + " FROM firmware_components";
  return sql;
}

void scanBundle(RowScanner& scan, FirmwareBundle& bundle) {
  scanRecord(scan, bundle, kBundleColumns);
}
void scanComponent(RowScanner& scan, FirmwareComponent& component) {
  scanRecord(scan, component, kComponentColumns);
}

class firmwareBundleRepository final : public FirmwareBundleRepository {
 public:
  explicit firmwareBundleRepository(DBTX& db) : db_(db) {}

  common::Result<int64_t> Count(Context ctx, const std::string& where, const Args& args) override {
    std::string sql = "SELECT COUNT(*) FROM firmware_bundles";
    if (!where.empty()) sql += " WHERE " + where;
    auto count = queryCount(db_, std::move(ctx), sql, args);
    if (!count) return common::Error::wrap("count firmware bundles", std::move(count).error());
    return count;
  }

  common::Status Create(Context ctx, const FirmwareBundle& bundle) override {
    static const std::string sql = "INSERT INTO firmware_bundles (" + columnList(kBundleColumns) +
                                   ") VALUES (" + placeholders(kBundleColumns.size()) + ")";
    auto result = db_.ExecContext(std::move(ctx), sql, bindRecord(bundle, kBundleColumns));
    if (!result)
      return common::Error::wrap("create firmware bundle " + bundle.ID, std::move(result).error());
    return common::okStatus();
  }

  common::Status Delete(Context ctx, const std::string& id) override {
    auto result =
        db_.ExecContext(std::move(ctx), "DELETE FROM firmware_bundles WHERE id = ?", {id});
    if (!result)
      return common::Error::wrap("delete firmware bundle " + id, std::move(result).error());
    return common::okStatus();
  }

  common::Result<FirmwareBundle> GetByChecksum(Context ctx, const std::string& checksum) override {
    static const std::string sql = selectBundles() + " WHERE sha256_checksum = ? LIMIT 1";
    return getOne(std::move(ctx), sql, checksum, "get firmware bundle by checksum " + checksum);
  }

  common::Result<FirmwareBundle> GetByID(Context ctx, const std::string& id) override {
    static const std::string sql = selectBundles() + " WHERE id = ?";
    return getOne(std::move(ctx), sql, id, "get firmware bundle " + id);
  }

  common::Result<PaginatedResult<FirmwareBundle>> List(Context ctx, const std::string& where,
                                                       const Args& args, std::string_view sort,
                                                       int64_t limit, int64_t offset) override {
    if (limit != kAllRows) {
      if (auto status = CheckPageLimit(limit); !status) {
        return common::Error::wrap("list firmware bundles", status.error());
      }
    }
    const std::string clause = where.empty() ? std::string() : " WHERE " + where;
    PaginatedResult<FirmwareBundle> page;
    auto count = queryCount(db_, ctx, "SELECT COUNT(*) FROM firmware_bundles" + clause, args);
    if (!count) return common::Error::wrap("count firmware bundles", std::move(count).error());
    page.TotalCount = *count;
    Args pageArgs = args;
    pageArgs.emplace_back(limit);
    pageArgs.emplace_back(offset);
    auto rows = db_.QueryContext(std::move(ctx),
                                 selectBundles() + clause + " ORDER BY " +
                                     std::string(BundleSortColumn(sort)) + " DESC LIMIT ? OFFSET ?",
                                 pageArgs);
    if (!rows) return common::Error::wrap("list firmware bundles", std::move(rows).error());
    if (auto status = scanAll(*rows, page.Items, scanBundle, "scan firmware bundle row"); !status) {
      return std::move(status).error();
    }
    if (rows->err()) return common::Error::wrap("list firmware bundles rows", *rows->err());
    return page;
  }

  common::Status Update(Context ctx, const std::string& id, const Changes& changes) override {
    if (auto invalid = firstInvalidColumn(changes, bundleUpdatableColumns())) {
      return common::Error("update firmware bundle: invalid column " +
                           common::text::quote(*invalid));
    }
    if (changes.empty()) return common::okStatus();
    UpdateStatement update = buildUpdate("firmware_bundles", changes, "", "id", id);
    auto result = db_.ExecContext(std::move(ctx), update.sql, update.args);
    if (!result)
      return common::Error::wrap("update firmware bundle " + id, std::move(result).error());
    return common::okStatus();
  }

  std::unique_ptr<FirmwareBundleRepository> WithTx(Tx& tx) override {
    return std::make_unique<firmwareBundleRepository>(tx);
  }

 private:
  common::Result<FirmwareBundle> getOne(Context ctx, const std::string& sql, const std::string& key,
                                        const std::string& context) {
    FirmwareBundle bundle;
    auto status = db_.QueryRowContext(std::move(ctx), sql, {key}).Scan([&](RowScanner& scan) {
      scanBundle(scan, bundle);
    });
    if (!status) return common::Error::wrap(context, std::move(status).error());
    return bundle;
  }

  DBTX& db_;
};

class firmwareComponentRepository final : public FirmwareComponentRepository {
 public:
  explicit firmwareComponentRepository(DBTX& db) : db_(db) {}

  common::Status Create(Context ctx, const FirmwareComponent& component) override {
    static const std::string sql = "INSERT INTO firmware_components (" +
                                   columnList(kComponentColumns, 1) + ") VALUES (" +
                                   placeholders(kComponentColumns.size() - 1) + ")";
    auto result = db_.ExecContext(std::move(ctx), sql, bindRecord(component, kComponentColumns, 1));
    if (!result) return common::Error::wrap("create firmware component", std::move(result).error());
    return common::okStatus();
  }

  common::Status DeleteByBundleID(Context ctx, const std::string& bundleID) override {
    auto result = db_.ExecContext(
        std::move(ctx), "DELETE FROM firmware_components WHERE firmware_bundle_id = ?", {bundleID});
    if (!result) {
      return common::Error::wrap("delete firmware components for bundle " + bundleID,
                                 std::move(result).error());
    }
    return common::okStatus();
  }

  common::Result<std::vector<FirmwareComponent>>
  ListByBundleID(Context ctx, const std::string& bundleID) override {
    static const std::string sql = selectComponents() + " WHERE firmware_bundle_id = ?";
    return list(std::move(ctx), sql, {bundleID}, "list firmware components for bundle " + bundleID);
  }

  common::Result<std::vector<FirmwareComponent>>
  ListByBundleIDs(Context ctx, const std::vector<std::string>& ids) override {
    if (ids.empty()) return std::vector<FirmwareComponent>{};
    return list(
        std::move(ctx),
        selectComponents() + " WHERE firmware_bundle_id IN (" + placeholders(ids.size()) + ")",
        Args(ids.begin(), ids.end()), "list firmware components for bundles " + formatList(ids));
  }

  std::unique_ptr<FirmwareComponentRepository> WithTx(Tx& tx) override {
    return std::make_unique<firmwareComponentRepository>(tx);
  }

 private:
  common::Result<std::vector<FirmwareComponent>>
  list(Context ctx, const std::string& sql, const Args& args, const std::string& context) {
    auto rows = db_.QueryContext(std::move(ctx), sql, args);
    if (!rows) return common::Error::wrap(context, std::move(rows).error());
    std::vector<FirmwareComponent> components;
    if (auto status = scanAll(*rows, components, scanComponent, "scan firmware component row");
        !status) {
      return std::move(status).error();
    }
    if (rows->err()) return *rows->err();
    return components;
  }

  DBTX& db_;
};

}  // namespace

std::string_view BundleSortColumn(std::string_view sort) {
  for (const auto& [name, column] : kBundleSortFields) {
    if (name == sort) return column;
  }
  return "updated_at";
}

std::unique_ptr<FirmwareBundleRepository> NewFirmwareBundleRepository(DBTX& db) {
  return std::make_unique<firmwareBundleRepository>(db);
}

std::unique_ptr<FirmwareComponentRepository> NewFirmwareComponentRepository(DBTX& db) {
  return std::make_unique<firmwareComponentRepository>(db);
}

}  // namespace fm::database
