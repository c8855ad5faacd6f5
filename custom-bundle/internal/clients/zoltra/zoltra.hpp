// The solver's bundle-details route as Pendrall calls it: a POST that has the solver write a
// bundle's pkg_details.json, retried on transport failures and server errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/bundle_details_records.hpp"
#include "common/clock.hpp"
#include "common/context.hpp"
#include "common/error.hpp"

namespace pendrall::zoltra {

using common::bundles::BundleDetailsRequest;
using common::bundles::BundleDetailsResponse;

// What the handlers and the builder need of the solver.
class Calculator {
 public:
  virtual ~Calculator() = default;
  virtual common::Result<BundleDetailsResponse>
  CalculateBundleDetails(const common::Context& context, const BundleDetailsRequest& request) = 0;
};

class Client final : public Calculator {
 public:
  // `baseURL` without trailing slash, e.g. "http://127.0.0.1:5030". The waits between attempts
  // pass on `clock`, which must outlive the client. Calls carry this process's service credential
  // when it has one; the solver refuses them otherwise.
  explicit Client(std::string baseURL, const common::Clock& clock = common::systemClock());
  // The solver on this machine at `port`, or at 5030 when `port` is below 1.
  static std::string localURL(int64_t port);

  common::Result<BundleDetailsResponse>
  CalculateBundleDetails(const common::Context& context,
                         const BundleDetailsRequest& request) override;

  const std::string& baseURL() const { return baseURL_; }

 private:
  std::string baseURL_;
  const common::Clock* clock_;
  std::string credential_;
};

}  // namespace pendrall::zoltra
