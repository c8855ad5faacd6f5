#include "app/server/api/baseline_forward.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "app/server/activity/activity.hpp"
#include "app/server/api/bundles.hpp"
#include "app/server/api/disk_space.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/clients/zoltra_client.hpp"
#include "app/server/config/config.hpp"
#include "app/server/logger/logger.hpp"
#include "app/server/workflows/upload_leftovers.hpp"
#include "common/control_characters.hpp"
#include "common/files.hpp"
#include "common/http_client.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "common/uuid.hpp"

namespace fm::api {
namespace {

using common::Error;
using common::Result;
using common::Status;
namespace text = common::text;

constexpr std::string_view kBundlesPath = "/v1/firmware-bundles";

struct jsonBundleUploadRequest {
  std::string mountLocation;
  bool persistMountLocation = false;
};
OSTREL_JSON_FIELDS(jsonBundleUploadRequest,
                   field("mountLocation", &jsonBundleUploadRequest::mountLocation),
                   field("persistMountLocation", &jsonBundleUploadRequest::persistMountLocation,
                         omitEmpty))

void respondUnreachable(common::http::Response& response) {
  respondError(response, ApiError::BaselineManagerUnreachable);
}

void respondAccepted(common::http::Response& response, const std::string& jobID) {
  response.headers.set("Location", "/brantis/v1/jobs/" + jobID);
  respondJSON(response, 202, clients::baselineJobIDReply{jobID});
}

// Media type (lower-cased) and parameters of a Content-Type value; nothing when it does not parse.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};

std::optional<MediaType> parseMediaType(std::string_view value) {
  MediaType out;
  size_t semicolon = value.find(';');
  out.type = text::asciiLower(text::trimSpace(value.substr(0, semicolon)));
  size_t slash = out.type.find('/');
  if (out.type.empty() || slash == std::string::npos || slash == 0 ||
      slash + 1 == out.type.size()) {
    return std::nullopt;
  }
  while (semicolon != std::string_view::npos) {
    value.remove_prefix(semicolon + 1);
    semicolon = value.find(';');
    std::string_view param = text::trimSpace(value.substr(0, semicolon));
    if (param.empty()) continue;
    size_t equals = param.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::string name = text::asciiLower(text::trimSpace(param.substr(0, equals)));
    std::string_view raw = text::trimSpace(param.substr(equals + 1));
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
      raw = raw.substr(1, raw.size() - 2);
    out.params[name] = std::string(raw);
  }
  return out;
}

// The last element of a client's file name; "/" and "\" both separate.
std::string baseName(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int64_t declaredLength(const common::http::Request& request) {
  std::string value = request.header("Content-Length");
  if (value.empty()) return 0;
  auto parsed = text::parseInt64(text::trimSpace(value));
  return parsed ? *parsed : 0;
}

// baseline asks the solver for a new bundle's details as soon as it holds the files; the solver
// starts on demand, so it is started now unless it answers, and baseline waits a while for it.
void startSolverForDetails(const Services* services, const common::Context& ctx) {
  if (services == nullptr || !services->MakeZoltraClient) return;
  if (Status started = services->MakeZoltraClient().startUnlessAnswering(ctx); !started.ok())
    logger::Warn("zoltra-ormund not started for bundle details: {}", started.error().text());
}

}  // namespace

common::Context requestContext(const common::http::Request& request) {
  return common::Context(std::stop_token{}, common::systemClock(), request.value(kRequestIDKey));
}

BaselineForwarder::BaselineForwarder(Services* services, BaselineForwardSettings settings,
                                     BaselineForwardChecks checks)
    : services_(services), settings_(std::move(settings)), client_(settings_),
      checks_(std::move(checks)) {
  if (!checks_.checkDiskSpace) {
    checks_.checkDiskSpace = [services](common::http::Response& response,
                                        const std::string& depotPath, int64_t size) {
      static const WorkflowDeps kNone;
      return checkDiskSpace(response, services != nullptr ? *services : kNone, depotPath, size);
    };
  }
  if (!checks_.validateMountLocation) checks_.validateMountLocation = validateMountLocation;
  if (!checks_.classifyMountRefusal) checks_.classifyMountRefusal = mountRefusalOf;
}

BaselineForwarder defaultBaselineForwarder(Services& services) {
  return BaselineForwarder(
      &services, baselineForwardSettingsFromConfig(services.Settings, services.ServiceCredential));
}

void respondBaselineForwardError(common::http::Response& response, long status,
                                 const Error& error) {
  const std::string message = error.text();
  switch (status) {
  case 400: respondErrorText(response, ApiError::BaselineRequestInvalid, message); return;
  case 422: respondErrorText(response, ApiError::BaselineLimitExceeded, message); return;
  case 507: respondErrorText(response, ApiError::BaselineInsufficientSpace, message); return;
  default: respondUnreachable(response);
  }
}

void BaselineForwarder::forwardUploadToBaseline(common::http::Request& request,
                                                common::http::Response& response) const {
  const std::string depotPath = services_ != nullptr ? services_->DepotPath : std::string();
  if (depotPath.empty()) {
    respondError(response, ApiError::FirmwareBundleDepotNotConfigured);
    return;
  }
  auto media = parseMediaType(request.header("Content-Type"));
  if (!media) {
    respondError(response, ApiError::FirmwareBundleContentTypeInvalid);
    return;
  }
  if (media->type == "application/json") {
    forwardJSONUploadToBaseline(request, response);
  } else if (media->type == "multipart/form-data") {
    forwardMultipartUploadToBaseline(request, response, depotPath);
  } else {
    respondError(response, ApiError::FirmwareBundleContentTypeUnsupported);
  }
}

namespace {

// One upload in flight: walks the parts, checks the file part's name and header, writes it to
// the depot and remembers the first refusal, which is answered once the body has been read.
class UploadReceiver {
 public:
  struct Refusal {
    ApiError error;
  };

