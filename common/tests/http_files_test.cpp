/*
 * Serves a 20-byte file with a fixed modification time over plain HTTP and checks how ranges and
 * conditional headers shape the answer. The fixture writes the file, sets its time and starts a
 * server with a download route and a JSON error route. One table of request headers and expected
 * answers then drives the download route, and a separate test sends a range to the error route.
 */
#include "common/http_files.hpp"

#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using common::http::httpDate;

constexpr std::time_t kModified = 1700000000;  // the served file's fixed modification time
// Twenty different characters, so a body shows which offsets were sent: "2345" can only be bytes 2
// to 5.
const std::string kContent = "0123456789abcdefghij";

// One file served through serveContent with a download name, the way the bundle download does,
// plus a JSON error route to show that a Range header leaves other answers alone.
class ServeContent : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "image.iso";
    std::ofstream(file_, std::ios::binary) << kContent;
    // Access and modification time, both in whole seconds. HTTP dates carry no fractions, so the
    // file's time can equal the date in a header exactly.
    struct timeval times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(::utimes(file_.c_str(), times), 0);

    server_ = std::make_unique<common::http::Server>(common::http::ServerOptions{});
    server_->router().get(
        "/download", [this](common::http::Request& request, common::http::Response& response) {
          std::shared_ptr<std::FILE> handle(std::fopen(file_.c_str(), "rb"),
                                            [](std::FILE* f) { std::fclose(f); });
          response.headers.set("Content-Disposition", "attachment; filename=\"image.iso\"");
          // Size and time are passed in by the handler, so they must agree with what SetUp wrote
          // to disk.
          serveContent(request, response, handle,
                       {kContent.size(), kModified, "application/octet-stream"});
        });
    server_->router().get("/missing", [](common::http::Request&, common::http::Response& response) {
      response.setJson(404, R"({"message":"no such bundle"})");
    });
    ASSERT_TRUE(server_->start().ok());
  }
  void TearDown() override { server_.reset(); }

  // A failed transfer is recorded and gives an empty response, so the caller goes on to its own
  // comparisons without dereferencing an error.
  common::http::ClientResponse get(const std::string& path, common::http::Headers headers) {
    common::http::Client client;
    auto response = client.get(server_->baseUrl() + path, std::move(headers));
    EXPECT_TRUE(response.ok()) << response.error().text();
    return response.ok() ? *response : common::http::ClientResponse{};
  }

  common::testing::TempFolder temp_{"http-files"};
  const fs::path dir_ = temp_.path();
  fs::path file_;
  std::unique_ptr<common::http::Server> server_;
};

TEST_F(ServeContent, RangesAndConditionsFollowTheHttpRules) {
  // This is the file's modification time as an HTTP date, not the current time; the other two lie
  // one hour to either side of it.
  const std::string now = httpDate(kModified);
  const std::string earlier = httpDate(kModified - 3600);
  const std::string later = httpDate(kModified + 3600);
  // An empty contentRange means that the answer must carry no Content-Range value.
  struct Case {
    const char* name;
    common::http::Headers headers;
    long status;
    std::string body;
    std::string contentRange;
  };
  // Offsets count from 0 and both ends are included, so the last byte is 19. A suffix of 3 gives
  // 17-19, an end of 99 is cut to 19, and a start of 20 lies just past the file and gives 416 with
  // only the size. A failed If-Range drops the range and sends the whole file, while a failed
  // If-Unmodified-Since or If-Match ends in 412.
  const std::vector<Case> cases = {
      {"whole file", {}, 200, kContent, ""},
      {"closed range", {{"Range", "bytes=2-5"}}, 206, "2345", "bytes 2-5/20"},
      {"open range", {{"Range", "bytes=15-"}}, 206, "fghij", "bytes 15-19/20"},
      {"suffix range", {{"Range", "bytes=-3"}}, 206, "hij", "bytes 17-19/20"},
      {"range past the end is clipped", {{"Range", "bytes=18-99"}}, 206, "ij", "bytes 18-19/20"},
      {"range beyond the file", {{"Range", "bytes=20-"}}, 416, "", "bytes */20"},
      {"several ranges serve the whole file", {{"Range", "bytes=0-1,4-5"}}, 200, kContent, ""},
      {"not modified since now", {{"If-Modified-Since", now}}, 304, "", ""},
      {"not modified since later", {{"If-Modified-Since", later}}, 304, "", ""},
      {"modified since earlier", {{"If-Modified-Since", earlier}}, 200, kContent, ""},
      {"unreadable date is ignored", {{"If-Modified-Since", "yesterday"}}, 200, kContent, ""},
      {"unmodified since now", {{"If-Unmodified-Since", now}}, 200, kContent, ""},
      {"changed after the date", {{"If-Unmodified-Since", earlier}}, 412, "", ""},
      {"If-Unmodified-Since wins over a range",
       {{"If-Unmodified-Since", earlier}, {"Range", "bytes=0-1"}},
       412,
       "",
       ""},
      {"If-Range with the current date",
       {{"If-Range", now}, {"Range", "bytes=0-1"}},
       206,
       "01",
       "bytes 0-1/20"},
      {"If-Range with another date",
       {{"If-Range", earlier}, {"Range", "bytes=0-1"}},
       200,
       kContent,
       ""},
      {"If-Range with an entity tag",
       {{"If-Range", "\"v1\""}, {"Range", "bytes=0-1"}},
       200,
       kContent,
       ""},
      {"If-Match other than *", {{"If-Match", "\"v1\""}}, 412, "", ""},
      {"If-None-Match *", {{"If-None-Match", "*"}}, 304, "", ""},
  };
  for (const Case& c : cases) {
    // Adds the name of the case to each failure, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    auto response = get("/download", c.headers);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.value("Content-Range"), c.contentRange);
    // Only answers that carry file content are checked for these headers. Content-Length counts
    // the bytes sent, not the file: 4 for the range 2-5, 20 for the whole.
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(response.headers.value("Content-Length"), std::to_string(c.body.size()));
      EXPECT_EQ(response.headers.value("Last-Modified"), now);
      EXPECT_EQ(response.headers.value("Content-Disposition"),
                "attachment; filename=\"image.iso\"");
    }
  }
}

TEST_F(ServeContent, RangeHeaderLeavesOtherAnswersWhole) {
  // If the range were applied here, the body would shrink to its first four bytes, {"me, and the
  // status would no longer be the route's own 404.
  auto response = get("/missing", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, R"({"message":"no such bundle"})");
  EXPECT_EQ(response.headers.value("Content-Range"), "");
}

}  // namespace
