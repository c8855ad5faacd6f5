/*
 * Drives the static routes in process, with no socket: a request is built by hand, handed to the
 * router, and the response is flattened into a plain struct to compare. The fixture lays out a
 * depot, a UI folder and files outside both on disk, then registers the routes over them behind
 * the CORS middleware. The cases check which depot paths are served, when the interface page
 * stands in for an unknown path, and which CORS headers come back. Path cleaning is also tested
 * alone, without the fixture.
 */
#include "app/server/web.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace fm::server {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Answer {
  int status = 0;
  std::string body;
  common::http::Headers headers;
};

// Splits the target as a server would: "/help/docs?lang=ja" gives the path "/help/docs", while the
// full target keeps the query for handlers that need it.
Answer call(const common::http::Router& router, const std::string& target,
            const std::string& method = "GET", common::http::Headers headers = {}) {
  common::http::Request request;
  request.method = method;
  request.target = target;
  std::string path = target.substr(0, target.find('?'));
  // A malformed percent escape makes the decode fail, and the raw path is then used as it stands.
  request.path = common::http::percentDecode(path).value_or(path);
  request.headers = std::move(headers);
  common::http::Response response;
  router.handle(request, response);
  Answer answer{response.status, response.body, response.headers};
  // A response may stream its content through a writer instead of filling the body. The chunks are
  // joined here so that both kinds compare alike; returning true asks the writer to go on.
  if (response.bodyWriter) {
    answer.body.clear();
    response.bodyWriter([&answer](std::string_view chunk) {
      answer.body.append(chunk);
      return true;
    });
  }
  return answer;
}

// Gives each test a fresh folder tree and router. The decoy files really exist, so a 404 for them
// shows a refusal and not just a missing file.
class StaticRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    depot_ = folder_.path() / "depot";
    fs::create_directories(depot_ / "volume/pub/b1/packages/sub");
    fs::create_directories(depot_ / "volume/pub/b1/manifest");
    fs::create_directories(depot_ / "Packages");
    testing::writeFile(depot_ / "volume/pub/b1/packages/fw.fwpkg", "firmware-bytes");
    testing::writeFile(depot_ / "volume/pub/b1/manifest/metadata.json", "{}");
    testing::writeFile(depot_ / "Packages/x", "x");
    // The text "outside" marks content that must not be served; the depot test searches every
    // answer for it.
    testing::writeFile(folder_.path() / "secret.txt", "outside");
    // This path has a "packages" segment of its own, so only the check against the depot root can
    // refuse it.
    fs::create_directories(folder_.path() / "outside/packages");
    testing::writeFile(folder_.path() / "outside/packages/y", "outside");
    // Links that stay inside the path check but lead out of the depot.
    fs::create_symlink(folder_.path() / "secret.txt", depot_ / "volume/pub/b1/packages/link.bin");
    fs::create_symlink(folder_.path() / "outside", depot_ / "escape");

    ui_ = folder_.path() / "ui";
    fs::create_directories(ui_ / "help/docs/ja");
    testing::writeFile(ui_ / "index.html", "<html>app</html>");
    testing::writeFile(ui_ / "app.js", "console.log(1)");
    testing::writeFile(ui_ / "help/docs/ja/page.html", "<html>ja</html>");
    // The first candidate does not exist and the second ends in "/./", so set-up succeeds only if
    // missing folders are skipped and an untidy path is accepted.
    auto root = prepareUIRoot({folder_.path() / "missing", ui_ / "." / ""});
    ASSERT_TRUE(root.ok());
    // Without this the router would answer with no CORS headers, and the preflight test would
    // fail.
    router_.use(CorsMiddleware);
    router_.setMethodMismatch(common::http::MethodMismatch::kNotFound);
    registerStaticRoutes(router_, depot_, *root);
  }

  testing::TempFolder folder_;
  fs::path depot_;
  fs::path ui_;
  common::http::Router router_;
};

