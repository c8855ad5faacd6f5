#include "redfishlib/internal/commands/uploadcomp/update_service.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "common/crypto.hpp"
#include "common/http_client.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "redfishlib/internal/commands/common/poll.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/restclient/retry_transport.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::uploadcomp {

const common::Error ErrUnexpectedShape =
    common::Error::sentinel("Unexpected value in UpdateService response body");

namespace {

using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kUpdateServicePath = "/redfish/v1/UpdateService";
constexpr auto kPostTimeout = std::chrono::seconds(4800);
constexpr std::array<std::string_view, 4> kSpinner = {"|", "/", "-", "\\"};
constexpr auto kSpinnerStep = std::chrono::milliseconds(250);
constexpr int kSpinnerSteps = 33;

void progress(output::ResponseWriter* writer, std::string_view text) {
  helpers::WriteProgressMessage(writer, text);
}

void spinner(output::ResponseWriter* writer, std::string_view format, std::string_view value) {
  if (auto* progressWriter = dynamic_cast<output::ProgressWriter*>(writer);
      progressWriter != nullptr) {
    progressWriter->ProgressSpinner(format, value);
  }
}

// Oem.Qvx of an update-service body, with the texts the controller-facing code reports.
common::Result<const rapidjson::Value*> oemQvx(const rapidjson::Value& body) {
  const rapidjson::Value* oem = member(&body, "Oem");
  if (oem == nullptr || !oem->IsObject()) {
    return ErrUnexpectedShape.withMessage(
        "Unexpected value for Oem field in UpdateService response body");
  }
  const rapidjson::Value* qvx = member(oem, "Qvx");
  if (qvx == nullptr || !qvx->IsObject()) {
    return ErrUnexpectedShape.withMessage(
        "Unexpected value for Qvx field in UpdateService response body");
  }
  return qvx;
}

bool isFinished(const std::string& state) {
  return state == "IDLE" || state == "COMPLETE" || state == "COMPLETED";
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string encodeParameters(const std::string& etag, const FileChunk& chunk,
                             const UploadFlags& flags) {
  // Key order is the controller's; the shared encoder would sort the keys.
  auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  return "{\"ETag\":" + json::Encode(json::Value::String(etag).get()) +
         ",\"Section\":" + std::to_string(chunk.SectionNum) +
         ",\"TPMOverride\":" + flag(flags.TPMOverride) +
         ",\"UpdateRecoverySet\":" + flag(flags.UpdateRecoverySet) +
         ",\"UpdateRepository\":" + flag(flags.UpdateRepository) +
         ",\"UpdateTarget\":" + flag(flags.UpdateTarget) + "}";
}

}  // namespace

common::Result<UpdateServiceState>
GetUpdateServiceState(std::shared_ptr<restclient::RequestData> data, bool verbose,
                      output::ResponseWriter* writer, const logging::StructuredLogger& logger,
                      common::Context waits) {
  auto reply = helpers::GetWithDeadline(std::move(data), std::string(kUpdateServicePath),
                                        helpers::kRequestDeadline, "UpdateSerivce", logger,
                                        std::move(waits));
  if (!reply.ok()) return std::move(reply).error();
  static const rapidjson::Value kEmpty(rapidjson::kObjectType);
  const rapidjson::Value& body = reply->Body() != nullptr ? *reply->Body() : kEmpty;
  auto qvx = oemQvx(body);
  if (!qvx.ok()) return qvx.error();
  const rapidjson::Value* state = member(*qvx, "State");
  if (state == nullptr || !state->IsString())
    return common::Error("State field not present in UpdateService response");
  UpdateServiceState out;
  out.State = common::text::asciiUpper(textOf(state));
  out.Body = json::Value(body);
  logger.Debug("UpdateService state: " + out.State);
  if (verbose && !out.State.empty()) progress(writer, "UpdateService state = " + out.State);
  return out;
}

common::Result<std::string> extractUploadURI(const rapidjson::Value& body) {
  auto qvx = oemQvx(body);
  if (!qvx.ok()) return qvx.error();
  const rapidjson::Value* uri = member(*qvx, "PushUpdateUri");
  if (uri == nullptr) uri = member(&body, "HttpPushUri");
  if (uri == nullptr) return common::Error("Unable to resolve Upload URI.");
  // A URI of another kind cannot be posted to.
  if (!uri->IsString() || uri->GetStringLength() == 0)
    return common::Error("Unable to resolve Upload URI.");
  return textOf(uri);
}

common::Result<StatusMap> extractUpdateServiceStatus(const rapidjson::Value& body) {
  auto qvx = oemQvx(body);
  if (!qvx.ok()) return qvx.error();
  StatusMap status;
  if (const rapidjson::Value* result = member(*qvx, "Result"); result != nullptr) {
    if (!result->IsObject()) {
      return ErrUnexpectedShape.withMessage(
          "Unexpected value for Result field in UpdateService response body");
    }
    const rapidjson::Value* messageId = member(result, "MessageId");
    if (messageId == nullptr || !messageId->IsString()) {
      return ErrUnexpectedShape.withMessage(
          "Unexpected value for MessageId field in UpdateService response body");
    }
    status["Result"] = "{MessageId:" + textOf(messageId) + "}";
  }
  const rapidjson::Value* state = member(*qvx, "State");
  if (state == nullptr || !state->IsString())
    return common::Error("State field not present in UpdateService response");
  std::string upper = common::text::asciiUpper(textOf(state));
  if (!upper.empty()) status["State"] = upper;
  return status;
}

helpers::PollState serviceStateOnce(const std::string& state) {
  if (state == "ERROR") return helpers::PollState::Failed;
  return isFinished(state) ? helpers::PollState::Done : helpers::PollState::Running;
}

WaitOutcome WaitForStateChange(common::Context waits, std::shared_ptr<restclient::RequestData> data,
                               long long waitSeconds, output::ResponseWriter* writer, bool verbose,
                               const logging::StructuredLogger& logger) {
  progress(writer, "Waiting for Morva UpdateService to finish processing the component");
  WaitOutcome outcome;
  std::string lastState;
  auto ended = helpers::PollUntil(
      waits, std::chrono::seconds(std::max(waitSeconds, 0LL)), [&]() -> helpers::PollStep {
        auto state = GetUpdateServiceState(data, verbose, writer, logger, waits);
        if (!state.ok()) {
          logger.Warn("Failed to get UpdateService state.", {Field::Err(state.error())});
          outcome.RC = output::RCGeneralError;
          outcome.Err = state.error();
          return {helpers::PollState::Failed, {}, state.error()};
        }
        lastState = state->State;
        helpers::PollState next = serviceStateOnce(lastState);
        if (next != helpers::PollState::Running) {
          bool failed = next == helpers::PollState::Failed;
          if (failed) logger.Warn("UpdateService is in ERROR state");
          auto status = extractUpdateServiceStatus(state->Body.get());
          if (!status.ok()) {
            logger.Warn("Failed to generate UpdateService status.", {Field::Err(status.error())});
            outcome.RC = failed ? output::RCFailedToUploadComponent : output::RCGeneralError;
            outcome.Err = status.error();
            return {helpers::PollState::Failed, {}, status.error()};
          }
          outcome.Status = std::move(status).value();
          if (failed) {
            outcome.RC = output::RCFailedToUploadComponent;
            outcome.Err = common::Error("UpdateService is in ERROR state");
          }
          return {helpers::PollState::Done, {}, {}};
        }
        for (int step = 0; step < kSpinnerSteps; ++step) {
          spinner(writer, "Updating: %s\r", kSpinner[static_cast<size_t>(step) % kSpinner.size()]);
          if (step + 1 < kSpinnerSteps) (void)waits.sleep(kSpinnerStep);
        }
        return {helpers::PollState::Running, kSpinnerStep, {}};
      });
  if (ended.ok() || (!ended.error().is(helpers::ErrPollDeadline) && !outcome.Err.ok()))
    return outcome;
  if (ended.error().is(helpers::ErrPollStopped)) {
    outcome.RC = output::RCGeneralError;
    outcome.Err = ended.error();
    return outcome;
  }
  spinner(writer, "\r%s\r", std::string(20, ' '));
  outcome.RC = output::RCUpdateServiceBusy;
  outcome.Err = common::Error("UpdateService in " + lastState + " state for " +
                              std::to_string(waitSeconds) + "s");
  return outcome;
}

PostOutcome PostMultipart(std::shared_ptr<restclient::RequestData> data, const std::string& uri,
                          const std::vector<multipartField>& fields,
                          const std::map<std::string, std::string>& headers,
                          const logging::StructuredLogger& logger, common::Context waits) {
  PostOutcome outcome;
  auto invalid = [&outcome](std::string text) {
    outcome.Response.ValidationError["description"] = std::move(text);
    outcome.Err = restclient::ErrValidation;
    return outcome;
  };
  if (!data) return invalid("request data is nil");
  if (!data->Host) return invalid("host in request data is nil");
  if (data->Host->URL.empty()) return invalid("host url in request data is empty");
  if (uri.empty()) return invalid("redfishUrl and redfishDataKey both are empty");

  std::vector<common::http::MultipartField> parts;
  for (const multipartField& field : fields) {
    common::http::MultipartField part;
    part.name = field.FieldName;
    if (field.FileName.empty()) {
      part.value = field.Data;
    } else {
      part.file = field.FilePath;
      part.filename = field.FileName;
      part.contentType = field.MimeType;
    }
    parts.push_back(std::move(part));
  }
  logger.Debug("Generated multi part POST request with headers and request body");
  data->RequestHeaders = headers;

  std::string hostURL = data->Host->URL;
  while (!hostURL.empty() && hostURL.back() == '/') hostURL.pop_back();
  auto base = common::parseUrl(hostURL);
  common::Result<common::Url> joined = base.ok() ? common::joinUrlPath(*base, uri) : base;
  if (!base.ok() || base->scheme.empty() || base->host.empty() || !joined.ok()) {
    return invalid("host url in request data is not valid");
  }
  common::http::ClientRequest request;
  request.method = "POST";
  request.url = joined->toString();
  request.multipart = std::move(parts);
  if (!data->IsNoAuthRequest) {
    const model::Host& host = *data->Host;
    if (host.AuthType() == model::kAuthSession) {
      if (const model::SessionAuth* session = host.auth->session())
        request.headers.add("X-Auth-Token", session->Token);
    } else if (host.AuthType() == model::kAuthBasic) {
      if (const model::BasicAuth* basic = host.auth->basic()) {
        request.headers.add("Authorization", "Basic " + common::base64Encode(basic->Username + ":" +
                                                                             basic->Password));
      }
    } else {
      return invalid("auth type in request data is unknown");
    }
  }
  for (const auto& [name, value] : data->RequestHeaders) {
    request.headers.set(restclient::CanonicalHeaderKey(name), value);
  }
  std::string shownURL = security::MaskURLParameters(request.url);
  logger.Debug("initiating multipart POST request", {Field::String("url", shownURL)});
  auto transport = restclient::newPlainTransport(data->Host->ProxyURL);
  auto reply = transport(restclient::Context::WithTimeout(
                             restclient::Context::Background(std::move(waits)), kPostTimeout),
                         request);
  if (!reply.ok()) {
    outcome.Response.ResponseError["description"] = reply.error().text();
    outcome.Err = restclient::ErrResponse;
    return outcome;
  }
  outcome.Response.ResponseCode = static_cast<int>(reply->status);
  for (const auto& [name, value] : reply->headers) {
    outcome.Response.ResponseHeaders.emplace(restclient::CanonicalHeaderKey(name), value);
  }
  outcome.Response.RawBody = reply->body;
  bool success = reply->status >= 200 && reply->status <= 202;
  if (!reply->body.empty()) {
    auto parsed = json::Value::Parse(reply->body);
    if (parsed.ok() && parsed->IsObject()) {
      outcome.Response.ResponseBody = std::move(parsed).value();
    } else if (success) {
      outcome.Response.ResponseError["description"] =
          "failed to unmarshal response body: " +
          (parsed.ok() ? std::string("not an object") : parsed.error().text());
      outcome.Err = restclient::ErrResponse;
      return outcome;
    }
  }
  if (!success) {
    outcome.Response.ResponseError["description"] = "unexpected response code received";
    outcome.Err = restclient::ErrResponse;
  }
  return outcome;
}

std::string fileStem(const std::string& name) {
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string uploadETag(const FileChunk& first) {
  std::string etag = "ostrel" + baseName(first.FilePath);
  std::string out;
  for (char c : etag) {
    if (c != '.' && c != '-' && c != '_') out += c;
  }
  return out;
}

std::string findCompsig(const std::string& path, const helpers::FileSystem& fs) {
  std::string directory;
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos) directory = slash == 0 ? "/" : path.substr(0, slash);
  if (directory.empty() || directory == ".") {
    auto wd = fs.Getwd();
    directory = wd.ok() ? *wd : ".";
  }
  std::string stem = fileStem(baseName(path));
  auto entries = fs.ReadDir(directory);
  if (!entries.ok()) return {};
  static constexpr std::string_view kSuffix = ".compsig";
  for (const std::string& name : *entries) {
    if (name.size() >= kSuffix.size() && name.rfind(stem, 0) == 0 &&
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
      if (directory == ".") return name;
      return directory.back() == '/' ? directory + name : directory + "/" + name;
    }
  }
  return {};
}

UploadOutcome uploadFunction(const common::Context& waits, const std::vector<FileChunk>& chunks,
                             const UploadFlags& flags, const std::string& sessionToken,
                             long long waitSeconds,
                             const std::shared_ptr<restclient::RequestData>& data,
                             output::ResponseWriter* writer,
                             const logging::StructuredLogger& logger) {
  UploadOutcome outcome;
  auto state = GetUpdateServiceState(data, flags.Verbose, writer, logger, waits);
  if (!state.ok()) {
    logger.Warn("Failed to fetch UpdateService state.", {Field::Err(state.error())});
    outcome.RC = output::RCFailedToUploadComponent;
    outcome.Err = state.error();
    return outcome;
  }
  if (state->State != "ERROR" && !isFinished(state->State)) {
    logger.Warn("Non-terminal UpdateService state received.",
                {Field::String("state", state->State)});
    progress(writer, "Morva UpdateService is busy. Please try again.");
    outcome.RC = output::RCUpdateServiceBusy;
    return outcome;
  }
  auto uri = extractUploadURI(state->Body.get());
  if (!uri.ok()) {
    logger.Warn("Failed to extract upload URI", {Field::Err(uri.error())});
    outcome.RC = output::RCFailedToUploadComponent;
    outcome.Err = uri.error();
    return outcome;
  }
  logger.Debug("Upload URI is: " + *uri);

  helpers::OsFileSystem fs;
  std::string etag;
  for (const FileChunk& chunk : chunks) {
    if (etag.empty()) etag = uploadETag(chunk);
    std::vector<multipartField> fields;
    fields.push_back({"sessionKey", "", "", sessionToken, ""});
    fields.push_back({"parameters", "", "", encodeParameters(etag, chunk, flags), ""});
    std::string compsig =
        chunk.CompsigPath.empty() ? findCompsig(chunk.FilePath, fs) : chunk.CompsigPath;
    for (const std::string& file : {compsig, chunk.FilePath}) {
      if (file.empty()) continue;
      if (auto readable = fs.CanRead(file); !readable.ok()) {
        logger.Warn("Failed to read the",
                    {Field::String("file", file), Field::Err(readable.error())});
        outcome.RC = output::RCFailedToUploadComponent;
        outcome.Err = readable.error();
        return outcome;
      }
    }
    if (!compsig.empty()) {
      fields.push_back({"compsig", fileStem(chunk.UploadName) + ".compsig",
                        "application/octet-stream", "", compsig});
    }
    fields.push_back({"file", chunk.UploadName, "application/octet-stream", "", chunk.FilePath});

    std::string name = baseName(chunk.FilePath);
    if (flags.UpdateRepository) progress(writer, "Uploading component " + name + ".");
    if (flags.UpdateTarget) progress(writer, "Flashing component " + name + ".");
    auto posted = PostMultipart(data, *uri, fields, {{"Cookie", "sessionKey=" + sessionToken}},
                                logger, waits);
    if (!posted.Err.ok()) {
      outcome.RC = output::RCFailedToUploadComponent;
      if (posted.Err.error().is(restclient::ErrResponse)) {
        int code = posted.Response.ResponseCode;
        std::string description = posted.Response.Description(posted.Err.error());
        if (code == 400) {
          logger.Warn("Multi part POST failed with response code 400",
                      {Field::Int("code", code), Field::String("ResponseFailure", description)});
          progress(
              writer,
              "Component " + name +
                  " was not uploaded, Morva returned 400 error code. Please check the component and try "
                  "again.\n");
        } else {
          logger.Warn("Multi part POST failed.",
                      {Field::Int("code", code), Field::String("ResponseFailure", description)});
        }
        outcome.Err = common::Error("Multi part POST request failure");
      } else if (posted.Err.error().is(restclient::ErrValidation)) {
        logger.Warn(
            "Multi part POST failed.",
            {Field::String("ValidationFailure", posted.Response.Description(posted.Err.error()))});
        outcome.Err = common::Error("Multi part POST request is not valid");
      } else {
        logger.Warn("Multi part POST failed.", {Field::Err(posted.Err.error())});
        outcome.Err = common::Error("Unable to construct Multi part POST request");
      }
      return outcome;
    }
    if (posted.Response.ResponseCode == 200) {
      progress(writer, "[200] The operation completed successfully.");
      if (flags.UpdateRepository)
        progress(writer, "Component " + name + " uploading successfully.");
      if (flags.UpdateTarget) progress(writer, "Component " + name + " flashing successfully.");
    }
    auto waited = WaitForStateChange(waits, data, waitSeconds, writer, flags.Verbose, logger);
    outcome.Status = waited.Status;
    if (!waited.Err.ok()) {
      logger.Warn("Failed to verify UpdateService state.", {Field::Err(waited.Err.error())});
      outcome.RC = waited.RC;
      outcome.Err = waited.Err;
      return outcome;
    }
  }
  outcome.RC = output::RCSuccess;
  return outcome;
}

}  // namespace morvarest::commands::uploadcomp
