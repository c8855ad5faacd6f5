/*
 * Holds the two generation lookups, the second built by reversing the first, so it must stay below
 * it: initialization follows definition order.
 */
#include "models/models.hpp"

namespace ostrel::models {

const std::map<std::string, std::string> kServerGenToBundleGen = {
    {"KYR_10", "BUNDLE_KYR_10"},
    {"KYR_11", "BUNDLE_KYR_11"},
    {"KYR_12", "BUNDLE_KYR_12"},
    {"KYR_13", "BUNDLE_KYR_13"},
};

const std::map<std::string, std::string> kBundleGenToServerGen = [] {
  std::map<std::string, std::string> reversed;
  // A repeated bundle value would keep only its first server.
  for (const auto& [server, bundle] : kServerGenToBundleGen) reversed.emplace(bundle, server);
  return reversed;
}();

}  // namespace ostrel::models
