/*
 * Exercises the job repository on the fixture's database: creation and partial updates, the text
 * filter and sort accepted by List, the bulk abort of stale jobs, and the lookups over job
 * parameters and parents. Each test inserts a small set of jobs whose differences isolate one
 * rule, then compares the ids, totals or error texts that come back. Error texts are often
 * compared in full, so rewording a message in the repository breaks these tests.
 */
#include "app/server/database/job_repository.hpp"

#include "support/database_fixture.hpp"

namespace fm::database {
namespace {

class JobRepositoryTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    jobs_ = NewJobRepository(*db_);
  }

  // One timestamp fills both CreatedAt and UpdatedAt, and tests that don't depend on time pass the
  // dummy "t". Optional fields stay unset unless the caller fills them in afterwards.
  Job job(const std::string& id, const std::string& name, const std::string& state,
          const std::string& created) {
    Job j;
    j.ID = id;
    j.Type = "brantis/job";
    j.ResourceURI = "/brantis/v1/jobs/" + id;
    j.Name = name;
    j.State = state;
    j.CreatedAt = created;
    j.UpdatedAt = created;
    return j;
  }

  std::vector<std::string> ids(const PaginatedResult<Job>& page) {
    std::vector<std::string> out;
    for (const auto& j : page.Items) out.push_back(j.ID);
    return out;
  }

  std::unique_ptr<JobRepository> jobs_;
};

