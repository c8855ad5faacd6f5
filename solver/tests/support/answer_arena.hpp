// Where an answer's detail keeps its memory: a builder handed the answer's arena must make every
// text and list of a detail there, its rows' included, or the answer would drop texts it still
// shows.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "lib/core/response_builder/response.hpp"

namespace solver::testing {

// Compares the arena pointer in each allocator, not the address of the characters, so an empty or
// short text is checked as well. The result carries a message naming the detail's Filename for the
// failing assertion to print.
inline ::testing::AssertionResult DetailIsIn(const response_builder::SequenceDetail& detail,
                                             const common::Arena* arena) {
  using Detail = response_builder::SequenceDetail;
  using Text = response_builder::AnswerText;
  // Member pointers let one loop check all these texts. The list is kept by hand: a text added to
  // SequenceDetail goes unchecked until it is named here.
  for (Text Detail::*member : {&Detail::Category,
                               &Detail::ComplianceLevel,
                               &Detail::ComponentCategory,
                               &Detail::ComponentLocation,
                               &Detail::ComponentName,
                               &Detail::ComponentType,
                               &Detail::Configuration,
                               &Detail::Criticality,
                               &Detail::DeviceClass,
                               &Detail::DeviceDescription,
                               &Detail::DeviceName,
                               &Detail::Enhancements,
                               &Detail::ExecutionParameters,
                               &Detail::Filename,
                               &Detail::Fixes,
                               &Detail::IsInstallableReason,
                               &Detail::PackageVersion,
                               &Detail::SHA1Sum,
                               &Detail::SHA256Sum,
                               &Detail::SHA512Sum,
                               &Detail::SupportURL}) {
    if ((detail.*member).get_allocator().arena() != arena)
      return ::testing::AssertionFailure() << "a text of " << detail.Filename << " is elsewhere";
  }
  // Each list's own allocator is checked apart from its elements, since the elements carry
  // allocators of their own and an empty list has none to show.
  bool in = detail.CompsigList.get_allocator().arena() == arena &&
            detail.DependsOn.get_allocator().arena() == arena &&
            detail.InstalledVersion.get_allocator().arena() == arena &&
            detail.Recommendation.get_allocator().arena() == arena;
  // Testing "in" first keeps an earlier failure from being overwritten by a later element that is
  // in place.
  for (const auto& text : detail.CompsigList) in = in && text.get_allocator().arena() == arena;
  for (const auto& text : detail.DependsOn) in = in && text.get_allocator().arena() == arena;
  // A row is judged by its texts, so a text field added to the row type needs its own check here.
  for (const auto& row : detail.InstalledVersion) {
    in = in && row.Target.get_allocator().arena() == arena &&
         row.Version.get_allocator().arena() == arena;
  }
  for (const auto& row : detail.Recommendation) {
    in = in && row.ComplianceLevel.get_allocator().arena() == arena &&
         row.DeviceContext.get_allocator().arena() == arena &&
         row.DeviceName.get_allocator().arena() == arena &&
         row.RecommendedVersion.get_allocator().arena() == arena &&
         row.Target.get_allocator().arena() == arena &&
         row.Version.get_allocator().arena() == arena;
  }
  // One message serves all four lists and their rows; it does not say which of them failed.
  if (!in)
    return ::testing::AssertionFailure() << "a list of " << detail.Filename << " is elsewhere";
  return ::testing::AssertionSuccess();
}

}  // namespace solver::testing
