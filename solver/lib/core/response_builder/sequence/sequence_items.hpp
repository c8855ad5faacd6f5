// How one installable becomes an install-set step and a component detail, the details of the
// components that were not selected, and distinct step names within one install set.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/registry/registry.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/core/install_set_core.hpp"
#include "lib/payload/installable.hpp"

namespace solver::sequence {

using response_builder::SequenceDetail;
using response_builder::SequenceItem;
// Lower-cased file name -> the catalogue's advisory entry of that file.
using AdvisoryLookup = std::map<std::string, payload::DeniedListEntry>;

SequenceItem PopulateSequenceItemFromInstallable(const payload::Installable& installable);
// The detail's texts and lists are made in `answerArena`, the arena the answer keeps (null: the
// heap); so are those of every detail below.
SequenceDetail PopulateSequenceDetailFromInstallable(const payload::Installable& installable,
                                                     const AdvisoryLookup* advisories,
                                                     common::Arena* answerArena);
std::vector<SequenceDetail> appendNotSelectedSequenceDetails(std::vector<SequenceDetail> details,
                                                             const factory::InstallSetCore* core,
                                                             const AdvisoryLookup* advisories,
                                                             common::Arena* answerArena);

// The same for a core asked again and again (a sequence build asks once per component type): the
// components are found, and each one's detail built, once. The core must not change meanwhile.
class NotSelectedDetails {
 public:
  NotSelectedDetails(const factory::InstallSetCore* core, const AdvisoryLookup* advisories,
                     common::Arena* answerArena);
  std::vector<SequenceDetail> AppendTo(std::vector<SequenceDetail> details);
  // How many details AppendTo may add at most.
  size_t Size() const { return candidates_.size(); }

 private:
  struct Candidate {
    std::string_view key;  // its file or component name, ignoring case; empty is never seen
    std::shared_ptr<const payload::Installable> installable;
    std::optional<SequenceDetail> detail;
  };
  std::vector<Candidate> candidates_;
  const AdvisoryLookup* advisories_;
  common::Arena* answerArena_;
};
registry::InstallableRef findInstallableInRegistry(const registry::RegistryInterface* registry,
                                                   std::string_view name);
void removeDuplicateNames(std::vector<SequenceItem>& steps);

// Parts, exposed for their tables of cases.
std::string getCriticality(std::string_view typeOfUpdate);
std::string populateExecParams(std::string_view fileName, std::string_view deviceClass);
std::string recommendedVersionOr(const payload::Installable& installable,
                                 const std::string& version);
response_builder::AnswerList<response_builder::Recommendation>
extractRecommendations(const payload::Installable& installable, common::Arena* answerArena);
response_builder::AnswerList<response_builder::VersionInfo>
buildInstalledVersionList(const payload::Installable& installable, common::Arena* answerArena);
std::vector<payload::CustomerAdvisory> findMatchingCADetails(const std::string& fileName,
                                                             const AdvisoryLookup* advisories);

}  // namespace solver::sequence
