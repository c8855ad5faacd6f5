// Serving one file from disk the way browsers expect: a content type from the extension or the
// first bytes, Last-Modified with conditional GETs, and single byte ranges; the body is streamed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_router.hpp"

namespace common::http {

// "text/html; charset=utf-8" for .html, ...; from the leading bytes otherwise.
std::string contentTypeFor(const std::filesystem::path& file, std::string_view firstBytes);

// Answers `request` with the regular file `file` (the caller has checked that it is one).
// A file that cannot be opened is answered 404.
void serveFile(const Request& request, Response& response, const std::filesystem::path& file);

// What serveContent tells the client about the bytes besides the bytes themselves.
struct ContentInfo {
  std::uint64_t size = 0;
  std::time_t modified = 0;  // 0: unknown, so no Last-Modified and no date conditions hold
  std::string contentType;
};

// Answers GET and HEAD with the content of an open file, read from its start: Last-Modified, the
// conditional headers (If-Unmodified-Since and If-Match: 412; If-Modified-Since and
// If-None-Match: 304; If-Range), one byte range (206, 416 "bytes */size"), Content-Length and a
// streamed body. Headers the caller set (Content-Disposition) stay.
void serveContent(const Request& request, Response& response, std::shared_ptr<std::FILE> file,
                  const ContentInfo& info);

// RFC 7231 IMF-fixdate, and its reader (nothing for other forms).
std::string httpDate(std::time_t when);
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace common::http
