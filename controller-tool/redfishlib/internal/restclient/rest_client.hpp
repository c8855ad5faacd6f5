// The Redfish client every controller request goes through: request checks, authentication
// headers, HTTPS with verified certificates, retries of server errors and transport failures, and
// capture of status, headers and body.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/model/request.hpp"
#include "redfishlib/internal/restclient/context.hpp"

namespace morvarest::model {
struct CommandContext;
}

namespace morvarest::restclient {

// The two error kinds of the verbs (their texts are these words); callers test with is() and then
// read "description" from the matching map of the response.
inline constexpr std::string_view kValidationError = "ValidationError";
inline constexpr std::string_view kResponseError = "ResponseError";
extern const common::Error ErrValidation;
extern const common::Error ErrResponse;

inline constexpr std::uint16_t kTls12 = 0x0303;
inline constexpr std::uint16_t kTls13 = 0x0304;
// The largest controller answer read into memory unless the settings say otherwise.
inline constexpr std::size_t kDefaultMaxAnswerBytes = std::size_t{64} << 20;

struct RequestData {
  std::shared_ptr<model::Host> Host;  // trailing slashes of its URL are removed in place
  bool IsNoAuthRequest = false;
  std::map<std::string, std::string> RequestHeaders;
  std::optional<std::string> Payload;     // JSON body of POST, PUT and PATCH
  std::uint16_t MinimumTlsVersion = 0;    // 0 (and anything lower): TLS 1.2
  int Retries = 0;                        // retries after the first attempt
  int BackoffSeconds = 0;                 // fixed wait before each retry
  std::optional<std::string> RawPayload;  // POST only: sent instead of Payload as octet-stream
  // Keeps the connection open across a run of requests to the host (one thread at a time);
  // empty: the calling thread's own pool.
  std::shared_ptr<common::http::ConnectionPool> Connections;
};

// A request data for `host` with every other setting at its zero value.
std::shared_ptr<RequestData> NewRequestData(std::shared_ptr<model::Host> host);
// The same with `payload` encoded as JSON into Payload; fails with "marshalling payload: ...".
common::Result<std::shared_ptr<RequestData>> NewRequestData(std::shared_ptr<model::Host> host,
                                                            const rapidjson::Value& payload);

struct ResponseData {
  int ResponseCode = 0;  // 0 when no response arrived
  std::string RawBody;
  std::optional<json::Value> ResponseBody;             // an object; absent for an empty or raw body
  std::map<std::string, std::string> ResponseHeaders;  // canonical name -> first value
  std::map<std::string, std::string> ValidationError;
  std::map<std::string, std::string> ResponseError;

  // The "description" of the map the error names, or "".
  std::string Description(const common::Error& error) const;
  // The parsed body, or null when absent.
  const rapidjson::Value* Body() const { return ResponseBody ? &ResponseBody->get() : nullptr; }
};

// What a verb returns: the captured response, also on failure, and the error.
struct VerbResult {
  ResponseData Response;
  common::Status Err;
};

struct RequestContext {
  std::string RedfishDataKey;
  std::string RedfishUrl;
  bool IsRedfishRootUrl = false;
  std::shared_ptr<restclient::RequestData> RequestData;
  std::optional<logging::StructuredLogger> ContextLogger;
  bool IsRawDataResponse = false;

  // ContextLogger when set, else the process logger.
  logging::StructuredLogger Logger() const;

  VerbResult DoGet(const Context& ctx);
  VerbResult DoPost(const Context& ctx);
  VerbResult DoPostMultipart(const Context& ctx, std::string body, const std::string& contentType);
  VerbResult DoPut(const Context& ctx);
  VerbResult DoPatch(const Context& ctx);
  VerbResult DoDelete(const Context& ctx);
  VerbResult DoHead(const Context& ctx);
  // Streams a 200 body into `writer`; returns the status (0 before an answer) and the error.
  std::pair<int, common::Status> DoGetBinary(const Context& ctx, std::ostream& writer);
};

// A request context for one path with its data and logger.
RequestContext NewRequestContext(std::string path, std::shared_ptr<RequestData> data,
                                 std::optional<logging::StructuredLogger> logger);

// A request context for one path with the command's logger.
RequestContext NewRequestContextFromCommand(const model::CommandContext& command, std::string path,
                                            std::shared_ptr<RequestData> data);

// How controller connections are made, for the whole process.
struct TransportSettings {
  // Trusted roots; empty: the system's store.
  std::filesystem::path caFile;
  // A controller that accepts no connection in this time fails the attempt.
  std::chrono::milliseconds connectTimeout{30000};
  // A transfer during which nothing arrives for this long (on the request context's clock) is
  // aborted, so a hung controller cannot hang the tool when the caller set no deadline.
  std::chrono::seconds stallTimeout{300};
  // A controller answer read into memory that grows past this fails the request, so a hostile
  // controller cannot fill the tool's memory (or its caller's, that reads its output).
  std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes;
  // The clock retry waits of contexts on no command clock pass on (tests that build one); null:
  // the context's own. A context on a command's clock always waits on that clock.
  const common::Clock* retryClock = nullptr;
};
void SetTransportSettings(TransportSettings settings);
TransportSettings CurrentTransportSettings();

// Canonical header name: each hyphen-separated word capitalised, the rest lower case; a name with
// characters outside the token set is kept as it is.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace morvarest::restclient
