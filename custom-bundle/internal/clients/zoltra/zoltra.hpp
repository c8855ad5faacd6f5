// The solver's bundle-details route as Pendrall calls it: a POST that has the solver write a
// bundle's pkg_details.json, retried on transport failures and server errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/bundle_details_records.hpp"
#include "common/error.hpp"

namespace pendrall::zoltra {

using common::bundles::BundleDetailsRequest;
using common::bundles::BundleDetailsResponse;

inline const common::Error ErrCanceled = common::Error::sentinel("context canceled");
inline const common::Error ErrDeadlineExceeded =
    common::Error::sentinel("context deadline exceeded");

// What bounds one call: an optional deadline and an optional cancellation test.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<bool()> cancelled;

  static Context withTimeout(std::chrono::steady_clock::duration timeout);
  // ErrCanceled or ErrDeadlineExceeded once the context has ended.
  std::optional<common::Error> err() const;
};

// Waits `duration` unless the context ends first; then answers the context's error.
using Sleeper =
    std::function<common::Status(std::chrono::milliseconds duration, const Context& context)>;
Sleeper realSleeper();

// What the handlers and the builder need of the solver.
class Calculator {
 public:
  virtual ~Calculator() = default;
  virtual common::Result<BundleDetailsResponse>
  CalculateBundleDetails(const Context& context, const BundleDetailsRequest& request) = 0;
};

class Client final : public Calculator {
 public:
  // `baseURL` without trailing slash, e.g. "http://127.0.0.1:5030".
  explicit Client(std::string baseURL, Sleeper sleeper = realSleeper());
  // The solver on this machine at `port`, or at 5030 when `port` is below 1.
  static std::string localURL(int64_t port);

  common::Result<BundleDetailsResponse>
  CalculateBundleDetails(const Context& context, const BundleDetailsRequest& request) override;

  const std::string& baseURL() const { return baseURL_; }

 private:
  std::string baseURL_;
  Sleeper sleeper_;
};

}  // namespace pendrall::zoltra
