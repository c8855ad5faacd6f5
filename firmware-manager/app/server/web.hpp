// What the HTTPS listener serves besides the API: cross-origin handling, the read-only depot under
// /depot/, the help pages and the single-page web interface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/http_router.hpp"

namespace fm::server {

// Every origin allowed ("*"), preflights answered 204 without reaching the routes.
void CorsMiddleware(common::http::Request& request, common::http::Response& response,
                    const common::http::Next& next);

// Serves files under a "packages" folder of `depotRoot`; `path` is the request path after
// "/depot/".
void packagesOnlyHandler(const std::filesystem::path& depotRoot, const std::string& path,
                         const common::http::Request& request, common::http::Response& response);

struct UIRoot {
  std::filesystem::path folder;
  std::string indexHtml;  // kept from start-up for client-side routes
};

// The candidate folders, in the order they are tried.
std::vector<std::filesystem::path>
uiCandidates(const std::optional<std::filesystem::path>& executableFolder,
             const std::optional<std::filesystem::path>& workingFolder);
common::Result<UIRoot> prepareUIRoot(const std::vector<std::filesystem::path>& candidates);
common::Result<UIRoot> prepareUIRoot();

// "/depot/" (always), then, when `ui` is set, "/help/docs", "/help/docs/" and the catch-all "/".
void registerStaticRoutes(common::http::Router& router, const std::filesystem::path& depotRoot,
                          const std::optional<UIRoot>& ui);

// Collapses ".", ".." and repeated "/" the way URL paths are cleaned ("" becomes ".").
std::string cleanPath(std::string_view path);

}  // namespace fm::server
