/*
 * Runs the server and user repositories against the fixture's database and checks what they store,
 * refuse and report. Most rows come from the server() helper and go in through Create, while exec
 * and count reach the tables directly where a test needs to bypass the repository. A repository
 * can stand on the handle or on an open transaction, and several tests depend on the difference:
 * one on a transaction sees its uncommitted rows and has no store version. The later tests compare
 * a listing's total with the rows really there, because that total may be kept from an earlier
 * listing.
 */
#include "app/server/database/server_repository.hpp"

#include <atomic>
#include <functional>
#include <thread>

#include "support/database_fixture.hpp"

namespace fm::database {
namespace {

class ServerRepositoryTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The base fixture runs first because the repository is built from *db_.
    DatabaseTest::SetUp();
    servers_ = NewServerRepository(*db_);
  }

  // Sets the plain fields and leaves the optional ones empty, so a test fills in just what it
  // checks. Timestamps are stored as given, which lets tests pass short marks such as "t1".
  Server server(const std::string& id, const std::string& name, const std::string& updatedAt) {
    Server s;
    s.ID = id;
    s.Name = name;
    s.Type = "brantis/server";
    s.ResourceURI = "/brantis/v1/servers/" + id;
    s.CreatedAt = "2025-01-01T00:00:00Z";
    s.UpdatedAt = updatedAt;
    return s;
  }

  // Keeps the order of the page, so comparing the result checks sorting as well as membership.
  std::vector<std::string> ids(const PaginatedResult<Server>& page) {
    std::vector<std::string> out;
    for (const auto& s : page.Items) out.push_back(s.ID);
    return out;
  }

  std::unique_ptr<ServerRepository> servers_;
};

TEST_F(ServerRepositoryTest, CreateReadsBackEveryFieldAndRefusesADuplicate) {
  Server s = server("s1", "alpha", "2025-01-02T00:00:00Z");
  s.MorvaIP = "10.0.0.1";
  s.Generation = 1;
  s.HostOsType = 7;
  s.LastFirmwareUpdate = R"({"status":"ok"})";
  // A stored 0 must come back as 0, while Connected, which was never set, must come back empty.
  s.CredentialsRequired = 0;
  ASSERT_TRUE(servers_->Create({}, s).ok());

  auto read = servers_->GetByID({}, "s1");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->MorvaIP, "10.0.0.1");
  EXPECT_EQ(read->HostOsType, 7);
  EXPECT_EQ(read->LastFirmwareUpdate, R"({"status":"ok"})");
  EXPECT_EQ(read->CredentialsRequired, 0);
  EXPECT_FALSE(read->MorvaUname.has_value());
  EXPECT_FALSE(read->Connected.has_value());

  auto byIp = servers_->FindByMorvaIP({}, "10.0.0.1");
  ASSERT_TRUE(byIp.ok());
  EXPECT_EQ(byIp->ID, "s1");

  auto duplicate = servers_->Create({}, s);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_NE(duplicate.error().text().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_TRUE(duplicate.error().text().starts_with("create server s1: "));
  // The repository's "create server s1: " prefix must not hide the kind of error beneath it.
  EXPECT_TRUE(isUniqueViolation(duplicate.error()));
  // An error that merely has the same wording is not a unique violation, so the check can't rest
  // on the text.
  EXPECT_FALSE(isUniqueViolation(common::Error("UNIQUE constraint failed: servers.id")));

  auto missing = servers_->GetByID({}, "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(kErrNoRows));
  EXPECT_TRUE(missing.error().text().starts_with("get server nope: "));
  EXPECT_TRUE(servers_->FindByMorvaIP({}, "10.9.9.9").error().is(kErrNoRows));
}

TEST_F(ServerRepositoryTest, ListFiltersSortsAndPages) {
  for (int i = 0; i < 25; ++i) {
    char updated[32];
    // Two-digit seconds make text order match time order: "04" sorts before "24", whereas "4"
    // would sort after it.
    std::snprintf(updated, sizeof updated, "2025-01-01T00:00:%02dZ", i);
    // Names run against the ids, from "name100" for s0 down to "name76" for s24, so a sort by the
    // wrong column shows up.
    Server s = server("s" + std::to_string(i), "name" + std::to_string(100 - i), updated);
    // Multiples of five, 0 to 20, are onboarding: 5 rows against 20 onboarded.
    s.LastFwStatus = i % 5 == 0 ? "onboarding" : "onboarded";
    ASSERT_TRUE(servers_->Create({}, s).ok());
  }
  // An unknown sort property falls back to updated_at instead of failing. Descending order runs
  // from s24 to s0, so offset 20 skips s24 to s5 and leaves five rows for a limit of 10. The total
  // still counts all 25.
  auto page = servers_->List({}, "", {}, "unknownProperty", "DESC", 10, 20);
  ASSERT_TRUE(page.ok()) << page.error().text();
  EXPECT_EQ(page->TotalCount, 25);
  EXPECT_EQ(ids(*page), (std::vector<std::string>{"s4", "s3", "s2", "s1", "s0"}));  // by updated_at

  // The filter matches s0, s5, s10, s15 and s20, named name100, name95, name90, name85 and name80.
  // Names compare as text, so name100 comes first and name80 second. The direction is accepted in
  // mixed case.
  auto byName = servers_->List({}, "last_fw_status = ?", {"onboarding"}, "name", "Asc", 2, 0);
  ASSERT_TRUE(byName.ok());
  EXPECT_EQ(byName->TotalCount, 5);
  EXPECT_EQ(ids(*byName), (std::vector<std::string>{"s0", "s20"}));  // "name100" < "name80"

  // Unlike an unknown property, an unknown direction has no fallback, and an empty one is refused
  // too.
  for (const char* direction : {"", "up", "ascending"}) {
    auto bad = servers_->List({}, "", {}, "name", direction, 10, 0);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(),
              std::string("invalid sort direction \"") + direction + "\": must be asc or desc");
  }
  // SQLite treats a negative LIMIT as no limit, so the value has to be refused before it reaches
  // the statement.
  EXPECT_FALSE(servers_->List({}, "", {}, "name", "asc", -1, 0).ok());  // never "all rows"

  auto counted = servers_->Count({}, "last_fw_status = 'onboarded'", {});
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(*counted, 20);
  EXPECT_EQ(*servers_->Count({}, "", {}), 25);
}

