#include "app/server/database/schema.hpp"

#include <initializer_list>
#include <string>

namespace fm::database {

namespace {

common::Status create(DBTX& db, const char* sql, const char* failure) {
  auto result = db.ExecContext({}, sql);
  if (!result) return common::Error::wrap(failure, std::move(result).error());
  return common::okStatus();
}

// Appends columns that older files lack. The outcome is not examined: a column that exists already,
// or a table that does not exist yet, is the expected case.
void addColumns(DBTX& db, const char* table, std::initializer_list<const char*> columns) {
  for (const char* column : columns) {
    (void)db.ExecContext({}, std::string("ALTER TABLE ") + table + " ADD COLUMN " + column);
  }
}

void alterServers(DBTX& db) {
  addColumns(db, "servers",
             {"morva_type TEXT", "connected_modified_at TEXT", "connected INTEGER",
              "analyze_results TEXT", "fw_bundle_display_name TEXT",
              "morva_certificate_fingerprint TEXT", "hw_indicator_led TEXT", "hw_uuid TEXT",
              "bmc_hostname TEXT", "security_state TEXT", "credentials_required INTEGER",
              "last_analysis_status TEXT", "last_analysis_attempted_at TEXT",
              "last_analysis_completed_at TEXT", "last_analysis_baseline_uri TEXT",
              "last_analysis_baseline_name TEXT", "last_analysis_report TEXT",
              "last_firmware_update TEXT"});
}

void alterFirmwareBundles(DBTX& db) {
  addColumns(db, "firmware_bundles",
             {"location_type TEXT", "state TEXT", "location_url TEXT", "languages TEXT",
              "component_count INTEGER", "size_in_mb INTEGER", "sha256_checksum TEXT",
              "file_name TEXT", "zip_file_name TEXT", "zip_sha256_checksum TEXT",
              "zip_size_in_mb INTEGER", "custom_tresk_generated INTEGER"});
}

void alterJobs(DBTX& db) { addColumns(db, "jobs", {"data TEXT"}); }

common::Status checkSchemaVersion(DBTX& db) {
  int64_t version = 0;
  auto row = db.QueryRowContext({}, "PRAGMA user_version");
  if (auto status = row.Scan([&](RowScanner& scan) { scan(version); }); !status) {
    return common::Error::wrap("read schema version", status.error());
  }
  if (version > kSchemaVersion) {
    return kErrNewerSchema.withMessage(
        "database schema version " + std::to_string(version) +
        " was written by a newer version of the server (this one knows " +
        std::to_string(kSchemaVersion) + "); refusing to change it");
  }
  return common::okStatus();
}

}  // namespace

common::Status CreateUsersTable(DBTX& db) {
  return create(db,
                "CREATE TABLE IF NOT EXISTS users ("
                "user_id TEXT NOT NULL PRIMARY KEY, "
                "username TEXT NOT NULL UNIQUE, "
                "created_at TEXT NOT NULL)",
                "failed to create users table");
}

common::Status CreateAppTable(DBTX& db) {
  return create(db,
                "CREATE TABLE IF NOT EXISTS app ("
                "version TEXT PRIMARY KEY, "
                "encrypted_dek TEXT NOT NULL)",
                "failed to create app table");
}

common::Status CreateServersTable(DBTX& db) {
  auto status = create(
      db,
      "CREATE TABLE IF NOT EXISTS servers ("
      "id TEXT PRIMARY KEY, morva_ip TEXT, morva_uname TEXT, morva_password TEXT, "
      "morva_certificate_fingerprint TEXT, morva_type TEXT, name TEXT NOT NULL, type TEXT NOT NULL, "
      "resource_uri TEXT NOT NULL, generation INTEGER, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, platform_family TEXT, server_generation TEXT, "
      "firmware_bundle_uri TEXT, processor_vendor TEXT, auto_morva_fw_update INTEGER, "
      "hw_serial_number TEXT, hw_model TEXT, hw_product_id TEXT, hw_power_state TEXT, "
      "hw_indicator_led TEXT, hw_uuid TEXT, bmc_hostname TEXT, host_os_name TEXT, "
      "host_os_version TEXT, host_hostname TEXT, host_os_description TEXT, host_os_type INTEGER, "
      "last_fw_status TEXT, last_fw_attempted_at TEXT, analyze_results TEXT, "
      "last_analysis_status TEXT, last_analysis_attempted_at TEXT, last_analysis_completed_at TEXT, "
      "last_analysis_baseline_uri TEXT, last_analysis_baseline_name TEXT, last_analysis_report TEXT, "
      "connected_modified_at TEXT, connected INTEGER, fw_bundle_display_name TEXT, "
      "security_state TEXT, credentials_required INTEGER, last_firmware_update TEXT)",
      "failed to create servers table");
  if (!status) return status;
  alterServers(db);
  // The server list's default order: a page reads its rows in index order instead of sorting
  // every server's whole row, and the total counts the index.
  if (auto status =
          create(db, "CREATE INDEX IF NOT EXISTS idx_servers_updated_at ON servers(updated_at)",
                 "failed to create index on servers updated_at");
      !status) {
    return status;
  }
  // A list filtered on the model counts its matches in the index and reads its page in the
  // default order without sorting them.
  return create(
      db,
      "CREATE INDEX IF NOT EXISTS idx_servers_hw_model_updated_at ON servers(hw_model, updated_at)",
      "failed to create index on servers hw_model");
}

common::Status CreateJobsTable(DBTX& db) {
  if (auto status = create(
          db,
          "CREATE TABLE IF NOT EXISTS jobs ("
          "id TEXT PRIMARY KEY, parent_job_id TEXT, type TEXT NOT NULL, "
          "resource_uri TEXT NOT NULL, name TEXT NOT NULL, generation INTEGER, "
          "delete_on_complete INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
          "job_template TEXT, internal INTEGER DEFAULT 0, cancellable INTEGER DEFAULT 1, "
          "resource_id TEXT, resource_type TEXT, job_params TEXT, results TEXT, state TEXT, "
          "result_code TEXT, status TEXT, status_details TEXT, error_details TEXT, data TEXT)",
          "failed to create jobs table");
      !status) {
    return status;
  }
  alterJobs(db);
  return common::okStatus();
}

common::Status CreateFirmwareBundlesTable(DBTX& db) {
  if (auto status = create(
          db,
          "CREATE TABLE IF NOT EXISTS firmware_bundles ("
          "id TEXT PRIMARY KEY, type TEXT NOT NULL, generation INTEGER, name TEXT NOT NULL, "
          "resource_uri TEXT NOT NULL, description TEXT, created_at TEXT NOT NULL, "
          "updated_at TEXT NOT NULL, release_date TEXT, summary TEXT, bundle_type TEXT, "
          "platform_family TEXT, base_bundle_uri TEXT, release_version TEXT, enhancements TEXT, "
          "advisories TEXT, supported_os_list TEXT, is_active INTEGER, release_notes TEXT, "
          "support_url TEXT, display_name TEXT, bundle_name_format TEXT, bundle_generation TEXT, "
          "vmware_addon_info TEXT, location_type TEXT, state TEXT, location_url TEXT, "
          "languages TEXT, component_count INTEGER, size_in_mb INTEGER, sha256_checksum TEXT, "
          "file_name TEXT, tresk_source TEXT, is_customizable INTEGER, mount_location TEXT, "
          "zip_file_name TEXT, zip_sha256_checksum TEXT, zip_size_in_mb INTEGER, "
          "custom_tresk_generated INTEGER)",
          "failed to create firmware_bundles table");
      !status) {
    return status;
  }
  for (const char* index :
       {"idx_firmware_bundles_bundle_generation", "idx_firmware_bundles_location_type",
        "idx_firmware_bundles_sha256_checksum"}) {
    std::string_view name(index);
    std::string column(name.substr(std::string_view("idx_firmware_bundles_").size()));
    std::string sql =
        std::string("CREATE INDEX IF NOT EXISTS ") + index + " ON firmware_bundles(" + column + ")";
    std::string failure = std::string("failed to create index ") + index;
    if (auto status = create(db, sql.c_str(), failure.c_str()); !status) return status;
  }
  return common::okStatus();
}

common::Status CreateFirmwareComponentsTable(DBTX& db) {
  if (auto status = create(
          db,
          "CREATE TABLE IF NOT EXISTS firmware_components ("
          "id INTEGER PRIMARY KEY, firmware_bundle_id TEXT NOT NULL, name TEXT, file_name TEXT, "
          "component_location TEXT, version TEXT, compsig_count INTEGER, size INTEGER, "
          "sha256_sum TEXT, category TEXT, upgrade_requirements TEXT, "
          "FOREIGN KEY (firmware_bundle_id) REFERENCES firmware_bundles(id) ON DELETE CASCADE)",
          "failed to create firmware_components table");
      !status) {
    return status;
  }
  addColumns(db, "firmware_components", {"category TEXT", "upgrade_requirements TEXT"});
  return create(
      db,
      "CREATE INDEX IF NOT EXISTS idx_firmware_components_bundle ON firmware_components(firmware_bundle_id)",
      "failed to create index on firmware_components");
}

namespace {

common::Status createInventoryTable(DBTX& db, const std::string& table) {
  const std::string sql =
      "CREATE TABLE IF NOT EXISTS " + table +
      " (id INTEGER PRIMARY KEY, server_id TEXT NOT NULL, name TEXT, version TEXT, "
      "device_context TEXT, FOREIGN KEY (server_id) REFERENCES servers(id) ON DELETE CASCADE)";
  const std::string failure = "failed to create " + table + " table";
  if (auto status = create(db, sql.c_str(), failure.c_str()); !status) return status;
  const std::string index =
      "CREATE INDEX IF NOT EXISTS idx_" + table + "_server ON " + table + "(server_id)";
  const std::string indexFailure = "failed to create index on " + table;
  return create(db, index.c_str(), indexFailure.c_str());
}

}  // namespace

common::Status CreateFirmwareInventoryTable(DBTX& db) {
  return createInventoryTable(db, "firmware_inventory");
}

common::Status CreateSoftwareInventoryTable(DBTX& db) {
  return createInventoryTable(db, "software_inventory");
}

common::Status CreateDiscoveredMORVAsTable(DBTX& db) {
  return create(
      db,
      "CREATE TABLE IF NOT EXISTS discovered_morvas ("
      "ip_address TEXT NOT NULL PRIMARY KEY, morva_type TEXT, morva_version TEXT, hostname TEXT, "
      "model TEXT, fqdn TEXT, vendor TEXT, certificate_fingerprint TEXT, external_manager TEXT, "
      "external_manager_uri TEXT, hide INTEGER NOT NULL DEFAULT 0, last_discovered_time TEXT, "
      "onboard INTEGER NOT NULL DEFAULT 0, type TEXT, error TEXT, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL, generation INTEGER NOT NULL DEFAULT 1)",
      "failed to create discovered_morvas table");
}

namespace {

// Each server's number of activities by visibility, kept by triggers, so a listing's total for a
// busy server is one row instead of a walk over all of its activities. Counted anew at every
// start, so a file written without the triggers is right again.
common::Status createActivityCounts(DBTX& db) {
  for (const char* sql :
       {"CREATE TABLE IF NOT EXISTS activity_server_counts ("
        "associated_server_uri TEXT NOT NULL, hidden INTEGER NOT NULL, total INTEGER NOT NULL, "
        "PRIMARY KEY (associated_server_uri, hidden)) WITHOUT ROWID",
        "CREATE TRIGGER IF NOT EXISTS activities_count_insert AFTER INSERT ON activities "
        "WHEN NEW.associated_server_uri IS NOT NULL BEGIN "
        "INSERT INTO activity_server_counts VALUES (NEW.associated_server_uri, NEW.hidden, 1) "
        "ON CONFLICT (associated_server_uri, hidden) DO UPDATE SET total = total + 1; END",
        "CREATE TRIGGER IF NOT EXISTS activities_count_delete AFTER DELETE ON activities "
        "WHEN OLD.associated_server_uri IS NOT NULL BEGIN "
        "UPDATE activity_server_counts SET total = total - 1 "
        "WHERE associated_server_uri = OLD.associated_server_uri AND hidden = OLD.hidden; END",
        "CREATE TRIGGER IF NOT EXISTS activities_count_update "
        "AFTER UPDATE OF associated_server_uri, hidden ON activities BEGIN "
        "UPDATE activity_server_counts SET total = total - 1 "
        "WHERE associated_server_uri = OLD.associated_server_uri AND hidden = OLD.hidden; "
        "INSERT INTO activity_server_counts SELECT NEW.associated_server_uri, NEW.hidden, 1 "
        "WHERE NEW.associated_server_uri IS NOT NULL "
        "ON CONFLICT (associated_server_uri, hidden) DO UPDATE SET total = total + 1; END",
        "DELETE FROM activity_server_counts",
        "INSERT INTO activity_server_counts SELECT associated_server_uri, hidden, COUNT(*) "
        "FROM activities WHERE associated_server_uri IS NOT NULL "
        "GROUP BY associated_server_uri, hidden"}) {
    if (auto status = create(db, sql, "failed to keep activity counts"); !status) return status;
  }
  return common::okStatus();
}

}  // namespace

common::Status CreateActivitiesTable(DBTX& db) {
  if (auto status =
          create(db,
                 "CREATE TABLE IF NOT EXISTS activities ("
                 "id TEXT PRIMARY KEY, resource_name TEXT, associated_server_uri TEXT, "
                 "associated_baseline_uri TEXT, title TEXT, message TEXT, recommended_action TEXT, "
                 "generation INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL, "
                 "updated_at TEXT NOT NULL, job_uri TEXT, category TEXT, "
                 "hidden INTEGER NOT NULL DEFAULT 0, activity_key TEXT, activity_args TEXT)",
                 "failed to create activities table");
      !status) {
    return status;
  }
  addColumns(db, "activities",
             {"hidden INTEGER NOT NULL DEFAULT 0", "activity_key TEXT", "activity_args TEXT"});
  if (auto status =
          create(db, "CREATE INDEX IF NOT EXISTS idx_activities_category ON activities(category)",
                 "failed to create index on activities");
      !status) {
    return status;
  }
  if (auto status = create(
          db,
          "CREATE INDEX IF NOT EXISTS idx_activities_job_uri_hidden ON activities(job_uri, hidden)",
          "failed to create index on activities job_uri_hidden");
      !status) {
    return status;
  }
  if (auto status = create(db,
                           "CREATE INDEX IF NOT EXISTS idx_activities_associated_server_uri_hidden "
                           "ON activities(associated_server_uri, hidden)",
                           "failed to create index on activities associated_server_uri_hidden");
      !status) {
    return status;
  }
  // A server's listing, newest first, reads its page in index order instead of sorting every one
  // of the server's activities (a busy server has tens of thousands).
  if (auto status = create(db,
                           "CREATE INDEX IF NOT EXISTS idx_activities_server_hidden_created "
                           "ON activities(associated_server_uri, hidden, created_at)",
                           "failed to create index on activities server_hidden_created");
      !status) {
    return status;
  }
  return createActivityCounts(db);
}

common::Status CreateComplianceTable(DBTX& db) {
  return create(db,
                "CREATE TABLE IF NOT EXISTS compliance ("
                "server_id TEXT NOT NULL, baseline_id TEXT NOT NULL, compliance_result TEXT, "
                "reboot_pending INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
                "PRIMARY KEY (server_id, baseline_id), "
                "FOREIGN KEY (server_id) REFERENCES servers(id) ON DELETE CASCADE)",
                "failed to create compliance table");
}

common::Status CreateAllTables(DBTX& db) {
  if (auto status = checkSchemaVersion(db); !status) return status;
  if (auto status = CreateUsersTable(db); !status) return status;
  if (auto status = CreateAppTable(db); !status) return status;
  if (auto status = CreateServersTable(db); !status) return status;  // with its column additions
  // Before the table exists on a new file these fail and are dropped; the create below is complete.
  alterFirmwareBundles(db);
  if (auto status = CreateJobsTable(db); !status) return status;
  for (auto* step :
       {&CreateFirmwareBundlesTable, &CreateFirmwareComponentsTable, &CreateFirmwareInventoryTable,
        &CreateSoftwareInventoryTable, &CreateDiscoveredMORVAsTable, &CreateActivitiesTable,
        &CreateComplianceTable}) {
    if (auto status = step(db); !status) return status;
  }
  if (auto status = db.ExecContext({}, "PRAGMA user_version = " + std::to_string(kSchemaVersion));
      !status) {
    return common::Error::wrap("write schema version", std::move(status).error());
  }
  return common::okStatus();
}

}  // namespace fm::database
