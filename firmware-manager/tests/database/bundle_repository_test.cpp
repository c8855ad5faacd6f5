/*
 * Checks the storage of firmware bundles and of the components that belong to them, on a real
 * database file. The helpers build records whose dates, names and ids are chosen so that different
 * sort orders give different lists. Components depend on their bundle through a foreign key: one
 * without a bundle is refused, and deleting a bundle removes its own. Replacing a bundle's
 * components happens in one transaction, so a failure leaves the old set in place.
 */
#include "app/server/database/firmware_bundle_repository.hpp"

#include "support/database_fixture.hpp"

namespace fm::database {
namespace {

class BundleRepositoryTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    bundles_ = NewFirmwareBundleRepository(*db_);
    components_ = NewFirmwareComponentRepository(*db_);
  }

  FirmwareBundle bundle(const std::string& id, const std::string& name, const std::string& updated,
                        const std::string& releaseDate) {
    FirmwareBundle b;
    b.ID = id;
    b.Type = "bundle";
    b.Name = name;
    b.ResourceURI = "/b/" + id;
    b.CreatedAt = "c";
    b.UpdatedAt = updated;
    b.ReleaseDate = releaseDate;
    b.SHA256Checksum = "sum-" + id;
    return b;
  }

  FirmwareComponent component(const std::string& bundleId, const std::string& name) {
    FirmwareComponent c;
    // A made-up id that must not reach the database: the store assigns its own, and the tests
    // check that 999 is not what comes back.
    c.ID = 999;
    c.FirmwareBundleID = bundleId;
    c.Name = name;
    c.Size = 1024;
    return c;
  }

  std::vector<std::string> ids(const PaginatedResult<FirmwareBundle>& page) {
    std::vector<std::string> out;
    for (const auto& b : page.Items) out.push_back(b.ID);
    return out;
  }

  std::unique_ptr<FirmwareBundleRepository> bundles_;
  std::unique_ptr<FirmwareComponentRepository> components_;
};

TEST_F(BundleRepositoryTest, ListSortsDescendingByExactFieldNames) {
  ASSERT_TRUE(bundles_->Create({}, bundle("b1", "n1", "2025-01-03", "2024-01-01")).ok());
  ASSERT_TRUE(bundles_->Create({}, bundle("b2", "n2", "2025-01-01", "2024-03-01")).ok());
  ASSERT_TRUE(bundles_->Create({}, bundle("b3", "n3", "2025-01-02", "2024-02-01")).ok());
  // Sorting is descending, and the field name must match exactly. By release date the order is
  // March, February, January: b2, b3, b1. A name with other case, an added direction or an empty
  // name falls back to the update time, newest first: b1, b3, b2.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"releaseDate", {"b2", "b3", "b1"}}, {"releasedate", {"b1", "b3", "b2"}},
      {"name asc", {"b1", "b3", "b2"}},    {"", {"b1", "b3", "b2"}},
      {"name", {"b3", "b2", "b1"}},
  };
  for (const auto& [sort, expected] : cases) {
    auto page = bundles_->List({}, "", {}, sort, 10, 0);
    ASSERT_TRUE(page.ok()) << sort;
    EXPECT_EQ(ids(*page), expected) << sort;
    EXPECT_EQ(page->TotalCount, 3);
  }
  // The condition is passed as text with question marks and its values separately, in the same
  // order. The limit kAllRows turns paging off, while another negative limit such as -2 is
  // refused.
  auto filtered = bundles_->List({}, "name = ? OR name = ?", {"n1", "n2"}, "name", kAllRows, 0);
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ(ids(*filtered), (std::vector<std::string>{"b2", "b1"}));
  EXPECT_FALSE(bundles_->List({}, "", {}, "", -2, 0).ok());
  EXPECT_EQ(*bundles_->Count({}, "", {}), 3);
  EXPECT_EQ(*bundles_->Count({}, "state NOT IN (?)", {"x"}), 0);  // NULL state matches neither side
}

