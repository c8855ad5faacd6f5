/*
 * Runs the component package table against real SQLite files: opening, inserting, listing, state
 * changes, recovery and transactions. The fixture opens a new database file for each test, and its
 * helpers write rows through the functions under test and read columns back with plain SQL where
 * the stored form matters. One test does without the fixture because it needs a second connection
 * and a thread to make Open wait for a lock. The table functions take either the database handle
 * or an open transaction, and while a transaction is open its thread has to use that instead of
 * the handle.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_folder.hpp"
#include "common/text.hpp"
#include "internal/database/cbl/component_packages.hpp"

namespace pendrall::cbl {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ComponentPackageTable : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use db without
  // checking it.
  void SetUp() override {
    auto opened = Open(path());
    ASSERT_TRUE(opened) << opened.error().text();
    db = std::move(opened).value();
  }

  std::string path() const { return folder.file("halvo.db"); }

  // Fills the columns a row needs and leaves state, generation and times to be set on insert. The
  // file name comes from the id, so rows with different ids do not collide on the unique file
  // name.
  static ComponentPackage record(const std::string& id, const std::string& name = "",
                                 std::string version = "") {
    ComponentPackage row;
    row.ID = id;
    row.Name = name.empty() ? "pkg-" + id : name;
    row.Version = std::move(version);
    row.PackageType = "rpm";
    row.PrimaryFileName = id + ".rpm";
    row.StoragePath = "/store/packages/" + id + ".rpm";
    return row;
  }

  // A failed assertion leaves just this helper: the failure is recorded, but the calling test goes
  // on.
  void insert(const ComponentPackage& row) {
    auto status = CreateComponentPackage(*db, row);
    ASSERT_TRUE(status) << status.error().text();
  }

  // Returns the ids in list order. The default limit of 0 gives the largest page, not an empty
  // one.
  std::vector<std::string> ids(std::string_view filter, std::string_view sort = "name",
                               int64_t offset = 0, int64_t limit = 0) {
    auto page = ListComponentPackages(*db, filter, sort, offset, limit);
    EXPECT_TRUE(page) << page.error().text();
    std::vector<std::string> out;
    // The expectation above does not stop the function, so a failed page has to be kept from being
    // read.
    if (page) {
      for (const auto& item : page->items) out.push_back(item.ID);
    }
    return out;
  }

  // Gives the first column of the first row as text. No row gives an empty string, and a value
  // that is neither text nor integer, such as NULL, gives "null".
  std::string scalar(std::string_view sql) {
    auto rows = db->Query(sql);
    EXPECT_TRUE(rows) << rows.error().text();
    if (!rows || rows->rows.empty() || rows->rows.front().empty()) return {};
    const Value& value = rows->rows.front().front();
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
    return "null";
  }

  // Members are destroyed in reverse order, so the database goes before the folder that holds its
  // file.
  common::testing::TempFolder folder{"cbl-table"};
  std::unique_ptr<DB> db;
};

// Opening an existing file again must leave both its schema and its rows alone.
TEST_F(ComponentPackageTable, OpenCreatesTheTableAndIndexOnceAndSetsWal) {
  EXPECT_TRUE(std::filesystem::exists(path()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                   "('component_package_records', 'idx_component_package_primary_file')"),
            "2");
  EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar("PRAGMA busy_timeout"), "5000");
  insert(record("a"));
  // Joins all schema statements into one text, so a changed, added or repeated statement would
  // show in the comparison after reopening.
  const std::string schema = scalar("SELECT group_concat(sql, ';') FROM sqlite_master");
  ASSERT_TRUE(db->Close());

  auto again = Open(path());
  ASSERT_TRUE(again) << again.error().text();
  db = std::move(again).value();
  EXPECT_EQ(scalar("SELECT group_concat(sql, ';') FROM sqlite_master"), schema);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM component_package_records"), "1");
}

// Whether thread `tid` of this process is asleep in a timed wait (SQLite's busy wait).
bool asleep(pid_t tid) {
  // Linux shows here the number of the system call a blocked thread is in. For a running thread
  // the file holds a word instead, the read fails, and number ends up matching neither sleep call.
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  file >> number;
  return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// The hub creates the shared file in its own journal mode and holds its lock while it migrates.
TEST(ComponentPackageOpen, WaitsForAnotherConnectionCreatingTheFile) {
  common::testing::TempFolder folder{"cbl-open"};
  const std::string path = folder.file("halvo.db");
  // Opened through the general SQLite wrapper, so the file does not yet have the settings that
  // Open applies.
  auto creator = common::sqlite::Database::open(path);
  ASSERT_TRUE(creator) << creator.error().text();
  // BEGIN IMMEDIATE takes the write lock at once, and the uncommitted table keeps it held while
  // the other thread tries to open the file.
  ASSERT_TRUE((*creator)->execScript("BEGIN IMMEDIATE; CREATE TABLE hub_schema(v TEXT);"));
  // Zero means the thread has not started yet; the loop below reads both flags while the thread
  // may be writing them.
  std::atomic<pid_t> tid = 0;
  std::atomic<bool> done = false;
  // Holds a placeholder error until the thread replaces it. It needs no lock, because it is read
  // only after join.
  common::Result<std::unique_ptr<DB>> opened = common::Error("not run");
  std::thread opener([&] {
    // The /proc path needs the kernel's thread number, which std::thread::id does not provide.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    opened = Open(path);
    done = true;
  });
  // Release the lock only once the opener waits for it (or has given up without waiting).
  while (tid == 0 || (!done && !asleep(tid))) std::this_thread::yield();
  // Committing frees the lock, so the waiting Open can go on and switch the file to WAL.
  ASSERT_TRUE((*creator)->execScript("COMMIT;"));
  opener.join();
  ASSERT_TRUE(opened) << opened.error().text();
  auto rows = (*opened)->Query("PRAGMA journal_mode");
  ASSERT_TRUE(rows);
  EXPECT_EQ(std::get<std::string>(rows->rows.front().front()), "wal");
}

// Open does not create missing parent folders. The error begins with the path, and what follows
// the colon is left open.
TEST_F(ComponentPackageTable, OpenReportsAPathItCannotUse) {
  const std::string missing = folder.file("no/such/folder/halvo.db");
  auto opened = Open(missing);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().text(), StartsWith("open sqlite " + missing + ": "));
}

// Fields left unset get a state, a generation and times on insert; fields that were given are
// stored unchanged.
TEST_F(ComponentPackageTable, CreateFillsDefaultsAndReadsBackEveryColumn) {
  ComponentPackage full = record("full", "Full Package", "1.2.3");
  full.ResourceURI = "/brantis/v1/component-packages/full";
  full.ComponentType = "Firmware";
  full.MetadataFileName = "full.json";
  full.SignatureFiles = {"full_part1.compsig", "full_part2.compsig"};
  full.SignatureFileCount = 2;
  full.SizeInMb = 40.25;
  full.SHA256Checksum = std::string(64, 'a');
  insert(full);

  auto got = GetComponentPackage(*db, "full");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->State, "VALIDATED");
  EXPECT_EQ(got->Generation, 1);
  // The time has to parse and be exactly 20 characters long, which means whole seconds in UTC; a
  // fraction would make it longer.
  ASSERT_TRUE(common::text::parseRfc3339Nanos(got->CreatedAt)) << got->CreatedAt;
  EXPECT_EQ(got->CreatedAt.size(), 20u) << got->CreatedAt;  // 2025-01-31T17:45:02Z
  EXPECT_EQ(got->CreatedAt.back(), 'Z');
  EXPECT_EQ(got->UpdatedAt, got->CreatedAt);
  // The times cannot be known in advance, so they are taken from the row read back. Comparing
  // whole rows then covers all other columns at once.
  ComponentPackage expected = full;
  expected.State = "VALIDATED";
  expected.Generation = 1;
  expected.CreatedAt = got->CreatedAt;
  expected.UpdatedAt = got->UpdatedAt;
  EXPECT_EQ(*got, expected);

  // Given values are kept as they are.
  ComponentPackage given = record("given");
  given.State = "DELETING";
  given.Generation = 7;
  given.CreatedAt = "2025-01-31T17:45:02Z";
  given.UpdatedAt = "2025-02-01T00:00:00Z";
  insert(given);
  auto read = GetComponentPackage(*db, "given");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->State, "DELETING");
  EXPECT_EQ(read->Generation, 7);
  EXPECT_EQ(read->CreatedAt, "2025-01-31T17:45:02Z");
  EXPECT_EQ(read->UpdatedAt, "2025-02-01T00:00:00Z");
}

// A list that cannot be read must not make the whole row unreadable; it comes back empty instead.
TEST_F(ComponentPackageTable, SignatureListsWithoutEntriesOrUnreadableReadBackEmpty) {
  insert(record("none"));
  EXPECT_EQ(scalar("SELECT signature_files FROM component_package_records WHERE id = 'none'"),
            "null");
  insert(record("broken"));
  // Written with plain SQL, since the insert function would store a proper list.
  ASSERT_TRUE(db->Exec("UPDATE component_package_records SET signature_files = ? WHERE id = ?",
                       {std::string("{\"not\": \"a list\"}"), std::string("broken")}));
  // One element that is not a string empties the whole list, so "a.compsig" is dropped as well.
  insert(record("mixed"));
  ASSERT_TRUE(db->Exec("UPDATE component_package_records SET signature_files = ? WHERE id = ?",
                       {std::string("[\"a.compsig\", 3]"), std::string("mixed")}));
  for (const char* id : {"none", "broken", "mixed"}) {
    auto got = GetComponentPackage(*db, id);
    ASSERT_TRUE(got) << id << ": " << got.error().text();
    EXPECT_TRUE(got->SignatureFiles.empty()) << id;
  }
  ComponentPackage one = record("one");
  one.SignatureFiles = {"one.compsig"};
  insert(one);
  // The list is stored as a JSON array in a text column.
  EXPECT_EQ(scalar("SELECT signature_files FROM component_package_records WHERE id = 'one'"),
            "[\"one.compsig\"]");
}

// The id and the primary file name are each unique on their own. One row repeats the file name
// under a new id, the other repeats the id with a new file name, and neither is stored.
TEST_F(ComponentPackageTable, CreateRefusesARepeatedIdOrPrimaryFileName) {
  insert(record("first"));
  ComponentPackage samePrimary = record("second");
  samePrimary.PrimaryFileName = "first.rpm";
  ComponentPackage sameId = record("first");
  sameId.PrimaryFileName = "other.rpm";
  for (const ComponentPackage& row : {samePrimary, sameId}) {
    auto status = CreateComponentPackage(*db, row);
    ASSERT_FALSE(status) << row.ID;
    EXPECT_THAT(status.error().text(),
                StartsWith("cbl: insert component_package_records " + row.ID + ": "));
    EXPECT_THAT(status.error().text(), HasSubstr("UNIQUE constraint failed"));
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM component_package_records"), "1");
}

// Callers can compare this error directly, because it carries no prefix, unlike a failed insert.
TEST_F(ComponentPackageTable, GetOfAMissingIdGivesTheNoRowsErrorUnwrapped) {
  auto got = GetComponentPackage(*db, "absent");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(kErrNoRows));
  EXPECT_EQ(got.error().text(), "sql: no rows in result set");
}

// The filter is plain text: the percent sign, the underscore and the backslash, which have a
// meaning in SQL patterns, have to match themselves.
TEST_F(ComponentPackageTable, FilterMatchesLiterallyInNameOrVersionIgnoringCase) {
  insert(record("p1", "Disk 50% firmware"));
  insert(record("p2", "disk 500 firmware"));
  insert(record("p3", "nic", "5.0%"));
  insert(record("p4", "bios_update"));
  insert(record("p5", "biosXupdate"));
  insert(record("p6", "path\\name"));
  insert(record("p7", "PATHNAME"));

  // As a wildcard, "50%" would also find "disk 500 firmware" and "_" would find every row. "0%"
  // matches p1 by name and p3 by version. The empty filter returns all rows by name without regard
  // to case: the underscore sorts before a lower-case x, so p4 precedes p5, which a plain byte
  // order would reverse.
  const struct {
    std::string filter;
    std::vector<std::string> ids;
  } cases[] = {
      {"50%", {"p1"}},
      {"0%", {"p1", "p3"}},
      {"_", {"p4"}},
      {"\\", {"p6"}},
      {"DISK", {"p1", "p2"}},
      {"pathname", {"p7"}},
      {"", {"p4", "p5", "p1", "p2", "p3", "p6", "p7"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(c.filter), c.ids) << c.filter;
    auto page = ListComponentPackages(*db, c.filter, "name", 0, 0);
    ASSERT_TRUE(page);
    // The total counts the rows that match the filter, not the whole table.
    EXPECT_EQ(page->total, static_cast<int64_t>(c.ids.size())) << c.filter;
  }
}

// Names and versions sort upwards, times from newest to oldest. An unknown or empty key is no
// error and orders by update time.
TEST_F(ComponentPackageTable, SortKeysOrderAsTheirTableSaysAndUnknownKeysAsUpdatedAt) {
  const struct {
    const char* id;
    const char* name;
    const char* version;
    const char* created;
    const char* updated;
  } rows[] = {
      {"c", "beta", "2.0", "2025-01-01T00:00:00Z", "2025-03-01T00:00:00Z"},
      {"a", "Alpha", "10.0", "2025-01-03T00:00:00Z", "2025-03-01T00:00:00Z"},
      {"b", "alpha", "1.0", "2025-01-02T00:00:00Z", "2025-03-02T00:00:00Z"},
  };
  for (const auto& r : rows) {
    ComponentPackage row = record(r.id, r.name, r.version);
    row.CreatedAt = r.created;
    row.UpdatedAt = r.updated;
    insert(row);
  }
  // "Alpha" and "alpha" count as equal, so a stable second criterion has to put a before b.
  // Versions compare as text, which places "10.0" between "1.0" and "2.0". For the update time, a
  // and c are equal and a comes first although c was inserted earlier.
  const struct {
    const char* sort;
    std::vector<std::string> ids;
  } cases[] = {
      {"name", {"a", "b", "c"}},      {"version", {"b", "a", "c"}}, {"createdAt", {"a", "b", "c"}},
      {"updatedAt", {"b", "a", "c"}}, {"size", {"b", "a", "c"}},    {"", {"b", "a", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids("", c.sort), c.ids) << c.sort;
  // This check is strict and depends on case, so it can reject keys that the listing would quietly
  // replace.
  EXPECT_TRUE(IsSortKey("createdAt"));
  EXPECT_FALSE(IsSortKey("size"));
  EXPECT_FALSE(IsSortKey("NAME"));
}

// A limit of zero, a negative limit and one above 500 all mean 500 rows.
TEST_F(ComponentPackageTable, PagesHoldAtMost500RowsAndSkipTheOffset) {
  // One transaction around all 502 inserts saves a commit for each row.
  auto tx = db->Begin();
  ASSERT_TRUE(tx);
  for (int i = 0; i < 502; ++i) {
    std::string id = std::to_string(i);
    // Padding to four digits, such as 7 to "0007", makes the text order equal the numeric order.
    id.insert(0, 4 - id.size(), '0');
    ASSERT_TRUE(CreateComponentPackage(**tx, record(id, "n" + id)));
  }
  ASSERT_TRUE((*tx)->Commit());

  // Offset 500 leaves two of the 502 rows even though ten were asked for. Offset 600 lies past the
  // end and gives an empty page, yet the total is still 502.
  const struct {
    int64_t offset;
    int64_t limit;
    size_t count;
    std::string first;
  } cases[] = {
      {0, 0, 500, "0000"},   {0, 1000, 500, "0000"}, {0, -1, 500, "0000"}, {0, 500, 500, "0000"},
      {0, 501, 500, "0000"}, {10, 3, 3, "0010"},     {500, 10, 2, "0500"}, {600, 10, 0, ""},
  };
  for (const auto& c : cases) {
    auto page = ListComponentPackages(*db, "", "name", c.offset, c.limit);
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_EQ(page->total, 502);
    EXPECT_EQ(page->items.size(), c.count) << c.offset << "/" << c.limit;
    if (!page->items.empty()) {
      EXPECT_EQ(page->items.front().ID, c.first);
    }
  }
}

// The lookup goes by file name, not by id, and unlike the list filter it depends on case.
TEST_F(ComponentPackageTable, ExistsLooksAtThePrimaryFileName) {
  insert(record("x"));
  auto yes = ComponentPackageExists(*db, "x.rpm");
  auto no = ComponentPackageExists(*db, "X.rpm");
  ASSERT_TRUE(yes);
  ASSERT_TRUE(no);
  EXPECT_TRUE(*yes);
  EXPECT_FALSE(*no);
}

// A state change raises the generation by one, here from 1 to 2. Changing or deleting an absent
// row succeeds and does nothing.
TEST_F(ComponentPackageTable, StateChangesCountTheGenerationAndMissingRowsAreNoError) {
  ComponentPackage row = record("s");
  // An old fixed time makes the new stamp differ even if insert and update happen within the same
  // second.
  row.UpdatedAt = "2000-01-01T00:00:00Z";
  insert(row);
  ASSERT_TRUE(UpdateComponentPackageState(*db, "s", kStateDeleting));
  auto got = GetComponentPackage(*db, "s");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->State, "DELETING");
  EXPECT_EQ(got->Generation, 2);
  // Times of this fixed width compare correctly as text.
  EXPECT_GT(got->UpdatedAt, "2000-01-01T00:00:00Z");

  ASSERT_TRUE(UpdateComponentPackageState(*db, "absent", kStateDeleting));
  ASSERT_TRUE(DeleteComponentPackage(*db, "absent"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM component_package_records"), "1");
  ASSERT_TRUE(DeleteComponentPackage(*db, "s"));
  EXPECT_TRUE(GetComponentPackage(*db, "s").error().is(kErrNoRows));
}

// Rows still in DELETING move to DELETE_FAILED, and the result is the number of rows changed.
TEST_F(ComponentPackageTable, RecoveryMarksEveryDeletingRowAsFailed) {
  for (const char* id : {"d1", "d2", "v"}) insert(record(id));
  ASSERT_TRUE(UpdateComponentPackageState(*db, "d1", kStateDeleting));
  ASSERT_TRUE(UpdateComponentPackageState(*db, "d2", kStateDeleting));

  auto changed = RecoverStaleComponentDeletes(*db);
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_EQ(*changed, 2);
  for (const char* id : {"d1", "d2"}) {
    auto got = GetComponentPackage(*db, id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->State, "DELETE_FAILED");
    // Created with 1, raised to 2 by the change to DELETING and to 3 by the recovery.
    EXPECT_EQ(got->Generation, 3);
  }
  auto untouched = GetComponentPackage(*db, "v");
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->State, "VALIDATED");
  EXPECT_EQ(untouched->Generation, 1);
  // A second run finds nothing in DELETING, so repeating the recovery changes no row.
  auto again = RecoverStaleComponentDeletes(*db);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
}

// Tries the three ways a transaction can end: an explicit rollback, destruction while still open,
// and a commit.
TEST_F(ComponentPackageTable, AnInsertJoinsTheCallersTransaction) {
  {
    auto tx = db->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(CreateComponentPackage(**tx, record("rolled")));
    // The handle itself would wait for the transaction this thread holds.
    auto inside = db->Query("SELECT 1");
    ASSERT_FALSE(inside);
    // The handle refuses at once with its own error instead of blocking the thread on itself.
    EXPECT_TRUE(inside.error().is(kErrHandleInsideTransaction));
    ASSERT_TRUE((*tx)->Rollback());
  }
  {
    auto tx = db->Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(CreateComponentPackage(**tx, record("kept")));
  }  // an open transaction that goes away rolls back
  auto tx = db->Begin();
  ASSERT_TRUE(tx);
  ASSERT_TRUE(CreateComponentPackage(**tx, record("committed")));
  ASSERT_TRUE((*tx)->Commit());
  // Of the three inserted rows just the committed one is left, despite the name "kept" of the
  // second.
  EXPECT_THAT(ids(""), ElementsAre("committed"));
}

}  // namespace
}  // namespace pendrall::cbl
