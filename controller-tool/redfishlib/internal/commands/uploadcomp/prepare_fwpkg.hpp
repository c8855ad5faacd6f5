// Preparation of a firmware file for upload or flashing: its metadata, how the controller can
// flash it (the component type), the time the controller gets to process it, and the image files.
#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/context.hpp"
#include "common/error.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::commands::uploadcomp {

// The controller generation plus a tenth of its firmware version (generation 6 with firmware 1.69
// is 6.169), held in millionths so thresholds compare exactly.
struct ControllerVersion {
  long long Millionths = 0;

  static ControllerVersion From(int generation, double firmware);
  static constexpr ControllerVersion Of(long long millionths) {
    return ControllerVersion{millionths};
  }
  int Generation() const { return static_cast<int>(Millionths / 1000000); }
  auto operator<=>(const ControllerVersion&) const = default;
};

inline constexpr long long kDefaultWaitSeconds = 5700;
inline constexpr long long kDefaultDeviceInstallSeconds = 3600;
inline constexpr long long kFixedAdditionSeconds = 2100;

// What the preparation reaches of the tool.
class PrepareFwpkgDeps {
 public:
  virtual ~PrepareFwpkgDeps() = default;
  virtual const helpers::FileSystem& FileSystem() const = 0;
  virtual logging::StructuredLogger Logger() const = 0;
  virtual std::shared_ptr<restclient::RequestData> RequestData() const = 0;
  virtual output::ResponseWriter* Writer() const = 0;
  // The command's context its requests run on.
  virtual const common::Context& Waits() const = 0;
};

// The dependencies of a command run over the operating-system file system.
class executeDeps : public PrepareFwpkgDeps {
 public:
  executeDeps(std::shared_ptr<restclient::RequestData> reqData, logging::StructuredLogger logger,
              output::ResponseWriter* writer, common::Context waits)
      : reqData_(std::move(reqData)), logger_(std::move(logger)), writer_(writer),
        waits_(std::move(waits)) {}
  const helpers::FileSystem& FileSystem() const override { return fs_; }
  logging::StructuredLogger Logger() const override { return logger_; }
  std::shared_ptr<restclient::RequestData> RequestData() const override { return reqData_; }
  output::ResponseWriter* Writer() const override { return writer_; }
  const common::Context& Waits() const override { return waits_; }

 private:
  std::shared_ptr<restclient::RequestData> reqData_;
  logging::StructuredLogger logger_;
  output::ResponseWriter* writer_;
  common::Context waits_;
  helpers::OsFileSystem fs_;
};

struct PrepareResult {
  std::vector<std::string> ImageFiles;
  std::string TempDir;  // the caller removes it; empty: nothing to remove
  std::string CompType;
  long long WaitTime = 0;
  int RC = 0;
  std::optional<common::Error> Err;  // set on failure, possibly with an empty text
};

PrepareResult PrepareFwpkg(const std::string& packagePath, const std::string& commandName,
                           const PrepareFwpkgDeps& deps, ControllerVersion version);

struct CompTypeResult {
  std::string CompType;
  long long WaitTime = kDefaultWaitSeconds;
  int RC = 0;
  std::optional<common::Error> Err;
};
CompTypeResult getCompType(const rapidjson::Value& metadata, const std::string& commandName,
                           std::shared_ptr<restclient::RequestData> data,
                           const logging::StructuredLogger& logger, ControllerVersion version,
                           common::Context waits);

// Install seconds of one device: its first image's InstallDurationSec, else the package default,
// else `fallback`.
long long GetTotalInstallTimeSec(const rapidjson::Value& device, long long perDeviceDefault,
                                 long long fallback);

// Unpacks a zip archive into `destination`; entries leading outside it are refused.
common::Status unzipTo(const std::string& archivePath, const std::string& destination);

// A metadata file beside the package (<stem>.json, any case), or none.
common::Result<std::optional<json::Value>> checkDecoupled(const std::string& packagePath,
                                                          const helpers::FileSystem& fs,
                                                          const logging::StructuredLogger& logger);

}  // namespace morvarest::commands::uploadcomp
