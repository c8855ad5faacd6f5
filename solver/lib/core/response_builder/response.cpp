#include "lib/core/response_builder/response.hpp"

namespace solver::response_builder {

Response NewResponse() {
  Response response;
  response.RecommendedUpdateType = "online";
  return response;
}

std::string EncodeResponse(const Response& response) { return common::json::encode(response); }

}  // namespace solver::response_builder
