#include "database.hpp"

#include <cerrno>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sqlite.hpp"
#include "product.hpp"

namespace sweepkit {

std::string parseDbPath(const Paths& paths, const std::string& installDir) {
  std::filesystem::path root = productInstallRoot(paths, installDir);
  std::string defaultPath = (root / "data" / "ostrel.db").string();
  for (const std::string& candidate : configSearchPaths(paths, installDir)) {
    if (!pathExists(candidate)) continue;
    std::string configured = parseLoggingFields(candidate).dbPath;
    if (configured.empty()) return defaultPath;
    std::filesystem::path path(configured);
    if (path.is_absolute()) return configured;
    return (root / path).string();
  }
  return defaultPath;
}

namespace {

// The path as a "file:" URI path: the characters that would end it or start an escape are
// percent-encoded, so no path can smuggle in URI parameters.
std::string uriPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%')
      out += "%25";
    else if (c == '?')
      out += "%3f";
    else if (c == '#')
      out += "%23";
    else
      out += c;
  }
  return out;
}

// Removes `path` when present; "not found" is no failure.
common::Status removeIfPresent(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return osError("remove", path, errno);
  return {};
}

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

}  // namespace

common::Status snapshotDb(const std::string& dbPath, const std::filesystem::path& target) {
  Connection source;
  std::string uri = "file:" + uriPath(dbPath) + "?mode=ro";
  int rc =
      sqlite3_open_v2(uri.c_str(), &source.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK)
    return common::Error("open database: " + common::sqlite::errorText(source.db, rc));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path stale = target.string() + suffix;
    if (auto removed = removeIfPresent(stale); !removed) {
      return removed.error().wrap("remove stale snapshot " + stale.string());
    }
  }
  // The backup API reads one consistent view of the source, also while the server writes to it.
  Connection copy;
  rc = sqlite3_open_v2(target.c_str(), &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                       nullptr);
  std::string failure;
  if (rc == SQLITE_OK) {
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source.db, "main");
    if (backup == nullptr) {
      failure = sqlite3_errmsg(copy.db);
    } else {
      rc = sqlite3_backup_step(backup, -1);
      if (rc != SQLITE_DONE) failure = sqlite3_errstr(rc);
      sqlite3_backup_finish(backup);
    }
  } else {
    failure = common::sqlite::errorText(copy.db, rc);
  }
  if (!failure.empty())
    return common::Error("sqlite backup into " + target.string() + ": " + failure);
  if (::chmod(target.c_str(), kFileMode) != 0) {
    return osError("chmod", target, errno).wrap("set snapshot permissions " + target.string());
  }
  return {};
}

Result collectDb(const Log& log, const std::string& dbPath, const std::filesystem::path& workDir) {
  Result result;
  if (dbPath.empty()) {
    result.errors.push_back(
        "database path is empty; set database.path in app.yaml or check default location");
    return result;
  }
  struct stat info {};
  if (::stat(dbPath.c_str(), &info) != 0 && errno == ENOENT) {
    result.errors.push_back("database file not found: " + dbPath);
    return result;
  }
  std::filesystem::path folder = workDir / "ostrel/database";
  if (auto made = makeFolders(folder); !made) {
    result.errors.push_back("mkdir " + folder.string() + ": " + made.error().text());
    return result;
  }
  std::filesystem::path source(dbPath);
  std::string fileName = source.filename().string();
  std::filesystem::path target = folder / fileName;
  std::string recorded = "ostrel/database/" + fileName;
  if (auto snapshot = snapshotDb(dbPath, target); snapshot) {
    result.files.push_back(recorded);
  } else {
    std::string why = snapshot.error().text();
    log.v("SQLite backup snapshot failed (" + why + "); falling back to raw copy");
    if (auto copied = copyFile(source, target); !copied) {
      result.errors.push_back("copy database " + dbPath + ": " + copied.error().text());
      return result;
    }
    result.errors.push_back("SQLite backup snapshot failed (" + why +
                            "); collected a best-effort raw copy of " + fileName + " instead");
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::path stale = target.string() + suffix;
      if (auto removed = removeIfPresent(stale); !removed) {
        result.errors.push_back("remove stale snapshot sidecar " + stale.string() + ": " +
                                removed.error().text());
      }
    }
    for (const char* suffix : {"-wal", "-shm"}) {
      std::filesystem::path sidecar = dbPath + suffix;
      if (!pathExists(sidecar)) continue;
      if (copyFile(sidecar, target.string() + suffix)) result.files.push_back(recorded + suffix);
    }
    result.files.push_back(recorded);
  }
  log.v("collected database snapshot: " + dbPath);

  std::filesystem::path backups = source.parent_path() / "backups";
  auto names = sortedNames(backups);
  if (!names) {
    log.v("no database backups found in " + backups.string());
    return result;
  }
  for (const std::string& name : *names) {
    std::filesystem::path entry = backups / name;
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec))) continue;
    if (auto copied = copyFile(entry, folder / "backups" / name); !copied) {
      result.errors.push_back("copy database backup " + entry.string() + ": " +
                              copied.error().text());
      continue;
    }
    result.files.push_back("ostrel/database/backups/" + name);
    log.v("copied database backup: " + entry.string());
  }
  return result;
}

}  // namespace sweepkit
