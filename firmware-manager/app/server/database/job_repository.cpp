#include "app/server/database/job_repository.hpp"

#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::database {

namespace {

using J = Job;
const ColumnTable<J, 22> kJobColumns{{
    {"id", &J::ID},
    {"parent_job_id", &J::ParentJobID},
    {"type", &J::Type},
    {"resource_uri", &J::ResourceURI},
    {"name", &J::Name},
    {"generation", &J::Generation},
    {"delete_on_complete", &J::DeleteOnComplete},
    {"created_at", &J::CreatedAt},
    {"updated_at", &J::UpdatedAt},
    {"job_template", &J::JobTemplate},
    {"internal", &J::Internal},
    {"cancellable", &J::Cancellable},
    {"resource_id", &J::ResourceID},
    {"resource_type", &J::ResourceType},
    {"job_params", &J::JobParams},
    {"results", &J::Results},
    {"state", &J::State},
    {"result_code", &J::ResultCode},
    {"status", &J::Status},
    {"status_details", &J::StatusDetails},
    {"error_details", &J::ErrorDetails},
    {"data", &J::Data},
}};
constexpr size_t kCreatedColumns = 21;  // `data` is written by Update only

const std::set<std::string, std::less<>>& updatableColumns() {
  static const auto columns = [] {
    std::set<std::string, std::less<>> out;
    for (size_t i = 1; i < kJobColumns.size(); ++i) out.emplace(kJobColumns[i].name);
    return out;
  }();
  return columns;
}

const std::string& selectJobs() {
  static const std::string sql = "SELECT " + columnList(kJobColumns) + " FROM jobs";
  return sql;
}

void scanJob(RowScanner& scan, Job& job) { scanRecord(scan, job, kJobColumns); }

struct IdAndParams {
  std::string id;
  std::optional<std::string> params;
};

void scanIdAndParams(RowScanner& scan, IdAndParams& row) { scan(row.id)(row.params); }

struct AbortedDetail {
  std::string code;
  std::string reason;
};
OSTREL_JSON_FIELDS(AbortedDetail, field("code", &AbortedDetail::code),
                   field("reason", &AbortedDetail::reason))

class jobRepository final : public JobRepository {
 public:
  explicit jobRepository(DBTX& db) : db_(db) {}

  common::Status Create(Context ctx, const Job& job) override {
    static const std::string insert = [] {
      std::string columns;
      for (size_t i = 0; i < kCreatedColumns; ++i) {
        if (i > 0) columns += ", ";
        columns += kJobColumns[i].name;
      }
      return "INSERT INTO jobs (" + columns + ") VALUES (" + placeholders(kCreatedColumns) + ")";
    }();
    auto result =
        db_.ExecContext(std::move(ctx), insert, bindRecord(job, kJobColumns, 0, kCreatedColumns));
    if (!result) return common::Error::wrap("create job " + job.ID, std::move(result).error());
    return common::okStatus();
  }

  common::Status Delete(Context ctx, const std::string& id) override {
    auto result = db_.ExecContext(std::move(ctx), "DELETE FROM jobs WHERE id = ?", {id});
    if (!result) return common::Error::wrap("delete job " + id, std::move(result).error());
    return common::okStatus();
  }

  common::Result<std::vector<std::string>>
  FindActiveJobsForBundle(Context ctx, const std::string& bundleID,
                          const std::string& jobTemplate) override {
    // instr() is an exact substring test: the id's own % and _ are not wildcards.
    auto rows = db_.QueryContext(std::move(ctx),
                                 "SELECT id, job_params FROM jobs WHERE job_template = ? "
                                 "AND state IN ('PENDING', 'RUNNING') AND instr(job_params, ?) > 0",
                                 {jobTemplate, bundleID});
    if (!rows)
      return common::Error::wrap("find active jobs for bundle " + bundleID,
                                 std::move(rows).error());
    std::vector<IdAndParams> found;
    if (auto status = scanAll(*rows, found, scanIdAndParams, "scan active job for bundle");
        !status) {
      return std::move(status).error();
    }
    std::vector<std::string> ids;
    for (auto& row : found) {
      if (!row.params) continue;
      auto doc = common::json::Document::parse(*row.params);
      if (doc.ok() && doc->root().isObject()) {
        auto member = doc->root().member("bundle_id").string();
        if (!member || *member != bundleID) continue;
      }
      ids.push_back(std::move(row.id));
    }
    if (rows->err()) return *rows->err();
    return ids;
  }

  common::Result<std::vector<Job>> FindChildJobs(Context ctx, const std::string& id) override {
    static const std::string sql = selectJobs() + " WHERE parent_job_id = ?";
    auto rows = db_.QueryContext(std::move(ctx), sql, {id});
    if (!rows) return common::Error::wrap("find child jobs for " + id, std::move(rows).error());
    std::vector<Job> jobs;
    if (auto status = scanAll(*rows, jobs, scanJob, "scan child job"); !status)
      return std::move(status).error();
    if (rows->err()) return *rows->err();
    return jobs;
  }

  common::Result<Job> GetByID(Context ctx, const std::string& id) override {
    static const std::string sql = selectJobs() + " WHERE id = ?";
    Job job;
    auto status = db_.QueryRowContext(std::move(ctx), sql, {id}).Scan([&](RowScanner& scan) {
      scanJob(scan, job);
    });
    if (!status) return common::Error::wrap("get job " + id, std::move(status).error());
    return job;
  }

