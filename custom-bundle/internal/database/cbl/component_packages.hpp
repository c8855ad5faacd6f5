// The table component_package_records in the firmware manager server's database file: one row per
// uploaded component package, and the operations the command line and the REST handlers use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "internal/database/cbl/sqlite.hpp"

namespace pendrall::cbl {

// Record states as stored in `state`.
inline constexpr std::string_view kStateValidated = "VALIDATED";
inline constexpr std::string_view kStateDeleting = "DELETING";
inline constexpr std::string_view kStateDeleteFailed = "DELETE_FAILED";

// One row; the fields follow the table's columns in order.
struct ComponentPackage {
  std::string ID;
  std::string Name;
  std::string ResourceURI;
  int64_t Generation = 0;
  std::string PackageType;
  std::string ComponentType;
  std::string Version;
  std::string PrimaryFileName;
  std::string MetadataFileName;
  std::vector<std::string> SignatureFiles;
  int64_t SignatureFileCount = 0;
  double SizeInMb = 0;
  std::string SHA256Checksum;
  std::string StoragePath;
  std::string State;
  std::string CreatedAt;  // UTC, RFC 3339 to the second
  std::string UpdatedAt;

  bool operator==(const ComponentPackage&) const = default;
};

// Whether the list accepts `sort` as a sort key (name, version, createdAt, updatedAt).
bool IsSortKey(std::string_view sort);

// Opens the database file (created when absent) with one connection, WAL, foreign keys and a
// 5000 ms busy time-out, and creates the table and its unique index when missing.
common::Result<std::unique_ptr<DB>> Open(const std::string& path);

// Inserts the record, filling empty times with now, an empty state with VALIDATED and generation 0
// with 1. `executor` is the handle or a caller's open transaction.
common::Status CreateComponentPackage(Execer& executor, const ComponentPackage& record);

// The row with that id; no row gives kErrNoRows unwrapped.
common::Result<ComponentPackage> GetComponentPackage(DB& db, std::string_view id);

struct ComponentPackagePage {
  std::vector<ComponentPackage> items;
  int64_t total = 0;  // rows that match the filter, all pages together
};

// Rows whose name or version contains `filter` (no wildcards, letters in any case), ordered by the
// sort key (unknown keys as updatedAt), `limit` rows (1 to 500, else 500) after `offset`.
common::Result<ComponentPackagePage> ListComponentPackages(DB& db, std::string_view filter,
                                                           std::string_view sort, int64_t offset,
                                                           int64_t limit);

common::Result<bool> ComponentPackageExists(DB& db, std::string_view primaryFileName);

// Sets the state, counts the generation up and stamps updated_at; a missing row is no error.
common::Status UpdateComponentPackageState(DB& db, std::string_view id, std::string_view state);

// A missing row is no error.
common::Status DeleteComponentPackage(DB& db, std::string_view id);

// Every DELETING row becomes DELETE_FAILED (a removal the service did not live to finish); returns
// the number of rows changed.
common::Result<int64_t> RecoverStaleComponentDeletes(DB& db);

}  // namespace pendrall::cbl
