/*
 * Matches request paths against a tree of routers and runs the chosen handler inside its
 * middleware; it also holds the body readers and response setters used on the way. handle splits
 * the path, lets collect walk the tree to fill one Match, and runs the middleware from the
 * outermost router inward around a terminal step. That step buffers the body unless the route
 * streams it, then calls the handler, or it answers for an unmatched path. Body data comes from
 * bodySource or, once bufferBody has taken that, from body and parts. Routers are used through
 * pointers during a request, so they must not change meanwhile.
 */
#include "common/http_router.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>

namespace common::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Template segments: "{name}" is a variable, anything else a literal.
struct Segment {
  std::string text;
  bool variable = false;
};

// An empty pattern gives no segments, while "/" gives one empty literal. Under a subrouter "/api",
// route "" therefore matches "/api" and route "/" matches "/api/". A leading slash is optional.
std::vector<Segment> parseTemplate(std::string_view pattern) {
  std::vector<Segment> out;
  if (pattern.empty()) return out;
  if (pattern.front() == '/') pattern.remove_prefix(1);
  while (true) {
    size_t slash = pattern.find('/');
    std::string_view piece = pattern.substr(0, slash);
    Segment segment;
    // A name of at least one character is required, so "{}" stays a literal.
    if (piece.size() > 2 && piece.front() == '{' && piece.back() == '}') {
      segment.text = std::string(piece.substr(1, piece.size() - 2));
      segment.variable = true;
    } else {
      segment.text = std::string(piece);
    }
    out.push_back(std::move(segment));
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return out;
}

// Matches `segments[offset, offset + pattern.size())`, recording variables and literal positions.
bool matchSegments(const std::vector<Segment>& pattern, const std::vector<std::string>& segments,
                   size_t offset, std::vector<std::pair<std::string, std::string>>& params,
                   std::vector<bool>& literals) {
  // The subtraction relies on offset never exceeding segments.size(), which matchPrefix
  // guarantees.
  if (segments.size() - offset < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const std::string& actual = segments[offset + i];
    if (pattern[i].variable) {
      // A variable never takes an empty segment, so "/users/" does not match "/users/{id}".
      // Entries already added to params and literals stay there on failure; collect cuts them off
      // again.
      if (actual.empty()) return false;
      params.emplace_back(pattern[i].text, actual);
      literals.push_back(false);
    } else {
      if (actual != pattern[i].text) return false;
      literals.push_back(true);
    }
  }
  return true;
}

// Matches a prefix template from `offset` on, reading its text in place (a request meets every
// router's prefix); a trailing "/" adds no segment. `offset` moves past the match.
bool matchPrefix(std::string_view pattern, const std::vector<std::string>& segments, size_t& offset,
                 std::vector<std::pair<std::string, std::string>>& params,
                 std::vector<bool>& literals) {
  if (pattern.empty()) return true;
  if (pattern.front() == '/') pattern.remove_prefix(1);
  size_t at = offset;
  while (true) {
    size_t slash = pattern.find('/');
    std::string_view piece = pattern.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // Only an empty last piece is skipped, so "/api/" and "/api" consume the same single segment
    // and "/" consumes none.
    if (last && piece.empty()) break;
    if (at >= segments.size()) return false;
    const std::string& actual = segments[at++];
    if (piece.size() > 2 && piece.front() == '{' && piece.back() == '}') {
      if (actual.empty()) return false;
      params.emplace_back(std::string(piece.substr(1, piece.size() - 2)), actual);
      literals.push_back(false);
    } else {
      if (actual != piece) return false;
      literals.push_back(true);
    }
    if (last) break;
    pattern.remove_prefix(slash + 1);
  }
  // Moved only on success; a failed match leaves offset as it was, though params and literals may
  // have grown.
  offset = at;
  return true;
}

// Literal segments beat variables, left to right.
bool moreSpecific(const std::vector<bool>& a, const std::vector<bool>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i];
  }
  return false;
}

// Gives an in-memory body the BodySource interface, so that Request can use the same reading code
// with and without a source. Multipart is refused here because Request serves buffered parts
// itself.
class StringBody : public BodySource {
 public:
  explicit StringBody(std::string body) : body_(std::move(body)) {}
  bool isMultipart() const override { return false; }
  Status read(const DataSink& sink) override {
    if (!body_.empty() && !sink(body_)) return Error("body read stopped by the receiver");
    return okStatus();
  }
  Status readMultipart(const PartStart&, const DataSink&) override {
    return badBodyError().withMessage("body is not multipart/form-data");
  }