TEST_F(JobRepositoryTest, CreateStoresAbsentFlagsAsNullAndUpdateChecksColumns) {
  Job j = job("j1", "Server Onboarding", "PENDING", "2025-01-01T00:00:00Z");
  ASSERT_TRUE(jobs_->Create({}, j).ok());
  auto read = jobs_->GetByID({}, "j1");
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_FALSE(read->Internal.has_value());
  EXPECT_FALSE(read->Cancellable.has_value());
  EXPECT_FALSE(read->Data.has_value());
  EXPECT_EQ(read->State, "PENDING");

  // Pairs a valid column with a forbidden one. The state read back is still PENDING, so a single
  // bad column rejects the whole update before anything is written.
  auto bad = jobs_->Update({}, "j1", {{"state", "RUNNING"}, {"id", "j2"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "update job: invalid column \"id\"");
  EXPECT_EQ(jobs_->GetByID({}, "j1")->State, "PENDING");
  ASSERT_TRUE(jobs_->Update({}, "j1", {}).ok());
  // Generation is an ordinary updatable column here and reads back as the 2 supplied, whereas the
  // discovered_morvas repository refuses it and counts by itself.
  ASSERT_TRUE(
      jobs_->Update({}, "j1", {{"state", "RUNNING"}, {"data", R"({"k":1})"}, {"generation", 2}})
          .ok());
  read = jobs_->GetByID({}, "j1");
  EXPECT_EQ(read->State, "RUNNING");
  EXPECT_EQ(read->Data, R"({"k":1})");
  EXPECT_EQ(read->Generation, 2);

  auto missing = jobs_->GetByID({}, "none");
  // The lookup error carries a prefix naming the id but must still match kErrNoRows, so callers
  // can test the kind without parsing text.
  EXPECT_TRUE(missing.error().is(kErrNoRows));
  EXPECT_TRUE(missing.error().text().starts_with("get job none: "));
  // Deleting an id that does not exist counts as success.
  ASSERT_TRUE(jobs_->Delete({}, "none").ok());
}

// Jobs p and c have names that differ only in case, which separates the two matching rules: state
// values match in any case, while name eq 'Server Onboarding' returns p alone.
TEST_F(JobRepositoryTest, FilterLanguage) {
  ASSERT_TRUE(
      jobs_->Create({}, job("p", "Server Onboarding", "PENDING", "2025-01-01T00:00:01Z")).ok());
  ASSERT_TRUE(
      jobs_->Create({}, job("r", "Firmware Update", "RUNNING", "2025-01-01T00:00:02Z")).ok());
  ASSERT_TRUE(
      jobs_->Create({}, job("c", "server onboarding", "COMPLETE", "2025-01-01T00:00:03Z")).ok());

  struct Case {
    const char* filter;
    std::vector<std::string> ids;  // newest first
    const char* error;             // or null
  };
  // Keywords and field names ignore case, quotes are optional around a single word, and a trailing
  // "and" is dropped. Quotes do not protect keywords: 'a and b' is split at the "and", leaving b'
  // as a clause of its own, and 'x in y' is cut at the "in", making name eq 'x the field. The DROP
  // TABLE text is plain data that matches no name.
  const Case cases[] = {
      {"", {"c", "r", "p"}, nullptr},
      {"state eq running", {"r"}, nullptr},
      {"STATE EQ 'running'", {"r"}, nullptr},
      {"name eq 'Server Onboarding'", {"p"}, nullptr},
      {"state in (pending, 'running')", {"r", "p"}, nullptr},
      {"state in pending", {"p"}, nullptr},
      {"state in ('pending','running') and name eq \"Firmware Update\"", {"r"}, nullptr},
      {"  state eq complete  and  ", {"c"}, nullptr},
      {"state in ()", {}, "invalid filter syntax: 'in' clause has no values: \"state in ()\""},
      {"state = RUNNING",
       {},
       "invalid filter syntax: unknown operator in clause: \"state = RUNNING\" (supported: 'eq', 'in')"},
      {"owner eq x",
       {},
       "invalid filter field: \"owner\" (valid fields: state, resourcetype, resource/id, name, jobtemplate)"},
      {"state eq ''", {}, "invalid filter syntax: 'eq' clause has empty value: \"state eq ''\""},
      {"name eq 'a and b'",
       {},
       "invalid filter syntax: unknown operator in clause: \"b'\" (supported: 'eq', 'in')"},
      {"name eq 'x in y'",
       {},
       "invalid filter field: \"name eq 'x\" (valid fields: state, resourcetype, resource/id, name, jobtemplate)"},
      {"name eq '; DROP TABLE jobs; --'", {}, nullptr},
  };
  for (const Case& c : cases) {
    auto page = jobs_->List({}, c.filter, "", 50, 0);
    if (c.error != nullptr) {
      ASSERT_FALSE(page.ok()) << c.filter;
      EXPECT_EQ(page.error().text(), c.error);
      EXPECT_TRUE(page.error().is(kErrFilterInvalid)) << c.filter;  // answered as the caller's
      continue;
    }
    ASSERT_TRUE(page.ok()) << c.filter << ": " << page.error().text();
    EXPECT_EQ(ids(*page), c.ids) << c.filter;
    EXPECT_EQ(page->TotalCount, static_cast<int64_t>(c.ids.size())) << c.filter;
  }
  // All three jobs remain, so no filter text was executed as SQL.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 3);
}

// SQLite refuses an expression over 1,000 levels; a filter within the stated bounds always runs and
// a longer one is refused as the caller's fault before the store sees it.
TEST_F(JobRepositoryTest, FilterWithinTheBoundsRunsAndALongerOneIsRefused) {
  ASSERT_TRUE(jobs_->Create({}, job("r", "n0", "RUNNING", "2025-01-01T00:00:02Z")).ok());
  // Even positions give an eq clause and odd ones an in clause, all true for the single job r. For
  // example, clauses(3) is "state eq running and name in (n0, n1) and state eq running".
  auto clauses = [](size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += " and ";
      out += i % 2 == 0 ? "state eq running" : "name in (n0, n" + std::to_string(i) + ")";
    }
    return out;
  };
  // Builds one in clause with exactly count values, n0 first so that the job still matches;
  // values(3) gives "name in (n0,x,x)".
  auto values = [](size_t count) {
    std::string out = "name in (n0";
    for (size_t i = 1; i < count; ++i) out += ",x";
    return out + ")";
  };
  for (const std::string& filter : {clauses(kMaxFilterConditions), values(kMaxFilterValues)}) {
    auto page = jobs_->List({}, filter, "", 50, 0);
    ASSERT_TRUE(page.ok()) << page.error().text();
    EXPECT_EQ(ids(*page), std::vector<std::string>{"r"});
  }
  // One past each limit pins the boundary. The 1000-clause filter also carries 1,500 values, yet
  // the clause limit is the one reported.
  const std::pair<std::string, const char*> beyond[] = {
      {clauses(kMaxFilterConditions + 1), "invalid filter: more than 500 clauses"},
      {clauses(1000), "invalid filter: more than 500 clauses"},
      {values(kMaxFilterValues + 1), "invalid filter: more than 1000 values"},
  };
  for (const auto& [filter, error] : beyond) {
    auto page = jobs_->List({}, filter, "", 50, 0);
    ASSERT_FALSE(page.ok());
    EXPECT_TRUE(page.error().is(kErrFilterTooLarge));
    EXPECT_EQ(page.error().text(), error);
  }
}

TEST_F(JobRepositoryTest, SortAndPage) {
  ASSERT_TRUE(jobs_->Create({}, job("1", "b", "PENDING", "2025-01-01T00:00:01Z")).ok());
  ASSERT_TRUE(jobs_->Create({}, job("2", "c", "PENDING", "2025-01-01T00:00:02Z")).ok());
  ASSERT_TRUE(jobs_->Create({}, job("3", "a", "PENDING", "2025-01-01T00:00:03Z")).ok());
  // By name the order is 3 (a), 1 (b), 2 (c). A direction other than desc falls back to ascending,
  // and words after it are ignored. An unknown field, including "name;" with its semicolon, is not
  // an error but gives the default order, newest first.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"name", {"3", "1", "2"}},
      {"name desc", {"2", "1", "3"}},
      {"NAME DESC extra", {"2", "1", "3"}},
      {"name down", {"3", "1", "2"}},
      {"owner desc", {"3", "2", "1"}},
      {"", {"3", "2", "1"}},
      {"name; DROP TABLE jobs", {"3", "2", "1"}},
  };
  for (const auto& [sort, expected] : cases) {
    auto page = jobs_->List({}, "", sort, 10, 0);
    ASSERT_TRUE(page.ok()) << sort;
    EXPECT_EQ(ids(*page), expected) << sort;
  }
  // Limit 1 with offset 1 takes the second entry of the name order 3, 1, 2, while the total still
  // counts all three jobs.
  auto paged = jobs_->List({}, "", "name", 1, 1);
  EXPECT_EQ(ids(*paged), std::vector<std::string>{"1"});
  EXPECT_EQ(paged->TotalCount, 3);
  EXPECT_FALSE(jobs_->List({}, "", "", -1, 0).ok());
}

