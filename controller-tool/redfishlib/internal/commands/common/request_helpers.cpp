#include "redfishlib/internal/commands/common/request_helpers.hpp"

#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <limits>
#include "common/source_location.hpp"
#include <vector>

#include "common/text.hpp"
#include "redfishlib/internal/security/url_mask.hpp"
#include "redfishlib/output/results.hpp"

namespace morvarest::helpers {
namespace {

using logging::Field;

const RE2& versionPattern() {
  static const RE2 pattern(R"((?:v|^)(\d+\.\d+))");
  return pattern;
}

using json_access::member;
using json_access::textOf;

std::string hostURLOf(const restclient::RequestData* data) {
  return data != nullptr && data->Host ? data->Host->URL : std::string();
}

// The session-expired result, when the failure is the controller's "no valid session" answer.
bool sessionExpired(const restclient::VerbResult& result, const logging::StructuredLogger& logger,
                    const restclient::RequestData* data) {
  if (result.Response.ResponseCode != 401 ||
      !isNoValidSessionResponse(result.Response.Body(), logger))
    return false;
  logger.Warn("No valid session for host " + security::MaskURLParameters(hostURLOf(data)));
  return true;
}

// Whole numbers of a version part; fractions are cut off.
std::optional<long long> wholeNumber(const rapidjson::Value* value) {
  if (value == nullptr || !value->IsNumber()) return std::nullopt;
  if (value->IsInt64()) return value->GetInt64();
  if (value->IsUint64()) return std::nullopt;
  double number = std::trunc(value->GetDouble());
  if (!std::isfinite(number) || std::fabs(number) > 9.0e15) return std::nullopt;
  return static_cast<long long>(number);
}

struct ExtractedVersion {
  double Version = 0;
  FirmwareVersion Parts;
};

common::Result<ExtractedVersion> versionFromText(const std::string& text) {
  auto value = common::text::parseDouble(text);
  if (!value) return common::Error("invalid number " + common::text::quote(text));
  ExtractedVersion version;
  version.Version = *value;
  size_t point = text.find('.');
  version.Parts.Major = common::text::parseInt64(text.substr(0, point)).value_or(0);
  if (point != std::string::npos)
    version.Parts.Minor = common::text::parseInt64(text.substr(point + 1)).value_or(0);
  return version;
}

common::Result<ExtractedVersion> extractVersionFromOem(const rapidjson::Value& manager,
                                                       const logging::StructuredLogger& logger) {
  const rapidjson::Value* level = &manager;
  static constexpr const char* kPath[] = {"Oem", "Qvx", "Firmware", "Current"};
  for (const char* key : kPath) {
    const rapidjson::Value* next = member(level, key);
    if (next == nullptr || !next->IsObject()) {
      std::string text = std::string("Unexpected value for ") + key + " field in Managers response";
      if (next != nullptr) {
        logger.Warn(text, {Field::Json("value", *next)});
      } else {
        logger.Warn(text, {Field::String("value", "<nil>")});
      }
      return common::Error(text);
    }
    level = next;
  }
  auto major = wholeNumber(member(level, "MajorVersion"));
  if (!major) {
    std::string text = "MajorVersion field in Managers response has non numeric value";
    logger.Warn(text);
    return common::Error(text);
  }
  auto minor = wholeNumber(member(level, "MinorVersion"));
  if (!minor) {
    std::string text = "MinorVersion field in Managers response has non numeric value";
    logger.Warn(text);
    return common::Error(text);
  }
  std::string joined = std::to_string(*major) + "." + std::to_string(*minor);
  auto version = versionFromText(joined);
  if (!version.ok()) {
    return common::Error::wrap(
        "failed to parse version " + common::text::quote(joined) + " as float64", version.error());
  }
  version->Parts = FirmwareVersion{*major, *minor};
  return version;
}

common::Result<ExtractedVersion> extractMorvaVersion(const rapidjson::Value& manager,
                                                     const logging::StructuredLogger& logger) {
  auto fromOem = extractVersionFromOem(manager, logger);
  if (fromOem.ok()) return fromOem;
  logger.Warn(
      "Failed to get Morva firmware version from Oem data. Falling back to FirmwareVersion field.");
  std::string firmware = textOf(member(&manager, "FirmwareVersion"));
  if (firmware.empty())
    return common::Error("FirmwareVersion field missing or empty in Managers response");
  auto short_ = parseVersionShort(firmware);
  if (!short_.ok()) {
    logger.Warn("Failed to parse FirmwareVersion",
                {Field::String("value", firmware), Field::Err(short_.error())});
    return short_.error();
  }
  auto version = versionFromText(*short_);
  if (!version.ok()) {
    logger.Warn("Failed to convert version string to float64",
                {Field::String("value", *short_), Field::Err(version.error())});
    return common::Error::wrap("failed to convert version " + common::text::quote(*short_) +
                                   " to float64",
                               version.error());
  }
  return version;
}

// What the log says of each kind of failed request.
struct FailureTexts {
  const char* response;
  const char* validation;
  const char* other;
  bool withURL;
};
constexpr FailureTexts kGetFailureTexts{"Failed to get response.", "Failed to get response.",
                                        "Failed to get response. Error:", true};
constexpr FailureTexts kPostFailureTexts{"POST request response error.",
                                         "POST request validation failed.",
                                         "POST request failed. Error:", false};

// A failed request as the commands report it: the session-expired text and code when the
// controller no longer knows the session, else the general code with the controller's description
// (or the transport's error).
RequestOutcome failedOutcome(restclient::VerbResult result, const logging::StructuredLogger& logger,
                             const restclient::RequestData* data, const FailureTexts& texts,
                             const std::string& url) {
  const common::Error& error = result.Err.error();
  auto warn = [&](const char* text, logging::Field detail) {
    std::vector<logging::Field> fields;
    if (texts.withURL) fields.push_back(Field::String("url", url));
    fields.push_back(std::move(detail));
    logger.Log(logging::Level::kWarning, text, fields, ::common::source_location::current());
  };
  RequestOutcome outcome;
  outcome.RC = output::RCGeneralError;
  if (error.is(restclient::ErrResponse)) {
    if (sessionExpired(result, logger, data)) {
      outcome.RC = output::RCRisSessionExpired;
      outcome.Err = common::Error(std::string(kSessionExpiredMessage));
    } else {
      std::string description = result.Response.Description(error);
      warn(texts.response, Field::String("ResponseFailure", description));
      outcome.Err = common::Error(description);
    }
  } else if (error.is(restclient::ErrValidation)) {
    std::string description = result.Response.Description(error);
    warn(texts.validation, Field::String("ValidationFailure", description));
    outcome.Err = common::Error(description);
  } else {
    warn(texts.other, Field::Err(error));
    outcome.Err = error;
  }
  outcome.Response = std::move(result.Response);
  return outcome;
}

}  // namespace

bool isNoValidSessionResponse(const rapidjson::Value* body,
                              const logging::StructuredLogger& logger) {
  if (body == nullptr) return false;
  const rapidjson::Value* error = member(body, "error");
  if (error == nullptr || !error->IsObject()) {
    logger.Warn("Unable to find error key in", {Field::Json("response body", *body)});
    return false;
  }
  const rapidjson::Value* infos = member(error, "@Message.ExtendedInfo");
  if (infos == nullptr || !infos->IsArray()) {
    logger.Warn("Unable to find @Message.ExtendedInfo key in", {Field::Json("error", *error)});
    return false;
  }
  for (const auto& info : infos->GetArray()) {
    if (textOf(member(&info, "MessageId")) == kNoValidSessionMessageId) return true;
  }
  return false;
}

std::string ExtractExtendedInfoMessage(const rapidjson::Value* body, std::string_view fallback) {
  const rapidjson::Value* infos = member(member(body, "error"), "@Message.ExtendedInfo");
  if (infos == nullptr || !infos->IsArray() || infos->Empty()) return std::string(fallback);
  const rapidjson::Value& first = (*infos)[0];
  if (!first.IsObject()) return std::string(fallback);
  if (std::string message = textOf(member(&first, "Message")); !message.empty()) return message;
  if (std::string id = textOf(member(&first, "MessageId")); !id.empty()) return id;
  return std::string(fallback);
}

std::string JoinExtendedInfo(const rapidjson::Value* body,
                             std::initializer_list<const char*> keys) {
  const rapidjson::Value* infos = member(member(body, "error"), "@Message.ExtendedInfo");
  if (infos == nullptr || !infos->IsArray()) infos = member(body, "@Message.ExtendedInfo");
  if (infos == nullptr || !infos->IsArray()) return {};
  std::string joined;
  for (const auto& info : infos->GetArray()) {
    for (const char* key : keys) {
      std::string part = textOf(member(&info, key));
      if (part.empty()) continue;
      joined += (joined.empty() ? "" : "; ") + part;
      break;
    }
  }
  return joined;
}

RequestOutcome PerformGetRequest(const logging::StructuredLogger& logger, const std::string& path,
                                 const std::shared_ptr<restclient::RequestData>& data,
                                 common::Context waits) {
  restclient::RequestContext request = restclient::NewRequestContext(path, data, logger);
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(std::move(waits)), kRequestDeadline);
  restclient::VerbResult result = request.DoGet(ctx);
  ctx.Cancel();
  std::string url = security::MaskURLParameters(path);
  if (result.Err.ok()) {
    RequestOutcome outcome;
    outcome.Response = std::move(result.Response);
    return outcome;
  }
  return failedOutcome(std::move(result), logger, data.get(), kGetFailureTexts, url);
}

