/*
 * Stores discovered_morvas rows, keyed by ip_address, over either the database handle or an open
 * transaction. One column table drives the select list, the row scan and the upsert's bindings, so
 * those three depend on its order. Upsert and Update raise a row's generation in SQL, not from the
 * caller's record. Upserting a batch needs a transaction: the repository begins one when it sits
 * on the handle and joins the caller's when it was built over a Tx.
 */
#include "app/server/database/discovered_morva_repository.hpp"

#include "common/text.hpp"

namespace fm::database {

namespace {

using D = DiscoveredMORVA;
// Order matters. Upsert binds the first 17 entries and writes generation as a literal, so
// generation must stay last, and a new column goes before it with the 17s and the array size
// raised to match.
const ColumnTable<D, 18> kColumns{{
    {"ip_address", &D::IPAddress},
    {"morva_type", &D::MORVAType},
    {"morva_version", &D::MORVAVersion},
    {"hostname", &D::HostName},
    {"model", &D::Model},
    {"fqdn", &D::FQDN},
    {"vendor", &D::Vendor},
    {"certificate_fingerprint", &D::CertificateFingerprint},
    {"external_manager", &D::ExternalManager},
    {"external_manager_uri", &D::ExternalManagerURI},
    {"hide", &D::Hide},
    {"last_discovered_time", &D::LastDiscoveredTime},
    {"onboard", &D::Onboard},
    {"type", &D::DiscoveryType},
    {"error", &D::Error},
    {"created_at", &D::CreatedAt},
    {"updated_at", &D::UpdatedAt},
    {"generation", &D::Generation},
}};

// Columns a caller may name in Update. The key ip_address, created_at and generation are left out;
// Update raises generation itself.
const std::set<std::string, std::less<>> kUpdatable{"morva_type",
                                                    "morva_version",
                                                    "hostname",
                                                    "model",
                                                    "fqdn",
                                                    "vendor",
                                                    "certificate_fingerprint",
                                                    "external_manager",
                                                    "external_manager_uri",
                                                    "hide",
                                                    "last_discovered_time",
                                                    "onboard",
                                                    "type",
                                                    "error",
                                                    "updated_at"};

// Selects the columns in kColumns order, the order in which scanDiscovered reads them back.
const std::string& selectDiscovered() {
  static const std::string sql = "SELECT " + columnList(kColumns) + " FROM discovered_morvas";
  return sql;
}

// A value that does not fit its field is not reported here: the failure stays in the scanner until
// its done() is asked.
void scanDiscovered(RowScanner& scan, DiscoveredMORVA& record) {
  scanRecord(scan, record, kColumns);
}

class discoveredMORVARepository final : public DiscoveredMORVARepository {
 public:
  discoveredMORVARepository(DBTX& db, BeginTxDB* beginner) : db_(db), beginner_(beginner) {}

  // All records are stored or none, provided that a caller who supplied the transaction rolls it
  // back on error. Over the handle, an empty batch still begins and commits a transaction.
  common::Status BulkUpsert(Context ctx, std::vector<DiscoveredMORVA>& records) override {
    if (beginner_ == nullptr) {
      // With no way to begin a transaction, the batch is accepted only if db_ already is one; over
      // anything else a failure midway would leave the earlier rows stored.
      if (dynamic_cast<Tx*>(&db_) == nullptr) {
        return common::Error(
            "failed to bulk upsert discovered_morvas: database handle does not support transactions");
      }
      for (auto& record : records) {
        // Returns without a rollback because the transaction belongs to the caller, who decides
        // what happens to the rows already upserted in it.
        if (auto status = Upsert(ctx, record); !status) return status;
      }
      return common::okStatus();
    }
    auto begun = beginner_->BeginTx(ctx);
    if (!begun)
      return common::Error::wrap("failed to begin transaction for bulk upsert",
                                 std::move(begun).error());
    std::unique_ptr<Tx> tx = std::move(begun).value();
    // Upserts go through a second repository bound to the transaction, since this one's db_ is
    // still the handle.
    discoveredMORVARepository inTx(*tx, nullptr);
    for (auto& record : records) {
      // ctx is copied for each record, not moved, because the next round needs it again.
      if (auto status = inTx.Upsert(ctx, record); !status) {
        (void)tx->Rollback();
        // The rollback's own status is dropped so that the caller sees the error that stopped the
        // batch.
        return status;
      }
    }
    if (auto status = tx->Commit(); !status) {
      return common::Error::wrap("failed to commit transaction for bulk upsert",
                                 std::move(status).error());
    }
    return common::okStatus();
  }

  // Deleting an address that has no row succeeds too, as the number of changed rows is not looked
  // at.
  common::Status Delete(Context ctx, const std::string& address) override {
    auto result = db_.ExecContext(std::move(ctx),
                                  "DELETE FROM discovered_morvas WHERE ip_address = ?", {address});
    if (!result)
      return common::Error::wrap("failed to delete discovered_morva " + address,
                                 std::move(result).error());
    return common::okStatus();
  }

  common::Status DeleteAll(Context ctx) override {
    auto result = db_.ExecContext(std::move(ctx), "DELETE FROM discovered_morvas");
    if (!result)
      return common::Error::wrap("failed to delete all discovered_morvas",
                                 std::move(result).error());
    return common::okStatus();
  }

  common::Result<DiscoveredMORVA> GetByIP(Context ctx, const std::string& address) override {
    static const std::string sql = selectDiscovered() + " WHERE ip_address = ?";
    DiscoveredMORVA record;
    auto status = db_.QueryRowContext(std::move(ctx), sql, {address}).Scan([&](RowScanner& scan) {
      scanDiscovered(scan, record);
    });
    if (!status) {
      // The no-row error goes back unwrapped, without the address; other failures gain the context
      // below.
      if (status.error().is(kErrNoRows)) return std::move(status).error();
      return common::Error::wrap("get discovered_morva by IP " + address,
                                 std::move(status).error());
    }
    return record;
  }

