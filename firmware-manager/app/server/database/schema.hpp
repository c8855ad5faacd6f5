// The store's tables and indexes, created at every start, and the in-place migration that appends
// columns missing from files written by older versions.
#pragma once

#include "app/server/database/db.hpp"
#include "common/error.hpp"

namespace fm::database {

// Written to the file's user_version after the schema is brought up to date. A file that carries a
// higher number was written by a newer version, whose columns this one cannot keep consistent.
inline constexpr int64_t kSchemaVersion = 1;
inline const common::Error kErrNewerSchema =
    common::Error::sentinel("database written by a newer version");

common::Status CreateAllTables(DBTX& db);

common::Status CreateUsersTable(DBTX& db);
common::Status CreateAppTable(DBTX& db);
common::Status CreateServersTable(DBTX& db);
common::Status CreateJobsTable(DBTX& db);
common::Status CreateFirmwareBundlesTable(DBTX& db);
common::Status CreateFirmwareComponentsTable(DBTX& db);
common::Status CreateFirmwareInventoryTable(DBTX& db);
common::Status CreateSoftwareInventoryTable(DBTX& db);
common::Status CreateDiscoveredMORVAsTable(DBTX& db);
common::Status CreateActivitiesTable(DBTX& db);
common::Status CreateComplianceTable(DBTX& db);

}  // namespace fm::database
