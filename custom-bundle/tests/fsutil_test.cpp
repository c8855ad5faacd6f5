/*
 * Checks that FreeBytes gives a positive number for a real folder and, for a path it cannot use,
 * an error that names the failing step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "common/temp_folder.hpp"
#include "internal/fsutil/fsutil.hpp"

namespace pendrall::fsutil {
namespace {

using ::testing::StartsWith;

TEST(FreeBytes, AnswersForAFolderAndReportsPathsItCannotUse) {
  common::testing::TempFolder folder{"cbl-free"};
  auto free = FreeBytes(folder.str());
  ASSERT_TRUE(free) << free.error().text();
  EXPECT_GT(*free, 0u);

  auto missing = FreeBytes(folder.file("absent"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), StartsWith("statvfs " + folder.file("absent") + ": "));

  // Cut at the NUL, this path would name the existing folder, so an error is expected.
  const std::string withNul = folder.str() + std::string(1, '\0') + "x";
  auto nul = FreeBytes(withNul);
  ASSERT_FALSE(nul);
  EXPECT_THAT(nul.error().text(), StartsWith("freeBytes encode path "));
}

}  // namespace
}  // namespace pendrall::fsutil
