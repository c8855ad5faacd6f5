/*
 * Drives a Router in memory, with no socket: each case registers routes, builds a Request, passes
 * it to handle() and checks the Response. Together the cases pin how a target is matched to a
 * template, what an unmatched path or method gets, in which order middleware wraps the handler,
 * and where exceptions are turned into answers. Later ones cover body buffering against streaming,
 * trailing-slash redirects and the route listing. Most handlers just echo the matched pattern, so
 * the body shows which route won.
 */
#include "common/http_router.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using common::http::MethodMismatch;
using common::http::Request;
using common::http::Response;
using common::http::Router;

// Fills target, the raw form with query and percent-escapes, and leaves it to the router to split
// and decode it.
Request makeRequest(std::string method, std::string target, std::string body = {}) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.body = std::move(body);
  return request;
}

// Each run starts from a fresh Response, while the caller's Request is passed by reference, so a
// case can change it and run it again.
Response run(const Router& router, Request& request) {
  Response response;
  router.handle(request, response);
  return response;
}

// Answers with the matched pattern and the path variables, so a case can check both.
void echoRoute(Request& request, Response& response) {
  std::string text = request.routePattern;
  // The expected bodies depend on the iteration order here, which is the order in the template and
  // not the alphabet: version comes before name.
  for (const auto& [name, value] : request.pathParams) text += " " + name + "=" + value;
  response.setText(200, text);
}

