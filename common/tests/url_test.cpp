/*
 * Checks URL parsing, writing, joining and escaping on literal inputs. Parsing splits a text into
 * parts that keep their spelling except for the scheme, which is lower-cased, and toString must
 * write them so that a second parse finds the same host and path. Joining may add a path and query
 * to a base but must not change its host.
 */
#include "common/url.hpp"

#include <gtest/gtest.h>

namespace {

using common::parseUrl;

struct ParseCase {
  const char* raw;
  const char* scheme;
  // Includes the port and an IPv6 address's brackets but no user name or password; hostname() and
  // port() take it apart.
  const char* host;
  const char* path;
  const char* query;
};

TEST(Url, ParsesParts) {
  const ParseCase cases[] = {
      {"HTTPS://HostA:8443/redfish/v1/?a=b", "https", "HostA:8443", "/redfish/v1/", "a=b"},
      {"https://10.0.0.5", "https", "10.0.0.5", "", ""},
      {"https://user:pw@[fe80::1]:443/x", "https", "[fe80::1]:443", "/x", ""},
      {"/redfish/v1/Systems", "", "", "/redfish/v1/Systems", ""},
      {"hosta", "", "", "hosta", ""},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.raw);
    ASSERT_TRUE(url.ok()) << c.raw << ": " << url.error().text();
    EXPECT_EQ(url->scheme, c.scheme) << c.raw;
    EXPECT_EQ(url->host, c.host) << c.raw;
    EXPECT_EQ(url->path, c.path) << c.raw;
    EXPECT_EQ(url->rawQuery, c.query) << c.raw;
  }
}

TEST(Url, HostPartsAndErrors) {
  auto v6 = parseUrl("https://[fe80::1]:8443/");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->hostname(), "fe80::1");
  EXPECT_EQ(v6->port(), "8443");
  auto opaque = parseUrl("localhost:8080");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->host, "");  // "localhost" reads as a scheme
  // A scheme must begin with a letter, so the part before this colon cannot be one, unlike
  // "localhost" above.
  EXPECT_FALSE(parseUrl("10.0.0.1:443").ok());
  EXPECT_FALSE(parseUrl("https://host:44x3/").ok());
  EXPECT_FALSE(parseUrl("https://host/\n").ok());
  // Passing true masks the password, which suits output such as logs; the user name stays
  // readable.
  EXPECT_EQ(parseUrl("https://u:secret@h/p")->toString(true), "https://u:xxxxx@h/p");
}

TEST(Url, JoinStaysOnBaseOrigin) {
  auto base = parseUrl("https://10.0.0.5:443");
  ASSERT_TRUE(base.ok());
  auto joined = common::joinUrlPath(*base, "redfish/v1/Systems?$expand=.");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(joined->toString(), "https://10.0.0.5:443/redfish/v1/Systems?$expand=.");
  auto at = common::joinUrlPath(*base, "@other/x");
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->host, "10.0.0.5:443");
  EXPECT_EQ(at->path, "/@other/x");
  EXPECT_FALSE(common::joinUrlPath(*base, "//other/x").ok());
  EXPECT_FALSE(common::joinUrlPath(*base, "https://other/x").ok());
  // A scheme's default port equals a missing one, and hosts compare without regard to case.
  EXPECT_TRUE(common::sameOrigin(*parseUrl("https://H:443/a"), *parseUrl("https://h/b")));
  EXPECT_FALSE(common::sameOrigin(*parseUrl("https://h/a"), *parseUrl("http://h/b")));
}

TEST(Url, WritingAndReadingBackGivesTheSameUrl) {
  // The first entry has an empty host and a path that begins with two slashes. Written carelessly
  // as "//evil.example/x", it would read back with evil.example as its host.
  for (const char* raw : {"////evil.example/x", "//host/p", "https://h//p", "file:///etc/x",
                          "/a//b", "a/b?q#f", "https://u@h:1/p?", "mailto:x@y"}) {
    auto first = parseUrl(raw);
    ASSERT_TRUE(first.ok()) << raw;
    auto again = parseUrl(first->toString());
    ASSERT_TRUE(again.ok()) << raw;
    EXPECT_EQ(again->host, first->host) << raw << " -> " << first->toString();
    EXPECT_EQ(again->path, first->path) << raw;
    EXPECT_EQ(again->toString(), first->toString()) << raw;
  }
  EXPECT_EQ(parseUrl("////evil.example/x")->host, "");
}

// A space becomes + in a query but %20 in a path segment, where + stands for itself and is left
// alone.
TEST(UrlEscape, QueryAndPathSegmentForms) {
  EXPECT_EQ(common::queryEscape("a b/c?d=e&f%"), "a+b%2Fc%3Fd%3De%26f%25");
  EXPECT_EQ(common::queryEscape("C:\\depot\\x"), "C%3A%5Cdepot%5Cx");
  EXPECT_EQ(common::pathSegmentEscape("a b"), "a%20b");
  EXPECT_EQ(common::pathSegmentEscape("../x/y?z"), "..%2Fx%2Fy%3Fz");
  EXPECT_EQ(common::pathSegmentEscape("id+1:@"), "id+1:@");
}

}  // namespace
