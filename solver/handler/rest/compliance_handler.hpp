// The compliance route's handler, bound to the repository chosen at start-up (null in file-system
// mode) and to the in-process install-set client.
#pragma once

#include <memory>
#include <string>

#include "common/http_router.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "lib/compliance/client/installset_client.hpp"

namespace solver::rest {

common::http::Handler
ComplianceHandler(std::shared_ptr<bundle::BundleRepository> repository,
                  std::shared_ptr<compliance::client::InstallsetClient> client);

// Answers 400 with the binding-error body whose item message is `message`; always true.
bool HandleBindingError(common::http::Response& response, const std::string& message);

}  // namespace solver::rest
