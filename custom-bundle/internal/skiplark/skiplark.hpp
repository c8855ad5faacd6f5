// Merges the update manager's prerequisites of a hotfix bundle into a custom bundle, so a bundle of
// version 8.5.0 or later can upgrade in two steps through an intermediate prerequisite version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace pendrall::skiplark {

// Runs once per hotfix bundle, after the custom bundle's catalogues are written. Every failure is
// logged and nothing is returned: the build goes on whatever happens here.
void Process(const std::string& baseRoot, const std::string& hotfixRoot,
             const std::string& customRoot);

// Replaces the custom prerequisites of the same product and version by the hotfix's, keeps all
// others and copies the hotfix's files in.
void mergePrerequisite(const std::string& customRoot, const std::string& hotfixRoot);

// The version value of the bundle XML in the root's packages folder, or empty.
std::string ostrelVersionAt(const std::string& root);

// -1, 0 or 1; parts split at "." and read as leading decimal integers, a missing part counts 0.
int compareVersions(std::string_view a, std::string_view b);

// The first entry of the folder, by name, matching (?i)^bp.*\.xml$; empty when none or unreadable.
std::string findBPXML(const std::string& folder);

// Drop or append `package` entries of the bundle XML's `contents`; failures are silent.
void removeFilenamesFromBPXML(const std::string& path, const std::vector<std::string>& names);
void addFilenamesFromBPXML(const std::string& path, const std::vector<std::string>& names);

// Removes every entry of the folder whose name begins with `prefix`; an empty prefix removes
// nothing. Failures are silent.
void deleteMatchingFiles(const std::string& folder, std::string_view prefix);

// The name without its extension (from the last "." after the last "/" or "\").
std::string stem(std::string_view name);

// Copies a file's bytes; the destination's folders are made (0755) and the file replaced whole.
common::Status copyFile(const std::string& source, const std::string& destination);
// Copies a tree in lexical order; symbolic links are not followed out of it. Stops at the first
// error; what was copied stays.
common::Status copyDir(const std::string& source, const std::string& destination);

bool dirExists(const std::string& path);

}  // namespace pendrall::skiplark