 private:
  std::string body_;
};

}  // namespace

// The same static object is returned each time, so errors can be tested against it with is();
// handle uses that to choose 413 over 400.
const Error& bodyTooLargeError() {
  static const Error error = Error::sentinel("request body too large");
  return error;
}

const Error& badBodyError() {
  static const Error error = Error::sentinel("cannot read request body");
  return error;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present: "%41" decodes to 4 * 16 + 1 = 65, "A", while "%4" and "%zz"
      // make the whole text invalid.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> splitPath(std::string_view rawPath) {
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  rawPath.remove_prefix(1);
  std::vector<std::string> out;
  while (true) {
    size_t slash = rawPath.find('/');
    // Decoding comes after splitting, so an encoded slash stays inside its segment: "/a%2Fb/c"
    // gives "a/b" and "c". The path "/" gives one empty segment, and "/a/" gives "a" and an empty
    // one.
    auto decoded = percentDecode(rawPath.substr(0, slash));
    if (!decoded) return std::nullopt;
    out.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    rawPath.remove_prefix(slash + 1);
  }
  return out;
}

// ---- Request / Response ----

void Request::setValue(std::string_view key, std::string value) {
  for (auto& [name, current] : values) {
    if (name == key) {
      current = std::move(value);
      return;
    }
  }
  values.emplace_back(std::string(key), std::move(value));
}

// A missing key and an empty value look the same to the caller.
std::string Request::value(std::string_view key) const {
  for (const auto& [name, current] : values) {
    if (name == key) return current;
  }
  return {};
}

// Returns the first entry of that name. Prefix variables are recorded before those of the route,
// so when both use "{id}" the prefix's value is the one returned.
std::string Request::pathParam(std::string_view name) const {
  for (const auto& [key, val] : pathParams) {
    if (key == name) return val;
  }
  return {};
}

// Keeps a missing parameter (nullopt) apart from one present with an empty value, and returns the
// first of several.
std::optional<std::string> Request::queryParam(std::string_view name) const {
  for (const auto& [key, val] : query) {
    if (key == name) return val;
  }
  return std::nullopt;
}

namespace {

// Ignores parameters and surrounding blanks, so "application/json; charset=utf-8" counts as
// "application/json".
bool mediaTypeIs(std::string_view contentType, std::string_view wanted) {
  size_t semicolon = contentType.find(';');
  std::string_view media = contentType.substr(0, semicolon);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return equalsIgnoreCase(media, wanted);
}

}  // namespace

bool Request::isJson() const {
  return mediaTypeIs(headers.value("Content-Type"), "application/json");
}

bool Request::isMultipart() const {
  // While a source is attached, its own answer decides and the header is not consulted.
  if (bodySource) return bodySource->isMultipart();
  return mediaTypeIs(headers.value("Content-Type"), "multipart/form-data");
}

Status Request::readBody(const DataSink& sink) {
  if (bodySource) return bodySource->read(sink);
  // The buffered body is copied into the temporary source and stays in place, so it can be read
  // again.
  return StringBody(body).read(sink);
}

namespace {

// Each chunk copied into a block of its own for `sink`.
DataSink copyingInto(const BlockSink& sink) {
  // Holds the caller's sink by reference, so the returned function must not outlive the call it
  // was made for.
  return [&sink](std::string_view chunk) {
    BodyBlock block{std::make_unique_for_overwrite<char[]>(chunk.size()), chunk.size(),
                    chunk.size()};
    std::memcpy(block.data.get(), chunk.data(), chunk.size());
    return sink(block);
  };
}

}  // namespace

// Default for sources that only provide read: each chunk costs one allocation and one copy.
Status BodySource::readBlocks(const BlockSink& sink) { return read(copyingInto(sink)); }

Status BodySource::readMultipartBlocks(const PartStart& onPart, const BlockSink& onData) {
  return readMultipart(onPart, copyingInto(onData));
}

Status Request::readBodyBlocks(const BlockSink& sink) {
  if (bodySource) return bodySource->readBlocks(sink);
  return StringBody(body).readBlocks(sink);
}

Status Request::readMultipartBlocks(const PartStart& onPart, const BlockSink& onData) {
  if (bodySource) return bodySource->readMultipartBlocks(onPart, onData);
  return readMultipart(onPart, copyingInto(onData));
}

