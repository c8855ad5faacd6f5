// The last steps of a run: empty-value normalisation, package checksums, counts, the written
// metadata.json and the final report.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "json_value.hpp"
#include "logger.hpp"
#include "package_hasher.hpp"

namespace quillmore {

void normalizeEmptyRevisionHistory(JsonValue& document);
void normalizeEmptyInstallCaps(JsonValue& document);

// Sets SHA256Sum on every file of every Components list whose package file can be read; digests
// in `known` stand in for reading the files they still describe.
void populateComponentSHA256Sums(JsonValue& document, const std::string& packagesFolder,
                                 const KnownDigests* known = nullptr);

// Gives a metadata.json written without its package checksums (its packages folder was empty)
// the checksums a run over `packagesFolder` would have written, and writes it back in place.
common::Status fillCatalogueSHA256Sums(const std::string& path, const std::string& packagesFolder,
                                       const KnownDigests* known = nullptr);
std::string computePackageFileSHA256(const std::string& packagesFolder, const std::string& name);

long long countComponentPackageFiles(const JsonValue& document);
long long countComponentSHA256Sums(const JsonValue& document);
std::vector<std::string> collectComponentSHA256FileStatus(const JsonValue& document);

// Writes the document's text form through a temporary file in the same folder, flushed to disk
// and renamed over the target, so a failed write never destroys an earlier good file.
common::Status writeJSON(const std::string& path, const JsonValue& document);

void logOutputComponentSummary(Logger& log, const JsonValue& document);
void logGUIDRuleComponents(Logger& log, const JsonValue& document);

}  // namespace quillmore
