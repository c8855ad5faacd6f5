// File helpers shared by programs that keep small state files.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "common/error.hpp"

namespace common {

// A descriptor closed when its holder goes out of scope. `fd` stays a plain field, as the system
// calls take and give it; -1 holds nothing.
struct ScopedFd {
  int fd = -1;
  ~ScopedFd();
};

// Lexical clean with Go's path rules: "." and ".." resolved, repeated "/" collapsed, no trailing
// "/" (except root), "" becomes ".".
std::string cleanPath(std::string_view path);

// Whether an element of `path` between "/" or "\" separators is "..", read as written (no clean).
bool hasParentElement(std::string_view path);

// Reads a whole file. `missing` (when given) is set when the file does not exist, so callers can
// tell "absent" from "broken" without parsing messages.
Result<std::string> readWholeFile(const std::filesystem::path& path, bool* missing = nullptr);

// Where an atomic replace failed, so callers can give each step its own message.
enum class ReplaceStep { kCreateTemp, kWrite, kClose, kRemoveTarget, kRename };
struct ReplaceFailure {
  ReplaceStep step;
};

struct ReplaceOptions {
  mode_t mode = 0600;
  bool removeTargetFirst = false;  // some stores delete the old file before the rename
  bool sync = false;               // fsync the data before the rename
};

// Writes `data` to "<target>.<random>.tmp" in the target's folder, then renames it over the target.
// The temporary file never outlives a failure. Errors carry a ReplaceFailure payload.
Status replaceFileAtomically(const std::filesystem::path& target, std::string_view data,
                             const ReplaceOptions& options = {});

// Creates `target` with `data` only when no entry of that name exists: the data goes to a temporary
// file first, which is then linked to the name, so readers never see a partial file and a
// concurrent writer never tears it. An existing name (a symbolic link included) gives
// fileExistsError() and stays untouched.
const Error& fileExistsError();
Status createFileOnce(const std::filesystem::path& target, std::string_view data, mode_t mode);

// `root` joined with fixed bundle names ("manifest", "metadata.json", ...) the way the bundle's
// home systems find them: each element's letter case ignored, an exact spelling preferred, the
// first match in name order otherwise. An element that matches nothing keeps its spelling, so
// the caller still sees the file as missing.
std::string bundlePath(const std::string& root, std::initializer_list<std::string_view> elements);

// Creates the folder and its parents with `mode` (existing folders are left as they are).
Status createFolders(const std::filesystem::path& folder, mode_t mode);

// Opens `what` (a name such as "log folder") at `folder` as a folder of this account alone, for
// folders another account could have planted: a missing one is made 0700 (missing parents with
// `parentMode`); one that is a link, not a folder, or another account's is refused, the error
// naming it. The caller owns the returned descriptor (O_DIRECTORY, close-on-exec), which files are
// best opened through (openat) so that nothing can swap the folder afterwards.
Result<int> openPrivateFolder(const std::filesystem::path& folder, std::string_view what,
                              mode_t parentMode = 0700);
// openPrivateFolder without keeping the descriptor.
Status ensurePrivateFolder(const std::filesystem::path& folder, std::string_view what,
                           mode_t parentMode = 0700);

// `path` with every link resolved, when it exists and lies below `folder` (also resolved); the
// folder itself does not count. What a caller names cannot reach outside a folder through "..",
// a link or a link in a parent. The error names the path.
Result<std::filesystem::path> resolvedInside(const std::filesystem::path& folder,
                                             const std::filesystem::path& path);

}  // namespace common
