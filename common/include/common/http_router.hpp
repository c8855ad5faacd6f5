// Request routing independent of the socket layer: path templates with {name} variables, prefix
// sub-routers, ordered middleware per router, and method dispatch whose 404/405 answer is the
// owner's choice. Handlers and tests drive it with plain Request/Response values.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/http_headers.hpp"

namespace common::http {

// One part of a multipart/form-data request body.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

// Called once per chunk of body bytes; returning false stops the read.
using DataSink = std::function<bool(std::string_view chunk)>;
// Called when a multipart part starts (content left empty); returning false stops the read.
using PartStart = std::function<bool(const FormPart& part)>;
// A block of body bytes its receiver keeps: a relay passes it on to the next hop as it is.
struct BodyBlock {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;  // bytes allocated, what holding the block costs
  std::size_t begin = 0;     // where the bytes start in `data` (a form's part may not at 0)
  std::string_view view() const { return {data.get() + begin, size}; }
};
// Called once per block, which the sink moves out to keep; returning false stops the read. A
// spent block the sink leaves in its place is filled next instead of a new one.
using BlockSink = std::function<bool(BodyBlock& block)>;

// Where a request body comes from. The server reads it off the socket; tests use a string.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual bool isMultipart() const = 0;
  virtual Status read(const DataSink& sink) = 0;
  virtual Status readMultipart(const PartStart& onPart, const DataSink& onData) = 0;
  // The body as read() gives it, each block handed over; by default read()'s chunks, copied.
  virtual Status readBlocks(const BlockSink& sink);
  // As readMultipart, each part's bytes handed over in blocks; by default its chunks, copied.
  virtual Status readMultipartBlocks(const PartStart& onPart, const BlockSink& onData);
  // Moves the limit on reading the rest of this body; sources without one ignore it.
  virtual void setReadDeadline(std::chrono::steady_clock::time_point) {}
};

// Sentinels for body reads: the caller answers 413 and 400 for them.
const Error& bodyTooLargeError();
const Error& badBodyError();

struct Request {
  std::string method;                                      // upper case, as sent
  std::string path;                                        // percent-decoded path
  std::string target;                                      // raw request target, query included
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;
  std::string remoteAddress;
  int remotePort = 0;
  // The server's end of the connection (set by the server; empty in router-only tests).
  std::string localAddress;
  int localPort = 0;

  // Filled by the router before middleware runs.
  std::string routePattern;  // full template of the matched route, "" when none matched
  std::vector<std::pair<std::string, std::string>> pathParams;

  // Buffered routes: the whole body (multipart bodies are split into `parts` instead).
  std::string body;
  std::vector<FormPart> parts;

  // Values middleware hands on to later steps and the handler (request ids and the like).
  std::vector<std::pair<std::string, std::string>> values;
  void setValue(std::string_view key, std::string value);
  std::string value(std::string_view key) const;  // "" when not set

  std::string pathParam(std::string_view name) const;
  std::optional<std::string> queryParam(std::string_view name) const;
  std::string header(std::string_view name) const { return headers.value(name); }
  // True when Content-Type is application/json (parameters ignored).
  bool isJson() const;

  // Streaming routes read the body themselves, once.
  bool isMultipart() const;
  Status readBody(const DataSink& sink);
  // As readBody, each block handed over to keep instead of lent.
  Status readBodyBlocks(const BlockSink& sink);
  Status readMultipart(const PartStart& onPart, const DataSink& onData);
  // As readMultipart, each part's bytes handed over in blocks to keep instead of lent.
  Status readMultipartBlocks(const PartStart& onPart, const BlockSink& onData);
  // Replaces the server's whole-request limit for the rest of this body (long uploads).
  void setReadDeadline(std::chrono::steady_clock::time_point deadline) {
    if (bodySource) bodySource->setReadDeadline(deadline);
  }
  // Streams the raw body into `file` (created or truncated); the file is removed on failure.
  Status saveBodyTo(const std::filesystem::path& file);

  // Server side: where the body comes from and the buffered-body cap (0 = none).
  std::shared_ptr<BodySource> bodySource;
  std::size_t maxBufferedBody = 0;
  // Reads the body into `body`/`parts` (used by the router for buffered routes).
  Status bufferBody();
};

// Writes a streamed body through `sink`; returns false to cut the response short.
using BodyWriter = std::function<bool(const DataSink& sink)>;

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is produced by this writer (chunked) after the handler returns, and `body`
  // is ignored. The writer outlives the handler: capture by value.
  BodyWriter bodyWriter;
  // The streamed body's exact size when known: sent as Content-Length instead of chunks.
  std::optional<std::uint64_t> streamLength;

  void setText(int code, std::string text, std::string contentType = "text/plain; charset=utf-8");
  void setJson(int code, std::string json);
  void setStream(int code, std::string contentType, BodyWriter writer);
};

