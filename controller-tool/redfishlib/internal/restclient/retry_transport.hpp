// The round-trip layers under the verbs: one plain HTTPS exchange per attempt, and the retrying
// layer that repeats transport failures and server errors with a fixed wait.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/restclient/context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::restclient {

// One exchange with no retrying.
using Transport = std::function<common::Result<common::http::ClientResponse>(
    const Context& ctx, const common::http::ClientRequest& request)>;

// Sends through a fresh client per attempt: verified TLS against the configured roots, the given
// proxy (or none; the environment's proxies are never used), same-origin redirects only, the
// connect limit, and the context's deadline and the stall limit on the context's clock. The
// connection is kept open and reused by later requests through the same pool; without one, the
// calling thread's pool reuses the CA store and TLS sessions but not the connection.
// `minimumTlsVersion` is the request data's floor (0: TLS 1.2).
Transport newPlainTransport(std::string proxyURL,
                            std::shared_ptr<common::http::ConnectionPool> connections = nullptr,
                            std::uint16_t minimumTlsVersion = 0);

struct retryTransport {
  int maxRetries = 1;      // at least 1
  int backoffSeconds = 0;  // at least 0
  Transport transport;
  logging::StructuredLogger log;
  const common::Clock* retryClock = nullptr;  // for contexts on no clock; null: the context's

  // At most maxRetries + 1 attempts. A server error on the last attempt is returned as a
  // response; a transport error as the error.
  common::Result<common::http::ClientResponse>
  RoundTrip(const Context& ctx, const common::http::ClientRequest& request) const;
};

}  // namespace morvarest::restclient
