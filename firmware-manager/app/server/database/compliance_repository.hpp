// The last compliance answer per server and baseline (table `compliance`) and the wrapped
// data-encryption key of each application version (table `app`).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/server/database/db.hpp"

namespace fm::database {

struct Compliance {
  std::string ServerID;
  std::string BaselineID;
  std::optional<std::string> ComplianceResult;
  std::optional<bool> RebootPending;
  std::string CreatedAt;
  std::string UpdatedAt;
};

class ComplianceRepository {
 public:
  virtual ~ComplianceRepository() = default;
  virtual common::Result<Compliance> GetByServerAndBaseline(Context ctx, const std::string& server,
                                                            const std::string& baseline) = 0;
  // Stores the answer; sets the record's time stamps (CreatedAt only when empty) in place.
  virtual common::Status Upsert(Context ctx, Compliance& compliance) = 0;
  virtual std::unique_ptr<ComplianceRepository> WithTx(Tx& tx) = 0;
};

std::unique_ptr<ComplianceRepository> NewComplianceRepository(DBTX& db);

// The key repository.
class appRepository {
 public:
  explicit appRepository(DBTX& db) : db_(db) {}
  // The wrapped key of `version`; no row gives kErrNoRows itself, unwrapped.
  common::Result<std::string> GetDEK(Context ctx, const std::string& version);
  common::Status StoreDEK(Context ctx, const std::string& version, const std::string& key);

 private:
  DBTX& db_;
};

}  // namespace fm::database
