#include "common/url.hpp"

#include <algorithm>
#include <cctype>

#include "common/text.hpp"

namespace common {
namespace {

Error parseError(std::string_view raw, std::string_view reason) {
  std::string text = "parse \"";
  text += raw;
  text += "\": ";
  text += reason;
  return Error(std::move(text));
}

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Splits "scheme:rest"; a leading digit or other character means there is no scheme.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return parseError(raw, "missing protocol scheme");
      return std::pair<std::string, std::string_view>{std::string(raw.substr(0, i)),
                                                      raw.substr(i + 1)};
    }
    break;
  }
  return std::pair<std::string, std::string_view>{"", raw};
}

Status validatePort(std::string_view raw, std::string_view host) {
  std::string_view portPart;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return parseError(raw, "missing ']' in host");
    std::string_view after = host.substr(close + 1);
    if (after.empty()) return {};
    if (after.front() != ':') return parseError(raw, "invalid port after host");
    portPart = after.substr(1);
  } else {
    size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) return {};
    portPart = host.substr(colon + 1);
  }
  for (char c : portPart) {
    if (c < '0' || c > '9') {
      return parseError(raw, "invalid port \":" + std::string(portPart) + "\" after host");
    }
  }
  return {};
}

}  // namespace

std::string Url::hostname() const {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return close == std::string::npos ? host.substr(1) : host.substr(1, close - 1);
  }
  size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

std::string Url::port() const {
  size_t start = 0;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return {};
    start = close + 1;
  }
  size_t colon = host.find(':', start);
  if (start > 0 && colon != start) return {};
  return colon == std::string::npos ? std::string() : host.substr(colon + 1);
}

std::string Url::origin() const { return scheme + "://" + host; }

std::string Url::toString(bool redact) const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUserinfo) {
      out += "//";
      if (hasUserinfo) {
        size_t colon = userinfo.find(':');
        out += (redact && colon != std::string::npos) ? userinfo.substr(0, colon) + ":xxxxx"
                                                      : userinfo;
        out += "@";
      }
      out += host;
    } else if (path.starts_with("//")) {
      // An empty authority must be written back, or the path's first segment becomes the host.
      out += "//";
    }
    if (!path.empty() && path.front() != '/' && !host.empty()) out += "/";
    out += path;
  }
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

Result<Url> parseUrl(std::string_view raw) {
  if (hasControl(raw)) return parseError(raw, "net/url: invalid control character in URL");
  Url url;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (rest.empty()) return url;
  auto scheme = splitScheme(rest);
  if (!scheme) return scheme.error();
  url.scheme = text::asciiLower(scheme->first);
  rest = scheme->second;

  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(question + 1));
    url.forceQuery = url.rawQuery.empty();
    rest = rest.substr(0, question);
  }
  if (rest.empty() || rest.front() != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return parseError(raw, "first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    std::string_view pathPart;
    if (slash != std::string_view::npos) {
      pathPart = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      url.hasUserinfo = true;
      authority = authority.substr(at + 1);
    }
    if (auto status = validatePort(raw, authority); !status) return status.error();
    url.host = std::string(authority);
    rest = pathPart;
  }
  url.path = std::string(rest);
  return url;
}

Result<Url> joinUrlPath(const Url& base, std::string_view pathAndQuery) {
  std::string_view text = pathAndQuery;
  // "//evil/x" or "https://evil/x" would move the request, with its credentials, elsewhere.
  if (text.substr(0, 2) == "//" || text.substr(0, 2) == "\\\\" ||
      text.find("://") != std::string_view::npos) {
    return Error("path \"" + std::string(pathAndQuery) + "\" must not name another host");
  }
  if (hasControl(text)) return Error("path contains a control character");
  Url joined;
  joined.scheme = base.scheme;
  joined.host = base.host;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  std::string_view pathPart = text;
  if (size_t question = text.find('?'); question != std::string_view::npos) {
    pathPart = text.substr(0, question);
    joined.rawQuery = std::string(text.substr(question + 1));
    joined.forceQuery = joined.rawQuery.empty();
  }
  joined.path = std::string(pathPart);
  if (joined.path.empty() || joined.path.front() != '/')
    joined.path.insert(joined.path.begin(), '/');
  return joined;
}

bool sameOrigin(const Url& a, const Url& b) {
  auto effectivePort = [](const Url& url) {
    std::string port = url.port();
    if (!port.empty()) return port;
    if (url.scheme == "https") return std::string("443");
    if (url.scheme == "http") return std::string("80");
    return port;
  };
  return a.scheme == b.scheme && text::asciiLower(a.hostname()) == text::asciiLower(b.hostname()) &&
         effectivePort(a) == effectivePort(b);
}

namespace {

bool unreservedByte(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0f]);
}

}  // namespace

std::string queryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreservedByte(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string pathSegmentEscape(std::string_view text) {
  static constexpr std::string_view kKept = "!$&'()*+,;=:@";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreservedByte(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace common