// A file is served only when its cleaned path stays inside the depot and has a segment spelled
// exactly "packages", and when resolving links does not lead out. Each refused row breaks one of
// these rules, or names a folder or a missing file.
TEST_F(StaticRoutes, DepotServesOnlyFilesUnderPackagesInsideTheRoot) {
  struct Case {
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"/depot/volume/pub/b1/packages/fw.fwpkg", 200, "firmware-bytes"},
      {"/depot/volume/pub/b1/manifest/metadata.json", 404, nullptr},  // no "packages" segment
      {"/depot/Packages/x", 404, nullptr},                            // case-sensitive
      {"/depot/volume/pub/b1/packages/", 404, nullptr},               // no listings
      {"/depot/volume/pub/b1/packages/missing.bin", 404, nullptr},
      {"/depot/../outside/packages/y", 404, nullptr},  // climbs out after cleaning
      {"/depot/%2e%2e/outside/packages/y", 404, nullptr},
      {"/depot/packages/../volume/pub/b1/manifest/metadata.json", 404,
       nullptr},                                                 // cleaning drops "packages"
      {"/depot/volume/pub/b1/packages/link.bin", 404, nullptr},  // symbolic link to a file outside
      {"/depot/escape/packages/y", 404, nullptr},  // symbolic link to a folder outside
  };
  for (const Case& c : cases) {
    Answer answer = call(router_, c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(answer.body, c.body) << c.target;
    }
    // Checked for the refused rows too, where no body is expected: a 404 status alone would not
    // show that the file's content stayed out of the answer.
    EXPECT_THAT(answer.body, ::testing::Not(HasSubstr("outside"))) << c.target;
  }
  // Conditional and partial requests follow the usual file-serving rules.
  Answer whole = call(router_, "/depot/volume/pub/b1/packages/fw.fwpkg");
  // Sending back the server's own Last-Modified value means the file is not newer than the
  // client's copy, hence 304.
  Answer notModified = call(router_, "/depot/volume/pub/b1/packages/fw.fwpkg", "GET",
                            {{"If-Modified-Since", whole.headers.value("Last-Modified")}});
  EXPECT_EQ(notModified.status, 304);
  Answer part =
      call(router_, "/depot/volume/pub/b1/packages/fw.fwpkg", "GET", {{"Range", "bytes=0-7"}});
  // Range ends are inclusive: bytes 0 to 7 are the eight letters of "firmware", out of the 14
  // bytes in "firmware-bytes".
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "firmware");
  EXPECT_EQ(part.headers.value("Content-Range"), "bytes 0-7/14");
}

// An unknown path gets the index page with status 200, so that the interface can route
// "/servers/123" itself in the browser. Real files such as app.js win over that fallback.
TEST_F(StaticRoutes, InterfaceHelpAndClientSideRoutes) {
  Answer app = call(router_, "/servers/123");
  EXPECT_EQ(app.status, 200);
  EXPECT_EQ(app.body, "<html>app</html>");
  EXPECT_EQ(app.headers.value("Content-Type"), "text/html");
  EXPECT_EQ(call(router_, "/app.js").body, "console.log(1)");
  // The secret file does sit one level above the UI folder, so getting the index page shows that
  // the climb did not reach it.
  EXPECT_EQ(call(router_, "/../secret.txt").body, "<html>app</html>");
  EXPECT_EQ(call(router_, "/depot").body, "<html>app</html>");  // not the depot without its slash

  // Relative links in the help pages resolve properly only below the trailing slash. The redirect
  // must carry the query along, or the chosen language would be lost.
  Answer redirect = call(router_, "/help/docs?lang=ja");
  EXPECT_EQ(redirect.status, 308);
  EXPECT_EQ(redirect.headers.value("Location"), "/help/docs/?lang=ja");
  EXPECT_EQ(call(router_, "/help/docs/ja/page.html").body, "<html>ja</html>");
  EXPECT_EQ(call(router_, "/help/docs/ja/none.html").status, 404);  // help never falls back
}

// No API route is registered on this router, so the preflight answer does not depend on the
// requested path having a handler.
TEST_F(StaticRoutes, CorsAnswersPreflightsAndNeverAllowsCredentialsWithAStar) {
  Answer preflight = call(router_, "/brantis/v1/servers", "OPTIONS",
                          {{"Origin", "https://console"},
                           {"Access-Control-Request-Method", "PATCH"},
                           {"Access-Control-Request-Headers", "Authorization, Content-Type"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight.headers.value("Access-Control-Allow-Methods"), "PATCH");
  EXPECT_EQ(preflight.headers.value("Access-Control-Max-Age"), "300");
  EXPECT_FALSE(preflight.headers.has("Access-Control-Allow-Credentials"));

  // A refused preflight has the same 204 status as a granted one. The browser blocks the call
  // because the allow headers are absent, so the header is what must be checked.
  Answer refused =
      call(router_, "/x", "OPTIONS",
           {{"Origin", "https://console"}, {"Access-Control-Request-Method", "TRACE"}});
  EXPECT_EQ(refused.status, 204);
  EXPECT_FALSE(refused.headers.has("Access-Control-Allow-Origin"));

  // A plain request also needs the headers: without Expose-Headers, scripts on another origin
  // could not read Link or Content-Language.
  Answer simple = call(router_, "/app.js", "GET", {{"Origin", "https://console"}});
  EXPECT_EQ(simple.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(simple.headers.value("Access-Control-Expose-Headers"), "Link, Content-Language");
  EXPECT_FALSE(simple.headers.has("Access-Control-Allow-Credentials"));
}

// Cleaning is purely textual. In "a/../.." the first ".." cancels "a" and the second stays, giving
// ".."; a rooted path cannot climb, so "/../a" becomes "/a". An empty path becomes ".".
TEST(CleanPath, CollapsesLikeUrlPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"a//b/./c/", "a/b/c"},
      {"../x/packages/y", "../x/packages/y"},
      {"packages/../y", "y"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"/", "/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

}  // namespace
}  // namespace fm::server