RequestOutcome PerformPostRequest(const logging::StructuredLogger& logger, const std::string& path,
                                  const restclient::RequestData& data,
                                  const rapidjson::Value& payload, common::Context waits) {
  std::string url = security::MaskURLParameters(path);
  logger.Debug("initiating POST request", {Field::String("url", url)});
  RequestOutcome outcome;
  auto fresh = restclient::NewRequestData(data.Host, payload);
  if (!fresh.ok()) {
    outcome.RC = output::RCGeneralError;
    outcome.Err = common::Error::wrap("failed to marshal post payload", fresh.error());
    return outcome;
  }
  restclient::RequestContext request = restclient::NewRequestContext(path, *fresh, logger);
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(std::move(waits)), kRequestDeadline);
  restclient::VerbResult result = request.DoPost(ctx);
  ctx.Cancel();
  if (result.Err.ok()) {
    logger.Debug("POST request completed", {Field::String("url", url)});
    outcome.Response = std::move(result.Response);
    return outcome;
  }
  logger.Debug("POST request failed", {Field::String("url", url), Field::Err(result.Err.error())});
  return failedOutcome(std::move(result), logger, fresh->get(), kPostFailureTexts, url);
}

common::Result<std::string> parseVersionShort(std::string_view text) {
  std::string version;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), versionPattern(), &version)) {
    return common::Error("unable to parse version from: " + common::text::quote(text));
  }
  return version;
}

