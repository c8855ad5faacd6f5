/*
 * Runs the repositories for activities, inventory, compliance and the stored data key against a
 * real database file. The fixture adds a server that inventory and compliance rows can refer to,
 * and helpers build activities and reduce a page to its ids. The tests check filters, sorting and
 * hiding, replacement inside a transaction, and upserts that keep one row. The total for one
 * server's activities comes from a table of kept counts, so it is compared with a direct count
 * after the changes that could make the two drift apart.
 */
#include "app/server/database/activity_repository.hpp"
#include "app/server/database/compliance_repository.hpp"
#include "app/server/database/inventory_repository.hpp"
#include "app/server/database/schema.hpp"
#include "support/database_fixture.hpp"

namespace fm::database {
namespace {

class SmallRepositoriesTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Inventory rows have a foreign key to servers, so without this row the inserts below would
    // fail.
    exec(
        "INSERT INTO servers (id, name, type, resource_uri, created_at, updated_at) VALUES ('s1','n','t','u','c','u')");
    activities_ = NewActivityRepository(*db_);
  }

  // Id, resource name and creation time rise together in these tests, while the title is chosen
  // freely, so an order by title can be told from the others. The job and category are defaults
  // that a test overrides where it needs to.
  Activity activity(const std::string& id, const std::string& created, const std::string& title,
                    const std::string& message) {
    Activity a;
    a.ID = id;
    a.Title = title;
    a.Message = message;
    a.ResourceName = "r-" + id;
    a.Generation = 1;
    a.CreatedAt = created;
    a.UpdatedAt = created;
    a.JobURI = "/jobs/j1";
    a.Category = "jobs";
    return a;
  }

  std::vector<std::string> ids(const PaginatedResult<Activity>& page) {
    std::vector<std::string> out;
    for (const auto& a : page.Items) out.push_back(a.ID);
    return out;
  }

  std::unique_ptr<ActivityRepository> activities_;
};

TEST_F(SmallRepositoriesTest, InventoryReplacementIsAtomic) {
  auto firmware = NewFirmwareInventoryRepository(*db_);
  auto software = NewSoftwareInventoryRepository(*db_);
  EXPECT_TRUE(firmware->ListByServerID({}, "s1")->empty());
  FirmwareInventoryItem bios;
  bios.ServerID = "s1";
  bios.Name = "BIOS";
  bios.Version = "1.0";
  ASSERT_TRUE(firmware->Create({}, bios).ok());
  SoftwareInventoryItem driver;
  driver.ServerID = "s1";
  driver.Name = "driver";
  ASSERT_TRUE(software->Create({}, driver).ok());

  // Stands for a refresh that fails late. The callback's status decides the outcome: an error
  // rolls back everything done through the transaction.
  auto status = WithTransaction(*db_, {}, [&](Tx& tx) {
    // Inside the callback the work must go through a repository bound to the transaction. The
    // outer one uses the database handle, which is refused while its own transaction is open.
    auto inTx = firmware->WithTx(tx);
    if (auto s = inTx->DeleteByServerID({}, "s1"); !s) return s;
    FirmwareInventoryItem replacement = bios;
    replacement.Version = "2.0";
    if (auto s = inTx->Create({}, replacement); !s) return s;
    // Both steps have succeeded by now, so the rollback has to bring back the deleted row and
    // remove the new one. Version 1.0 below proves both.
    return common::Status(common::Error("controller went away"));
  });
  ASSERT_FALSE(status.ok());
  auto items = firmware->ListByServerID({}, "s1");
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].Version, "1.0");
  // A field that was not set comes back as an empty optional, not as an empty string.
  EXPECT_FALSE((*items)[0].DeviceContext.has_value());
  EXPECT_EQ(software->ListByServerID({}, "s1")->size(), 1u);

  FirmwareInventoryItem orphan;
  orphan.ServerID = "nope";
  auto failed = firmware->Create({}, orphan);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().text().starts_with("create firmware inventory item: FOREIGN KEY"));
}