using Handler = std::function<void(Request&, Response&)>;
using Next = std::function<void()>;
using Middleware = std::function<void(Request&, Response&, const Next& next)>;
using MethodNotAllowedHandler =
    std::function<void(Request&, Response&, const std::vector<std::string>& allowed)>;

// What the root router answers when a path matches but the method does not.
enum class MethodMismatch { kMethodNotAllowed, kNotFound };

struct RouteOptions {
  bool streamBody = false;  // the handler reads the body itself (big uploads)
  std::string name = {};    // the handler's name in route listings (a lambda has none of its own)
};

// One registered route as listed: its method, its full pattern from the root and its name.
struct RouteEntry {
  std::string method;
  std::string pattern;
  std::string name;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // `pattern` is "/a/{name}/b": a {name} segment matches one non-empty segment.
  Router& route(std::string method, std::string_view pattern, Handler handler,
                RouteOptions options = {});
  Router& get(std::string_view pattern, Handler handler, RouteOptions options = {}) {
    return route("GET", pattern, std::move(handler), std::move(options));
  }
  Router& post(std::string_view pattern, Handler handler, RouteOptions options = {}) {
    return route("POST", pattern, std::move(handler), std::move(options));
  }
  Router& put(std::string_view pattern, Handler handler, RouteOptions options = {}) {
    return route("PUT", pattern, std::move(handler), std::move(options));
  }
  Router& patch(std::string_view pattern, Handler handler, RouteOptions options = {}) {
    return route("PATCH", pattern, std::move(handler), std::move(options));
  }
  Router& del(std::string_view pattern, Handler handler, RouteOptions options = {}) {
    return route("DELETE", pattern, std::move(handler), std::move(options));
  }

  // Middleware runs in the order added, outer routers first, for every request that reaches this
  // router's prefix (unmatched paths included, with an empty routePattern).
  Router& use(Middleware middleware);
  // A child router for everything under `prefix` (which may hold {name} variables). Owned here.
  Router& subrouter(std::string_view prefix);

  // Answers every request under this router's prefix that no route takes, by path or by method.
  // Only the middleware of the routers down to this one runs for it, not that of deeper ones.
  Router& fallback(Handler handler) {
    fallback_ = std::move(handler);
    return *this;
  }

  // Root router only.
  void setMethodMismatch(MethodMismatch mode) { mismatch_ = mode; }
  void setNotFoundHandler(Handler handler) { notFound_ = std::move(handler); }
  void setMethodNotAllowedHandler(MethodNotAllowedHandler handler) {
    notAllowed_ = std::move(handler);
  }
  // A request whose path has no route for its method, but would have one with the trailing slash
  // added or removed, is redirected there (301 for GET and HEAD, 307 otherwise, so the body is
  // sent again) before any middleware runs.
  void setRedirectTrailingSlash(bool on) { redirectTrailingSlash_ = on; }
  // Lets a handler's exception travel up through the middleware (a recovery step answers it)
  // instead of becoming a 500 before the middleware resumes.
  void setPropagateHandlerFailures(bool on) { propagateFailures_ = on; }

  // Routes and answers one request; handler and middleware exceptions become 500.
  void handle(Request& request, Response& response) const;

  // Every route of this router and the routers under it: own routes first, in the order added.
  std::vector<RouteEntry> routeTable() const;

 private:
  struct Route;
  struct Match;
  void collect(const std::vector<std::string>& segments, size_t offset,
               std::vector<std::pair<std::string, std::string>>& params,
               std::vector<const Router*>& chain, std::vector<bool>& literals,
               std::string_view method, Match& best) const;
  Match match(std::string_view method, std::string_view path) const;
  bool redirectSlash(const Request& request, std::string_view rawPath, Response& response) const;

  std::string fullPrefix_;  // prefixes from the root down, as written
  std::string prefix_;      // this router's own prefix template
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<Middleware> middleware_;
  std::vector<std::unique_ptr<Router>> children_;
  MethodMismatch mismatch_ = MethodMismatch::kMethodNotAllowed;
  Handler notFound_;
  Handler fallback_;
  MethodNotAllowedHandler notAllowed_;
  bool redirectTrailingSlash_ = false;
  bool propagateFailures_ = false;
};

// Splits "/a/b%2Fc/" into {"a", "b/c", ""}: each segment is decoded on its own so an encoded "/"
// never adds a segment. Returns nothing for a path without a leading "/" or a bad escape.
std::optional<std::vector<std::string>> splitPath(std::string_view rawPath);
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace common::http
