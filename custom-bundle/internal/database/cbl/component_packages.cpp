/*
 * Keeps uploaded component packages as rows of one SQLite table: it opens the file, sets the
 * connection up, creates the schema, then inserts, reads, lists, updates and deletes rows. Open
 * has to run first, since the other database functions expect the table to exist. One column list
 * serves the insert and the record selects, and one scan function turns a selected row back into a
 * record by position. Filter texts and ids reach SQLite as bound arguments, while the sort key
 * only picks a fixed clause.
 */
#include "internal/database/cbl/component_packages.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "common/json.hpp"
#include "common/text.hpp"

namespace pendrall::cbl {

namespace {

// Open runs this text each time, so both statements must tolerate objects that are already there.
// It also means that an existing table keeps its columns: one added here does not reach files
// created before. The unique index makes a second row with the same primary_file_name fail on
// insert.
constexpr std::string_view kMigrateComponentPackages = R"sql(
CREATE TABLE IF NOT EXISTS component_package_records (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  resource_uri TEXT NOT NULL DEFAULT '',
  generation INTEGER NOT NULL DEFAULT 1,
  package_type TEXT NOT NULL,
  component_type TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '',
  primary_file_name TEXT NOT NULL,
  metadata_file_name TEXT NOT NULL DEFAULT '',
  signature_files TEXT NOT NULL DEFAULT '[]',
  signature_file_count INTEGER NOT NULL DEFAULT 0,
  size_in_mb REAL NOT NULL DEFAULT 0,
  sha256_checksum TEXT NOT NULL DEFAULT '',
  storage_path TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'VALIDATED',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_component_package_primary_file
  ON component_package_records(primary_file_name);
)sql";

// The order here is a contract: the insert binds its arguments in it, and scanComponentPackage
// reads the columns as 0 to 16. A new column also needs a placeholder, a bound argument and a
// higher kColumnCount.
constexpr std::string_view kColumns =
    "id, name, resource_uri, generation, package_type, component_type, version, "
    "primary_file_name, metadata_file_name, signature_files, signature_file_count, size_in_mb, "
    "sha256_checksum, storage_path, state, created_at, updated_at";

// Also stands in for limits out of range: 0, -1 and 501 all become 500. SQLite itself would take a
// negative LIMIT as no limit.
constexpr int64_t kMaxLimit = 500;

// The ORDER BY clauses come only from this fixed table, never from the request.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSortOrders{{
    {"name", "name COLLATE NOCASE ASC, id ASC"},
    {"version", "version COLLATE NOCASE ASC, id ASC"},
    {"createdAt", "created_at DESC, id ASC"},
    {"updatedAt", "updated_at DESC, id ASC"},
}};

// Unknown keys fall back to entry 3, updatedAt, so moving entries in the table changes the default
// order. The id that ends each clause breaks ties and gives rows with equal names or times a fixed
// place across pages.
std::string_view orderFor(std::string_view sort) {
  for (const auto& [key, order] : kSortOrders) {
    if (key == sort) return order;
  }
  return kSortOrders[3].second;
}

// The list query sorts times as text; one zone and one format make text order agree with time
// order.
std::string nowText() {
  return common::text::formatRfc3339(std::chrono::system_clock::now(), common::text::Zone::kUtc);
}

// A backslash before every backslash, "%" and "_", so LIKE matches them literally.
std::string escapeLike(std::string_view filter) {
  // For example, 1_0 becomes 1\_0; unescaped, the underscore would stand for any character and
  // match 1.0 as well.
  std::string out;
  out.reserve(filter.size());
  for (char c : filter) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

// A value that is neither text nor number, such as NULL, gives empty text, so a text column cannot
// make the scan fail.
std::string textOf(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
  if (const auto* real = std::get_if<double>(&value)) return common::json::encode(*real);
  return {};
}

// Accepts an integer or text that parses as one; a real number is refused rather than rounded. The
// column counts from 0 and serves only the message.
common::Result<int64_t> integerOf(const Value& value, size_t column) {
  if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (auto parsed = common::text::parseInt64(*text)) return *parsed;
  }
  return common::Error("column " + std::to_string(column) + " is not an integer");
}

common::Result<double> realOf(const Value& value, size_t column) {
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* integer = std::get_if<int64_t>(&value)) return static_cast<double>(*integer);
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (auto parsed = common::text::parseDouble(*text)) return *parsed;
  }
  return common::Error("column " + std::to_string(column) + " is not a number");
}

