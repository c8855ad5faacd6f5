// Serving one file from disk the way browsers expect: a content type from the extension or the
// first bytes, Last-Modified with conditional GETs, and single byte ranges; the body is streamed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/http_router.hpp"

namespace common::http {

// "text/html; charset=utf-8" for .html, ...; from the leading bytes otherwise.
std::string contentTypeFor(const std::filesystem::path& file, std::string_view firstBytes);

// Answers `request` with the regular file `file` (the caller has checked that it is one).
// A file that cannot be opened is answered 404.
void serveFile(const Request& request, Response& response, const std::filesystem::path& file);

// RFC 7231 IMF-fixdate, and its reader (nothing for other forms).
std::string httpDate(std::time_t when);
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace common::http
