/*
 * Reads and upserts one compliance row per server and baseline, and loads and replaces the stored
 * key of an application version. Both repositories run on a borrowed DBTX, so the same code works
 * on the database or inside a transaction. Optional fields travel as NULL in both directions, and
 * errors are wrapped with the identifiers of the row concerned.
 */
#include "app/server/database/compliance_repository.hpp"

#include "app/server/database/record.hpp"
#include "common/text.hpp"

namespace fm::database {

namespace {

class complianceRepository final : public ComplianceRepository {
 public:
  explicit complianceRepository(DBTX& db) : db_(db) {}

  // The scan chain must follow the SELECT order, since columns are matched by position. A pair
  // without a row is an error, wrapped here like other failures, not an empty record.
  common::Result<Compliance> GetByServerAndBaseline(Context ctx, const std::string& server,
                                                    const std::string& baseline) override {
    Compliance out;
    std::optional<int64_t> reboot;
    auto status =
        db_.QueryRowContext(
               std::move(ctx),
               "SELECT server_id, baseline_id, compliance_result, reboot_pending, created_at, "
               "updated_at FROM compliance WHERE server_id = ? AND baseline_id = ?",
               {server, baseline})
            .Scan([&](RowScanner& scan) {
              scan(out.ServerID)(out.BaselineID)(out.ComplianceResult)(reboot)(out.CreatedAt)(
                  out.UpdatedAt);
            });
    if (!status) {
      return common::Error::wrap("get compliance for server " + server + " baseline " + baseline,
                                 std::move(status).error());
    }
    // The column holds an integer: NULL leaves RebootPending unset, 0 gives false and any other
    // number true, so "not known" stays distinct from "no".
    if (reboot) out.RebootPending = *reboot != 0;
    return out;
  }

  // On conflict the stored created_at is kept, because the update list leaves it out. The caller's
  // CreatedAt, if it was empty, then holds the current time and can differ from the row until it
  // is read again. The record's time stamps are changed before the statement runs, so they stay
  // changed even when it fails.
  common::Status Upsert(Context ctx, Compliance& compliance) override {
    const std::string now = nowRfc3339();
    if (compliance.CreatedAt.empty()) compliance.CreatedAt = now;
    compliance.UpdatedAt = now;
    // Filled in place, not chosen from two temporaries or built from an optional: g++ 12 at -O1 and
    // -O2 reads the variant's other members through those as maybe uninitialised.
    Value reboot;
    // Only a known answer is copied; dereferencing an empty optional would be undefined.
    if (compliance.RebootPending) reboot = Value(*compliance.RebootPending);
    auto result = db_.ExecContext(
        std::move(ctx),
        "INSERT INTO compliance (server_id, baseline_id, compliance_result, reboot_pending, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(server_id, baseline_id) DO UPDATE SET "
        "compliance_result = excluded.compliance_result, reboot_pending = excluded.reboot_pending, "
        "updated_at = excluded.updated_at",
        {compliance.ServerID, compliance.BaselineID, compliance.ComplianceResult, reboot,
         compliance.CreatedAt, compliance.UpdatedAt});
    if (!result) {
      return common::Error::wrap("failed to upsert compliance for server " + compliance.ServerID +
                                     " baseline " + compliance.BaselineID,
                                 std::move(result).error());
    }
    return common::okStatus();
  }

  std::unique_ptr<ComplianceRepository> WithTx(Tx& tx) override {
    return std::make_unique<complianceRepository>(tx);
  }

 private:
  // Must outlive the repository, which does not own it.
  DBTX& db_;
};

}  // namespace

std::unique_ptr<ComplianceRepository> NewComplianceRepository(DBTX& db) {
  return std::make_unique<complianceRepository>(db);
}

// Returns the column as stored, without unwrapping it. Scanning into a plain string makes a NULL
// encrypted_dek an error instead of an empty key.
common::Result<std::string> appRepository::GetDEK(Context ctx, const std::string& version) {
  std::string key;
  auto status = db_.QueryRowContext(std::move(ctx),
                                    "SELECT encrypted_dek FROM app WHERE version = ?", {version})
                    .Scan([&](RowScanner& scan) { scan(key); });
  if (!status) {
    // Passed on bare so a caller can tell a version that has no key yet from a failed read.
    if (status.error().is(kErrNoRows)) return std::move(status).error();
    return common::Error::wrap("get dek for version " + common::text::quote(version),
                               std::move(status).error());
  }
  return key;
}

// REPLACE removes the row that conflicts on a unique column before inserting, so the version's
// former wrapped key can no longer be read from the table. A caller that still needs the old value
// must load it first.
common::Status appRepository::StoreDEK(Context ctx, const std::string& version,
                                       const std::string& key) {
  auto result = db_.ExecContext(std::move(ctx),
                                "INSERT OR REPLACE INTO app (version, encrypted_dek) VALUES (?, ?)",
                                {version, key});
  if (!result)
    return common::Error::wrap("store dek for version " + common::text::quote(version),
                               std::move(result).error());
  return common::okStatus();
}

}  // namespace fm::database