FirmwareVersionOutcome GetMorvaFirmwareVersion(std::shared_ptr<restclient::RequestData> data,
                                               const logging::StructuredLogger& logger,
                                               const common::Context& waits) {
  static const std::string kManagersPath = "/redfish/v1/Managers";
  FirmwareVersionOutcome outcome;
  RequestOutcome managers = PerformGetRequest(logger, kManagersPath, data, waits);
  if (!managers.Err.ok()) {
    outcome.RC = managers.RC;
    outcome.Err = managers.Err;
    return outcome;
  }
  const rapidjson::Value* members = member(managers.Response.Body(), "Members");
  if (members == nullptr) {
    std::string text = "Members field not present in response of url " + kManagersPath;
    logger.Warn(text);
    outcome.RC = output::RCGeneralError;
    outcome.Err = common::Error(text);
    return outcome;
  }
  if (!members->IsArray()) {
    outcome.RC = output::RCGeneralError;
    outcome.Err = common::Error("Members field is not an array");
    return outcome;
  }
  for (const auto& entry : members->GetArray()) {
    if (!entry.IsObject()) {
      logger.Warn("Members entry is not an object", {Field::Json("entry", entry)});
      continue;
    }
    const rapidjson::Value* id = member(&entry, "@odata.id");
    if (id == nullptr || !id->IsString()) {
      logger.Warn("Unable to read @odata.id field.", {Field::Json("Managers response", entry)});
      continue;
    }
    RequestOutcome manager = PerformGetRequest(logger, textOf(id), data, waits);
    if (!manager.Err.ok()) {
      outcome.RC = manager.RC;
      outcome.Err = manager.Err;
      return outcome;
    }
    static const rapidjson::Value kEmptyObject(rapidjson::kObjectType);
    const rapidjson::Value* body = manager.Response.Body();
    auto version = extractMorvaVersion(body != nullptr ? *body : kEmptyObject, logger);
    if (!version.ok()) {
      logger.Warn("Failed to get Morva firmware version.", {Field::Err(version.error())});
      outcome.RC = output::RCGeneralError;
      outcome.Err = version.error();
      return outcome;
    }
    logger.Debug("Host is running Morva Version",
                 {Field::String("host", security::MaskURLParameters(hostURLOf(data.get()))),
                  Field::Float("version", version->Version)});
    outcome.Version = version->Version;
    outcome.Parts = version->Parts;
    return outcome;
  }
  outcome.RC = output::RCGeneralError;
  outcome.Err = common::Error("Unable to extract version from Managers response");
  return outcome;
}