  UploadReceiver(const BaselineForwardChecks& checks, common::http::Response& response,
                 std::string depotPath, int64_t declaredLength, int64_t maxBytes,
                 const common::Context& ctx)
      : checks_(checks), response_(response), depotPath_(std::move(depotPath)),
        declaredLength_(declaredLength), maxBytes_(maxBytes), ctx_(ctx) {}
  ~UploadReceiver() {
    closeFile();
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  bool onPart(const common::http::FormPart& part) {
    if (state_ == State::kSeeking) {
      if (part.name != "file") {
        state_ = State::kSkipping;
        return true;
      }
      startFile(part);
      return true;
    }
    if (state_ == State::kSkipping) {
      if (part.name == "file") startFile(part);
      return true;
    }
    // A part after the file: the file has ended and nothing later is read.
    finishFilePart();
    stoppedByUs_ = true;
    return false;
  }

  bool onData(std::string_view chunk) {
    received_ += static_cast<int64_t>(chunk.size());
    if (received_ > maxBytes_) {
      copyFailure_ = Error("request body too large");
      stoppedByUs_ = true;
      return false;
    }
    if (ctx_.done()) {
      copyFailure_ = Error("upload read deadline exceeded");
      stoppedByUs_ = true;
      return false;
    }
    switch (state_) {
    case State::kHeader:
      header_.append(chunk);
      if (header_.size() >= 4) {
        if (!decideHeader()) return true;
        return writeOut(std::exchange(header_, std::string()));
      }
      return true;
    case State::kWriting: return writeOut(chunk);
    default: return true;  // parts before the file, or a refused file read to its end
    }
  }

  // After the body: the file part ends with it.
  void finish(const Status& read) {
    if (!read.ok() && !stoppedByUs_) {
      if (state_ == State::kSeeking || state_ == State::kSkipping) {
        formBroken_ = true;
        return;
      }
      if (state_ == State::kWriting || state_ == State::kHeader) copyFailure_ = read.error();
    }
    if (state_ == State::kHeader || state_ == State::kWriting || state_ == State::kDiscarding)
      finishFilePart();
  }

  bool sawFile() const { return sawFile_; }
  bool formBroken() const { return formBroken_; }
  const std::optional<Refusal>& refusal() const { return refusal_; }
  const std::optional<Error>& copyFailure() const { return copyFailure_; }
  bool answered() const { return answered_; }
  const std::filesystem::path& savedPath() const { return savedPath_; }
  const std::string& clientName() const { return clientName_; }
  int64_t written() const { return written_; }
  bool fileOpen() const { return fd_ >= 0; }
  std::optional<Error> closeFile() {
    if (fd_ < 0) return std::nullopt;
    int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) return Error(std::strerror(errno));
    return std::nullopt;
  }

 private:
  enum class State { kSeeking, kSkipping, kHeader, kWriting, kDiscarding, kDone };

  void refuse(ApiError error) {
    if (!refusal_) refusal_ = Refusal{error};
    state_ = State::kDiscarding;
  }