TEST_F(BundleRepositoryTest, GetUpdateAndDeleteWithComponents) {
  ASSERT_TRUE(bundles_->Create({}, bundle("b1", "n1", "u", "r")).ok());
  ASSERT_TRUE(bundles_->Create({}, bundle("b2", "n2", "u", "r")).ok());
  EXPECT_EQ(bundles_->GetByChecksum({}, "sum-b2")->ID, "b2");
  auto missing = bundles_->GetByChecksum({}, "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(kErrNoRows));
  EXPECT_TRUE(missing.error().text().starts_with("get firmware bundle by checksum nothing: "));

  for (const char* column : {"created_at", "id"}) {
    // A column that may not be changed refuses the whole update. The valid "name" beside it is not
    // written either, which the later read of "n1" confirms.
    auto bad = bundles_->Update({}, "b1", {{"name", "x"}, {column, "y"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(),
              std::string("update firmware bundle: invalid column \"") + column + "\"");
  }
  // Only the columns named here are written; the rest of the row keeps its values.
  ASSERT_TRUE(bundles_->Update({}, "b1", {{"state", "READY"}, {"component_count", 2}}).ok());
  auto read = bundles_->GetByID({}, "b1");
  EXPECT_EQ(read->State, "READY");
  EXPECT_EQ(read->ComponentCount, 2);
  EXPECT_EQ(read->Name, "n1");

  FirmwareComponent first = component("b1", "c1");
  ASSERT_TRUE(components_->Create({}, first).ok());
  EXPECT_EQ(first.ID, 999);  // the record is not updated with the new row id
  ASSERT_TRUE(components_->Create({}, component("b1", "c2")).ok());
  ASSERT_TRUE(components_->Create({}, component("b2", "c3")).ok());
  auto listed = components_->ListByBundleID({}, "b1");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_NE((*listed)[0].ID, 999);
  EXPECT_EQ((*listed)[0].Size, 1024);
  // An id given twice does not double its components: two of b1 and one of b2 make three. An empty
  // list of ids is valid and gives an empty result.
  EXPECT_EQ(components_->ListByBundleIDs({}, {"b1", "b1", "b2"})->size(), 3u);
  EXPECT_TRUE(components_->ListByBundleIDs({}, {})->empty());
  auto orphan = components_->Create({}, component("nope", "c"));
  ASSERT_FALSE(orphan.ok());
  EXPECT_NE(orphan.error().text().find("FOREIGN KEY constraint failed"), std::string::npos);

  // Deleting the bundle takes its components with it and leaves those of b2 alone.
  ASSERT_TRUE(bundles_->Delete({}, "b1").ok());
  EXPECT_TRUE(components_->ListByBundleID({}, "b1")->empty());
  EXPECT_EQ(components_->ListByBundleID({}, "b2")->size(), 1u);
}

TEST_F(BundleRepositoryTest, ReplacingComponentsInAFailedTransactionKeepsTheOldOnes) {
  ASSERT_TRUE(bundles_->Create({}, bundle("b1", "n1", "u", "r")).ok());
  ASSERT_TRUE(components_->Create({}, component("b1", "old")).ok());
  auto status = WithTransaction(*db_, {}, [&](Tx& tx) {
    auto inTx = components_->WithTx(tx);
    if (auto s = inTx->DeleteByBundleID({}, "b1"); !s) return s;
    if (auto s = inTx->Create({}, component("b1", "new")); !s) return s;
    // The delete and the first insert have succeeded; this one breaks the foreign key. Returning
    // its error undoes all three, so "old" is there again and "new" is not.
    return inTx->Create({}, component("missing-bundle", "new2"));
  });
  ASSERT_FALSE(status.ok());
  auto listed = components_->ListByBundleID({}, "b1");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Name, "old");
}

}  // namespace
}  // namespace fm::database
