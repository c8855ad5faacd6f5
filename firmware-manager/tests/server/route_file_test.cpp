// Every route the service answers, one line each (method, full path, handler), is kept in
// app/server/routes.txt so a URL can be found with grep. The file must match what start-up
// registers; OSTREL_WRITE_ROUTES=1 rewrites it from the running registration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/server/api/services.hpp"
#include "app/server/startup.hpp"
#include "app/server/web.hpp"
#include "common/http_router.hpp"

namespace fm::server {
namespace {

namespace fs = std::filesystem;

const fs::path kRouteFile = fs::path(OSTREL_SOURCE_DIR) / "app" / "server" / "routes.txt";

std::string registeredRoutes(std::vector<std::string>* unnamed) {
  common::http::Router router;
  api::Services services;
  registerAPIRoutes(router, services);
  // The interface's own routes exist only with a UI folder; the folder is never read here.
  registerStaticRoutes(router, fs::temp_directory_path(), UIRoot{fs::temp_directory_path(), ""});
  std::string text =
      "# Every route of the service: method, full path, handler. Generated; do not edit.\n"
      "# Regenerate: OSTREL_WRITE_ROUTES=1 bin/fm_route_file_test (from firmware-manager/).\n";
  for (const auto& route : router.routeTable()) {
    if (route.name.empty()) unnamed->push_back(route.method + " " + route.pattern);
    text += route.method + " " + route.pattern + " " + route.name + "\n";
  }
  return text;
}

TEST(RouteFile, MatchesTheRegisteredRoutes) {
  std::vector<std::string> unnamed;
  const std::string routes = registeredRoutes(&unnamed);
  for (const auto& route : unnamed)
    ADD_FAILURE() << route << " has no handler name: give it one at registration";

  if (const char* write = std::getenv("OSTREL_WRITE_ROUTES"); write != nullptr && *write == '1') {
    std::ofstream(kRouteFile, std::ios::binary | std::ios::trunc) << routes;
  }
  std::ifstream in(kRouteFile, std::ios::binary);
  ASSERT_TRUE(in) << kRouteFile << " is missing; regenerate it with OSTREL_WRITE_ROUTES=1";
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), routes) << kRouteFile
                                << " differs from the registered routes; regenerate it with "
                                << "OSTREL_WRITE_ROUTES=1 bin/fm_route_file_test and commit it";
}

}  // namespace
}  // namespace fm::server
