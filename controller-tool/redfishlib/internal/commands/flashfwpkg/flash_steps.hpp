// The steps of flashing a prepared firmware package: running uploadcomp per image file, queueing
// UEFI tasks, the targets flow, the task-queue check and the request functions they share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::flashfwpkg {

// The uploadcomp argument of an image-file entry: the entry itself for a package or image name,
// else the entry inside the unpacked folder.
std::string componentPath(const std::string& tempDir, const std::string& entry);
// "Update-" and a number from 0 to 999999.
std::string randomTaskName();

common::Result<json::Value> doGet(std::shared_ptr<restclient::RequestData> data,
                                  const std::string& path, const logging::StructuredLogger& logger,
                                  const common::Context& waits);
common::Result<json::Value> doPatch(std::shared_ptr<restclient::RequestData> data,
                                    const std::string& path, const json::Value& payload,
                                    const logging::StructuredLogger& logger,
                                    const common::Context& waits);
common::Result<json::Value> doPost(std::shared_ptr<restclient::RequestData> data,
                                   const std::string& path, const json::Value& payload,
                                   const logging::StructuredLogger& logger,
                                   const common::Context& waits);

// Runs uploadcomp for each image file as the component type asks, then queues UEFI tasks.
model::CommandOutcome applyFwpkg(std::shared_ptr<restclient::RequestData> data,
                                 const std::string& tempDir,
                                 const std::vector<std::string>& imageFiles,
                                 const std::string& compType, const model::CommandContext& context);

// Uploads the first image file and queues one task naming the firmware-inventory targets.
model::CommandOutcome executeWithTargets(std::shared_ptr<restclient::RequestData> data,
                                         const std::vector<std::string>& imageFiles,
                                         const std::string& tempDir, const std::string& targets,
                                         const model::CommandContext& context);

// Refuses queueing while the task queue holds an exception, a wait or a UEFI task that cannot run.
common::Status taskqueueCheck(std::shared_ptr<restclient::RequestData> data,
                              const logging::StructuredLogger& logger,
                              const common::Context& waits);

common::Status verifyTargets(std::shared_ptr<restclient::RequestData> data,
                             const std::string& targets, const logging::StructuredLogger& logger,
                             const common::Context& waits);

// The comma-separated ids, trimmed, empty ones dropped.
std::vector<std::string> splitTargets(const std::string& targets);

}  // namespace morvarest::commands::flashfwpkg
