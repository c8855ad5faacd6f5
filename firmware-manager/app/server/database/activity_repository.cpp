/*
 * Builds and runs the SQL for the activities table on top of whatever DBTX it is given, a database
 * or an open transaction. One column table drives the insert, the select list and the row scan, so
 * a record is written and read in the same order. List assembles its WHERE text and its arguments
 * side by side, takes the total first, then fetches one page. Failures come back as errors wrapped
 * with the operation that met them.
 */
#include "app/server/database/activity_repository.hpp"

#include "common/text.hpp"

namespace fm::database {

namespace {

using A = Activity;
// The order here is the order of the INSERT columns, the bound values, the SELECT list and the
// scan, so a new field needs one entry and a larger array size. The names go into SQL text as they
// stand and must match the table's columns.
const ColumnTable<A, 15> kActivityColumns{{
    {"id", &A::ID},
    {"resource_name", &A::ResourceName},
    {"associated_server_uri", &A::AssociatedServerURI},
    {"associated_baseline_uri", &A::AssociatedBaselineURI},
    {"title", &A::Title},
    {"message", &A::Message},
    {"recommended_action", &A::RecommendedAction},
    {"generation", &A::Generation},
    {"created_at", &A::CreatedAt},
    {"updated_at", &A::UpdatedAt},
    {"job_uri", &A::JobURI},
    {"category", &A::Category},
    {"hidden", &A::Hidden},
    {"activity_key", &A::ActivityKey},
    {"activity_args", &A::ActivityArgs},
}};

// Has the shape scanAll expects of its row callback; it relies on the select list coming from the
// same table.
void scanActivity(RowScanner& scan, Activity& activity) {
  scanRecord(scan, activity, kActivityColumns);
}

class activityRepository final : public ActivityRepository {
 public:
  explicit activityRepository(DBTX& db) : db_(db) {}

  // Stores the record as the caller filled it, including ID and both time stamps; nothing is
  // defaulted here. It is a plain INSERT, so a row that breaks a constraint is reported as an
  // error and replaces nothing.
  common::Status Create(Context ctx, const Activity& activity) override {
    static const std::string sql = "INSERT INTO activities (" + columnList(kActivityColumns) +
                                   ") VALUES (" + placeholders(kActivityColumns.size()) + ")";
    auto result = db_.ExecContext(std::move(ctx), sql, bindRecord(activity, kActivityColumns));
    if (!result)
      return common::Error::wrap("create activity " + activity.ID, std::move(result).error());
    return common::okStatus();
  }

  // The hidden = 0 condition keeps the updated_at of rows hidden earlier, so a repeated call
  // changes nothing more. A job without matching rows still gives success.
  common::Status HideByJobURI(Context ctx, const std::string& jobURI) override {
    auto result = db_.ExecContext(
        std::move(ctx),
        "UPDATE activities SET hidden = 1, updated_at = ? WHERE job_uri = ? AND hidden = 0",
        {nowRfc3339(), jobURI});
    if (!result)
      return common::Error::wrap("hide activities for job " + jobURI, std::move(result).error());
    return common::okStatus();
  }

  // The trailing % makes the pattern a prefix match: "Firmware update in progress: 40%" is hidden,
  // "Firmware update completed" stays shown. A NULL message never matches LIKE. The wording must
  // stay in step with the messages that are stored, or progress rows remain visible.
  common::Status HideProgressByJobURI(Context ctx, const std::string& jobURI) override {
    auto result = db_.ExecContext(std::move(ctx),
                                  "UPDATE activities SET hidden = 1, updated_at = ? "
                                  "WHERE job_uri = ? AND hidden = 0 AND message LIKE ?",
                                  {nowRfc3339(), jobURI, "Firmware update in progress%"});
    if (!result)
      return common::Error::wrap("hide progress activities for job " + jobURI,
                                 std::move(result).error());
    return common::okStatus();
  }

