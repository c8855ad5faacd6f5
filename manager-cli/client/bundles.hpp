// Resolving the operator's bundle file to a bundle of the firmware manager: reuse one held under
// the same file name, else stream the file up and wait for the upload job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "client/clock.hpp"
#include "models/models.hpp"

namespace ostrel::client {

// Errors about the path itself carry this, so the run tells a wrong path from a server failure.
extern const common::Error ErrBadBundlePath;

common::Result<std::string> UploadFirmwareBundle(const Client& client, std::string_view path,
                                                 Sink* progress, const Clock& clock);
common::Result<std::optional<models::FirmwareBundle>>
FindBundleByLocation(const Client& client, std::string_view location);
common::Result<std::optional<models::FirmwareBundle>> FindBundleByID(const Client& client,
                                                                     std::string_view id);

}  // namespace ostrel::client
