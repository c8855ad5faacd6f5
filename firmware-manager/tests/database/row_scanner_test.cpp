// Typed fields scanned from read values and straight from a running query's current row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"
#include "support/temp_dir.hpp"

namespace fm::database {
namespace {

using fm::testing::TempDir;

// A scanned field as text: its value, "null", or "error: <text>".
using Scan = std::function<std::string(RowScanner&)>;

// An optional ends in the last branch: empty gives "null", filled is unwrapped and sent through
// shown again, so an optional holding 42 prints as "42". The branches must be if constexpr,
// because std::to_string on a string or a dereferenced int64_t would not compile.
template <class Field> std::string shown(const Field& field) {
  if constexpr (std::is_same_v<Field, std::string>) {
    return field;
  } else if constexpr (std::is_same_v<Field, int64_t>) {
    return std::to_string(field);
  } else {
    if (!field) return "null";
    return shown(*field);
  }
}

// Builds the scan for one field type. Calling the scanner gives no verdict at the call; a failure
// is kept until done() is asked, so done() has to be checked before the field is shown. Otherwise
// a failed int64_t scan would print its initial 0 as if it had been read.
template <class Field> Scan scanAs() {
  return [](RowScanner& scanner) {
    Field field{};
    scanner(field);
    if (auto status = scanner.done(); !status) return "error: " + status.error().text();
    return shown(field);
  };
}

// Each way a statement's rows reach a scanner.
struct Source {
  const char* name;
  // Returns one text per row. A failure of the query itself is added as "query: ...", which can't
  // be confused with the "error: ..." of a row that did not scan.
  std::function<std::vector<std::string>(DBTX&, const std::string&, const Scan&)> read;
};

const Source kSources[] = {
    {"read values",
     [](DBTX& db, const std::string& sql, const Scan& scan) {
       std::vector<std::string> out;
       auto rows = db.QueryContext({}, sql);
       if (!rows) return std::vector<std::string>{"query: " + rows.error().text()};
       for (const RowValues& values : rows->rows()) {
         // Each row gets a scanner of its own, since a scanner moves along the columns as fields
         // are taken from it.
         RowScanner scanner(values);
         out.push_back(scan(scanner));
       }
       return out;
     }},
    {"the current row",
     [](DBTX& db, const std::string& sql, const Scan& scan) {
       std::vector<std::string> out;
       auto status = db.QueryEachContext({}, sql, {}, [&](RowScanner& scanner) {
         // The scan's outcome goes into the text and the callback still returns ok, so a row that
         // does not scan is compared like any other result instead of ending the query.
         out.push_back(scan(scanner));
         return common::okStatus();
       });
       if (!status) out.push_back("query: " + status.error().text());
       return out;
     }},
};

// Column indexes in scan errors count from 0, so this prefix belongs to a failure in the first
// selected column.
const std::string kIndex = "sql: Scan error on column index 0: ";

TEST(RowScannerTest, EveryColumnTypeScansAlikeFromReadValuesAndFromTheCurrentRow) {
  struct Case {
    // An SQL literal placed directly after SELECT; its form decides the type of the value that
    // SQLite returns.
    const char* column;
    std::string text;
    std::string optionalText;
    std::string integer;
    std::string optionalInteger;
  };
  // A plain field refuses NULL while an optional takes it. Text made of digits converts, so '17'
  // gives 17, but a real number is refused rather than cut to -2. The blob x'4142' is read as its
  // bytes, 0x41 and 0x42, which are "AB". The lowest int64 value shows that sign and full range
  // survive.
  const std::vector<Case> cases = {
      {"NULL", "error: " + kIndex + "converting NULL to string is unsupported", "null",
       "error: " + kIndex + "converting NULL to int64 is unsupported", "null"},
      {"42", "42", "42", "42", "42"},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808",
       "-9223372036854775808", "-9223372036854775808"},
      {"-2.5", "-2.500000", "-2.500000", "error: " + kIndex + "converting a real number to int64",
       "error: " + kIndex + "converting a real number to int64"},
      {"'text'", "text", "text",
       "error: " + kIndex + "converting \"text\" to int64: invalid syntax",
       "error: " + kIndex + "converting \"text\" to int64: invalid syntax"},
      {"'17'", "17", "17", "17", "17"},
      {"''", "", "", "error: " + kIndex + "converting \"\" to int64: invalid syntax",
       "error: " + kIndex + "converting \"\" to int64: invalid syntax"},
      {"x'4142'", "AB", "AB", "error: " + kIndex + "converting \"AB\" to int64: invalid syntax",
       "error: " + kIndex + "converting \"AB\" to int64: invalid syntax"},
  };
  TempDir dir;
  auto opened = DB::Open(dir.file("ostrel.db"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  std::unique_ptr<DB> db = std::move(opened).value();
  // WAL has to be set before OpenReaders; a file in another journal mode gets no readers, and the
  // count check below would fail.
  ASSERT_TRUE(db->ExecContext({}, "PRAGMA journal_mode=WAL;").ok());
  ASSERT_TRUE(db->OpenReaders(2).ok());
  ASSERT_EQ(db->readerCount(), 2u);
  for (const Case& c : cases) {
    const std::string sql = std::string("SELECT ") + c.column;
    // The position in this array is the "field kind" number in the trace: 0 is a string, 1 an
    // optional string, 2 an integer, 3 an optional integer.
    const std::pair<Scan, std::string> fields[] = {
        {scanAs<std::string>(), c.text},
        {scanAs<std::optional<std::string>>(), c.optionalText},
        {scanAs<int64_t>(), c.integer},
        {scanAs<std::optional<int64_t>>(), c.optionalInteger},
    };
    for (const Source& source : kSources) {
      for (size_t f = 0; f < std::size(fields); ++f) {
        SCOPED_TRACE(sql + " from " + source.name + " into field kind " + std::to_string(f));
        EXPECT_EQ(source.read(*db, sql, fields[f].first),
                  std::vector<std::string>{fields[f].second});
        // The same inside a transaction, on the writer.
        auto begun = db->BeginTx({});
        ASSERT_TRUE(begun.ok()) << begun.error().text();
        EXPECT_EQ(source.read(**begun, sql, fields[f].first),
                  std::vector<std::string>{fields[f].second});
        // Ends this transaction before the next combination begins its own on the same writer.
        ASSERT_TRUE((*begun)->Commit().ok());
      }
    }
  }
}

// Both statements return one column for two fields. With 'a' the first field scans and the missing
// second column is the error. With NULL the first field already fails, and the missing column
// after it must not replace that error.
TEST(RowScannerTest, ScanningPastTheLastColumnFailsAndKeepsTheFirstFailure) {
  const Scan two = [](RowScanner& scanner) {
    std::string first;
    std::string second;
    // The calls are chained, so the second field is still attempted after the first has failed.
    scanner(first)(second);
    auto status = scanner.done();
    return status ? first + second : "error: " + status.error().text();
  };
  TempDir dir;
  auto opened = DB::Open(dir.file("ostrel.db"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.name);
    EXPECT_EQ(
        source.read(**opened, "SELECT 'a'", two),
        std::vector<std::string>{"error: sql: expected 2 destination arguments in Scan, not 1"});
    EXPECT_EQ(
        source.read(**opened, "SELECT NULL", two),
        std::vector<std::string>{"error: " + kIndex + "converting NULL to string is unsupported"});
  }
}

// A row that does not scan ends the list with the scan's context, leaves no half-read item behind,
// and frees its reader for the next query.
TEST(RowScannerTest, QueryAllStopsAtTheFirstRowThatDoesNotScan) {
  TempDir dir;
  auto opened = DB::Open(dir.file("ostrel.db"));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  std::unique_ptr<DB> db = std::move(opened).value();
  ASSERT_TRUE(db->ExecContext({}, "PRAGMA journal_mode=WAL;").ok());
  // With a single reader, a round that did not give it back would leave none for the next round.
  ASSERT_TRUE(db->OpenReaders(1).ok());
  // Column n has no declared type, so SQLite keeps the numbers as integers and 'three' as text in
  // the same column.
  ASSERT_TRUE(db->ExecContext({}, "CREATE TABLE t (id INTEGER PRIMARY KEY, n)").ok());
  ASSERT_TRUE(db->ExecContext({}, "INSERT INTO t (n) VALUES (1), (2), ('three'), (4)").ok());
  // Returns nothing: a failed conversion stays in the scanner, and queryAll puts "scan n: " in
  // front of it.
  auto scanOne = [](RowScanner& scan, int64_t& n) { scan(n); };
  for (int round = 0; round < 3; ++round) {  // more rounds than readers
    std::vector<int64_t> out;
    auto status = queryAll(*db, {}, "SELECT n FROM t ORDER BY id", {}, out, scanOne, "scan n");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(),
              "scan n: " + kIndex + "converting \"three\" to int64: invalid syntax");
    // Rows 1 and 2 were added before the third failed. The 4 is missing because reading stopped
    // there, not because it could not be scanned.
    EXPECT_EQ(out, (std::vector<int64_t>{1, 2}));
  }
  std::vector<int64_t> out;
  ASSERT_TRUE(
      queryAll(*db, {}, "SELECT n FROM t WHERE id != 3 ORDER BY id", {}, out, scanOne, "scan n")
          .ok());
  // The inserted rows get ids 1 to 4, so leaving out id 3 removes 'three' and the other values all
  // scan.
  EXPECT_EQ(out, (std::vector<int64_t>{1, 2, 4}));
}

}  // namespace
}  // namespace fm::database
