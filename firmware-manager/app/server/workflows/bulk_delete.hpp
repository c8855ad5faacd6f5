// The Server Bulk Delete job and the archiving of a deleted server's log folder.
#pragma once

#include <string>
#include <vector>

namespace fm::api {

// Runs the bulk delete job `jobID` over `ids` to its end state.
void executeBulkDelete(const std::string& jobID, const std::vector<std::string>& ids,
                       const std::string& requestID);

// Moves the server's log folder to the archive; failures are only logged.
void archiveOne(const std::string& id);
// Drops archives past their keeping time; failures are only logged.
void cleanupArchives();

}  // namespace fm::api
