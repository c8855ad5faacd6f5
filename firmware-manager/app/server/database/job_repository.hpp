// Jobs of the job engine (table `jobs`) and the small filter language of the job list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"

namespace fm::database {

struct Job {
  std::string ID;
  std::optional<std::string> ParentJobID;
  std::string Type;
  std::string ResourceURI;
  std::string Name;
  std::optional<int64_t> Generation;
  std::optional<int64_t> DeleteOnComplete;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::optional<std::string> JobTemplate;
  std::optional<int64_t> Internal;
  std::optional<int64_t> Cancellable;
  std::optional<std::string> ResourceID;
  std::optional<std::string> ResourceType;
  std::optional<std::string> JobParams;
  std::optional<std::string> Results;
  std::optional<std::string> State;
  std::optional<std::string> ResultCode;
  std::optional<std::string> Status;
  std::optional<std::string> StatusDetails;
  std::optional<std::string> ErrorDetails;
  std::optional<std::string> Data;
};

// A job filter turned into a WHERE condition over fixed columns with its arguments.
struct JobFilter {
  std::string where;  // empty, or " WHERE ..." with a `?` per argument
  Args args;
};
// Parses "field eq 'v' and field in ('a','b')" (fields state, resourcetype, resource/id, name,
// jobtemplate); the first faulty clause gives its error, of kind kErrFilterInvalid (or
// kErrFilterTooLarge past the bounds).
common::Result<JobFilter> ParseJobFilter(std::string_view filter);
// "created_at DESC" unless the first word is a sort key; a second word "desc" sorts descending.
std::string JobOrderBy(std::string_view sort);

class JobRepository {
 public:
  virtual ~JobRepository() = default;
  virtual common::Status Create(Context ctx, const Job& job) = 0;
  virtual common::Status Delete(Context ctx, const std::string& id) = 0;
  virtual common::Result<std::vector<std::string>>
  FindActiveJobsForBundle(Context ctx, const std::string& bundleID,
                          const std::string& jobTemplate) = 0;
  virtual common::Result<std::vector<Job>> FindChildJobs(Context ctx, const std::string& id) = 0;
  virtual common::Result<Job> GetByID(Context ctx, const std::string& id) = 0;
  virtual common::Result<PaginatedResult<Job>> List(Context ctx, std::string_view filter,
                                                    std::string_view sort, int64_t limit,
                                                    int64_t offset) = 0;
  // Lists with a condition built by code (never from request text), in `sort` order.
  virtual common::Result<PaginatedResult<Job>> ListWhere(Context ctx, const JobFilter& where,
                                                         std::string_view sort, int64_t limit,
                                                         int64_t offset) {
    (void)ctx, (void)where, (void)sort, (void)limit, (void)offset;
    return common::Error("list jobs: not supported");
  }
  virtual common::Result<int64_t> MarkStaleJobsAborted(Context ctx,
                                                       const std::vector<std::string>& states,
                                                       const std::string& reason) = 0;
  virtual common::Result<int64_t> SumActiveOnboardingServerCount(Context ctx) = 0;
  virtual common::Status Update(Context ctx, const std::string& id, const Changes& changes) = 0;
  // Writes `changes` only while the row is still in `state`; gives the number of rows changed
  // (0 when someone moved the job on first).
  virtual common::Result<int64_t> UpdateIfState(Context ctx, const std::string& id,
                                                const std::string& state, const Changes& changes) {
    (void)ctx, (void)id, (void)state, (void)changes;
    return common::Error("update job if state: not supported");
  }
  virtual std::unique_ptr<JobRepository> WithTx(Tx& tx) = 0;
};

std::unique_ptr<JobRepository> NewJobRepository(DBTX& db);

}  // namespace fm::database