TEST_F(ServerRepositoryTest, UpdateTakesOnlyWhitelistedColumns) {
  ASSERT_TRUE(servers_->Create({}, server("s1", "alpha", "t1")).ok());
  // Each bad column travels with a valid change to name. The name is still "alpha" afterwards, so
  // one bad column refuses the whole update. The id is refused although the column exists.
  for (const char* column : {"id", "no_such_column", "name; DROP TABLE servers"}) {
    auto bad = servers_->Update({}, "s1", {{"name", "changed"}, {column, "x"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), std::string("update server: invalid column \"") + column + "\"");
  }
  EXPECT_EQ(servers_->GetByID({}, "s1")->Name, "alpha");

  // An empty set of changes and an id without a row both succeed, so ok from Update does not prove
  // that a row changed.
  ASSERT_TRUE(servers_->Update({}, "s1", {}).ok());
  ASSERT_TRUE(servers_->Update({}, "missing", {{"name", "x"}}).ok());
  ASSERT_TRUE(
      servers_
          ->Update({}, "s1", {{"name", "beta"}, {"generation", int64_t{5}}, {"hw_model", nullptr}})
          .ok());
  auto read = servers_->GetByID({}, "s1");
  EXPECT_EQ(read->Name, "beta");
  EXPECT_EQ(read->Generation, 5);
  EXPECT_EQ(read->UpdatedAt, "t1");  // only what the caller passes changes
}

TEST_F(ServerRepositoryTest, ExistingIPsAndActiveJobs) {
  Server s = server("s1", "a", "t");
  s.MorvaIP = "10.0.0.1";
  ASSERT_TRUE(servers_->Create({}, s).ok());
  // Asking about no addresses gives an empty set, not an error.
  EXPECT_TRUE(servers_->GetExistingIPs({}, {})->empty());
  EXPECT_EQ(*servers_->GetExistingIPs({}, {"10.0.0.1", "10.0.0.2", "10.0.0.1"}),
            std::set<std::string>{"10.0.0.1"});

  int n = 0;
  // One job in each state for the same server; PENDING and RUNNING count as active, STALLED does
  // not.
  for (const char* state : {"PENDING", "RUNNING", "COMPLETE", "ERROR", "STALLED"}) {
    exec(
        "INSERT INTO jobs (id, type, resource_uri, name, created_at, updated_at, resource_id, state) "
        "VALUES (?, 't', 'u', ?, 'c', 'u', 's1', ?)",
        {"j" + std::to_string(n++), std::string("job ") + state, state});
  }
  auto names = servers_->FindActiveJobsForServer({}, "s1");
  ASSERT_TRUE(names.ok());
  // Sorted here so that the check does not depend on the order in which the jobs are returned.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"job PENDING", "job RUNNING"}));

  // The delete succeeds although jobs still name this server, and repeating it with the row gone
  // succeeds as well.
  ASSERT_TRUE(servers_->Delete({}, "s1").ok());
  ASSERT_TRUE(servers_->Delete({}, "s1").ok());
}

TEST_F(ServerRepositoryTest, UsersKeepTheirIdAndNamesAreCaseSensitive) {
  auto users = NewUserRepository(*db_);
  auto first = users->GetOrCreateUser({}, "admin");
  auto again = users->GetOrCreateUser({}, "admin");
  auto other = users->GetOrCreateUser({}, "Admin");
  ASSERT_TRUE(first.ok() && again.ok() && other.ok());
  EXPECT_EQ(*first, *again);
  EXPECT_NE(*first, *other);
  for (const std::string& id : {*first, *other}) {
    // An id is "U" followed by 16 digits.
    ASSERT_EQ(id.size(), 17u);
    EXPECT_EQ(id[0], 'U');
    EXPECT_EQ(id.find_first_not_of("0123456789", 1), std::string::npos) << id;
  }
  // datetime() rewrites a time as "YYYY-MM-DD HH:MM:SS", so a row is counted only if it was stored
  // in that form; a "T" or "Z" in the text would not match. Two rows, not three, because the
  // second "admin" reused the first.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE created_at = datetime(created_at)"), 2);
}

TEST_F(ServerRepositoryTest, RepositoryOverATransactionRollsBackWithIt) {
  auto status = WithTransaction(*db_, {}, [&](Tx& tx) {
    auto inTx = servers_->WithTx(tx);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda must
    // return a Status.
    EXPECT_TRUE(inTx->Create({}, server("s1", "a", "t")).ok());
    EXPECT_TRUE(inTx->GetByID({}, "s1").ok());
    // Returning an error is what makes WithTransaction roll back, although both statements
    // succeeded.
    return common::Status(common::Error("stop"));
  });
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(servers_->GetByID({}, "s1").error().is(kErrNoRows));
}

// A listing's total is kept between listings of an unchanged store. Every way of writing to the
// store, bulk deletes and transactions included, makes the next listing count again, and reads
// leave the version alone.
TEST_F(ServerRepositoryTest, KeptTotalsNeverOutliveAWrite) {
  ASSERT_TRUE(db_->OpenReaders(2).ok());
  auto modelIs = [](const std::string& model) {
    return std::pair<std::string, Args>("hw_model = ?", {model});
  };
  // Shared by the seed rows and all cases. It never goes back, so an id is not used again even
  // after its row was deleted.
  int next = 0;
  // Takes a DBTX, so the same helper writes through the handle or inside a transaction.
  auto add = [&](DBTX& db, const std::string& model) {
    Server s = server("s" + std::to_string(next), "n", "2025-01-01T00:00:00Z");
    s.HwModel = model;
    ++next;
    return NewServerRepository(db)->Create({}, s);
  };
  // Even ids get model A and odd ids model B: s0, s2 and s4 against s1, s3 and s5.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(add(*db_, i % 2 == 0 ? "A" : "B").ok());

  struct Case {
    std::string name;
    std::function<void()> write;
  };
  // The cases run in order on one store, and each needs rows left by those before it. The bulk
  // delete needs s3 and s5 still on B, the query case needs s2, and the last needs a table that is
  // not empty. A case that changed no row would give the version no reason to move.
  const std::vector<Case> cases = {
      {"create", [&] { ASSERT_TRUE(add(*db_, "A").ok()); }},
      {"update of the filtered column",
       [&] {
         ASSERT_TRUE(servers_->Update({}, "s1", {{"hw_model", std::string("A")}}).ok());
       }},
      {"delete", [&] { ASSERT_TRUE(servers_->Delete({}, "s0").ok()); }},
      {"bulk delete", [&] { exec("DELETE FROM servers WHERE hw_model = ?", {"B"}); }},
      {"create in a committed transaction",
       [&] {
         ASSERT_TRUE(WithTransaction(*db_, {}, [&](Tx& tx) {
                       if (auto status = add(tx, "A"); !status) return status;
                       return add(tx, "B");
                     }).ok());
       }},
      {"statements between BEGIN and COMMIT",
       [&] {
         // This transaction is opened by plain statements, not BeginTx, so the repository still
         // stands on the handle while it is open.
         exec("BEGIN");
         ASSERT_TRUE(add(*db_, "B").ok());
         exec("COMMIT");
       }},
      {"write through a query",
       [&] {
         // RETURNING makes the delete give back rows, so it can come in through the call normally
         // used for reads.
         ASSERT_TRUE(
             db_->QueryContext({}, "DELETE FROM servers WHERE id = 's2' RETURNING id").ok());
       }},
      {"delete of every row", [&] { exec("DELETE FROM servers"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<StoreVersion> before = servers_->Version();
    ASSERT_TRUE(before.has_value());
    // Lists all three filters first so that a total exists for each; without this pass there would
    // be nothing outdated for the second pass to catch.
    for (const auto& [where, args] :
         {std::pair<std::string, Args>("", {}), modelIs("A"), modelIs("B")}) {
      ASSERT_TRUE(servers_->List({}, where, args, "id", "asc", 100, 0).ok());
    }
    EXPECT_EQ(servers_->Version(), before) << "reads change nothing";
    c.write();
    EXPECT_NE(servers_->Version(), before);
    // Each total is checked against a direct count and against the page, which holds all matches
    // since the limit of 100 exceeds the table. In the bulk delete, model B goes from 2 to 0 and
    // the whole table from 6 to 4, so a total left from the first pass would show.
    for (const auto& [where, args] :
         {std::pair<std::string, Args>("", {}), modelIs("A"), modelIs("B")}) {
      auto page = servers_->List({}, where, args, "id", "asc", 100, 0);
      ASSERT_TRUE(page.ok()) << page.error().text();
      const std::string sql =
          "SELECT COUNT(*) FROM servers" + (where.empty() ? "" : " WHERE " + where);
      EXPECT_EQ(page->TotalCount, count(sql, args)) << where;
      EXPECT_EQ(static_cast<int64_t>(page->Items.size()), page->TotalCount) << where;
    }
  }
}

// A rolled-back transaction leaves the store as it was, and a repository inside a transaction has
// no version, so nothing it reads is kept.
TEST_F(ServerRepositoryTest, TransactionsReadNothingKept) {
  ASSERT_TRUE(servers_->Create({}, server("s1", "a", "t")).ok());
  // This listing comes first so that a total of 1 exists for the same filter. Inside the
  // transaction the answer must be 2, and after the rollback 1 again, so neither side may take
  // over the other's total.
  ASSERT_EQ(servers_->List({}, "", {}, "id", "asc", 10, 0)->TotalCount, 1);
  auto status = WithTransaction(*db_, {}, [&](Tx& tx) {
    auto inTx = servers_->WithTx(tx);
    EXPECT_FALSE(inTx->Version().has_value());
    EXPECT_TRUE(inTx->Create({}, server("s2", "b", "t")).ok());
    EXPECT_EQ(inTx->List({}, "", {}, "id", "asc", 10, 0)->TotalCount, 2);
    return common::Status(common::Error("stop"));
  });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(servers_->List({}, "", {}, "id", "asc", 10, 0)->TotalCount, 1);
}

// While one thread adds servers one at a time, every listing's total agrees with its page.
TEST_F(ServerRepositoryTest, TotalsAgreeWithTheirPageWhileServersAreAdded) {
  ASSERT_TRUE(db_->OpenReaders(2).ok());
  constexpr int kServers = 60;
  std::atomic<bool> done{false};
  // A jthread joins when destroyed, so a failed ASSERT in the loop below can leave the test early;
  // a joinable std::thread would end the program there. The flag is declared before it and
  // therefore outlives it.
  std::jthread writer([&] {
    for (int i = 0; i < kServers; ++i)
      EXPECT_TRUE(servers_->Create({}, server("s" + std::to_string(i), "n", "t")).ok());
    done = true;
  });
  int listings = 0;
  // Lists at least once even if the writer finishes before the loop begins.
  while (!done || listings == 0) {
    auto page = servers_->List({}, "", {}, "id", "asc", 100, 0);
    ASSERT_TRUE(page.ok()) << page.error().text();
    // The limit is above kServers, so the page holds all rows. If a create fell between counting
    // and reading, the total could be 10 beside 11 items.
    ASSERT_EQ(static_cast<int64_t>(page->Items.size()), page->TotalCount);
    ++listings;
  }
  writer.join();
  EXPECT_EQ(servers_->List({}, "", {}, "id", "asc", 100, 0)->TotalCount, kServers);
}

}  // namespace
}  // namespace fm::database