TEST_F(SmallRepositoriesTest, ActivityListFiltersSortsAndHides) {
  // The first two messages differ in the case of their first letter, and hiding progress has to
  // catch both. The third reports completion and the fourth belongs to another job, so those two
  // stay visible.
  ASSERT_TRUE(activities_
                  ->Create({}, activity("a1", "2025-01-01T00:00:01Z", "b",
                                        "Firmware update in progress: 1 of 5"))
                  .ok());
  ASSERT_TRUE(activities_
                  ->Create({}, activity("a2", "2025-01-01T00:00:02Z", "c",
                                        "firmware update in progress: 3 of 5"))
                  .ok());
  ASSERT_TRUE(
      activities_
          ->Create({}, activity("a3", "2025-01-01T00:00:03Z", "a", "Firmware update completed"))
          .ok());
  Activity otherJob = activity("a4", "2025-01-01T00:00:04Z", "d", "Firmware update in progress");
  otherJob.JobURI = "/jobs/j2";
  otherJob.Category = "servers";
  otherJob.AssociatedServerURI = "/servers/s1";
  ASSERT_TRUE(activities_->Create({}, otherJob).ok());

  ASSERT_TRUE(activities_->HideProgressByJobURI({}, "/jobs/j1").ok());
  auto shown = activities_->List({}, {}, 10, 0);
  ASSERT_TRUE(shown.ok());
  // Without a sort field the newest activity comes first. The total counts the visible rows, and
  // asking for hidden ones raises it from 2 to 4.
  EXPECT_EQ(ids(*shown), (std::vector<std::string>{"a4", "a3"}));
  EXPECT_EQ(shown->TotalCount, 2);
  auto all = activities_->List({}, {.IncludeHidden = true}, 10, 0);
  EXPECT_EQ(all->TotalCount, 4);

  struct Case {
    ActivityListFilter filter;
    std::vector<std::string> ids;
  };
  // The titles a, b, c, d belong to a3, a1, a2, a4, which is the order the first row expects.
  // "Title" with a capital is not a known field: the list is not refused but comes in order of
  // creation, and the direction still applies. The direction itself may be written in either case.
  const Case cases[] = {
      {{.IncludeHidden = true, .SortField = "title", .SortDir = "ASC"}, {"a3", "a1", "a2", "a4"}},
      {{.IncludeHidden = true, .SortField = "Title", .SortDir = "asc"}, {"a1", "a2", "a3", "a4"}},
      {{.IncludeHidden = true, .SortField = "source/displayName", .SortDir = "desc"},
       {"a4", "a3", "a2", "a1"}},
      {{.IncludeHidden = true, .SortField = "source/name", .SortDir = "Asc"},
       {"a1", "a2", "a3", "a4"}},
      {{.Category = "servers", .IncludeHidden = true}, {"a4"}},
      {{.AssociatedServerURI = "/servers/s1"}, {"a4"}},
  };
  for (const Case& c : cases) {
    auto page = activities_->List({}, c.filter, 10, 0);
    ASSERT_TRUE(page.ok()) << c.filter.SortField;
    EXPECT_EQ(ids(*page), c.ids) << c.filter.SortField << " " << c.filter.SortDir;
  }
  // An unknown field is tolerated but an unknown direction is an error, and so is a negative
  // limit.
  auto bad = activities_->List({}, {.SortDir = "up"}, 10, 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "invalid sort direction \"up\": must be asc or desc");
  EXPECT_FALSE(activities_->List({}, {}, -1, 0).ok());

  // This hides the job's activities whatever their message says, so a4 goes too.
  ASSERT_TRUE(activities_->HideByJobURI({}, "/jobs/j2").ok());
  EXPECT_EQ(ids(*activities_->List({}, {}, 10, 0)), std::vector<std::string>{"a3"});
}

