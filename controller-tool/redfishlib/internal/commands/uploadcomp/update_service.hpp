// The controller's update service during a component upload: its state, the multipart push of
// each chunk, and the wait until the service has finished with it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "common/context.hpp"
#include "common/error.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/poll.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::commands::uploadcomp {

// One upload unit: the whole component or one part of a split one.
struct FileChunk {
  std::string UploadName;   // the name the controller stores, the same for every part
  std::string FilePath;     // the bytes to send
  std::string CompsigPath;  // empty when none was given or found
  int SectionNum = 0;
};

// One part of a multipart body; a part with a file name is a file part streamed from `FilePath`.
struct multipartField {
  std::string FieldName;
  std::string FileName;
  std::string MimeType;
  std::string Data;      // content of a plain form field
  std::string FilePath;  // content of a file part
};

using StatusMap = std::map<std::string, std::string>;

// The update service answered, but a field of its body is not of the expected kind.
extern const common::Error ErrUnexpectedShape;

struct UpdateServiceState {
  std::string State;  // upper case; "UNKNOWN" when the body does not carry one
  json::Value Body;   // the resource, or an empty object
};

common::Result<UpdateServiceState>
GetUpdateServiceState(std::shared_ptr<restclient::RequestData> data, bool verbose,
                      output::ResponseWriter* writer, const logging::StructuredLogger& logger,
                      common::Context waits);

common::Result<std::string> extractUploadURI(const rapidjson::Value& body);
common::Result<StatusMap> extractUpdateServiceStatus(const rapidjson::Value& body);

struct WaitOutcome {
  StatusMap Status;
  int RC = 0;
  common::Status Err;
};
// Running while the service is busy, done once idle or complete, failed in its error state.
helpers::PollState serviceStateOnce(const std::string& state);
// Polls the service on `waits`, the command's context, until it leaves its busy states or
// `waitSeconds` pass; its requests run on the same context.
WaitOutcome WaitForStateChange(common::Context waits, std::shared_ptr<restclient::RequestData> data,
                               long long waitSeconds, output::ResponseWriter* writer, bool verbose,
                               const logging::StructuredLogger& logger);

struct PostOutcome {
  restclient::ResponseData Response;
  common::Status Err;
};
// Sends `fields` as one multipart POST; file parts stream from disk. `headers` become the request
// settings' headers, so later requests with the same settings carry them too.
PostOutcome PostMultipart(std::shared_ptr<restclient::RequestData> data, const std::string& uri,
                          const std::vector<multipartField>& fields,
                          const std::map<std::string, std::string>& headers,
                          const logging::StructuredLogger& logger, common::Context waits);

struct UploadFlags {
  bool UpdateRepository = true;
  bool UpdateTarget = false;
  bool UpdateRecoverySet = false;
  bool TPMOverride = false;
  bool Response = false;
  bool Verbose = false;
};

struct UploadOutcome {
  int RC = 0;
  StatusMap Status;
  common::Status Err;
};
UploadOutcome uploadFunction(const common::Context& waits, const std::vector<FileChunk>& chunks,
                             const UploadFlags& flags, const std::string& sessionToken,
                             long long waitSeconds,
                             const std::shared_ptr<restclient::RequestData>& data,
                             output::ResponseWriter* writer,
                             const logging::StructuredLogger& logger);

// "ostrel" + the base name of the first chunk's file, without ".", "-" and "_".
std::string uploadETag(const FileChunk& first);
// The file name without its last extension.
std::string fileStem(const std::string& name);
// A signature beside `path`: the first plain entry starting with the stem and ending in ".compsig".
std::string findCompsig(const std::string& path, const helpers::FileSystem& fs);

}  // namespace morvarest::commands::uploadcomp