common::Result<ComponentPackage> scanComponentPackage(const RowValues& row) {
  constexpr size_t kColumnCount = 17;
  // Guards the fixed indexes below: a shorter row would be read past its end.
  if (row.size() != kColumnCount) {
    return common::Error("expected " + std::to_string(kColumnCount) + " columns, got " +
                         std::to_string(row.size()));
  }
  ComponentPackage record;
  record.ID = textOf(row[0]);
  record.Name = textOf(row[1]);
  record.ResourceURI = textOf(row[2]);
  auto generation = integerOf(row[3], 3);
  if (!generation) return generation.error();
  record.Generation = *generation;
  record.PackageType = textOf(row[4]);
  record.ComponentType = textOf(row[5]);
  record.Version = textOf(row[6]);
  record.PrimaryFileName = textOf(row[7]);
  record.MetadataFileName = textOf(row[8]);
  // Text that is no list of strings reads as an empty list: the row stays usable.
  auto signatures = common::json::decode<std::vector<std::string>>(textOf(row[9]));
  if (signatures) record.SignatureFiles = std::move(signatures).value();
  auto count = integerOf(row[10], 10);
  if (!count) return count.error();
  record.SignatureFileCount = *count;
  auto size = realOf(row[11], 11);
  if (!size) return size.error();
  record.SizeInMb = *size;
  record.SHA256Checksum = textOf(row[12]);
  record.StoragePath = textOf(row[13]);
  record.State = textOf(row[14]);
  record.CreatedAt = textOf(row[15]);
  record.UpdatedAt = textOf(row[16]);
  return record;
}

}  // namespace

bool IsSortKey(std::string_view sort) {
  for (const auto& [key, order] : kSortOrders) {
    if (key == sort) return true;
  }
  return false;
}

// Tries after the first to turn on WAL while another connection writes the file.
constexpr int kWalAttempts = 20;

common::Result<std::unique_ptr<DB>> Open(const std::string& path) {
  auto opened = DB::OpenFile(path);
  if (!opened) return common::Error::wrap("open sqlite " + path, std::move(opened).error());
  std::unique_ptr<DB> db = std::move(opened).value();
  // The hub may be creating the shared file when Pendrall starts. Turning on WAL then fails at
  // once, without the busy wait, while the hub holds its write lock; an empty write transaction
  // waits (up to the time-out) for that lock to go, and the switch is tried again.
  for (std::string_view pragma : {"PRAGMA busy_timeout=5000;", "PRAGMA foreign_keys=ON;"}) {
    // The busy time-out comes first so that later statements wait for a lock. Both settings belong
    // to the connection and not to the file, so each open has to make them.
    if (auto status = db->ExecScript(pragma); !status) {
      (void)db->Close();
      return common::Error::wrap("pragma " + common::text::quote(pragma), status.error());
    }
  }
  constexpr std::string_view kWal = "PRAGMA journal_mode=WAL;";
  common::Status wal = db->ExecScript(kWal);
  // At most 21 tries in total. A failed wait ends the loop at once, and the error returned is then
  // still that of the last WAL attempt, not that of the empty transaction.
  for (int attempt = 0; !wal && attempt < kWalAttempts; ++attempt) {
    if (!db->ExecScript("BEGIN IMMEDIATE; COMMIT;")) break;
    wal = db->ExecScript(kWal);
  }
  if (!wal) {
    (void)db->Close();
    return common::Error::wrap("pragma " + common::text::quote(kWal), wal.error());
  }
  if (auto status = db->ExecScript(kMigrateComponentPackages); !status) {
    (void)db->Close();
    return common::Error::wrap("schema migration", status.error());
  }
  return db;
}

common::Status CreateComponentPackage(Execer& executor, const ComponentPackage& record) {
  const std::string now = nowText();
  // The defaults go into a copy: the caller's record stays as it was, and filled-in values have to
  // be read back. If both times are empty, they share one clock reading and are equal.
  ComponentPackage row = record;
  if (row.CreatedAt.empty()) row.CreatedAt = now;
  if (row.UpdatedAt.empty()) row.UpdatedAt = now;
  if (row.State.empty()) row.State = kStateValidated;
  if (row.Generation == 0) row.Generation = 1;
  // An upload without signature files has no list: it is stored as JSON null.
  const std::string signatures =
      row.SignatureFiles.empty() ? "null" : common::json::encode(row.SignatureFiles);

  std::string sql = "INSERT INTO component_package_records (";
  sql += kColumns;
  sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  // A repeated id or primary_file_name fails here on the table's unique constraints. With a
  // transaction as executor, the row lasts only if the caller commits.
  auto inserted =
      executor.Exec(sql, {row.ID, row.Name, row.ResourceURI, row.Generation, row.PackageType,
                          row.ComponentType, row.Version, row.PrimaryFileName, row.MetadataFileName,
                          signatures, row.SignatureFileCount, row.SizeInMb, row.SHA256Checksum,
                          row.StoragePath, row.State, row.CreatedAt, row.UpdatedAt});
  if (!inserted) {
    return common::Error::wrap("cbl: insert component_package_records " + row.ID,
                               std::move(inserted).error());
  }
  return common::okStatus();
}

common::Result<ComponentPackage> GetComponentPackage(DB& db, std::string_view id) {
  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM component_package_records WHERE id = ?";
  auto rows = db.Query(sql, {std::string(id)});
  if (!rows) return std::move(rows).error();
  // An empty result can also mean that stepping failed before the first row, so a recorded error
  // takes precedence over kErrNoRows.
  if (rows->rows.empty()) return rows->err ? *rows->err : kErrNoRows;
  return scanComponentPackage(rows->rows.front());
}

