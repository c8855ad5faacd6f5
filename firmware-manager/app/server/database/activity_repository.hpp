// User-visible events about servers, jobs and bundles (table `activities`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"

namespace fm::database {

struct Activity {
  std::string ID;
  std::optional<std::string> ResourceName;
  std::optional<std::string> AssociatedServerURI;
  std::optional<std::string> AssociatedBaselineURI;
  std::optional<std::string> Title;
  std::optional<std::string> Message;
  std::optional<std::string> RecommendedAction;
  std::optional<int64_t> Generation;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::optional<std::string> JobURI;
  std::optional<std::string> Category;
  int64_t Hidden = 0;
  std::optional<std::string> ActivityKey;
  std::optional<std::string> ActivityArgs;
};

struct ActivityListFilter {
  std::string Category{};             // empty: any
  std::string AssociatedServerURI{};  // empty: any
  bool IncludeHidden = false;
  std::string SortField{};
  std::string SortDir{};
};

// Activity field name to column, matched exactly; the activity API validates sort fields with it.
const std::vector<std::pair<std::string_view, std::string_view>>& ActivitySortFields();

class ActivityRepository {
 public:
  virtual ~ActivityRepository() = default;
  virtual common::Status Create(Context ctx, const Activity& activity) = 0;
  // Hides every shown activity of the job.
  virtual common::Status HideByJobURI(Context ctx, const std::string& jobURI) = 0;
  // Hides the job's shown activities whose message begins "Firmware update in progress".
  virtual common::Status HideProgressByJobURI(Context ctx, const std::string& jobURI) = 0;
  virtual common::Result<PaginatedResult<Activity>>
  List(Context ctx, const ActivityListFilter& filter, int64_t limit, int64_t offset) = 0;
  virtual std::unique_ptr<ActivityRepository> WithTx(Tx& tx) = 0;
};

std::unique_ptr<ActivityRepository> NewActivityRepository(DBTX& db);

}  // namespace fm::database
