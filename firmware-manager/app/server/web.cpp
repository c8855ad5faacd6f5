#include "app/server/web.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include "app/server/logger/logger.hpp"
#include "common/http_files.hpp"
#include "common/text.hpp"

namespace fm::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAllowedMethods = "GET, POST, PUT, DELETE, PATCH, OPTIONS";
constexpr std::array<std::string_view, 5> kAllowedHeaders = {
    "Accept", "Accept-Language", "Authorization", "Content-Type", "X-CSRF-Token"};

bool headerAllowed(std::string_view name) {
  for (std::string_view allowed : kAllowedHeaders) {
    if (common::text::equalsIgnoreCase(allowed, name)) return true;
  }
  return false;
}

std::vector<std::string_view> splitComma(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = common::text::trimSpace(list.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

void plainNotFound(common::http::Response& response) {
  response.setText(404, "404 page not found");
}

// A relative name that stays inside its folder: no "", "." or ".." element, no leading "/".
bool validRelativeName(std::string_view name) {
  if (name.empty()) return false;
  if (name == ".") return true;
  while (true) {
    size_t slash = name.find('/');
    std::string_view element = name.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

// `target` resolved through symbolic links lies inside `root` (also resolved).
bool insideResolved(const fs::path& root, const fs::path& target) {
  std::error_code error;
  fs::path realRoot = fs::canonical(root, error);
  if (error) return false;
  fs::path realTarget = fs::canonical(target, error);
  if (error) return false;
  auto [rootEnd, targetAt] =
      std::mismatch(realRoot.begin(), realRoot.end(), realTarget.begin(), realTarget.end());
  return rootEnd == realRoot.end();
}

// The static file server over the interface folder, for a cleaned URL path.
void serveUIFile(const fs::path& uiRoot, const common::http::Request& request,
                 common::http::Response& response) {
  std::string relative = cleanPath("/" + request.path);
  relative.erase(0, 1);
  fs::path target = relative.empty() ? uiRoot : uiRoot / relative;
  std::error_code error;
  if (fs::is_directory(target, error))
    target /= "index.html";  // folders: their index page, no listing
  if (!fs::is_regular_file(target, error) || !insideResolved(uiRoot, target))
    return plainNotFound(response);
  common::http::serveFile(request, response, target);
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t climbs = 0;  // leading ".." kept in an unrooted path
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view element = path.substr(0, slash);
    if (element == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else if (!rooted) {
        ++climbs;
      }
    } else if (!element.empty() && element != ".") {
      parts.push_back(element);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < climbs; ++i) out += i == 0 ? ".." : "/..";
  for (std::string_view element : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += element;
  }
  return out.empty() ? "." : out;
}

void CorsMiddleware(common::http::Request& request, common::http::Response& response,
                    const common::http::Next& next) {
  const std::string origin = request.header("Origin");
  const bool preflight =
      request.method == "OPTIONS" && request.headers.has("Access-Control-Request-Method");
  if (preflight) {
    response.status = 204;
    response.headers.add("Vary", "Origin");
    response.headers.add("Vary", "Access-Control-Request-Method");
    response.headers.add("Vary", "Access-Control-Request-Headers");
    std::string method = request.header("Access-Control-Request-Method");
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool allowed = false;
    for (std::string_view known : splitComma(kAllowedMethods)) allowed = allowed || known == method;
    allowed = allowed && !origin.empty();
    const std::string requested = request.header("Access-Control-Request-Headers");
    for (std::string_view name : splitComma(requested)) allowed = allowed && headerAllowed(name);
    if (!allowed) return;
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.set("Access-Control-Allow-Methods", method);
    if (!requested.empty()) response.headers.set("Access-Control-Allow-Headers", requested);
    response.headers.set("Access-Control-Max-Age", "300");
    // No Access-Control-Allow-Credentials next to "*": browsers refuse the pair, and the API's
    // tokens travel in the Authorization header, not in cookies.
    return;
  }
  if (!origin.empty()) {
    response.headers.add("Vary", "Origin");
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.headers.set("Access-Control-Expose-Headers", "Link, Content-Language");
  }
  next();
}

void packagesOnlyHandler(const fs::path& depotRoot, const std::string& path,
                         const common::http::Request& request, common::http::Response& response) {
  std::string cleaned = cleanPath(path);
  if (!cleaned.empty() && cleaned.front() == '/') cleaned.erase(0, 1);
  bool hasPackages = false;
  for (std::string_view rest = cleaned; !hasPackages;) {
    size_t slash = rest.find('/');
    hasPackages = rest.substr(0, slash) == "packages";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!hasPackages) {
    logger::Warn("Depot request rejected: path {} does not contain required 'packages'",
                 common::text::quote(path));
    return plainNotFound(response);
  }
  std::error_code error;
  const fs::path root = fs::absolute(depotRoot, error).lexically_normal();
  if (error) {
    logger::Error("Failed to resolve absolute depot root path: {}", error.message());
    return response.setText(500, "Internal Server Error");
  }
  const fs::path target = fs::absolute(depotRoot / cleaned, error).lexically_normal();
  if (error) {
    logger::Error("Failed to resolve absolute target path: {}", error.message());
    return response.setText(500, "Internal Server Error");
  }
  const std::string rootText = root.string();
  const std::string prefix = rootText.ends_with('/') ? rootText : rootText + "/";
  if (!target.string().starts_with(prefix)) {
    logger::Warn("Depot request rejected: path {} attempts to traverse outside depot root",
                 common::text::quote(path));
    return plainNotFound(response);
  }
  logger::Debug("Serving depot file: {} -> {}", path, target.string());
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return plainNotFound(response);
  // A symbolic link under the depot must not lead out of it.
  if (!insideResolved(root, target)) {
    logger::Warn("Depot request rejected: path {} attempts to traverse outside depot root",
                 common::text::quote(path));
    return plainNotFound(response);
  }
  if (S_ISDIR(info.st_mode)) {
    logger::Warn("Depot request rejected: directory listing not allowed for {}",
                 common::text::quote(path));
    return plainNotFound(response);
  }
  common::http::serveFile(request, response, target);
}

std::vector<fs::path> uiCandidates(const std::optional<fs::path>& executableFolder,
                                   const std::optional<fs::path>& workingFolder) {
  std::vector<fs::path> out;
  if (executableFolder) {
    const fs::path& e = *executableFolder;
    out.insert(out.end(), {e / ".." / "assets" / "UI", e / "assets" / "UI",
                           e / ".." / ".." / "assets" / "UI"});
  }
  if (workingFolder) {
    const fs::path& w = *workingFolder;
    out.insert(out.end(), {w / ".." / "web" / "dist", w / ".." / "web" / "build", w / ".." / "web",
                           w / "web" / "dist", w / "web" / "build", w / "web"});
  }
  return out;
}

common::Result<UIRoot> prepareUIRoot(const std::vector<fs::path>& candidates) {
  std::vector<fs::path> tried;
  for (const fs::path& candidate : candidates) {
    fs::path cleaned = candidate.lexically_normal();
    if (std::find(tried.begin(), tried.end(), cleaned) != tried.end()) continue;
    tried.push_back(cleaned);
    std::error_code error;
    if (!fs::is_directory(cleaned, error)) continue;
    std::ifstream index(cleaned / "index.html", std::ios::binary);
    if (!index) continue;
    std::ostringstream bytes;
    bytes << index.rdbuf();
    if (!index.good() && !index.eof()) continue;
    logger::Info("serving UI assets  path={}", cleaned.string());
    return UIRoot{cleaned, bytes.str()};
  }
  return common::Error("UI assets not found in expected locations");
}

common::Result<UIRoot> prepareUIRoot() {
  std::optional<fs::path> executable;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) executable = self.parent_path();
  std::optional<fs::path> working;
  fs::path current = fs::current_path(error);
  if (!error) working = current;
  return prepareUIRoot(uiCandidates(executable, working));
}

void registerStaticRoutes(common::http::Router& router, const fs::path& depotRoot,
                          const std::optional<UIRoot>& ui) {
  std::shared_ptr<const UIRoot> shared = ui ? std::make_shared<const UIRoot>(*ui) : nullptr;
  // The single-page handler: an existing file is served, anything else gets the kept index.html.
  auto singlePage = [shared](common::http::Request& request, common::http::Response& response) {
    if (!shared) return plainNotFound(response);
    std::string name = request.path.substr(request.path.starts_with('/') ? 1 : 0);
    if (name.empty()) name = "index.html";
    std::error_code error;
    if (!validRelativeName(name) || !fs::exists(shared->folder / name, error)) {
      return response.setText(200, shared->indexHtml, "text/html");
    }
    serveUIFile(shared->folder, request, response);
  };

  router.subrouter("/depot").fallback(
      [depotRoot, singlePage](common::http::Request& request, common::http::Response& response) {
        const std::string raw = request.target.substr(0, request.target.find('?'));
        if (!raw.starts_with("/depot/")) return singlePage(request, response);  // "/depot" itself
        packagesOnlyHandler(depotRoot, request.path.substr(std::string_view("/depot/").size()),
                            request, response);
      });
  if (!shared) return;

  router.get("/help/docs",
             [](common::http::Request& request, common::http::Response& response) {
               std::string location = "/help/docs/";
               if (size_t mark = request.target.find('?'); mark != std::string::npos)
                 location += request.target.substr(mark);
               response.setText(308, "");
               response.headers.set("Location", location);
             },
             {.name = "helpDocsRedirect"});
  // Help pages never fall back to index.html.
  router.subrouter("/help/docs")
      .fallback([shared](common::http::Request& request, common::http::Response& response) {
        serveUIFile(shared->folder, request, response);
      });
  router.fallback(singlePage);
}

}  // namespace fm::server
