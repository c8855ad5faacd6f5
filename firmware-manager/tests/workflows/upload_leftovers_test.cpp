// The start-up sweep of upload leftovers in the depot the settings name, against a real store.
#include "app/server/workflows/upload_leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/server/config/config.hpp"
#include "support/database_fixture.hpp"
#include "support/stored_rows.hpp"

namespace fm::workflows {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKilled = "0b6f7c1e-4a39-4d7e-9a51-3f2c8d1e5a70_killed.zip";
constexpr const char* kKept = "1c7a8d2f-5b4a-4e8f-8b62-4a3d9e2f6b81_kept.iso";
constexpr const char* kKeptZip = "2d8b9e3a-6c5b-4f9a-9c73-5b4eaf3a7c92_custom.zip";
constexpr const char* kLocked = "3e9caf4b-7d6c-4a0b-8d84-6c5fb04b8da3_live.zip";
constexpr const char* kLink = "4fadb05c-8e7d-4b1c-9e95-7d60c15c9eb4_link.zip";
constexpr const char* kBuilt = "custom-2025.01.iso";  // not an upload's name

class UploadLeftovers : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // The depot where an installed hub keeps it: from the settings, under its data folder.
    config::Environment env;
    env.get = [this](std::string_view name) {
      if (name == "PROGRAMDATA") return (dir_.path() / "programdata").string();
      if (name == "OSTREL_HOME") return (dir_.path() / "home").string();
      return std::string();
    };
    depot_ = config::loadFromEnv(env).DepotPath;
    ASSERT_TRUE(depot_.starts_with((dir_.path() / "programdata").string())) << depot_;
    folder_ = uploadFolder(depot_);
    fs::create_directories(folder_);
    bundles_ = database::NewFirmwareBundleRepository(*db_);
    jobs_ = database::NewJobRepository(*db_);
  }

  void write(const std::string& name) { std::ofstream(folder_ / name) << "PK\x03\x04"; }
  bool present(const std::string& name) const {
    std::error_code ignored;
    return fs::symlink_status(folder_ / name, ignored).type() != fs::file_type::not_found;
  }
  std::vector<std::string> sweep() {
    auto swept = sweepUploadLeftovers(depot_, *bundles_, *jobs_);
    EXPECT_TRUE(swept.ok()) << swept.error().text();
    return swept.ok() ? *swept : std::vector<std::string>{};
  }

  std::string depot_;
  fs::path folder_;
  std::unique_ptr<database::FirmwareBundleRepository> bundles_;
  std::unique_ptr<database::JobRepository> jobs_;
};

TEST_F(UploadLeftovers, OnlyImagesNoRowKeepsAndNoUploadHoldsAreRemoved) {
  for (const char* name : {kKilled, kKept, kKeptZip, kBuilt}) write(name);
  fs::create_symlink(folder_ / kKilled, folder_ / kLink);
  database::FirmwareBundle kept = fm::testing::bundleRow("B1");
  kept.LocationURL = std::string("depot/tresk/") + kKept;
  kept.FileName = "kept.iso";
  ASSERT_TRUE(bundles_->Create({}, kept).ok());
  database::FirmwareBundle custom = fm::testing::bundleRow("B2");
  custom.ZipFileName = kKeptZip;
  ASSERT_TRUE(bundles_->Create({}, custom).ok());
  auto live = createLockedUpload(folder_ / kLocked);
  ASSERT_TRUE(live.ok()) << live.error().text();
  // A finished upload job owns nothing any more.
  ASSERT_TRUE(jobs_
                  ->Create({},
                           [] {
                             database::Job job = fm::testing::jobRow("J1", "Upload", "COMPLETE");
                             job.JobTemplate = "FirmwareBundleUpload.New";
                             return job;
                           }())
                  .ok());

  EXPECT_EQ(sweep(), std::vector<std::string>{kKilled});
  struct Case {
    const char* name;
    bool present;
  };
  for (const Case& c : std::vector<Case>{{kKilled, false},
                                         {kKept, true},
                                         {kKeptZip, true},
                                         {kLocked, true},
                                         {kLink, true},
                                         {kBuilt, true}}) {
    EXPECT_EQ(present(c.name), c.present) << c.name;
  }

  // Once the upload let go of its image without a bundle keeping it, the image is a leftover.
  ::close(*live);
  EXPECT_EQ(sweep(), std::vector<std::string>{kLocked});
  EXPECT_TRUE(present(kKept));
}

TEST_F(UploadLeftovers, NothingGoesWhileABundleManagerUploadIsUnfinished) {
  write(kKilled);
  for (const char* state : {"RUNNING", "PENDING", "STALLED"}) {
    SCOPED_TRACE(state);
    database::Job job = fm::testing::jobRow(std::string("J-") + state, "Upload", state);
    job.JobTemplate = "FirmwareBundleUpload.New";
    ASSERT_TRUE(jobs_->Create({}, job).ok());
    EXPECT_TRUE(sweep().empty());
    EXPECT_TRUE(present(kKilled));
    ASSERT_TRUE(jobs_->Delete({}, job.ID).ok());
  }
  // Unfinished jobs of other templates are the dead process's own: they hold no image.
  ASSERT_TRUE(jobs_->Create({}, fm::testing::jobRow("J2", "Other", "RUNNING")).ok());
  EXPECT_EQ(sweep(), std::vector<std::string>{kKilled});
}

TEST_F(UploadLeftovers, AnUploadIsLockedAgainstASweepOfAnotherDescriptor) {
  const fs::path path = folder_ / kLocked;
  auto fd = createLockedUpload(path);
  ASSERT_TRUE(fd.ok()) << fd.error().text();
  // An image already there is never written over.
  EXPECT_FALSE(createLockedUpload(path).ok());
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  // A duplicate keeps the lock after the write's own descriptor is closed.
  const int kept = ::dup(*fd);
  ::close(*fd);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(kept);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

TEST_F(UploadLeftovers, AMissingUploadFolderIsNoError) {
  fs::remove_all(folder_);
  EXPECT_TRUE(sweep().empty());
}

}  // namespace
}  // namespace fm::workflows
