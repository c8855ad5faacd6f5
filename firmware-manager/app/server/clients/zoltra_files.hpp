// The files Ostrel Server writes from the solver's answers: the install-set files the controller
// takes and the solver artefacts. Their shape is the server's own (member order, which members
// are written, null for a list the solver did not send), so they are written here from the
// solver's records rather than with the records' field tables, which are the solver's wire.
#pragma once

#include <string>

#include "common/json.hpp"
#include "common/solver_records.hpp"

namespace fm::clients {

// One install set: two-space indentation, <, > and & escaped, a line feed at the end.
std::string encodeInstallSetFile(const common::zoltra::InstallSet& set);

// The install-set answer as the server keeps it (the update job's copy and the analysis artefact).
std::string encodeCalculateArtifact(const common::zoltra::Response& reply,
                                    const common::json::EncodeOptions& options = {});

// The analysis answer as the analysis artefact keeps it.
std::string encodeAnalyzeArtifact(const common::zoltra::PreflightAPIResponse& reply);

}  // namespace fm::clients
