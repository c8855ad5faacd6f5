#include "app/server/database/handle.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "app/server/logger/logger.hpp"

namespace fm::database {

namespace {

// Read-only connections beside the writer, one per core and at least 8: the HTTP layer serves each
// connection on its own thread and the server list builds at most one page per core at once, each
// holding one reader for its reads, so more readers than cores would only wait for a core. Readers
// are query_only, so however many there are, every write and transaction still goes through the
// one writer.
size_t readConnections() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 8, 64); }

std::shared_mutex slotMutex;
std::unique_ptr<DB> slot;  // empty until Initialize succeeds; kept after Close

// To the given function, else to the process log (module "database").
void emit(const LogFn& log, LogLevel level, std::string_view line) {
  if (log) {
    log(level, line);
    return;
  }
  switch (level) {
  case LogLevel::kDebug: logger::Debug("{}", line); break;
  case LogLevel::kInfo: logger::Info("{}", line); break;
  case LogLevel::kWarning: logger::Warn("{}", line); break;
  case LogLevel::kError:
  case LogLevel::kFatal: logger::Error("{}", line); break;
  }
}

// The store and its WAL and SHM files are the service account's alone; a store made by an older
// version is tightened too. SQLite gives the WAL and SHM files the database file's mode, so a new
// store is made 0600 before SQLite first opens it.
void keepPrivate(const std::string& path, const LogFn& log) {
  if (path.empty() || path.front() == ':' || path.rfind("file:", 0) == 0) return;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (*suffix == '\0' ? O_CREAT : 0);
    const int fd = ::open(file.c_str(), flags, 0600);
    if (fd < 0) {
      if (errno != ENOENT) {
        emit(log, LogLevel::kWarning, fmt::format("open {}: {}", file, std::strerror(errno)));
      }
      continue;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
        ::fchmod(fd, info.st_mode & 0700) != 0) {
      emit(log, LogLevel::kWarning, fmt::format("chmod {}: {}", file, std::strerror(errno)));
    }
    ::close(fd);
  }
}

}  // namespace

common::Status Initialize(const std::string& path, const LogFn& log) {
  std::unique_lock lock(slotMutex);
  if (slot) return common::okStatus();
  keepPrivate(path, log);
  auto opened = DB::Open(path);
  if (!opened) {
    emit(log, LogLevel::kError, "Failed to ping database: " + opened.error().text());
    return std::move(opened).error();
  }
  std::unique_ptr<DB> db = std::move(opened).value();
  if (auto status = db->ExecContext({}, "PRAGMA journal_mode=WAL;"); !status) {
    emit(log, LogLevel::kWarning, "Failed to enable WAL mode: " + status.error().text());
  }
  if (auto status = db->ExecContext({}, "PRAGMA foreign_keys = ON;"); !status) {
    emit(log, LogLevel::kWarning, "Failed to enable foreign keys: " + status.error().text());
  }
  // Listings and job polls read while workflows write; without readers every read waits for the
  // writer's statements and transactions.
  if (auto status = db->OpenReaders(readConnections()); !status) {
    emit(log, LogLevel::kWarning,
         "Failed to open read connections, reading through the writer: " + status.error().text());
  }
  slot = std::move(db);
  emit(log, LogLevel::kInfo, "Database connection established: " + path);
  return common::okStatus();
}

common::Result<DB*> GetDB() {
  std::shared_lock lock(slotMutex);
  if (!slot) return common::Error("database not initialized: call Initialize first");
  return slot.get();
}

common::Status Close() {
  std::shared_lock lock(slotMutex);
  if (!slot) return common::okStatus();
  return slot->Close();
}

common::Status WithTransaction(Context ctx, const std::function<common::Status(Tx&)>& fn) {
  DB* db = nullptr;
  {
    std::shared_lock lock(slotMutex);
    db = slot.get();
  }
  if (db == nullptr) return common::Error("database not initialized");
  return WithTransaction(*db, std::move(ctx), fn);
}

common::Status WithTransaction(DB& db, Context ctx, const std::function<common::Status(Tx&)>& fn) {
  auto begun = db.BeginTx(std::move(ctx));
  if (!begun) return common::Error::wrap("begin transaction", std::move(begun).error());
  std::unique_ptr<Tx> tx = std::move(begun).value();
  common::Status result;
  try {
    result = fn(*tx);
  } catch (...) {
    (void)tx->Rollback();
    throw;
  }
  if (!result) {
    (void)tx->Rollback();
    return result;
  }
  return tx->Commit();
}

}  // namespace fm::database