Status Request::readMultipart(const PartStart& onPart, const DataSink& onData) {
  if (bodySource) return bodySource->readMultipart(onPart, onData);
  for (const FormPart& part : parts) {
    // The part is announced with empty content; its data follows through onData, as it would from
    // a streaming source. Parts without data cause no onData call.
    FormPart header{part.name, part.filename, part.contentType, {}};
    if (!onPart(header)) return Error("body read stopped by the receiver");
    if (!part.content.empty() && !onData(part.content))
      return Error("body read stopped by the receiver");
  }
  return okStatus();
}

// An existing file is emptied when opened and is removed if saving fails, so no partial body is
// left behind.
Status Request::saveBodyTo(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return Error("create " + file.string() + ": cannot open for writing");
  Status status = readBody([&out](std::string_view chunk) {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return static_cast<bool>(out);
  });
  // Closing flushes the stream's buffer, and a full disk may show up only then, so the stream is
  // checked after close and not before.
  out.close();
  if (status.ok() && !out) status = Error("write " + file.string() + ": write failed");
  if (!status.ok()) {
    // The removal's own error is dropped so that the caller sees the one that caused it.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return Error::wrap("save request body", status.error());
  }
  return okStatus();
}

Status Request::bufferBody() {
  if (!bodySource) return okStatus();
  // Taking the source out of the request makes a second call return at once and sends later reads
  // to body or parts. This holds after a failure too, when those may be only partly filled.
  std::shared_ptr<BodySource> source = std::move(bodySource);
  size_t total = 0;
  size_t limit = maxBufferedBody;
  bool tooLarge = false;
  // Counts before anything is stored, so the kept data never passes the limit. With a limit of 10,
  // chunks of 6 and 5 bytes add up to 11 and the second is refused. A limit of 0 means none.
  auto count = [&total, &tooLarge, limit](size_t more) {
    total += more;
    if (limit != 0 && total > limit) tooLarge = true;
    return !tooLarge;
  };
  Status status;
  if (source->isMultipart()) {
    parts.clear();
    status = source->readMultipart(
        [this](const FormPart& part) {
          parts.push_back(part);
          return true;
        },
        [this, &count](std::string_view chunk) {
          // Data arriving before any part has been announced is refused, since parts.back() needs
          // an element.
          if (!count(chunk.size()) || parts.empty()) return false;
          parts.back().content.append(chunk);
          return true;
        });
  } else {
    body.clear();
    status = source->read([this, &count](std::string_view chunk) {
      if (!count(chunk.size())) return false;
      body.append(chunk);
      return true;
    });
  }
  // Checked before status, because a refused chunk may come back from the source as a general read
  // error that hides the real cause.
  if (tooLarge) return bodyTooLargeError();
  if (!status.ok())
    return status.error().is(bodyTooLargeError()) ? status.error()
                                                  : status.error().wrap(badBodyError().message());
  return okStatus();
}

void Response::setText(int code, std::string text, std::string contentType) {
  status = code;
  headers.set("Content-Type", std::move(contentType));
  body = std::move(text);
}

// Replaces any buffered body. The length is reset to unknown, so a caller that knows it must set
// streamLength afterwards.
void Response::setStream(int code, std::string contentType, BodyWriter writer) {
  status = code;
  headers.set("Content-Type", std::move(contentType));
  body.clear();
  bodyWriter = std::move(writer);
  streamLength.reset();
}

void Response::setJson(int code, std::string json) {
  setText(code, std::move(json), "application/json; charset=utf-8");
}

// ---- Router ----

struct Router::Route {
  std::string method;
  std::vector<Segment> segments;
  std::string pattern;
  Handler handler;
  RouteOptions options;
};

// Collects the result of one walk through the router tree; the route and router pointers refer to
// objects the tree owns.
struct Router::Match {
  const Route* route = nullptr;
  bool exactMethod = false;
  std::vector<bool> literals;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<const Router*> chain;    // routers whose middleware applies
  std::vector<const Router*> deepest;  // longest prefix chain, for unmatched paths
  std::vector<std::string> allowed;    // methods of routes whose path matched
};

Router::Router() = default;
// Defined here because destroying routes_ needs the complete Route type.
Router::~Router() = default;

Router& Router::route(std::string method, std::string_view pattern, Handler handler,
                      RouteOptions options) {
  auto route = std::make_unique<Route>();
  route->method = std::move(method);
  route->segments = parseTemplate(pattern);
  // The full pattern is for reporting, in routeTable and request.routePattern; matching uses the
  // segments, which leave out the prefixes.
  route->pattern = fullPrefix_ + std::string(pattern);
  route->handler = std::move(handler);
  route->options = std::move(options);
  routes_.push_back(std::move(route));
  return *this;
}