TEST_F(JobRepositoryTest, MarkStaleJobsAborted) {
  // An empty list of states matches nothing and reports 0 changed rows.
  EXPECT_EQ(*jobs_->MarkStaleJobsAborted({}, {}, "r"), 0);
  Job running = job("r", "x", "RUNNING", "t");
  running.Generation = 4;
  ASSERT_TRUE(jobs_->Create({}, running).ok());
  ASSERT_TRUE(jobs_->Create({}, job("s", "x", "STALLED", "t")).ok());  // generation NULL
  ASSERT_TRUE(jobs_->Create({}, job("c", "x", "COMPLETE", "t")).ok());
  const std::string reason = "Job aborted due to unexpected service termination";
  auto changed = jobs_->MarkStaleJobsAborted({}, {"PENDING", "RUNNING", "STALLED"}, reason);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 2);

  auto r = jobs_->GetByID({}, "r");
  EXPECT_EQ(r->State, "ABORTED");
  EXPECT_EQ(r->ResultCode, "ABORTED");
  EXPECT_EQ(r->Status, reason);
  EXPECT_EQ(r->ErrorDetails, R"([{"code":"ABORTED","reason":")" + reason + R"("}])");
  // The abort raises a stored generation by one, 4 to 5. Job s has none, and it stays absent
  // because adding to an SQL NULL yields NULL.
  EXPECT_EQ(r->Generation, 5);
  // Twenty characters ending in Z is the length of a UTC time in whole seconds, such as
  // 2025-01-01T00:00:00Z, and proves that the dummy "t" was replaced.
  EXPECT_EQ(r->UpdatedAt.size(), 20u);
  EXPECT_EQ(r->UpdatedAt.back(), 'Z');
  EXPECT_FALSE(jobs_->GetByID({}, "s")->Generation.has_value());
  EXPECT_EQ(jobs_->GetByID({}, "c")->State, "COMPLETE");
  EXPECT_EQ(jobs_->List({}, "state eq 'ABORTED'", "updated_at desc", 10, 0)->TotalCount, 2);
}