  common::Result<PaginatedResult<Job>> List(Context ctx, std::string_view filter,
                                            std::string_view sort, int64_t limit,
                                            int64_t offset) override {
    auto parsed = ParseJobFilter(filter);
    if (!parsed) return std::move(parsed).error();
    return ListWhere(std::move(ctx), *parsed, sort, limit, offset);
  }

  common::Result<PaginatedResult<Job>> ListWhere(Context ctx, const JobFilter& where,
                                                 std::string_view sort, int64_t limit,
                                                 int64_t offset) override {
    const JobFilter* parsed = &where;
    if (auto status = CheckPageLimit(limit); !status)
      return common::Error::wrap("list jobs", status.error());
    PaginatedResult<Job> page;
    auto count = queryCount(db_, ctx, "SELECT COUNT(*) FROM jobs" + parsed->where, parsed->args);
    if (!count) return common::Error::wrap("count jobs", std::move(count).error());
    page.TotalCount = *count;
    Args args = parsed->args;
    args.emplace_back(limit);
    args.emplace_back(offset);
    auto rows = db_.QueryContext(
        std::move(ctx),
        selectJobs() + parsed->where + " ORDER BY " + JobOrderBy(sort) + " LIMIT ? OFFSET ?", args);
    if (!rows) return common::Error::wrap("list jobs", std::move(rows).error());
    if (auto status = scanAll(*rows, page.Items, scanJob, "scan job row"); !status)
      return std::move(status).error();
    if (rows->err()) return common::Error::wrap("list jobs rows", *rows->err());
    return page;
  }

  common::Result<int64_t> MarkStaleJobsAborted(Context ctx, const std::vector<std::string>& states,
                                               const std::string& reason) override {
    if (states.empty()) return int64_t{0};
    const std::string details =
        common::json::encode(std::vector<AbortedDetail>{{"ABORTED", reason}},
                             common::json::EncodeOptions{.indent = {}, .escapeHtml = false});
    Args args{reason, details, nowRfc3339()};
    args.insert(args.end(), states.begin(), states.end());
    auto result = db_.ExecContext(
        std::move(ctx),
        "UPDATE jobs SET state = 'ABORTED', status = ?, result_code = 'ABORTED', "
        "error_details = ?, updated_at = ?, generation = generation + 1 WHERE state IN (" +
            placeholders(states.size()) + ")",
        args);
    if (!result) return common::Error::wrap("mark stale jobs aborted", std::move(result).error());
    return result->rowsAffected;
  }

  common::Result<int64_t> SumActiveOnboardingServerCount(Context ctx) override {
    auto rows = db_.QueryContext(std::move(ctx),
                                 "SELECT id, job_params FROM jobs WHERE name = 'Server Onboarding' "
                                 "AND parent_job_id IS NULL AND state IN ('PENDING', 'RUNNING')");
    if (!rows)
      return common::Error::wrap("sum active onboarding server count", std::move(rows).error());
    std::vector<IdAndParams> found;
    if (auto status = scanAll(*rows, found, scanIdAndParams, "scan onboarding job row"); !status) {
      return std::move(status).error();
    }
    int64_t total = 0;
    for (const auto& row : found) {
      if (!row.params) continue;
      const std::string context = "parse onboarding job params for " + row.id;
      auto doc =
          common::json::Document::parseObject(*row.params, "parameters are not a JSON object");
      if (!doc) return common::Error::wrap(context, std::move(doc).error());
      common::json::View root = doc->root();
      common::json::View member = root.member("serverCount");
      int64_t count = 0;
      if (member.exists() && !member.isNull()) {
        auto value = member.int64();
        if (!value)
          return common::Error::wrap(context, common::Error("serverCount is not an integer"));
        count = *value;
      }
      if (count <= 0) return common::Error(context + ": missing/invalid serverCount");
      total += count;
    }
    if (rows->err()) return *rows->err();
    return total;
  }

  common::Status Update(Context ctx, const std::string& id, const Changes& changes) override {
    if (auto invalid = firstInvalidColumn(changes, updatableColumns())) {
      return common::Error("update job: invalid column " + common::text::quote(*invalid));
    }
    if (changes.empty()) return common::okStatus();
    UpdateStatement update = buildUpdate("jobs", changes, "", "id", id);
    auto result = db_.ExecContext(std::move(ctx), update.sql, update.args);
    if (!result) return common::Error::wrap("update job " + id, std::move(result).error());
    return common::okStatus();
  }

  common::Result<int64_t> UpdateIfState(Context ctx, const std::string& id,
                                        const std::string& state, const Changes& changes) override {
    if (auto invalid = firstInvalidColumn(changes, updatableColumns())) {
      return common::Error("update job: invalid column " + common::text::quote(*invalid));
    }
    if (changes.empty()) return int64_t{0};
    UpdateStatement update = buildUpdate("jobs", changes, "", "id", id);
    update.sql += " AND state = ?";
    update.args.emplace_back(state);
    auto result = db_.ExecContext(std::move(ctx), update.sql, update.args);
    if (!result) return common::Error::wrap("update job " + id, std::move(result).error());
    return result->rowsAffected;
  }

  std::unique_ptr<JobRepository> WithTx(Tx& tx) override {
    return std::make_unique<jobRepository>(tx);
  }

 private:
  DBTX& db_;
};

}  // namespace

std::unique_ptr<JobRepository> NewJobRepository(DBTX& db) {
  return std::make_unique<jobRepository>(db);
}

}  // namespace fm::database