std::vector<RouteEntry> Router::routeTable() const {
  std::vector<RouteEntry> table;
  for (const auto& route : routes_)
    table.push_back({route->method, route->pattern, route->options.name});
  for (const auto& child : children_) {
    auto below = child->routeTable();
    table.insert(table.end(), std::make_move_iterator(below.begin()),
                 std::make_move_iterator(below.end()));
  }
  return table;
}

// Order against route() does not matter: handle gathers the middleware per request, so it also
// covers routes and subrouters added earlier.
Router& Router::use(Middleware middleware) {
  middleware_.push_back(std::move(middleware));
  return *this;
}

Router& Router::subrouter(std::string_view prefix) {
  auto child = std::make_unique<Router>();
  child->fullPrefix_ = fullPrefix_ + std::string(prefix);
  child->prefix_ = std::string(prefix);
  children_.push_back(std::move(child));
  // The child lives in its own allocation, so this reference stays valid when more subrouters are
  // added.
  return *children_.back();
}

// Walks depth first and tries each router's own routes before its children. params, chain and
// literals are shared working stacks: every branch restores them to their entry size, otherwise
// entries from a failed branch would leak into the next one. Results worth keeping are copied into
// best.
void Router::collect(const std::vector<std::string>& segments, size_t offset,
                     std::vector<std::pair<std::string, std::string>>& params,
                     std::vector<const Router*>& chain, std::vector<bool>& literals,
                     std::string_view method, Match& best) const {
  size_t paramMark = params.size();
  size_t literalMark = literals.size();
  if (!matchPrefix(prefix_, segments, offset, params, literals)) {
    params.resize(paramMark);
    literals.resize(literalMark);
    return;
  }
  chain.push_back(this);
  // Strictly longer, so among equally deep chains the first registered one is kept.
  if (chain.size() > best.deepest.size()) best.deepest = chain;

  for (const auto& route : routes_) {
    // A route has to use up all remaining segments; only router prefixes may match part of a path.
    if (segments.size() - offset != route->segments.size()) continue;
    size_t routeParams = params.size();
    size_t routeLiterals = literals.size();
    if (matchSegments(route->segments, segments, offset, params, literals)) {
      bool exact = route->method == method;
      bool viaGet = method == "HEAD" && route->method == "GET";
      // Methods are noted even when they don't fit the request, which lets handle tell 405 from
      // 404.
      if (std::find(best.allowed.begin(), best.allowed.end(), route->method) ==
          best.allowed.end()) {
        best.allowed.push_back(route->method);
      }
      if (exact || viaGet) {
        // Specific literals outrank the method: for HEAD, a GET route on "/users/me" beats a HEAD
        // route on "/users/{id}". Only with equal literals does an exact HEAD route replace a GET
        // route.
        bool better = best.route == nullptr || moreSpecific(literals, best.literals) ||
                      (literals == best.literals && exact && !best.exactMethod);
        if (better) {
          best.route = route.get();
          best.exactMethod = exact;
          best.literals = literals;
          best.params = params;
          best.chain = chain;
        }
      }
    }
    params.resize(routeParams);
    literals.resize(routeLiterals);
  }
  for (const auto& child : children_)
    child->collect(segments, offset, params, chain, literals, method, best);

  chain.pop_back();
  params.resize(paramMark);
  literals.resize(literalMark);
}

namespace {

// Runs middleware in order, then the terminal step. A second call of next() is ignored.
struct Chain {
  const std::vector<const Middleware*>& steps;
  const std::function<void()>& terminal;
  Request& request;
  Response& response;

  void run(size_t index) {
    if (index == steps.size()) {
      terminal();
      return;
    }
    // One pointer captured: the step's function needs no allocation of its own.
    struct Step {
      Chain* chain;
      size_t index;
      bool called = false;
    } step{this, index};
    Next next = [&step] {
      if (step.called) return;
      step.called = true;
      step.chain->run(step.index + 1);
    };
    (*steps[index])(request, response, next);
  }
};

void internalError(Response& response) {
  // Starts from a fresh response, so headers and body set before the failure are lost.
  response = Response{};
  response.setText(500, "internal server error");
}

}  // namespace

