/*
 * Walks the tree with an explicit stack of folder listings instead of recursion, so depth uses
 * heap rather than call stack. A folder is read completely and sorted before its entries are
 * handled, and its subfolders are listed only when reached. Visits made before a read error are
 * therefore not undone.
 */
#include "lib/core/pkgdetails/tree_walk.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace solver::pkgdetails {

namespace fs = std::filesystem;

common::Status WalkTree(const fs::path& root,
                        const std::function<bool(const fs::path&, bool)>& visit) {
  // Each frame holds a folder's sorted entries and the position of the next one.
  struct Frame {
    std::vector<std::pair<fs::path, fs::file_type>> entries;
    size_t next = 0;
  };
  auto list = [](const fs::path& folder, Frame& frame) -> common::Status {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return common::Error("open " + folder.string() + ": " + ec.message());
    // A failed increment turns the iterator into the end iterator, so the loop stops and the check
    // of `ec` below tells an error from a finished folder.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      // A link to a folder has type symlink here, so it is visited as a non-regular entry and
      // cannot lead the walk into a cycle.
      const fs::file_status status = it->symlink_status(typeError);
      frame.entries.emplace_back(it->path(), typeError ? fs::file_type::unknown : status.type());
    }
    if (ec) return common::Error("read " + folder.string() + ": " + ec.message());
    std::sort(frame.entries.begin(), frame.entries.end(), [](const auto& a, const auto& b) {
      return a.first.filename().string() < b.first.filename().string();
    });
    return common::okStatus();
  };
  std::vector<Frame> stack(1);
  common::Status status = list(root, stack.back());
  if (!status.ok()) return status;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The position advances before any descent, so the parent resumes at the next sibling once the
    // child's frame is popped.
    const auto [path, type] = frame.entries[frame.next++];
    if (type == fs::file_type::directory) {
      Frame child;
      status = list(path, child);
      if (!status.ok()) return status;
      stack.push_back(std::move(child));  // `frame` is not used after this
      continue;
    }
    if (!visit(path, type == fs::file_type::regular)) return common::okStatus();
  }
  return common::okStatus();
}

}  // namespace solver::pkgdetails
