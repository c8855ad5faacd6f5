// The solve response document and the analysis answer derived from it, under the solver's names;
// the records and their field tables are common/solver_records*.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/arena.hpp"
#include "common/json.hpp"
#include "common/solver_records_json.hpp"
#include "lib/constants/constants.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::response_builder {

// The arenas an answer's details keep their texts in. An answer assigned over another keeps both
// sides' arenas: the texts assigned over are freed into theirs only after the keeper is assigned.
class AnswerArenas {
 public:
  AnswerArenas() = default;
  AnswerArenas(const AnswerArenas&) = default;
  AnswerArenas(AnswerArenas&&) noexcept = default;
  AnswerArenas& operator=(const AnswerArenas& other);
  AnswerArenas& operator=(AnswerArenas&& other) noexcept;
  ~AnswerArenas() = default;

  // A new arena kept with the others.
  common::Arena* Add();

 private:
  std::vector<std::shared_ptr<common::Arena>> arenas_;
};

// The answer's details are built with their texts and lists in an arena the answer keeps, named
// where each is made (AnswerTextIn, AnswerListIn); a plain copy goes to the heap.
struct AnswerSlot {};
struct AnswerStorage {
  using Text = common::BasicArenaText<AnswerSlot>;
  template <class T> using List = std::vector<T, common::ArenaAllocator<T, AnswerSlot>>;
  using Keeper = AnswerArenas;
};
using AnswerText = AnswerStorage::Text;
template <class T> using AnswerList = AnswerStorage::List<T>;

using Recommendation = common::zoltra::BasicRecommendation<AnswerStorage>;
using Response = common::zoltra::BasicResponse<AnswerStorage>;
using SequenceDetail = common::zoltra::BasicSequenceDetail<AnswerStorage>;
using VersionInfo = common::zoltra::BasicVersionInfo<AnswerStorage>;

// A text or an empty list of the answer made in `arena` (null: the heap).
inline AnswerText AnswerTextIn(common::Arena* arena, std::string_view text) {
  return AnswerText(text, common::ArenaAllocator<char, AnswerSlot>(arena));
}
template <class T> AnswerList<T> AnswerListIn(common::Arena* arena) {
  return AnswerList<T>(common::ArenaAllocator<T, AnswerSlot>(arena));
}
// A copy of a detail, or a default-made one, whose texts and lists are made in `arena`.
inline SequenceDetail CopyDetailIn(common::Arena* arena, const SequenceDetail& detail) {
  return common::copyInArena<AnswerSlot>(arena, detail);
}
inline SequenceDetail EmptyDetailIn(common::Arena* arena) {
  return common::emptyInArena<SequenceDetail, AnswerSlot>(arena);
}

// The other answer records are shared with the callers that read them as they are.
using common::zoltra::AuthenticationDetails;
using common::zoltra::ComponentsForType;
using common::zoltra::ComponentsSkippedFor;
using common::zoltra::CompSigInfo;
using common::zoltra::CustomerAdvisory;
using common::zoltra::DeniedListEntry;
using common::zoltra::DependencyComponent;
using common::zoltra::DependencyComponentInfo;
using common::zoltra::DependencyDetail;
using common::zoltra::DependencyFailure;
using common::zoltra::ErrorDetail;
using common::zoltra::ErrorResponse;
using common::zoltra::ExtendedErrorMessage;
using common::zoltra::ExtendedInfo;
using common::zoltra::ExtendedInfoMessage;
using common::zoltra::GTCheckResult;
using common::zoltra::InstallationDependency;
using common::zoltra::InstallSet;
using common::zoltra::NumberofComponents;
using common::zoltra::PreflightAPIResponse;
using common::zoltra::PreflightComponentInfo;
using common::zoltra::PrerequisitesRequiredForUpdate;
using common::zoltra::RuntimeAgentUpdatable;
using common::zoltra::RuntimePrerequisite;
using common::zoltra::SequenceItem;
using common::zoltra::SkiplarkRequired;
using common::zoltra::UnMatchedCategoryFilter;
using common::zoltra::UnMatchedCategoryFilterTarget;
using common::zoltra::UpdatableByInfo;
using common::zoltra::UpdateInfo;
using Prerequisite = InstallSet;
using common::zoltra::WriteSequenceItem;

// A response with every default in place: "online", no schema version, empty lists.
Response NewResponse();

// The whole document as compact JSON.
std::string EncodeResponse(const Response& response);

}  // namespace solver::response_builder
