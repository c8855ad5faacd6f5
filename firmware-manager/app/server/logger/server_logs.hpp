// One folder per managed server for its own log and job artefacts; deleted servers' folders are
// packed into time-stamped zip archives that are pruned by age and count.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/logger/logger.hpp"

namespace fm::logger {

// A size-rotated writer for <log folder>/<subfolder>/<fileName>; the subfolder is created now.
Result<std::shared_ptr<Writer>> ServerFileWriter(std::string_view subfolder,
                                                 std::string_view fileName, int maxSizeMB,
                                                 int maxBackups);
// Creates and returns the server's folder under the artefact base.
Result<std::string> EnsureServerLogDir(std::string_view serverID);
// Moves a server's folder to a new id; nothing to do when the old folder is missing.
Status RenameServerLogDir(std::string_view oldID, std::string_view newID);
// Packs the server's folder into <archive folder>/<id>_<stamp>.zip and removes the folder. When
// the zip cannot be written the folder is moved whole to <id>_<stamp>_archive_failed instead.
Status ArchiveServerLogDir(std::string_view serverID);
Status ArchiveServerLogDir(std::string_view serverID, std::chrono::system_clock::time_point now);
// Deletes archives older than the age limit, then the oldest beyond the count limit.
Status CleanupOldArchives();
Status CleanupOldArchives(std::chrono::system_clock::time_point now);

// Internal steps, exposed for their own checks.
Status validateServerID(std::string_view id);
Result<std::string> resolveServerDir(const std::string& base, std::string_view id);
Status createZipFromDir(const std::string& archivePath, const std::string& folder);

}  // namespace fm::logger
