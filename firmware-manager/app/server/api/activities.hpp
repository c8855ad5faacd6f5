// The activity listing: GET /activities and its query grammar.
#pragma once

#include <string>
#include <string_view>

#include "app/server/api/services.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"

namespace fm::api {

void registerActivityRoutes(common::http::Router& router, Services& services);
struct ActivitySort {
  std::string field;
  std::string direction;
};
common::Result<ActivitySort> parseActivitySort(std::string_view text);
// The server URI an activity filter names ("" for no filter).
common::Result<std::string> parseActivityFilter(std::string_view text);

}  // namespace fm::api
