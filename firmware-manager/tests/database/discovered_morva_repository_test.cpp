/*
 * Runs the discovered_morvas repository against the database supplied by the shared fixture and
 * checks what ends up stored, not just the returned status. Records go in through Upsert or
 * BulkUpsert and come back through GetByIP or List, while raw exec and count calls arrange or
 * inspect rows behind the repository. The address acts as the key throughout, and the generation
 * counter shows which calls really wrote.
 */
#include "app/server/database/discovered_morva_repository.hpp"

#include "support/database_fixture.hpp"

namespace fm::database {
namespace {

class DiscoveredMORVARepositoryTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the repository is built from the fixture's db_.
    DatabaseTest::SetUp();
    repo_ = NewDiscoveredMORVARepository(*db_);
  }
  static DiscoveredMORVA record(const std::string& address) {
    DiscoveredMORVA r;
    r.IPAddress = address;
    return r;
  }
  std::unique_ptr<DiscoveredMORVARepository> repo_;
};

TEST_F(DiscoveredMORVARepositoryTest, UpsertKeepsFlagsAndCreationAndClearsAbsentFields) {
  DiscoveredMORVA first = record("10.0.0.1");
  first.HostName = "host-a";
  first.Vendor = "vendor";
  ASSERT_TRUE(repo_->Upsert({}, first).ok());
  EXPECT_FALSE(first.CreatedAt.empty());
  ASSERT_TRUE(repo_->Update({}, "10.0.0.1", {{"hide", 1}, {"onboard", 1}}).ok());
  // Backdated by raw SQL so that a creation time rewritten by the second upsert could not pass for
  // the original. This statement bypasses the repository, so it adds nothing to the generation.
  exec("UPDATE discovered_morvas SET created_at = '2020-01-01T00:00:00Z'");

  DiscoveredMORVA second = record("10.0.0.1");
  second.Model = "model-b";
  // Explicit zeros, not absent values: the stored flags must stay 1 even when the incoming record
  // says otherwise.
  second.Hide = 0;
  second.Onboard = 0;
  ASSERT_TRUE(repo_->Upsert({}, second).ok());
  auto read = repo_->GetByIP({}, "10.0.0.1");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->Generation, 3);  // insert, update, upsert
  EXPECT_EQ(read->CreatedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(read->Hide, 1);
  EXPECT_EQ(read->Onboard, 1);
  EXPECT_FALSE(read->HostName.has_value());
  EXPECT_FALSE(read->Vendor.has_value());
  EXPECT_EQ(read->Model, "model-b");
}

TEST_F(DiscoveredMORVARepositoryTest, BulkUpsertLandsWholeOrNotAtAll) {
  std::vector<DiscoveredMORVA> batch{record("10.0.0.1"), record("10.0.0.2"), record("10.0.0.3")};
  ASSERT_TRUE(repo_->BulkUpsert({}, batch).ok());
  EXPECT_FALSE(batch[2].UpdatedAt.empty());
  // Empties the table so that the zero count below can only mean the failed batch left nothing
  // behind.
  ASSERT_TRUE(repo_->DeleteAll({}).ok());

  // A NOT NULL failure in the second record: a trigger makes the insert of that address fail.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON discovered_morvas WHEN NEW.ip_address = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The refused address sits in the middle, so a valid record precedes it and its insert must be
  // undone too.
  std::vector<DiscoveredMORVA> failing{record("10.0.0.1"), record("bad"), record("10.0.0.3")};
  auto status = repo_->BulkUpsert({}, failing);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "failed to upsert discovered_morva bad: refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM discovered_morvas"), 0);

  // Inside the caller's transaction the caller decides.
  std::vector<DiscoveredMORVA> inTx{record("10.0.0.5")};
  ASSERT_TRUE(WithTransaction(*db_, {}, [&](Tx& tx) {
                return repo_->WithTx(tx)->BulkUpsert({}, inTx);
              }).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM discovered_morvas"), 1);
}

TEST_F(DiscoveredMORVARepositoryTest, UpdateWhitelistAndNoRows) {
  DiscoveredMORVA r = record("10.0.0.1");
  ASSERT_TRUE(repo_->Upsert({}, r).ok());
  for (const char* column : {"generation", "created_at", "ip_address"}) {
    auto bad = repo_->Update({}, "10.0.0.1", {{column, "x"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), std::string("column \"") + column + "\" is not updatable");
  }
  // An empty change set succeeds without writing; the generation is still 1 from the insert, which
  // also shows that the three refused updates changed nothing.
  ASSERT_TRUE(repo_->Update({}, "10.0.0.1", {}).ok());
  EXPECT_EQ(repo_->GetByIP({}, "10.0.0.1")->Generation, 1);

  auto missing = repo_->GetByIP({}, "10.9.9.9");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), kErrNoRows.text());  // bare, unwrapped
  EXPECT_TRUE(missing.error().is(kErrNoRows));
}

TEST_F(DiscoveredMORVARepositoryTest, ListSearchesFourColumnsNewestFirst) {
  struct Row {
    const char* address;
    const char* host;
    const char* time;
  };
  for (const Row& row :
       {Row{"10.0.0.1", "alpha", "2025-01-01T00:00:01Z"}, Row{"10.0.0.2", "beta", nullptr},
        Row{"192.168.1.7", "a_b", "2025-01-01T00:00:03Z"},
        Row{"10.1.0.4", "axb", "2025-01-01T00:00:02Z"}}) {
    DiscoveredMORVA r = record(row.address);
    r.HostName = row.host;
    if (row.time != nullptr) r.LastDiscoveredTime = row.time;
    ASSERT_TRUE(repo_->Upsert({}, r).ok());
  }
  auto addresses = [](const PaginatedResult<DiscoveredMORVA>& page) {
    std::vector<std::string> out;
    for (const auto& r : page.Items) out.push_back(r.IPAddress);
    return out;
  };
  auto all = repo_->List({}, "", 10, 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->TotalCount, 4);
  EXPECT_EQ(addresses(*all),
            (std::vector<std::string>{"192.168.1.7", "10.1.0.4", "10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(addresses(*repo_->List({}, "10.0.", 10, 0)),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  // The underscore acts as a single-character wildcard here, so a_b finds the host axb as well;
  // the job repository's bundle lookup treats it literally.
  EXPECT_EQ(addresses(*repo_->List({}, "a_b", 10, 0)),
            (std::vector<std::string>{"192.168.1.7", "10.1.0.4"}));
  // Search ignores case: ALPHA finds the host alpha.
  EXPECT_EQ(repo_->List({}, "ALPHA", 1, 0)->TotalCount, 1);
  // A negative limit is an error, not a request for unlimited rows.
  EXPECT_FALSE(repo_->List({}, "", -1, 0).ok());
}

}  // namespace
}  // namespace fm::database