TEST(HttpRouter, PicksTheMostSpecificTemplate) {
  Router router;
  // The variable route is registered before the literal one, so /Systems/new reaching the literal
  // shows that specificity decides and not registration order.
  router.get("/Systems/{id}", echoRoute);
  router.get("/Systems/new", echoRoute);
  router.get("/Systems/{id}/Logs/{entry}", echoRoute);
  router.get("/Systems/{id}/Logs/latest", echoRoute);
  router.get("/", echoRoute);
  Router& api = router.subrouter("/api/{version}");
  api.get("/Files/{name}", echoRoute);
  // An empty pattern stands for the prefix itself, so /api/v2 matches with version=v2.
  api.get("", echoRoute);

  // In /Systems/new/Logs/7 the segment "new" equals a literal route, but only the {id} branch goes
  // on to Logs, so the match must fall back to it with id=new.
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/Systems/abc", 200, "/Systems/{id} id=abc"},
      {"/Systems/new", 200, "/Systems/new"},
      {"/Systems/new/Logs/7", 200, "/Systems/{id}/Logs/{entry} id=new entry=7"},
      {"/Systems/x/Logs/latest", 200, "/Systems/{id}/Logs/latest id=x"},
      {"/Systems/abc?expand=1", 200, "/Systems/{id} id=abc"},
      {"/Systems/a%2Fb", 200, "/Systems/{id} id=a/b"},  // an encoded slash stays inside its segment
      {"/", 200, "/"},
      {"/api/v2/Files/fw%20image.bin", 200,
       "/api/{version}/Files/{name} version=v2 name=fw image.bin"},
      {"/api/v2", 200, "/api/{version} version=v2"},
      {"/Systems/", 404, "not found"},  // a variable never matches an empty segment
      {"/Systems", 404, "not found"},
      {"/Systems/abc/", 404, "not found"},
      {"/api/v2/Files", 404, "not found"},
      {"/Systems/%zz", 400, "malformed request path"},
      {"Systems", 400, "malformed request path"},
  };
  for (const Case& c : cases) {
    Request request = makeRequest("GET", c.target);
    Response response = run(router, request);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

TEST(HttpRouter, MethodMismatchFollowsTheOwnersRule) {
  auto build = [](Router& router) {
    router.get("/Items/{id}", echoRoute);
    router.del("/Items/{id}", echoRoute);
    router.post("/Items", echoRoute);
  };

  Router strict;  // default: 405 with Allow
  build(strict);
  Request patch = makeRequest("PATCH", "/Items/3");
  Response response = run(strict, patch);
  EXPECT_EQ(response.status, 405);
  // HEAD is listed because GET is registered, and POST is absent because it belongs to /Items, a
  // different template. The lower-case lookup also relies on header names ignoring case.
  EXPECT_EQ(response.headers.value("allow"), "GET, HEAD, DELETE");

  Request head = makeRequest("HEAD", "/Items/3");  // HEAD is served by the GET route
  EXPECT_EQ(run(strict, head).status, 200);

  Router quiet;
  build(quiet);
  // With this rule a known path with the wrong method looks like an unknown one: 404, and no Allow
  // header to give the difference away.
  quiet.setMethodMismatch(MethodMismatch::kNotFound);
  Request put = makeRequest("PUT", "/Items");
  response = run(quiet, put);
  EXPECT_EQ(response.status, 404);
  EXPECT_FALSE(response.headers.has("Allow"));

  Router hooked;
  build(hooked);
  // The two handlers replace the built-in answers, and the second is handed the methods that the
  // path does accept.
  hooked.setNotFoundHandler(
      [](Request&, Response& out) { out.setJson(404, R"({"error":"nope"})"); });
  hooked.setMethodNotAllowedHandler(
      [](Request&, Response& out, const std::vector<std::string>& allowed) {
        out.setJson(405, R"({"allowed":)" + std::to_string(allowed.size()) + "}");
      });
  Request missing = makeRequest("GET", "/Other");
  response = run(hooked, missing);
  EXPECT_EQ(response.body, R"({"error":"nope"})");
  EXPECT_EQ(response.headers.value("Content-Type"), "application/json; charset=utf-8");
  // /Items has only a POST route, so the list holds one entry; HEAD is added only beside GET.
  Request wrong = makeRequest("PUT", "/Items");
  EXPECT_EQ(run(hooked, wrong).body, R"({"allowed":1})");
}

TEST(HttpRouter, MiddlewareRunsOuterFirstAndSeesTheRoutePattern) {
  auto trace = std::make_shared<std::vector<std::string>>();
  Router router;
  // Builds a middleware that records the route pattern before next() and the status after it, so
  // the trace shows both the way in and the way out. The trace is shared by pointer because the
  // returned lambdas keep their own copies of the captures.
  auto tag = [trace](std::string name) {
    return [trace, name](Request& request, Response& response, const common::http::Next& next) {
      trace->push_back(name + ">" + request.routePattern);
      next();
      trace->push_back(name + "<" + std::to_string(response.status));
    };
  };
  router.use(tag("root1"));
  router.use(tag("root2"));
  Router& sub = router.subrouter("/v1");
  sub.use(tag("sub"));
  sub.get("/Things/{id}", [trace](Request&, Response& response) {
    trace->push_back("handler");
    response.setText(201, "made");
  });
  router.get("/other", echoRoute);

  Request request = makeRequest("GET", "/v1/Things/9");
  EXPECT_EQ(run(router, request).status, 201);
  EXPECT_EQ(*trace, (std::vector<std::string>{"root1>/v1/Things/{id}", "root2>/v1/Things/{id}",
                                              "sub>/v1/Things/{id}", "handler", "sub<201",
                                              "root2<201", "root1<201"}));

  // Unmatched paths still pass the middleware of every router whose prefix matched.
  trace->clear();
  // No route matches, so the pattern is still empty on the way in, and the 404 is already set when
  // next() returns.
  Request missing = makeRequest("GET", "/v1/Nothing");
  EXPECT_EQ(run(router, missing).status, 404);
  EXPECT_EQ(*trace, (std::vector<std::string>{"root1>", "root2>", "sub>", "sub<404", "root2<404",
                                              "root1<404"}));

  // A route outside the sub-router skips its middleware.
  trace->clear();
  Request other = makeRequest("GET", "/other");
  EXPECT_EQ(run(router, other).status, 200);
  // Two root middlewares leave two entries each; echoRoute writes none.
  EXPECT_EQ(trace->size(), 4u);
}

TEST(HttpRouter, MiddlewareCanAnswerWithoutCallingNext) {
  Router router;
  bool handled = false;
  router.use([](Request& request, Response& response, const common::http::Next& next) {
    if (request.header("Authorization").empty()) {
      response.setText(401, "unauthorized");
      return;
    }
    next();
  });
  // The handler sets no status, so the 200 expected below is the Response's default.
  router.post("/upload", [&handled](Request&, Response&) { handled = true; });
  Request request = makeRequest("POST", "/upload", "data");
  EXPECT_EQ(run(router, request).status, 401);
  EXPECT_FALSE(handled);
  // Set in lower case and read by the middleware as "Authorization", so the lookup must ignore
  // case.
  request.headers.set("authorization", "Bearer t");
  EXPECT_EQ(run(router, request).status, 200);
  EXPECT_TRUE(handled);
}

// By default an exception from a handler is turned into a 500 inside the chain, so next() returns
// normally and the code after it still runs.
TEST(HttpRouter, ExceptionsBecome500AndMiddlewareSeesThem) {
  Router router;
  int seen = 0;
  router.use([&seen](Request&, Response& response, const common::http::Next& next) {
    next();
    seen = response.status;
  });
  router.get("/throws", [](Request&, Response& response) {
    // Set before the throw to check that what the handler had already put in the response is
    // dropped from the 500.
    response.headers.set("X-Partial", "1");
    throw std::runtime_error("boom");
  });
  // An int is not a std::exception, so this passes only if the router catches other thrown types
  // too.
  router.get("/throws-int", [](Request&, Response&) { throw 42; });
  for (const char* target : {"/throws", "/throws-int"}) {
    Request request = makeRequest("GET", target);
    Response response = run(router, request);
    EXPECT_EQ(response.status, 500) << target;
    EXPECT_FALSE(response.headers.has("X-Partial")) << target;
    EXPECT_EQ(seen, 500) << target;
  }

  // A throwing middleware is covered as well. No route is registered, yet the answer is 500 and
  // not 404, as the middleware runs for unmatched paths too.
  Router broken;
  broken.use([](Request&, Response&, const common::http::Next&) {
    throw std::logic_error("bad middleware");
  });
  Request request = makeRequest("GET", "/any");
  EXPECT_EQ(run(broken, request).status, 500);
}

// A body that arrives in chunks, like one read off a socket.
class ChunkedBody : public common::http::BodySource {
 public:
  // The parentheses matter for chunk_: with braces std::string would take its initializer-list
  // constructor instead of count and fill character.
  ChunkedBody(size_t chunks, size_t chunkSize) : chunks_(chunks), chunk_(chunkSize, 'x') {}
  bool isMultipart() const override { return false; }
  common::Status read(const common::http::DataSink& sink) override {
    for (size_t i = 0; i < chunks_; ++i) {
      // A sink that returns false ends the read with an error, so the reader can tell a stopped
      // body from a complete one.
      if (!sink(chunk_)) return common::Error("stopped");
    }
    return common::okStatus();
  }
  common::Status readMultipart(const common::http::PartStart&,
                               const common::http::DataSink&) override {
    return common::Error("not multipart");
  }

 private:
  size_t chunks_;
  std::string chunk_;
};

TEST(HttpRouter, BufferedBodiesAreCappedStreamedOnesAreLeftToTheHandler) {
  Router router;
  router.post("/small", [](Request& request, Response& response) {
    response.setText(200, std::to_string(request.body.size()));
  });
  // With streamBody set the handler pulls the body itself through readBody, chunk by chunk,
  // instead of finding it in request.body.
  router.post("/stream",
              [](Request& request, Response& response) {
                size_t total = 0;
                common::Status status = request.readBody([&total](std::string_view chunk) {
                  total += chunk.size();
                  return true;
                });
                response.setText(status.ok() ? 200 : 400, std::to_string(total));
              },
              {.streamBody = true});

  // Chunks are 1024 bytes against a cap of 4096: four give exactly 4096 and pass, five give 5120
  // and are refused with 413 before the handler can report a size, and fifty give 51200 through
  // the streamed route.
  struct Case {
    const char* target;
    size_t chunks;
    int status;
    const char* body;
  } cases[] = {
      {"/small", 4, 200, "4096"},  // exactly the cap
      {"/small", 5, 413, "request body too large"},
      {"/stream", 50, 200, "51200"},  // the buffered cap does not apply
  };
  for (const Case& c : cases) {
    Request request = makeRequest("POST", c.target);
    request.bodySource = std::make_shared<ChunkedBody>(c.chunks, 1024);
    request.maxBufferedBody = 4096;
    Response response = run(router, request);
    EXPECT_EQ(response.status, c.status) << c.target << " " << c.chunks;
    EXPECT_EQ(response.body, c.body) << c.target << " " << c.chunks;
  }
}

}  // namespace