  void startFile(const common::http::FormPart& part) {
    sawFile_ = true;
    clientName_ = baseName(part.filename);
    if (clientName_.empty()) return refuse(ApiError::FirmwareBundleFilenameMissing);
    // The name becomes part of the image's path that baseline is handed.
    if (text::hasControlCharacter(part.filename)) {
      logger::Warn("refused firmware bundle upload {}: its file name holds a control character",
                   text::quote(part.filename));
      clientName_.clear();
      return refuse(ApiError::FirmwareBundleFilenameControlCharacter);
    }
    std::string lower = text::asciiLower(clientName_);
    isZip_ = endsWith(lower, ".zip");
    if (!isZip_ && !endsWith(lower, ".iso")) {
      return refuse(ApiError::FirmwareBundleFileTypeUnsupported);
    }
    if (isZip_) {
      state_ = State::kHeader;
      return;
    }
    openFile();
  }

  // The ZIP header check once up to 4 bytes are in (or the part ended); false after a refusal.
  bool decideHeader() {
    if (header_.empty()) {
      refuse(ApiError::FirmwareBundleFileHeaderReadFailed);
      return false;
    }
    if (header_.size() < 2 || header_[0] != 'P' || header_[1] != 'K') {
      refuse(ApiError::FirmwareBundleZipSignatureInvalid);
      return false;
    }
    openFile();
    return state_ == State::kWriting;
  }

  void openFile() {
    if (!checks_.checkDiskSpace(response_, depotPath_, declaredLength_)) {
      answered_ = true;
      state_ = State::kDiscarding;
      return;
    }
    std::filesystem::path folder = workflows::uploadFolder(depotPath_);
    if (Status made = common::createFolders(folder, 0750); !made.ok()) {
      logger::Error("failed to create tresk directory: {}", made.error().text());
      return refuse(ApiError::FirmwareBundleUploadDirCreateFailed);
    }
    savedPath_ = folder / (common::newUuid() + "_" + clientName_);
    auto created = workflows::createLockedUpload(savedPath_);
    if (!created) {
      logger::Error("failed to create {}: {}", savedPath_.string(), created.error().text());
      savedPath_.clear();
      return refuse(ApiError::FirmwareBundleFileSaveFailed);
    }
    fd_ = *created;
    // The lock outlives the write's descriptor until the hand-over is answered, so a start-up
    // sweep of another process never takes the image for a leftover.
    lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    state_ = State::kWriting;
  }

  bool writeOut(std::string_view data) {
    while (!data.empty()) {
      ssize_t count = ::write(fd_, data.data(), data.size());
      if (count < 0) {
        if (errno == EINTR) continue;
        copyFailure_ = Error(std::string("write: ") + std::strerror(errno));
        state_ = State::kDiscarding;
        return true;
      }
      data.remove_prefix(static_cast<size_t>(count));
      written_ += count;
    }
    return true;
  }

  void finishFilePart() {
    if (state_ == State::kHeader && decideHeader())
      (void)writeOut(std::exchange(header_, std::string()));
    state_ = State::kDone;
  }

  const BaselineForwardChecks& checks_;
  common::http::Response& response_;
  std::string depotPath_;
  int64_t declaredLength_;
  int64_t maxBytes_;
  const common::Context& ctx_;