common::Status VerifyTargets(std::shared_ptr<restclient::RequestData> data,
                             std::string_view targets, const logging::StructuredLogger& logger,
                             const common::Context& waits) {
  size_t start = 0;
  while (start <= targets.size()) {
    size_t comma = targets.find(',', start);
    std::string_view piece = targets.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t begin = piece.find_first_not_of(" \t\r\n\v\f");
    if (begin != std::string_view::npos) {
      size_t end = piece.find_last_not_of(" \t\r\n\v\f");
      std::string id(piece.substr(begin, end - begin + 1));
      RequestOutcome outcome = PerformGetRequest(
          logger, "/redfish/v1/UpdateService/FirmwareInventory/" + id, data, waits);
      if (!outcome.Err.ok()) {
        return common::Error(
            "ERROR: Provided target was not available, Please provide valid target id\n");
      }
      logger.Debug("verified target exists", {Field::String("target", id)});
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return common::okStatus();
}

common::Result<const rapidjson::Value*> ExtractOemQvx(const rapidjson::Value* body,
                                                      const logging::StructuredLogger& logger) {
  static const rapidjson::Value kNull;
  const rapidjson::Value& shown = body != nullptr ? *body : kNull;
  const rapidjson::Value* oem = member(body, "Oem");
  if (oem == nullptr || !oem->IsObject()) {
    logger.Warn("Unable to get Oem field in", {Field::Json("redfish response", shown)});
    return common::Error("Unable to extract Oem in redfish response");
  }
  const rapidjson::Value* qvx = member(oem, "Qvx");
  if (qvx == nullptr || !qvx->IsObject()) {
    logger.Warn("Unable to get Qvx field in", {Field::Json("redfish response", shown)});
    return common::Error("Unable to extract Qvx in redfish response");
  }
  return qvx;
}

common::Result<restclient::ResponseData>
GetWithDeadline(std::shared_ptr<restclient::RequestData> data, std::string path,
                std::chrono::nanoseconds timeout, std::string_view what,
                const logging::StructuredLogger& logger, common::Context waits) {
  restclient::RequestContext request =
      restclient::NewRequestContext(std::move(path), std::move(data), logger);
  auto reply = request.DoGet(
      restclient::Context::WithTimeout(restclient::Context::Background(std::move(waits)), timeout));
  if (!reply.Err.ok()) {
    std::string text = "GET of " + std::string(what) + " failed: " + reply.Err.error().text();
    std::string detail = reply.Response.Description(reply.Err.error());
    if (!detail.empty()) text += ": " + detail;
    return common::Error(text);
  }
  return std::move(reply.Response);
}

}  // namespace morvarest::helpers