  common::Result<PaginatedResult<DiscoveredMORVA>> List(Context ctx, const std::string& search,
                                                        int64_t limit, int64_t offset) override {
    if (auto status = CheckPageLimit(limit); !status) {
      return common::Error::wrap("failed to list discovered_morvas", status.error());
    }
    // The same condition and arguments serve the count and the page, so TotalCount covers all
    // matches, not just this page. An empty search leaves both empty and lists every row.
    std::string where;
    Args args;
    if (!search.empty()) {
      // The search text's own % and _ stay wildcards: the list endpoint offers them as such.
      where = " WHERE (ip_address LIKE ? OR hostname LIKE ? OR model LIKE ? OR fqdn LIKE ?)";
      const std::string pattern = "%" + search + "%";
      // One copy for each of the four placeholders: searching "lab" binds "%lab%" four times.
      args.assign(4, Value(pattern));
    }
    PaginatedResult<DiscoveredMORVA> page;
    auto count = queryCount(db_, ctx, "SELECT COUNT(*) FROM discovered_morvas" + where, args);
    if (!count)
      return common::Error::wrap("failed to count discovered_morvas", std::move(count).error());
    page.TotalCount = *count;
    // Added only after the count has run, whose text has no LIMIT or OFFSET placeholders. They
    // come last to match placeholder order: a search with limit 20 and offset 40 binds four
    // patterns, then 20, then 40.
    args.emplace_back(limit);
    args.emplace_back(offset);
    auto rows = db_.QueryContext(
        std::move(ctx),
        selectDiscovered() + where + " ORDER BY last_discovered_time DESC LIMIT ? OFFSET ?", args);
    if (!rows)
      return common::Error::wrap("failed to list discovered_morvas", std::move(rows).error());
    if (auto status = scanAll(*rows, page.Items, scanDiscovered, "scan discovered_morva row");
        !status) {
      return std::move(status).error();
    }
    // A failure while stepping leaves the rows read before it in place, so without this check a
    // cut-off page would pass for a complete one.
    if (rows->err()) return common::Error::wrap("iterate discovered_morva rows", *rows->err());
    return page;
  }

  common::Status Update(Context ctx, const std::string& address, const Changes& changes) override {
    // With no changes no statement runs, so generation stays as it was.
    if (changes.empty()) return common::okStatus();
    // Column names cannot be bound as arguments the way values are, so they are checked against
    // the fixed set before the statement is built.
    if (auto invalid = firstInvalidColumn(changes, kUpdatable)) {
      return common::Error("column " + common::text::quote(*invalid) + " is not updatable");
    }
    UpdateStatement update = buildUpdate("discovered_morvas", changes,
                                         "generation = generation + 1", "ip_address", address);
    auto result = db_.ExecContext(std::move(ctx), update.sql, update.args);
    if (!result)
      return common::Error::wrap("failed to update discovered_morva " + address,
                                 std::move(result).error());
    return common::okStatus();
  }

  // Stamps the caller's record in place before the statement runs, so the new times remain in it
  // even if the write fails. CreatedAt is filled only when empty.
  common::Status Upsert(Context ctx, DiscoveredMORVA& record) override {
    const std::string now = nowRfc3339();
    if (record.CreatedAt.empty()) record.CreatedAt = now;
    record.UpdatedAt = now;
    // A new row starts at generation 1 whatever record.Generation holds; on a conflict a stored 4
    // becomes 5. The conflict branch leaves out hide, onboard and created_at, so an existing row
    // keeps its stored values for these and the record's are ignored. The record is not read back
    // afterwards.
    static const std::string sql =
        "INSERT INTO discovered_morvas (" + columnList(kColumns) + ") VALUES (" + placeholders(17) +
        ", 1) ON CONFLICT(ip_address) DO UPDATE SET morva_type = excluded.morva_type, "
        "morva_version = excluded.morva_version, hostname = excluded.hostname, model = excluded.model, "
        "fqdn = excluded.fqdn, vendor = excluded.vendor, certificate_fingerprint = excluded.certificate_fingerprint, "
        "external_manager = excluded.external_manager, external_manager_uri = excluded.external_manager_uri, "
        "last_discovered_time = excluded.last_discovered_time, type = excluded.type, error = excluded.error, "
        "updated_at = excluded.updated_at, generation = discovered_morvas.generation + 1";
    auto result = db_.ExecContext(std::move(ctx), sql, bindRecord(record, kColumns, 0, 17));
    if (!result) {
      return common::Error::wrap("failed to upsert discovered_morva " + record.IPAddress,
                                 std::move(result).error());
    }
    return common::okStatus();
  }

  // The returned repository refers to tx without owning it, so tx must outlive it. The null
  // beginner makes its BulkUpsert join tx.
  std::unique_ptr<DiscoveredMORVARepository> WithTx(Tx& tx) override {
    return std::make_unique<discoveredMORVARepository>(tx, nullptr);
  }

 private:
  // Not owned: the handle or transaction must outlive the repository.
  DBTX& db_;
  BeginTxDB* beginner_;  // set only over the handle, which can begin transactions
};

}  // namespace

// The cast finds the transaction-beginning side of the handle and gives null for a Tx, which does
// not implement it; BulkUpsert chooses its path by that.
std::unique_ptr<DiscoveredMORVARepository> NewDiscoveredMORVARepository(DBTX& db) {
  return std::make_unique<discoveredMORVARepository>(db, dynamic_cast<BeginTxDB*>(&db));
}

}  // namespace fm::database
