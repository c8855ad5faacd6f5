/*
 * Serves file content over HTTP, with content types, conditional requests and single byte ranges.
 * serveFile opens and stats the path, reads up to 512 bytes so the type can be guessed, and hands
 * the open handle to serveContent. That function settles the preconditions first, then the range,
 * and finally installs a body writer that streams the chosen bytes. The writer shares ownership of
 * the handle, so the file stays open for as long as the response keeps the writer. Because
 * serveContent seeks before streaming, the earlier read of the head does no harm.
 */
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

// Keys must be lower case and start with a dot, because contentTypeFor lowers the file's
// extension, dot included, and compares it whole. An extension without a row falls through to
// sniff.
constexpr std::array kTypes{
    TypeRow{".html", "text/html; charset=utf-8"},
    TypeRow{".htm", "text/html; charset=utf-8"},
    TypeRow{".css", "text/css; charset=utf-8"},
    TypeRow{".js", "text/javascript; charset=utf-8"},
    TypeRow{".mjs", "text/javascript; charset=utf-8"},
    TypeRow{".json", "application/json"},
    TypeRow{".map", "application/json"},
    TypeRow{".txt", "text/plain; charset=utf-8"},
    TypeRow{".xml", "text/xml; charset=utf-8"},
    TypeRow{".svg", "image/svg+xml"},
    TypeRow{".png", "image/png"},
    TypeRow{".jpg", "image/jpeg"},
    TypeRow{".jpeg", "image/jpeg"},
    TypeRow{".gif", "image/gif"},
    TypeRow{".ico", "image/vnd.microsoft.icon"},
    TypeRow{".webp", "image/webp"},
    TypeRow{".woff", "font/woff"},
    TypeRow{".woff2", "font/woff2"},
    TypeRow{".ttf", "font/ttf"},
    TypeRow{".pdf", "application/pdf"},
    TypeRow{".zip", "application/zip"},
    TypeRow{".wasm", "application/wasm"},
};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Checks binary signatures first, then looks for an HTML opening after leading blanks within the
// first 64 bytes, and at last decides between text and binary. Empty input ends up as text/plain,
// since nothing in it speaks against text.
std::string sniff(std::string_view bytes) {
  auto starts = [bytes](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("%PDF-")) return "application/pdf";
  if (starts(std::string_view("PK\x03\x04", 4))) return "application/zip";
  std::string head = lower(std::string(bytes.substr(0, 64)));
  size_t skip = head.find_first_not_of(" \t\r\n");
  if (skip != std::string::npos &&
      (head.compare(skip, 5, "<html") == 0 || head.compare(skip, 9, "<!doctype") == 0)) {
    return "text/html; charset=utf-8";
  }
  // One control byte other than tab, newline, carriage return or form feed marks the data as
  // binary. Bytes from 0x80 up pass, so UTF-8 text is still reported as text.
  for (unsigned char c : bytes.substr(0, 512)) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// "bytes=a-b", "bytes=a-" or "bytes=-n" against `size`; nothing for other forms (served whole).
struct Range {
  // False makes serveContent answer 416, while an absent Range means the whole content is sent.
  // Both positions are inclusive and count only when this is true.
  bool valid = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Separates headers to ignore (nullopt) from ranges that cannot be met (an invalid Range). With
// size 0 no range can be met, since no first byte exists.
std::optional<Range> parseRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  header.remove_prefix(kPrefix.size());
  if (header.find(',') != std::string_view::npos)
    return std::nullopt;  // several ranges: whole file
  size_t dash = header.find('-');
  if (dash == std::string_view::npos) return Range{};
  // The whole text has to be digits: from_chars takes no sign for unsigned values, reports
  // overflow as an error, and the end check rejects trailing characters such as in "12x".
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
    // With size 1000, "bytes=-200" gives 800 to 999; a suffix of 5000 covers the whole content, 0
    // to 999, instead of wrapping below zero.
    range.first = suffix >= size ? 0 : size - suffix;
    range.last = size - 1;
  } else {
    if (!number(from, range.first) || range.first >= size) return Range{};
    range.last = size - 1;
    if (!to.empty()) {
      std::uint64_t last = 0;
      if (!number(to, last) || last < range.first) return Range{};
      // An end beyond the content is cut back, not refused: "bytes=900-5000" on 1000 bytes becomes
      // 900 to 999.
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

// strftime takes day and month names from the C locale, so the process has to keep English time
// names for this to be a valid HTTP date. parseHttpDate depends on the same thing.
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
  // Text left over after "GMT" makes the date invalid, and callers then treat the header as absent
  // or, for If-Range, as not matching.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&parts);
}

namespace {

// kNone means the header is missing or unusable, which lets serveContent fall back to the next
// check; kFalse is a real mismatch.
enum class Condition { kNone, kTrue, kFalse };

bool isGetOrHead(const Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

// Without entity tags only "*" (the resource exists) can match.
Condition matchAny(const Request& request, std::string_view header) {
  auto value = request.headers.get(header);
  if (!value) return Condition::kNone;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text == "*" ? Condition::kTrue : Condition::kFalse;
}

Condition unmodifiedSince(const Request& request, std::time_t modified) {
  auto since = parseHttpDate(request.header("If-Unmodified-Since"));
  // A modification time of 0 stands for "unknown" throughout, so date conditions are skipped and
  // no Last-Modified is sent.
  if (!since || modified == 0) return Condition::kNone;
  return modified <= *since ? Condition::kTrue : Condition::kFalse;
}

Condition modifiedSince(const Request& request, std::time_t modified) {
  if (!isGetOrHead(request) || modified == 0) return Condition::kNone;
  auto since = parseHttpDate(request.header("If-Modified-Since"));
  if (!since) return Condition::kNone;
  // Equal times count as unmodified, so a client that sends back the Last-Modified it received
  // gets a 304.
  return modified <= *since ? Condition::kFalse : Condition::kTrue;
}

// A range is honoured only when If-Range names exactly the current modification time; an entity
// tag never matches since none is sent.
Condition ifRange(const Request& request, std::time_t modified) {
  if (!isGetOrHead(request)) return Condition::kNone;
  std::string value = request.header("If-Range");
  if (value.empty()) return Condition::kNone;
  if (value.front() == '"' || value.starts_with("W/")) return Condition::kFalse;
  auto when = parseHttpDate(value);
  if (!when || modified == 0) return Condition::kFalse;
  return *when == modified ? Condition::kTrue : Condition::kFalse;
}

// Drops the body, its writer and the headers that describe it, but keeps others such as
// Last-Modified.
void answerEmpty(Response& response, int status) {
  response.status = status;
  response.body.clear();
  response.bodyWriter = nullptr;
  response.headers.remove("Content-Type");
  response.headers.remove("Content-Disposition");
}

}  // namespace

void serveContent(const Request& request, Response& response, std::shared_ptr<std::FILE> file,
                  const ContentInfo& info) {
  if (info.modified != 0) response.headers.set("Last-Modified", httpDate(info.modified));
  response.headers.set("Accept-Ranges", "bytes");

  // If-Match takes precedence: If-Unmodified-Since is read only when If-Match is absent. An
  // If-Match with an entity tag is kFalse and ends in 412.
  Condition precondition = matchAny(request, "If-Match");
  if (precondition == Condition::kNone) precondition = unmodifiedSince(request, info.modified);
  if (precondition == Condition::kFalse) {
    answerEmpty(response, 412);
    return;
  }
  Condition noneMatch = matchAny(request, "If-None-Match");
  if (noneMatch == Condition::kTrue) {
    answerEmpty(response, isGetOrHead(request) ? 304 : 412);
    return;
  }
  // Any If-None-Match header, even one that did not match, switches off If-Modified-Since.
  if (noneMatch == Condition::kNone && modifiedSince(request, info.modified) == Condition::kFalse) {
    answerEmpty(response, 304);
    response.headers.remove("Accept-Ranges");
    return;
  }

  std::uint64_t first = 0;
  std::uint64_t count = info.size;
  int status = 200;
  std::string rangeHeader = request.header("Range");
  // A failed If-Range drops the range, so the client gets the complete current content with status
  // 200 instead of a piece that would not fit its old copy.
  if (!rangeHeader.empty() && ifRange(request, info.modified) == Condition::kFalse)
    rangeHeader.clear();
  if (auto range = parseRange(rangeHeader, info.size); range && isGetOrHead(request)) {
    if (!range->valid) {
      answerEmpty(response, 416);
      response.headers.set("Content-Range", fmt::format("bytes */{}", info.size));
      return;
    }
    first = range->first;
    // Both ends are inclusive, hence the plus one: 800 to 999 is 200 bytes.
    count = range->last - range->first + 1;
    status = 206;
    response.headers.set("Content-Range",
                         fmt::format("bytes {}-{}/{}", range->first, range->last, info.size));
  }
  if (::fseeko(file.get(), static_cast<off_t>(first), SEEK_SET) != 0) {
    response.setText(500, "Internal Server Error");
    return;
  }
  // The writer reads on from the position set by the seek above and keeps no offset of its own, so
  // it is good for one run. It returns false when the file ends before count bytes were read or
  // when the sink refuses data.
  response.setStream(status, info.contentType, [file, count](const DataSink& sink) {
    std::array<char, 64 * 1024> buffer{};
    std::uint64_t left = count;
    while (left > 0) {
      size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size()));
      size_t got = std::fread(buffer.data(), 1, want, file.get());
      if (got == 0) return false;
      if (!sink(std::string_view(buffer.data(), got))) return false;
      left -= got;
    }
    return true;
  });
  // Has to follow setStream, which resets streamLength.
  response.streamLength = count;
}

void serveFile(const Request& request, Response& response, const std::filesystem::path& file) {
  std::shared_ptr<std::FILE> handle(std::fopen(file.c_str(), "rb"), FileClose());
  struct stat info {};
  // Opening a directory for reading can succeed, so the file type is checked as well. Using fstat
  // on the open handle ties size and time to the very file that will be read, even if the path is
  // replaced meanwhile.
  if (!handle || ::fstat(fileno(handle.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    response.setText(404, "404 page not found");
    return;
  }
  std::array<char, 512> head{};
  size_t headSize = std::fread(head.data(), 1, head.size(), handle.get());
  ContentInfo content;
  content.size = static_cast<std::uint64_t>(info.st_size);
  content.modified = info.st_mtime;
  content.contentType = contentTypeFor(file, std::string_view(head.data(), headSize));
  serveContent(request, response, std::move(handle), content);
}

}  // namespace common::http