// A server's total comes from kept counts: they must follow every insert, hide, move and delete,
// and a file whose counts went wrong is counted anew when the schema is opened.
TEST_F(SmallRepositoriesTest, ServerListingTotalFollowsEveryChange) {
  // Returns the visible total and the total with hidden rows. The page limit is 1, so a total
  // taken from the page length would show up as wrong. The visible total is also compared with a
  // direct count of the table.
  auto totals = [&](const std::string& server) {
    auto shown = activities_->List({}, {.AssociatedServerURI = server}, 1, 0);
    auto all = activities_->List({}, {.AssociatedServerURI = server, .IncludeHidden = true}, 1, 0);
    EXPECT_TRUE(shown.ok() && all.ok());
    const int64_t counted = count(
        "SELECT COUNT(*) FROM activities WHERE associated_server_uri = ? AND hidden = 0", {server});
    EXPECT_EQ(shown->TotalCount, counted) << server;
    return std::pair<int64_t, int64_t>{shown.ok() ? shown->TotalCount : -1,
                                       all.ok() ? all->TotalCount : -1};
  };
  using Totals = std::pair<int64_t, int64_t>;
  for (int i = 0; i < 5; ++i) {
    // Five activities of one server, of which the first two carry a progress message and will be
    // hidden together.
    Activity a = activity("s1-" + std::to_string(i), "2025-01-01T00:00:0" + std::to_string(i) + "Z",
                          "t", i < 2 ? "Firmware update in progress" : "done");
    a.AssociatedServerURI = "/servers/s1";
    ASSERT_TRUE(activities_->Create({}, a).ok());
  }
  Activity other = activity("s2-0", "2025-01-01T00:00:09Z", "t", "done");
  other.AssociatedServerURI = "/servers/s2";
  other.JobURI = "/jobs/j2";
  ASSERT_TRUE(activities_->Create({}, other).ok());
  // This one has no server, so it must not enter any server's count until it is given one.
  ASSERT_TRUE(activities_->Create({}, activity("none", "2025-01-01T00:00:09Z", "t", "x")).ok());
  EXPECT_EQ(totals("/servers/s1"), (Totals{5, 5}));
  EXPECT_EQ(totals("/servers/s2"), (Totals{1, 1}));
  EXPECT_EQ(totals("/servers/nobody"), (Totals{0, 0}));

  ASSERT_TRUE(activities_->HideProgressByJobURI({}, "/jobs/j1").ok());
  // Hiding moves two rows out of the visible count, 5 to 3, and leaves the full count at 5.
  EXPECT_EQ(totals("/servers/s1"), (Totals{3, 5}));
  // These changes bypass the repository, so the counts have to follow the table itself. One
  // visible row goes to s2, one loses its server and one without a server joins s1: visible 3 - 2
  // + 1 = 2, in all 5 - 2 + 1 = 4.
  exec("UPDATE activities SET associated_server_uri = '/servers/s2' WHERE id = 's1-4'");
  exec("UPDATE activities SET associated_server_uri = NULL WHERE id = 's1-3'");
  exec("UPDATE activities SET associated_server_uri = '/servers/s1' WHERE id = 'none'");
  EXPECT_EQ(totals("/servers/s1"), (Totals{2, 4}));
  EXPECT_EQ(totals("/servers/s2"), (Totals{2, 2}));
  // One of the two is hidden and the other visible, so the visible count falls by 1 and the full
  // count by 2.
  exec("DELETE FROM activities WHERE id IN ('s1-0', 's1-2')");
  EXPECT_EQ(totals("/servers/s1"), (Totals{1, 2}));
  // A category filter still counts the rows themselves.
  auto jobs =
      activities_->List({}, {.Category = "jobs", .AssociatedServerURI = "/servers/s1"}, 1, 0);
  ASSERT_TRUE(jobs.ok());
  EXPECT_EQ(jobs->TotalCount, 1);

  // Spoils the kept counts on purpose. Running the schema set-up again must replace them with
  // counts taken from the rows.
  exec("UPDATE activity_server_counts SET total = 99");
  ASSERT_TRUE(CreateAllTables(*db_).ok());
  EXPECT_EQ(totals("/servers/s1"), (Totals{1, 2}));
  EXPECT_EQ(totals("/servers/s2"), (Totals{2, 2}));
}

TEST_F(SmallRepositoriesTest, ComplianceUpsertKeepsTheFirstCreationTime) {
  auto compliance = NewComplianceRepository(*db_);
  Compliance first{.ServerID = "s1",
                   .BaselineID = "b1",
                   .ComplianceResult = R"({"v":1})",
                   .RebootPending = true,
                   .CreatedAt = "2020-01-01T00:00:00Z",
                   .UpdatedAt = ""};
  ASSERT_TRUE(compliance->Upsert({}, first).ok());
  // Upsert writes the times it filled in back into the record it was given: a creation time that
  // is set stays, and an empty update time is replaced.
  EXPECT_EQ(first.CreatedAt, "2020-01-01T00:00:00Z");
  EXPECT_FALSE(first.UpdatedAt.empty());
  Compliance second{.ServerID = "s1",
                    .BaselineID = "b1",
                    .ComplianceResult = R"({"v":2})",
                    .RebootPending = false,
                    .CreatedAt = "",
                    .UpdatedAt = ""};
  // The server and baseline together identify the row, so this updates the first one. Its creation
  // time is empty here and must not overwrite the stored one, while the result and the reboot flag
  // do change.
  ASSERT_TRUE(compliance->Upsert({}, second).ok());
  auto read = compliance->GetByServerAndBaseline({}, "s1", "b1");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->CreatedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(read->ComplianceResult, R"({"v":2})");
  EXPECT_EQ(read->RebootPending, false);
  EXPECT_EQ(read->UpdatedAt, second.UpdatedAt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM compliance"), 1);
  EXPECT_TRUE(compliance->GetByServerAndBaseline({}, "s1", "other").error().is(kErrNoRows));
}

TEST_F(SmallRepositoriesTest, KeyRepositoryReturnsTheBareNoRowCondition) {
  appRepository keys(*db_);
  auto missing = keys.GetDEK({}, "1.0.0");
  ASSERT_FALSE(missing.ok());
  // The error carries no text of its own around the condition, so the texts can be compared for
  // equality.
  EXPECT_EQ(missing.error().text(), kErrNoRows.text());
  ASSERT_TRUE(keys.StoreDEK({}, "1.0.0", "aes256:first").ok());
  // Storing for a version that already has a key replaces it and adds no second row.
  ASSERT_TRUE(keys.StoreDEK({}, "1.0.0", "aes256:second").ok());
  EXPECT_EQ(*keys.GetDEK({}, "1.0.0"), "aes256:second");
  EXPECT_EQ(count("SELECT COUNT(*) FROM app"), 1);
}

}  // namespace
}  // namespace fm::database