common::Result<ComponentPackagePage> ListComponentPackages(DB& db, std::string_view filter,
                                                           std::string_view sort, int64_t offset,
                                                           int64_t limit) {
  // The count and the page share this condition and its arguments, so total follows the same
  // filter as the items. The OR has no brackets because it is the whole condition; a further AND
  // would need them.
  std::string where;
  Args args;
  if (!filter.empty()) {
    where = " WHERE name LIKE ? ESCAPE '\\' OR version LIKE ? ESCAPE '\\'";
    // A filter of 5% gives the pattern %5\%%. SQLite's LIKE ignores case for ASCII letters only,
    // unless it is extended.
    const std::string pattern = "%" + escapeLike(filter) + "%";
    args = {pattern, pattern};
  }

  ComponentPackagePage page;
  auto counted = db.Query("SELECT COUNT(*) FROM component_package_records" + where, args);
  if (!counted) {
    return common::Error::wrap("cbl: count component_package_records", std::move(counted).error());
  }
  // COUNT gives a row even for an empty table, so its absence means that the query did not finish.
  if (counted->rows.empty() || counted->rows.front().empty()) {
    return common::Error::wrap("cbl: count component_package_records",
                               counted->err ? *counted->err : kErrNoRows);
  }
  auto total = integerOf(counted->rows.front().front(), 0);
  if (!total) return common::Error::wrap("cbl: count component_package_records", total.error());
  page.total = *total;

  std::string sql = "SELECT ";
  sql += kColumns;
  sql += " FROM component_package_records" + where + " ORDER BY ";
  sql += orderFor(sort);
  sql += " LIMIT ? OFFSET ?";
  // Binding order matters: the two patterns, if present, come first, then limit and offset as in
  // the text. SQLite treats a negative offset as 0.
  args.emplace_back(limit >= 1 && limit <= kMaxLimit ? limit : kMaxLimit);
  args.emplace_back(offset);
  auto rows = db.Query(sql, args);
  if (!rows) {
    return common::Error::wrap("cbl: list component_package_records", std::move(rows).error());
  }
  for (const RowValues& row : rows->rows) {
    auto record = scanComponentPackage(row);
    if (!record) {
      return common::Error::wrap("cbl: scan component_package_records", std::move(record).error());
    }
    page.items.push_back(std::move(record).value());
  }
  // A failure while stepping leaves the earlier rows in place; without this test a cut-off page
  // would look complete.
  if (rows->err) return common::Error::wrap("cbl: component_package_records rows", *rows->err);
  return page;
}

// The name is compared exactly, case included, as in the unique index. The answer holds for the
// moment of the query; on insert the index decides.
common::Result<bool> ComponentPackageExists(DB& db, std::string_view primaryFileName) {
  auto counted = db.Query("SELECT COUNT(*) FROM component_package_records WHERE "
                          "primary_file_name = ?",
                          {std::string(primaryFileName)});
  if (!counted) {
    return common::Error::wrap("cbl: count component_package_records", std::move(counted).error());
  }
  if (counted->rows.empty() || counted->rows.front().empty()) {
    return common::Error::wrap("cbl: count component_package_records",
                               counted->err ? *counted->err : kErrNoRows);
  }
  auto count = integerOf(counted->rows.front().front(), 0);
  if (!count) return common::Error::wrap("cbl: count component_package_records", count.error());
  return *count > 0;
}

// The generation is raised inside the statement, so no earlier read is needed and two updates
// count twice. The state text is not compared with the known states.
common::Status UpdateComponentPackageState(DB& db, std::string_view id, std::string_view state) {
  auto updated = db.Exec("UPDATE component_package_records SET state = ?, generation = generation "
                         "+ 1, updated_at = ? WHERE id = ?",
                         {std::string(state), nowText(), std::string(id)});
  if (!updated) {
    return common::Error::wrap("cbl: update component_package_records state " + std::string(id),
                               std::move(updated).error());
  }
  return common::okStatus();
}

// Removes the row alone; what lies at its storage_path is not touched here.
common::Status DeleteComponentPackage(DB& db, std::string_view id) {
  auto deleted = db.Exec("DELETE FROM component_package_records WHERE id = ?", {std::string(id)});
  if (!deleted) {
    return common::Error::wrap("cbl: delete component_package_records " + std::string(id),
                               std::move(deleted).error());
  }
  return common::okStatus();
}

// The condition looks at the state alone and cannot tell an abandoned removal from one still
// running, so the call belongs before new removals start. A second call in a row finds nothing to
// change and returns 0.
common::Result<int64_t> RecoverStaleComponentDeletes(DB& db) {
  auto updated = db.Exec("UPDATE component_package_records SET state = ?, generation = generation "
                         "+ 1, updated_at = ? WHERE state = ?",
                         {std::string(kStateDeleteFailed), nowText(), std::string(kStateDeleting)});
  if (!updated) {
    return common::Error::wrap("cbl: recover stale component deletes", std::move(updated).error());
  }
  return updated->rowsAffected;
}

}  // namespace pendrall::cbl