// Tries the path with its final slash added or removed, and redirects only if that form has a
// route for this method. The undecoded path is used, so percent escapes survive in Location, and
// the query is carried over.
bool Router::redirectSlash(const Request& request, std::string_view rawPath,
                           Response& response) const {
  if (rawPath == "/") return false;
  std::string other(rawPath);
  if (other.back() == '/') {
    other.pop_back();
  } else {
    other.push_back('/');
  }
  auto segments = splitPath(other);
  if (!segments) return false;
  Match alternative;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<const Router*> chain;
  std::vector<bool> literals;
  collect(*segments, 0, params, chain, literals, request.method, alternative);
  if (alternative.route == nullptr) return false;
  std::string_view target = request.target;
  size_t query = target.find('?');
  if (query != std::string_view::npos) other.append(target.substr(query));
  bool safe = request.method == "GET" || request.method == "HEAD";
  // 307 makes the client repeat the same method and body, whereas after a 301 many clients turn a
  // POST into a GET.
  response.status = safe ? 301 : 307;
  response.headers.set("Location", other);
  response.body.clear();
  return true;
}

void Router::handle(Request& request, Response& response) const {
  std::string_view rawPath =
      request.target.empty() ? std::string_view(request.path) : request.target;
  rawPath = rawPath.substr(0, rawPath.find('?'));
  auto segments = splitPath(rawPath);
  if (!segments) {
    response.setText(400, "malformed request path");
    return;
  }

  Match best;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<const Router*> chain;
  std::vector<bool> literals;
  collect(*segments, 0, params, chain, literals, request.method, best);
  // The redirect is tried before 404, 405 and fallback handling. Like the 400 above, it returns
  // without running any middleware.
  if (best.route == nullptr && redirectTrailingSlash_ && redirectSlash(request, rawPath, response))
    return;

  request.routePattern = best.route ? best.route->pattern : std::string();
  request.pathParams = best.params;

  std::vector<const Router*> routers = best.route ? best.chain : best.deepest;
  const Handler* fallback = nullptr;
  if (best.route == nullptr) {
    // Searches from the deepest router outward for a fallback. Cutting the chain at its owner
    // means middleware of routers further in does not run for it.
    for (size_t depth = routers.size(); depth > 0; --depth) {
      if (routers[depth - 1]->fallback_) {
        fallback = &routers[depth - 1]->fallback_;
        routers.resize(depth);
        break;
      }
    }
  }
  std::vector<const Middleware*> steps;
  for (const Router* router : routers) {
    for (const Middleware& middleware : router->middleware_) steps.push_back(&middleware);
  }

  const Route* route = best.route;
  std::vector<std::string> allowed = best.allowed;
  // GET routes also answer HEAD, so the list has to say so: "GET, POST" becomes "GET, HEAD, POST".
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), "GET") != allowed.end() &&
      std::find(allowed.begin(), allowed.end(), "HEAD") == allowed.end()) {
    allowed.insert(std::find(allowed.begin(), allowed.end(), "GET") + 1, "HEAD");
  }
  // Captures locals by reference, which works because the chain runs to its end inside this call.
  // Settings and custom 404 and 405 handlers come from the router handle was called on, not from
  // subrouters.
  std::function<void()> terminal = [this, route, fallback, &allowed, &request, &response] {
    try {
      if (route == nullptr && fallback != nullptr) {
        (*fallback)(request, response);
        return;
      }
      if (route == nullptr) {
        if (!allowed.empty() && mismatch_ == MethodMismatch::kMethodNotAllowed) {
          if (notAllowed_) {
            notAllowed_(request, response, allowed);
            return;
          }
          std::string list;
          for (const std::string& method : allowed) list += (list.empty() ? "" : ", ") + method;
          response.setText(405, "method not allowed");
          response.headers.set("Allow", list);
          return;
        }
        if (notFound_) {
          notFound_(request, response);
        } else {
          response.setText(404, "not found");
        }
        return;
      }
      // Buffering happens after the middleware has called next(), so a middleware that runs
      // earlier still finds the body in its source. Streaming routes get the source untouched.
      if (!route->options.streamBody) {
        Status status = request.bufferBody();
        if (!status.ok()) {
          bool tooLarge = status.error().is(bodyTooLargeError());
          response.setText(tooLarge ? 413 : 400,
                           tooLarge ? "request body too large" : "cannot read request body");
          // Reading may have stopped midway, and the unread rest of the body must not be taken for
          // the next request on this connection.
          response.headers.set("Connection", "close");
          return;
        }
      }
      route->handler(request, response);
    } catch (...) {
      // When failures propagate, middleware sees the exception and the outer catch makes the 500.
      // Otherwise the 500 is set here, and middleware continues after next() as with any other
      // response.
      if (propagateFailures_) throw;
      internalError(response);
    }
  };

  try {
    Chain{steps, terminal, request, response}.run(0);
  } catch (...) {
    internalError(response);
  }
}

}  // namespace common::http
