// HTTP/1.1 message records: an ordered header list with case-blind names, a request and a
// response.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxsrv {

class HttpHeaders {
 public:
  using Pair = std::pair<std::string, std::string>;
  using iterator = std::vector<Pair>::iterator;
  using const_iterator = std::vector<Pair>::const_iterator;

  const_iterator find_first(std::string_view name) const;
  iterator find_first(std::string_view name);
  std::string GetHeader(std::string_view name) const;
  bool HasHeader(std::string_view name) const { return find_first(name) != end(); }
  // Adds a pair at the end, leading white space of both texts removed.
  void append(std::string_view name, std::string_view value);
  // Appends when absent; otherwise, with `replace`, appends again for names that may repeat and
  // replaces the first value for the others.
  void AddHeader(std::string_view name, std::string_view value, bool replace);
  static bool AllowsMultipleHeadersOfSameName(std::string_view name);
  void MergeHeaders(const HttpHeaders& other);
  size_t GetHeaderLinesLength() const;

  const_iterator begin() const { return pairs_.begin(); }
  const_iterator end() const { return pairs_.end(); }
  iterator begin() { return pairs_.begin(); }
  iterator end() { return pairs_.end(); }
  size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }
  void clear() { pairs_.clear(); }

 private:
  std::vector<Pair> pairs_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

struct HttpRequest {
  std::string method;
  std::string path;
  HttpHeaders headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string statusText;
  HttpHeaders headers;
  std::string body;

  // The Content-Type without parameters.
  std::string GetMimeType() const;
  void clear() { *this = HttpResponse(); }
};

}  // namespace qxsrv