TEST_F(JobRepositoryTest, ActiveOnboardingServerCount) {
  // The lambda must return void, because ASSERT_TRUE leaves the enclosing function with a bare
  // return.
  auto onboarding = [&](const std::string& id, const std::string& state,
                        std::optional<std::string> params,
                        std::optional<std::string> parent = std::nullopt) {
    Job j = job(id, "Server Onboarding", state, "t");
    j.JobParams = std::move(params);
    j.ParentJobID = std::move(parent);
    ASSERT_TRUE(jobs_->Create({}, j).ok());
  };
  // The total is 3 + 2 = 5 from a and b. Job c is finished and d has a parent, so their empty
  // objects are never checked for a count; e has no parameters at all and is passed over.
  onboarding("a", "RUNNING", R"({"serverCount":3})");
  onboarding("b", "PENDING", R"({"serverCount":2,"other":"x"})");
  onboarding("c", "COMPLETE", R"({})");
  onboarding("d", "RUNNING", R"({})", "a");
  onboarding("e", "RUNNING", std::nullopt);
  EXPECT_EQ(*jobs_->SumActiveOnboardingServerCount({}), 5);

  // An active top-level job with parameters but no serverCount fails the whole sum instead of
  // counting as zero, so no partial total is returned.
  onboarding("f", "PENDING", R"({"name":"x"})");
  auto missing = jobs_->SumActiveOnboardingServerCount({});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "parse onboarding job params for f: missing/invalid serverCount");
  // A number held in a string is refused as well, not converted.
  ASSERT_TRUE(jobs_->Update({}, "f", {{"job_params", R"({"serverCount":"2"})"}}).ok());
  auto wrongType = jobs_->SumActiveOnboardingServerCount({});
  ASSERT_FALSE(wrongType.ok());
  EXPECT_TRUE(wrongType.error().text().starts_with("parse onboarding job params for f: "))
      << wrongType.error().text();
}

TEST_F(JobRepositoryTest, ActiveJobsForBundleAndChildren) {
  auto bundleJob = [&](const std::string& id, const std::string& state, const std::string& tmpl,
                       std::optional<std::string> params) {
    Job j = job(id, "Bundle", state, "t");
    j.JobTemplate = tmpl;
    j.JobParams = std::move(params);
    j.ParentJobID = "parent";
    ASSERT_TRUE(jobs_->Create({}, j).ok());
  };
  // Only keep and text qualify for bundle b1 and template T. The others each miss on one point: a
  // longer id, a finished state, another template, the id under a different key, or a different
  // case. Job text shows that parameters consisting of the bare id, without JSON, also match.
  bundleJob("keep", "RUNNING", "T", R"({"bundle_id":"b1"})");
  bundleJob("longer", "RUNNING", "T", R"({"bundle_id":"b10"})");
  bundleJob("text", "PENDING", "T", "b1");
  bundleJob("done", "COMPLETE", "T", R"({"bundle_id":"b1"})");
  bundleJob("other", "RUNNING", "U", R"({"bundle_id":"b1"})");
  bundleJob("number", "RUNNING", "T", R"({"bundle_id":1,"x":"b1"})");
  bundleJob("case", "RUNNING", "T", R"({"bundle_id":"B1"})");
  auto found = jobs_->FindActiveJobsForBundle({}, "b1", "T");
  ASSERT_TRUE(found.ok());
  // Sorted before comparing so that the test does not depend on the order in which the lookup
  // returns ids.
  std::sort(found->begin(), found->end());
  EXPECT_EQ(*found, (std::vector<std::string>{"keep", "text"}));
  // The id's own wildcard characters match only themselves.
  EXPECT_TRUE(jobs_->FindActiveJobsForBundle({}, "b%", "T")->empty());
  EXPECT_TRUE(jobs_->FindActiveJobsForBundle({}, "_1", "T")->empty());

  auto children = jobs_->FindChildJobs({}, "parent");
  ASSERT_TRUE(children.ok());
  // All seven jobs share one parent, and the child lookup returns them regardless of state or
  // template, including the finished one.
  EXPECT_EQ(children->size(), 7u);
  EXPECT_TRUE(jobs_->FindChildJobs({}, "nobody")->empty());
}

}  // namespace
}  // namespace fm::database
