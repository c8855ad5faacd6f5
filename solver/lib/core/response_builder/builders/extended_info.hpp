// Which of the messages the engine collected while solving reach the response, in which order and
// as "INFO" or "ERROR".
#pragma once

#include <set>
#include <string>
#include <vector>

#include "lib/core/response_builder/builders/assembly_context.hpp"

namespace solver::builders {

using response_builder::ExtendedInfoMessage;

// Copies of the four message groups of one core.
struct errorLists {
  std::vector<ExtendedInfoMessage> genericErrors;
  std::vector<ExtendedInfoMessage> securityErrors;
  std::vector<ExtendedInfoMessage> serverStateErrors;
  std::vector<ExtendedInfoMessage> dependencyErrors;
};

// Message ids already placed in the response, by exact text.
using ReportedSet = std::set<std::string>;

class extendedInfoPopulator {
 public:
  virtual ~extendedInfoPopulator() = default;
  virtual std::vector<ExtendedInfoMessage>
  populateGenericErrors(const errorLists& lists, const engine::ZOLTRAEngineOptions& options,
                        const engineState& state, ReportedSet& reported) const = 0;
  std::vector<ExtendedInfoMessage> populateSecurityErrors(const errorLists& lists,
                                                          const engineState& state,
                                                          ReportedSet& reported) const;
  std::vector<ExtendedInfoMessage> populateServerStateErrors(const errorLists& lists,
                                                             const engineState& state,
                                                             ReportedSet& reported) const;
  std::vector<ExtendedInfoMessage> populateDependencyErrors(const errorLists& lists,
                                                            ReportedSet& reported) const;
};

const extendedInfoPopulator& tamberlPopulator();
const extendedInfoPopulator& nonTamberlPopulator();

common::Result<response_builder::ExtendedInfo>
buildExtendedInfo(const responseContext& context,
                  const std::vector<response_builder::DependencyFailure>& failures,
                  const std::vector<response_builder::SequenceItem>& sequence);

bool shouldIncludeSecurityErrors(const engineState& state);
bool shouldSkipServerStateError(const std::string& messageId, const engineState& state);

}  // namespace solver::builders
