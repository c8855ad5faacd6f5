/*
 * Passes statements, scripts and transaction calls on to the shared SQLite connection and hands
 * its results and errors back unchanged. DB owns the connection and Begin wraps an open
 * transaction in a Tx; both are Execers, so code written against that interface runs inside or
 * outside a transaction.
 */
#include "internal/database/cbl/sqlite.hpp"

namespace pendrall::cbl {

common::Result<std::unique_ptr<DB>> DB::OpenFile(const std::string& path) {
  // No busy time-out, no setup and no statement cache here: Open sets the pragmas it needs.
  auto opened = common::sqlite::Database::open(path);
  if (!opened) return std::move(opened).error();
  // The constructor is private, which rules out std::make_unique; the new handle goes straight
  // into its owner.
  return std::unique_ptr<DB>(new DB(std::move(opened).value()));
}

DB::DB(std::unique_ptr<common::sqlite::Database> database) : database_(std::move(database)) {}

DB::~DB() = default;

common::Result<ExecResult> DB::Exec(std::string_view sql, const Args& args) {
  return database_->exec({}, sql, args);
}

common::Result<Rows> DB::Query(std::string_view sql, const Args& args) {
  return database_->query({}, sql, args);
}

common::Status DB::ExecScript(std::string_view sql) { return database_->execScript(sql); }

// A failed begin returns the error and creates no Tx, so a Tx from here holds a transaction that
// was begun.
common::Result<std::unique_ptr<Tx>> DB::Begin() {
  auto begun = database_->begin({});
  if (!begun) return std::move(begun).error();
  return std::unique_ptr<Tx>(new Tx(std::move(begun).value()));
}

common::Status DB::Close() { return database_->close(); }

common::Result<ExecResult> Tx::Exec(std::string_view sql, const Args& args) {
  return transaction_->exec({}, sql, args);
}

common::Result<Rows> Tx::Query(std::string_view sql, const Args& args) {
  return transaction_->query({}, sql, args);
}

common::Status Tx::Commit() { return transaction_->commit(); }

common::Status Tx::Rollback() { return transaction_->rollback(); }

}  // namespace pendrall::cbl