// The unnamed namespace has closed, but its helpers and using-declarations stay visible to the
// rest of this source.
TEST(HttpRouter, TrailingSlashRedirectsBeforeMiddleware) {
  Router router;
  // Redirecting is opt-in: without it a target that differs only by its final slash gets 404, as
  // /Systems/abc/ does in the template test.
  router.setRedirectTrailingSlash(true);
  router.setMethodMismatch(MethodMismatch::kNotFound);
  int middlewareRuns = 0;
  router.use([&middlewareRuns](Request&, Response&, const common::http::Next& next) {
    ++middlewareRuns;
    next();
  });
  router.post("/api/resolve/", echoRoute);
  router.get("/api/filters", echoRoute);
  router.post("/api/filters", echoRoute);

  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  };
  // GET is redirected with 301 and POST with 307, which obliges the client to repeat the same
  // method and body. The query string is carried over to the new location.
  const Case cases[] = {
      {"POST", "/api/resolve", 307, "/api/resolve/"},
      {"GET", "/api/filters/?a=1", 301, "/api/filters?a=1"},
      {"POST", "/api/filters/", 307, "/api/filters"},
      {"GET", "/api/resolve", 404, ""},  // no GET route on either form
      {"POST", "/api/resolve/", 200, ""},
  };
  for (const Case& c : cases) {
    // The router is shared by all cases, so the count has to start again for each.
    middlewareRuns = 0;
    Request request = makeRequest(c.method, c.target);
    Response response = run(router, request);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(response.headers.value("Location"), c.location) << c.target;
    // An expected location means the redirect was answered before any middleware ran; otherwise
    // the middleware runs once, for the 404 as well as for the 200.
    EXPECT_EQ(middlewareRuns, c.location[0] != '\0' ? 0 : 1) << c.target;
  }
}

