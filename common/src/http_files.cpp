#include "common/http_files.hpp"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>

#include <fmt/format.h>

namespace common::http {

namespace {

struct TypeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kTypes{
    TypeRow{".html", "text/html; charset=utf-8"},      TypeRow{".htm", "text/html; charset=utf-8"},
    TypeRow{".css", "text/css; charset=utf-8"},        TypeRow{".js", "text/javascript; charset=utf-8"},
    TypeRow{".mjs", "text/javascript; charset=utf-8"}, TypeRow{".json", "application/json"},
    TypeRow{".map", "application/json"},               TypeRow{".txt", "text/plain; charset=utf-8"},
    TypeRow{".xml", "text/xml; charset=utf-8"},        TypeRow{".svg", "image/svg+xml"},
    TypeRow{".png", "image/png"},                      TypeRow{".jpg", "image/jpeg"},
    TypeRow{".jpeg", "image/jpeg"},                    TypeRow{".gif", "image/gif"},
    TypeRow{".ico", "image/vnd.microsoft.icon"},       TypeRow{".webp", "image/webp"},
    TypeRow{".woff", "font/woff"},                     TypeRow{".woff2", "font/woff2"},
    TypeRow{".ttf", "font/ttf"},                       TypeRow{".pdf", "application/pdf"},
    TypeRow{".zip", "application/zip"},                TypeRow{".wasm", "application/wasm"},
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string sniff(std::string_view bytes) {
  auto starts = [bytes](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("%PDF-")) return "application/pdf";
  if (starts(std::string_view("PK\x03\x04", 4))) return "application/zip";
  std::string head = lower(std::string(bytes.substr(0, 64)));
  size_t skip = head.find_first_not_of(" \t\r\n");
  if (skip != std::string::npos && (head.compare(skip, 5, "<html") == 0 || head.compare(skip, 9, "<!doctype") == 0)) {
    return "text/html; charset=utf-8";
  }
  for (unsigned char c : bytes.substr(0, 512)) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" against `size`; nothing for other forms (served whole).
struct Range {
  bool valid = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

std::optional<Range> parseRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  header.remove_prefix(kPrefix.size());
  if (header.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: whole file
  size_t dash = header.find('-');
  if (dash == std::string_view::npos) return Range{};
  auto number = [](std::string_view text, std::uint64_t& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  std::string_view from = header.substr(0, dash);
  std::string_view to = header.substr(dash + 1);
  Range range;
  if (from.empty()) {
    std::uint64_t suffix = 0;
    if (!number(to, suffix) || suffix == 0 || size == 0) return Range{};
    range.first = suffix >= size ? 0 : size - suffix;
    range.last = size - 1;
  } else {
    if (!number(from, range.first) || range.first >= size) return Range{};
    range.last = size - 1;
    if (!to.empty()) {
      std::uint64_t last = 0;
      if (!number(to, last) || last < range.first) return Range{};
      range.last = std::min(last, size - 1);
    }
  }
  range.valid = true;
  return range;
}

}  // namespace

std::string contentTypeFor(const std::filesystem::path& file, std::string_view firstBytes) {
  std::string extension = lower(file.extension().string());
  for (const TypeRow& row : kTypes) {
    if (row.extension == extension) return std::string(row.type);
  }
  return sniff(firstBytes);
}

std::string httpDate(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  std::array<char, 64> text{};
  size_t length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text.data(), length);
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
  std::tm parts{};
  std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&parts);
}

void serveFile(const Request& request, Response& response, const std::filesystem::path& file) {
  std::shared_ptr<std::FILE> handle(std::fopen(file.c_str(), "rb"), FileClose());
  struct stat info{};
  if (!handle || ::fstat(fileno(handle.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    response.setText(404, "404 page not found");
    return;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::array<char, 512> head{};
  size_t headSize = std::fread(head.data(), 1, head.size(), handle.get());
  std::string type = contentTypeFor(file, std::string_view(head.data(), headSize));

  response.headers.set("Last-Modified", httpDate(info.st_mtime));
  response.headers.set("Accept-Ranges", "bytes");
  if (auto since = parseHttpDate(request.header("If-Modified-Since"));
      since && (request.method == "GET" || request.method == "HEAD") && info.st_mtime <= *since) {
    response.status = 304;
    return;
  }

  std::uint64_t first = 0;
  std::uint64_t count = size;
  int status = 200;
  if (auto range = parseRange(request.header("Range"), size); range && request.method == "GET") {
    if (!range->valid) {
      response.setText(416, "invalid range: failed to overlap");
      response.headers.set("Content-Range", fmt::format("bytes */{}", size));
      return;
    }
    first = range->first;
    count = range->last - range->first + 1;
    status = 206;
    response.headers.set("Content-Range", fmt::format("bytes {}-{}/{}", range->first, range->last, size));
  }
  if (::fseeko(handle.get(), static_cast<off_t>(first), SEEK_SET) != 0) {
    response.setText(500, "Internal Server Error");
    return;
  }
  response.setStream(status, type, [handle, count](const DataSink& sink) {
    std::array<char, 64 * 1024> buffer{};
    std::uint64_t left = count;
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()));
      size_t got = std::fread(buffer.data(), 1, want, handle.get());
      if (got == 0) return false;
      if (!sink(std::string_view(buffer.data(), got))) return false;
      left -= got;
    }
    return true;
  });
}

}  // namespace common::http
