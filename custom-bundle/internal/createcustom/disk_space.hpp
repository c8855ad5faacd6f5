// The free-space check before anything is copied: an estimate of the custom tree's size, doubled,
// against the free space of the volume holding the staging tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "internal/createcustom/locations.hpp"
#include "internal/createcustom/selection.hpp"

namespace pendrall::createcustom {

using FreeBytesQuery = std::function<common::Result<uint64_t>(const std::string& path)>;

// The build options the check reads besides the selection's.
struct DiskSpaceInputs {
  std::string OutputLocation;
  bool Bootable = true;
  bool SkipOSTREL = false;
  // Free bytes of the volume holding a path; unset asks fsutil.
  FreeBytesQuery freeBytes;
};

// Step 6: exit code 15 when the free space cannot be read or is below twice the estimate.
common::Status checkDiskSpace(const DiskSpaceInputs& inputs, const SelectionInputs& selectionInputs,
                              const Locations& locations, const Selection& selection);

// The base root and packages folder without what the custom tree leaves out or regenerates, plus
// every selected component with the files it owns.
int64_t requiredDiskSpace(const DiskSpaceInputs& inputs, const SelectionInputs& selectionInputs,
                          const Locations& locations, const Selection& selection);

// Sizes never follow links: a link counts nothing, as the copy leaves links out. Entries that
// cannot be queried or listed count nothing.
int64_t fullDirSize(const std::string& path);
// The path's own size plus the full size of every entry whose name ends with none of `endings`.
int64_t dirSizeExcept(const std::string& path, const std::vector<std::string>& endings);
// The component file `name` in `folder` and everything it owns there.
int64_t componentFileSize(const std::string& name, const std::string& folder);

}  // namespace pendrall::createcustom