  State state_ = State::kSeeking;
  bool sawFile_ = false;
  bool isZip_ = false;
  bool formBroken_ = false;
  bool stoppedByUs_ = false;
  bool answered_ = false;
  std::string clientName_;
  std::string header_;
  std::optional<Refusal> refusal_;
  std::optional<Error> copyFailure_;
  std::filesystem::path savedPath_;
  int fd_ = -1;
  int lockFd_ = -1;  // shares the write's lock; closed with the receiver
  int64_t written_ = 0;
  int64_t received_ = 0;
};

void removeQuietly(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

void BaselineForwarder::forwardMultipartUploadToBaseline(common::http::Request& request,
                                                         common::http::Response& response,
                                                         const std::string& depotPath) const {
  // The upload and the hand-over share one deadline, which replaces the server's whole-request
  // limit; the socket's own per-read limit stays.
  common::Context ctx = requestContext(request);
  if (settings_.uploadReadTimeoutMinutes > 0) {
    auto limit = std::chrono::minutes(settings_.uploadReadTimeoutMinutes);
    ctx = ctx.withTimeout(limit);
    request.setReadDeadline(std::chrono::steady_clock::now() + limit);
  }

  auto media = parseMediaType(request.header("Content-Type"));
  if (!media || media->params.count("boundary") == 0 || media->params["boundary"].empty()) {
    respondError(response, ApiError::FirmwareBundleMultipartContentTypeInvalid);
    return;
  }

  UploadReceiver receiver(checks_, response, depotPath, declaredLength(request),
                          settings_.maxUploadBytes, ctx);
  Status read = request.readMultipart(
      [&](const common::http::FormPart& part) { return receiver.onPart(part); },
      [&](std::string_view chunk) { return receiver.onData(chunk); });
  receiver.finish(read);

  if (receiver.formBroken()) {
    respondError(response, ApiError::FirmwareBundleMultipartFormInvalid);
    return;
  }
  if (!receiver.sawFile()) {
    respondError(response, ApiError::FirmwareBundleFileFieldMissing);
    return;
  }
  if (receiver.answered()) return;  // the disk-space check has answered 507
  if (const auto& refusal = receiver.refusal()) {
    removeQuietly(receiver.savedPath());
    respondError(response, refusal->error);
    return;
  }
  if (receiver.copyFailure()) {
    (void)receiver.closeFile();
    logger::Error("failed to write firmware bundle upload {}: {}", receiver.savedPath().string(),
                  receiver.copyFailure()->text());
    removeQuietly(receiver.savedPath());
    respondError(response, ApiError::FirmwareBundleFileWriteFailed);
    return;
  }
  if (auto closed = receiver.closeFile()) {
    logger::Error("failed to close firmware bundle upload {}: {}", receiver.savedPath().string(),
                  closed->text());
    removeQuietly(receiver.savedPath());
    respondError(response, ApiError::FirmwareBundleFileFinalizeFailed);
    return;
  }

  const std::filesystem::path saved = receiver.savedPath();
  logger::Info("TRESK ISO saved for Baseline Manager processing: {} ({} bytes)", saved.string(),
               receiver.written());
  baselineProcessRequest body;
  body.isoPath = saved.string();
  body.filename = saved.filename().string();
  body.isoSize = receiver.written();
  startSolverForDetails(services_, ctx);
  auto accepted = client_.callBaselineCreateJob(ctx, "POST", std::string(kBundlesPath), body);
  if (!accepted.ok()) {
    logger::Error("failed to forward bundle upload to Baseline Manager: {}",
                  accepted.error().text());
    removeQuietly(saved);
    activity::ActivityParams params;
    params.ResourceName = receiver.clientName();
    params.JobURI = "/brantis/v1/firmware-bundles";
    params.ActivityKey = "baseline.upload.failed";
    params.ActivityArgs = {{"reason", accepted.error().text()}};
    params.SkipServerURIInference = true;
    if (auto activity = activity::CreateActivity(services_, params); !activity.ok()) {
      logger::Warn("failed to create firmware baseline upload failed activity for {}: {}",
                   receiver.clientName(), activity.error().text());
    }
    const auto* status = accepted.error().as<baselineStatusError>();
    respondBaselineForwardError(response, status != nullptr ? status->status : 0, accepted.error());
    return;
  }
  respondAccepted(response, accepted->jobID);
  logger::Info("bundle upload forwarded to Baseline Manager: jobID={} filename={}", accepted->jobID,
               receiver.clientName());
}

void BaselineForwarder::forwardJSONUploadToBaseline(common::http::Request& request,
                                                    common::http::Response& response) const {
  std::string body;
  bool tooLong = false;
  Status read = request.readBody([&](std::string_view chunk) {
    if (static_cast<int64_t>(body.size() + chunk.size()) > settings_.maxJSONBodyBytes) {
      tooLong = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  auto decoded = common::json::decode<jsonBundleUploadRequest>(body);
  if (!read.ok() || tooLong || !decoded.ok()) {
    respondError(response, ApiError::FirmwareBundleJsonBodyInvalid);
    return;
  }
  auto jobID = forwardMountLocationBundle(requestContext(request), decoded->mountLocation,
                                          decoded->persistMountLocation);
  if (jobID.ok()) {
    respondAccepted(response, *jobID);
    return;
  }
  const Error& error = jobID.error();
  if (text::trimSpace(decoded->mountLocation).empty()) {
    respondError(response, ApiError::FirmwareBundleMountLocationRequired);
    return;
  }
  if (const auto* status = error.as<baselineStatusError>()) {
    respondBaselineForwardError(response, status->status, error);
    return;
  }
  if (auto refusal = checks_.classifyMountRefusal(error)) {
    switch (*refusal) {
    case MountRefusal::kNotAbsolute:
      return respondError(response, ApiError::FirmwareBundleMountNotAbsolute);
    case MountRefusal::kSymlink:
      return respondError(response, ApiError::FirmwareBundleMountSymlink);
    case MountRefusal::kNotAccessible:
      return respondError(response, ApiError::FirmwareBundleMountNotAccessible);
    case MountRefusal::kNotDirectory:
      return respondError(response, ApiError::FirmwareBundleMountNotDirectory);
    case MountRefusal::kManifestMissing:
      return respondError(response, ApiError::FirmwareBundleMountManifestMissing);
    case MountRefusal::kControlCharacter:
      return respondError(response, ApiError::FirmwareBundleMountControlCharacter);
    }
  }
  respondBaselineForwardError(response, 0, error);
}

Result<std::string> BaselineForwarder::forwardMountLocationBundle(const common::Context& ctx,
                                                                  const std::string& location,
                                                                  bool persist) const {
  // Before anything reads the text: a NUL would cut the path short where baseline opens it.
  if (text::hasControlCharacter(location)) {
    logger::Warn("refused mountLocation {}: it holds a control character", text::quote(location));
    const std::string reason = "mountLocation must not contain control characters";
    return Error(reason, mountValidationError{MountValidationKind::kControlCharacter, reason});
  }
  std::string trimmed(text::trimSpace(location));
  if (trimmed.empty()) return Error("mountLocation is required");
  auto cleaned = checks_.validateMountLocation(trimmed);
  if (!cleaned.ok()) return cleaned.error();
  baselineProcessRequest body;
  body.mountLocation = *cleaned;
  body.persistMountLocation = persist;
  startSolverForDetails(services_, ctx);
  auto accepted = client_.callBaselineCreateJob(ctx, "POST", std::string(kBundlesPath), body);
  if (!accepted.ok()) {
    logger::Error("failed to forward mount-point upload to Baseline Manager: {}",
                  accepted.error().text());
    return accepted.error();  // carries baselineStatusError
  }
  logger::Info("mount-point upload forwarded to Baseline Manager: jobID={} mountLocation={}",
               accepted->jobID, *cleaned);
  activity::ActivityParams params;
  params.ResourceName = *cleaned;
  params.JobURI = "/brantis/v1/jobs/" + accepted->jobID;
  params.ActivityKey = "baseline.mount_upload.in_progress";
  params.ActivityArgs = {{"location", *cleaned}};
  if (auto activity = activity::CreateActivity(services_, params); !activity.ok()) {
    logger::Warn("failed to create mount-point upload in-progress activity for {}: {}", *cleaned,
                 activity.error().text());
  }
  return accepted->jobID;
}

void BaselineForwarder::proxyToBaseline(common::http::Request& request,
                                        common::http::Response& response, const std::string& method,
                                        const std::string& path) const {
  if (settings_.serviceURL.empty()) return respondUnreachable(response);
  std::string url = client_.address(path);
  size_t question = request.target.find('?');
  if (question != std::string::npos && question + 1 < request.target.size()) {
    url += request.target.substr(question);
  }
  common::http::ClientOptions options;
  options.timeout = settings_.exchangeTimeout;
  common::http::Client client(options);
  common::http::ClientRequest upstream;
  upstream.method = method;
  upstream.url = url;
  if (std::string requestID = request.value(kRequestIDKey); !requestID.empty()) {
    upstream.headers.set("X-Request-Id", requestID);
  }
  clients::presentServiceCredential(settings_.credential, upstream.headers);
  auto reply = client.send(upstream);
  if (!reply.ok()) {
    if (common::http::isInvalidRequest(reply.error())) {
      logger::Error("build Baseline Manager proxy request: {} {}: {}", method, url,
                    reply.error().text());
    } else {
      logger::Error("Baseline Manager proxy failed: {} {}: {}", method, url, reply.error().text());
    }
    return respondUnreachable(response);
  }
  response.status = static_cast<int>(reply->status);
  response.bodyWriter = nullptr;
  for (const char* name : {"Content-Type", "Location"}) {
    if (std::string value = reply->headers.value(name); !value.empty())
      response.headers.set(name, value);
  }
  response.body = std::move(reply->body);
}

void BaselineForwarder::forwardDeleteToBaseline(common::http::Request& request,
                                                common::http::Response& response,
                                                const std::string& bundleID) const {
  // "." and ".." escaped too, so no hop on the way can read them as a step up the path.
  std::string segment = bundleID == "."    ? "%2E"
                        : bundleID == ".." ? "%2E%2E"
                                           : common::pathSegmentEscape(bundleID);
  proxyToBaseline(request, response, "DELETE", std::string(kBundlesPath) + "/" + segment);
}

std::optional<MountRefusal> mountRefusalOf(const Error& error) {
  if (const auto* refusal = error.as<mountValidationError>())
    return static_cast<MountRefusal>(refusal->Kind);
  return std::nullopt;
}

}  // namespace fm::api