TEST(HttpRouter, PropagatedHandlerFailuresReachTheOuterMiddleware) {
  Router router;
  // With this set next() itself throws when the handler does, instead of returning with a 500
  // already in the response.
  router.setPropagateHandlerFailures(true);
  bool caught = false;
  router.use([&caught](Request&, Response& response, const common::http::Next& next) {
    try {
      next();
    } catch (const std::exception&) {
      caught = true;
      // Here the middleware owns the failure answer, so it starts from an empty Response to
      // discard anything the handler had written.
      response = Response{};
      response.status = 500;
    }
  });
  router.get("/throws", [](Request&, Response&) { throw std::runtime_error("boom"); });
  Request request = makeRequest("GET", "/throws");
  EXPECT_EQ(run(router, request).status, 500);
  EXPECT_TRUE(caught);
}

// The listing names each route by its full pattern from the root, nested prefixes and path
// variables as written, and keeps a streamed route's options apart from its name.
TEST(HttpRouter, RouteTableListsFullPatternsWithTheirNames) {
  Router router;
  router.get("/health", echoRoute, {.name = "health"});
  Router& api = router.subrouter("/api/v1");
  // Designated initializers must follow the declaration order of the options, so streamBody comes
  // before name.
  api.post("/items", echoRoute, {.streamBody = true, .name = "uploadItem"});
  Router& item = api.subrouter("/items/{id}");
  item.del("", echoRoute, {.name = "deleteItem"});
  item.patch("/tags", echoRoute);
  // Registered last but expected second in the listing: a router's own routes come before those of
  // its sub-routers.
  router.put("/after", echoRoute, {.name = "after"});

  std::vector<std::string> rows;
  for (const auto& entry : router.routeTable())
    rows.push_back(entry.method + " " + entry.pattern + " " + entry.name);
  // The last row ends in a space because the PATCH route was given no name and its name field is
  // empty.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "GET /health health", "PUT /after after", "POST /api/v1/items uploadItem",
                      "DELETE /api/v1/items/{id} deleteItem", "PATCH /api/v1/items/{id}/tags "}));

  // The streamed route still matches by its pattern; the echoed body has no variables and does not
  // show the route's name.
  Request upload = makeRequest("POST", "/api/v1/items");
  EXPECT_EQ(run(router, upload).body, "/api/v1/items");
}
