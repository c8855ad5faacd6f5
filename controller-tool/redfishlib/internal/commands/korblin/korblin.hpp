// korblin: reads, writes or deletes one entry of the controller's blob store at
// /blob/<namespace>/<key>. Birth-certificate blobs travel gzip-compressed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands::korblin {

inline constexpr const char* kName = "korblin";
inline constexpr std::string_view kBlobNotFoundMessage =
    "Blob not found with key and namespace provided.";
// A decompressed blob larger than this is refused: a small blob must not expand without bound.
inline constexpr std::size_t kMaxInflatedBytes = 16 * 1024 * 1024;

const ArgTable& ValidArgs();

common::Result<std::string> decompressGzip(std::string_view data,
                                           std::size_t limit = kMaxInflatedBytes);
common::Result<std::string> compressGzip(std::string_view data);
common::Result<std::string> processForRead(std::string_view data, const std::string& key);
common::Result<std::string> processForWrite(std::string_view data, const std::string& key);
std::string blobMsg(std::string_view operation, const std::string& key);
// A namespace or key that would change the request's path or query is refused.
common::Status checkBlobName(std::string_view what, std::string_view name);
// Writes "<path>.tmp", syncs it and renames it over `path`.
common::Status writeFileAtomic(const std::string& path, std::string_view data);

class KorblinCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Read, write or delete one entry of the controller's blob store";
  }
  std::string Name() const override { return kName; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::korblin