  common::Result<PaginatedResult<Activity>> List(Context ctx, const ActivityListFilter& filter,
                                                 int64_t limit, int64_t offset) override {
    // A refused limit returns before any SQL runs; the offset is passed on as given.
    if (auto status = CheckPageLimit(limit); !status)
      return common::Error::wrap("list activities", status.error());
    // Each condition with a placeholder adds its argument in the same step, which keeps the
    // positional arguments aligned with the question marks.
    std::vector<std::string> conditions;
    Args args;
    if (!filter.IncludeHidden) conditions.emplace_back("hidden = 0");
    if (!filter.Category.empty()) {
      conditions.emplace_back("category = ?");
      args.emplace_back(filter.Category);
    }
    if (!filter.AssociatedServerURI.empty()) {
      conditions.emplace_back("associated_server_uri = ?");
      args.emplace_back(filter.AssociatedServerURI);
    }
    // With a category and a server set and hidden rows left out, this gives " WHERE hidden = 0 AND
    // category = ? AND associated_server_uri = ?" with two arguments; with no condition it stays
    // empty.
    std::string where;
    for (size_t i = 0; i < conditions.size(); ++i)
      where += (i == 0 ? " WHERE " : " AND ") + conditions[i];

    // The kept counts serve only when the server is the sole filter besides hidden; a category
    // needs the real COUNT. If a server has 7 shown and 3 hidden activities, the sum is 10 with
    // IncludeHidden and 7 without. SUM over no rows is NULL, which COALESCE turns into 0.
    PaginatedResult<Activity> page;
    // One server's total comes from the counts its triggers keep.
    auto count =
        filter.Category.empty() && !filter.AssociatedServerURI.empty()
            ? queryCount(db_, ctx,
                         filter.IncludeHidden
                             ? "SELECT COALESCE(SUM(total), 0) FROM activity_server_counts "
                               "WHERE associated_server_uri = ?"
                             : "SELECT COALESCE(SUM(total), 0) FROM activity_server_counts "
                               "WHERE associated_server_uri = ? AND hidden = 0",
                         {filter.AssociatedServerURI})
            : queryCount(db_, ctx, "SELECT COUNT(*) FROM activities" + where, args);
    if (!count) return common::Error::wrap("count activities", std::move(count).error());
    page.TotalCount = *count;

    // A column name cannot be a bound parameter, so only names from the fixed map reach the SQL
    // text. An empty or unknown SortField keeps created_at.
    std::string_view column = "created_at";
    for (const auto& [name, mapped] : ActivitySortFields()) {
      if (name == filter.SortField) column = mapped;
    }
    // Case does not matter, and an empty direction sorts descending, which puts the newest first
    // under the default column.
    const std::string direction = common::text::asciiLower(filter.SortDir);
    if (!direction.empty() && direction != "asc" && direction != "desc") {
      return common::Error("invalid sort direction " + common::text::quote(filter.SortDir) +
                           ": must be asc or desc");
    }
    static const std::string select = "SELECT " + columnList(kActivityColumns) + " FROM activities";
    // Added only after the count has run, because its SQL has no placeholders for them; limit
    // precedes offset as in the statement.
    args.emplace_back(limit);
    args.emplace_back(offset);
    auto rows = db_.QueryContext(std::move(ctx),
                                 select + where + " ORDER BY " + std::string(column) +
                                     (direction == "asc" ? " ASC" : " DESC") + " LIMIT ? OFFSET ?",
                                 args);
    if (!rows) return common::Error::wrap("list activities", std::move(rows).error());
    if (auto status = scanAll(*rows, page.Items, scanActivity, "scan activity row"); !status) {
      return std::move(status).error();
    }
    // Stepping can fail after some rows were read, so this check keeps a cut-off page from being
    // returned as complete.
    if (rows->err()) return common::Error::wrap("list activities rows", *rows->err());
    return page;
  }

  std::unique_ptr<ActivityRepository> WithTx(Tx& tx) override {
    return std::make_unique<activityRepository>(tx);
  }

 private:
  // Held by reference, so the database or transaction must outlive the repository.
  DBTX& db_;
};

}  // namespace

// The second string of each pair is placed in ORDER BY unquoted, so it must be a real column of
// activities. Two field names may share one column, as the source names do.
const std::vector<std::pair<std::string_view, std::string_view>>& ActivitySortFields() {
  static const std::vector<std::pair<std::string_view, std::string_view>> fields{
      {"id", "id"},
      {"createdAt", "created_at"},
      {"updatedAt", "updated_at"},
      {"generation", "generation"},
      {"title", "title"},
      {"message", "message"},
      {"recommendedAction", "recommended_action"},
      {"associatedServerUri", "associated_server_uri"},
      {"baselineUri", "associated_baseline_uri"},
      {"source/name", "resource_name"},
      {"source/displayName", "resource_name"},
      {"source/type", "category"},
      {"category", "category"},
      {"jobUri", "job_uri"},
      {"hidden", "hidden"},
  };
  return fields;
}

std::unique_ptr<ActivityRepository> NewActivityRepository(DBTX& db) {
  return std::make_unique<activityRepository>(db);
}

}  // namespace fm::database
