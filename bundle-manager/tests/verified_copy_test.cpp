// The parallel copy of verified component files: each file's bytes and mode arrive whole, and a
// failure part-way gives the answer a one-by-one copy would give, whatever the number of workers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fmt/format.h>

#include <functional>

#include "baseline/bundle.hpp"
#include "support/bundle_fixture.hpp"

namespace baseline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Checks copyVerifiedFiles on a tree of twelve files with one worker and with several, then the
// same kind of copy inside a whole onboarding. makeTree writes the sources and lists them with
// their digests; a test then spoils entries or lowers the file-size limit, runs the copy and
// compares the error text and the target files with the contents kept in memory. At any worker
// count the error must name the failing file with the lowest index, and the files before it must
// be whole.
constexpr int kFiles = 12;

// Two digits, so 5 gives c05.bin; the expected messages spell these names out.
std::string fileName(int i) { return fmt::format("c{:02}.bin", i); }

// Lowers the largest file this process may write, so writes past it come back short and then
// fail with EFBIG, as on a full disk.
class FileSizeLimit {
 public:
  // The limit holds for the whole process, worker threads included, so keep the object's scope
  // tight around the copy.
  explicit FileSizeLimit(rlim_t bytes) {
    // The default action of SIGXFSZ ends the process; when it is ignored, the write fails with
    // EFBIG instead.
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Only the soft limit goes down. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    // Restored after the limit, so the default action is never back while the low limit still
    // holds.
    std::signal(SIGXFSZ, previousSignal_);
  }

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = nullptr;
};

// files[i] and contents[i] belong to the same file, and tests index both with one number.
struct Tree {
  fs::path source, target;
  std::vector<VerifiedCopy> files;
  std::vector<std::string> contents;
};

// sizeOf gives bytes for each index and must return multiples of 8, as fillPseudoRandom requires.
Tree makeTree(const fs::path& root, const std::function<size_t(int)>& sizeOf) {
  Tree tree{root / "src", root / "dst", {}, {}};
  fs::create_directories(tree.source);
  fs::create_directories(tree.target);
  // One stream runs on through all the files, so files of equal size still differ. The start must
  // not be zero, because a xorshift state of zero stays zero.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < kFiles; ++i) {
    std::string content(sizeOf(i), '\0');
    testing::fillPseudoRandom(content, state);
    const fs::path source = tree.source / fileName(i);
    testing::writeFile(source, content);
    tree.files.push_back({fileName(i), source.string(), (tree.target / fileName(i)).string(),
                          testing::sha256Of(content), nullptr, nullptr});
    tree.contents.push_back(std::move(content));
  }
  return tree;
}

TEST(VerifiedCopy, CopiesEveryFileWholeWithItsMode) {
  // 32 is more workers than there are files.
  for (unsigned workers : {1u, 4u, 32u}) {
    TempDir dir;
    // Sizes double from 8 KiB at index 0 to 512 KiB at index 6, then start again: index 7 has 8
    // KiB, index 11 has 128 KiB.
    Tree tree = makeTree(dir.path(), [](int i) { return size_t(8 << (i % 7)) * 1024; });
    ::chmod(tree.files[3].source.c_str(), 0640);
    // Upper-case digests in the catalogue match too.
    for (char& c : tree.files[5].sha256) c = static_cast<char>(std::toupper(c));
    ASSERT_TRUE(copyVerifiedFiles(tree.files, workers).ok()) << workers;
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(testing::readFile(tree.files[i].target), tree.contents[i]) << workers << " " << i;
    }
    struct stat st {};
    ASSERT_EQ(::stat(tree.files[3].target.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_TRUE(copyVerifiedFiles({}, 4).ok());
}

TEST(VerifiedCopy, FailurePartWayNamesTheFirstFailingFile) {
  struct Case {
    std::string label;
    std::function<void(Tree&)> spoil;
    // A function, because the paths and digests in the message are known only once the tree is
    // built.
    std::function<std::string(const Tree&)> expected;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    int firstFailing;
  } cases[] = {
      {"file vanished after the check", [](Tree& t) { fs::remove(t.files[5].source); },
       [](const Tree&) {
         return std::string("component integrity: component file not found: c05.bin");
       },
       RLIM_INFINITY, 5},
      {"two digests wrong, the first reported",
       [](Tree& t) {
         // With several workers file 9 may fail before file 3 does, yet the answer must still name
         // file 3.
         t.files[9].sha256 = std::string(64, 'b');
         t.files[3].sha256 = std::string(64, 'a');
       },
       [](const Tree& t) {
         return "component integrity: integrity check failed for c03.bin: expected SHA256 " +
                std::string(64, 'a') + ", got " + testing::sha256Of(t.contents[3]);
       },
       RLIM_INFINITY, 3},
      {"source swapped for a link",
       [](Tree& t) {
         fs::remove(t.files[2].source);
         // The link leads to a readable file, so only a refusal to follow links gives this error;
         // a followed link would end in a digest mismatch.
         fs::create_symlink(t.files[0].source, t.files[2].source);
       },
       [](const Tree& t) {
         return "component integrity: checksum component c02.bin: open source " +
                t.files[2].source + ": Too many levels of symbolic links";
       },
       RLIM_INFINITY, 2},
      {"target folder gone",
       [](Tree& t) { t.files[4].target = (t.target / "gone" / fileName(4)).string(); },
       [](const Tree& t) {
         return "component integrity: checksum component c04.bin: create destination " +
                t.files[4].target + ": No such file or directory";
       },
       RLIM_INFINITY, 4},
      // 256 KiB read at once, 192 KiB of it written, then EFBIG.
      {"disk full part-way through a file", [](Tree&) {},
       [](const Tree&) {
         return std::string("component integrity: checksum component c07.bin: copy data: File too "
                            "large");
       },
       rlim_t{192} * 1024, 7},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {1u, 4u}) {
      TempDir dir;
      // Only file 7, at 256 KiB, exceeds the 192 KiB limit of the disk-full case; the others have
      // 64 KiB.
      Tree tree = makeTree(dir.path(), [](int i) { return size_t(i == 7 ? 256 : 64) * 1024; });
      c.spoil(tree);
      common::Status copied;
      {
        // Set after makeTree, which must write its 256 KiB source whole, and lifted before the
        // checks run.
        FileSizeLimit limit(c.fileSizeLimit);
        copied = copyVerifiedFiles(tree.files, workers);
      }
      ASSERT_FALSE(copied.ok()) << c.label << " " << workers;
      EXPECT_EQ(copied.error().text(), c.expected(tree)) << c.label << " " << workers;
      // Every file before the failing one was copied whole.
      for (int i = 0; i < c.firstFailing; ++i) {
        EXPECT_EQ(testing::readFile(tree.files[i].target), tree.contents[i])
            << c.label << " " << workers << " " << i;
      }
      // One worker goes in order, so nothing after the failure may exist. With four, later files
      // may already be copied, so they are not checked.
      if (workers == 1) {
        for (int i = c.firstFailing + 1; i < kFiles; ++i) {
          EXPECT_FALSE(fs::exists(tree.files[i].target)) << c.label << " " << i;
        }
      }
    }
  }
}

// Through the whole onboarding: a disk that fills up part-way through the parallel copy fails the
// job and leaves neither the bundle's folder nor a staging folder in the depot.
TEST(VerifiedCopy, AFullDiskDuringOnboardingLeavesNothingInTheDepot) {
  TempDir dir;
  auto peer = std::make_shared<testing::FakePeer>();
  Config cfg;
  cfg.BundleUploadMinReserveMB = 1;
  auto depot = std::make_shared<LocalDepotStore>(dir.str() + "/depot");
  auto manager = std::make_shared<BaselineManager>(peer, depot, peer, peer, nullptr, cfg);
  manager->verifyComponentFunc = [](const std::string&, const std::string&, const std::string&) {
    return common::Status();
  };
  testing::FixtureBundle bundle;
  std::string large(size_t{256} * 1024, '\0');
  uint64_t state = 42;
  testing::fillPseudoRandom(large, state);
  bundle.files = {{"cp001.zip", "first component"}, {"cp002.zip", large}, {"cp003.zip", "third"}};
  // Mount locations lie inside the depot.
  const fs::path tree = dir.path() / "depot" / "mounts" / "tree";
  testing::writeBundle(tree, bundle);
  // A placeholder error, so that the result can be assigned inside the limit's scope and read
  // after it.
  common::Result<std::string> job = common::Error("not started");
  {
    FileSizeLimit limit(rlim_t{64} * 1024);
    job = manager->UploadFromMountPoint({}, tree.string(), false);
    // Has to come before the limit is lifted, since the copy runs in the job.
    manager->waitIdle();
  }
  // Starting the job succeeds; the full disk shows only in the job's record.
  ASSERT_TRUE(job.ok()) << job.error().text();
  const auto record = peer->job(*job);
  EXPECT_EQ(record.state, kJobError);
  EXPECT_EQ(record.message, "failed to extract TRESK: component integrity: checksum component "
                            "cp002.zip: copy data: File too large");
  EXPECT_TRUE(peer->bundles.empty());
  const fs::path bundles = fs::path(depot->BundleDir("2031.01.01")).parent_path();
  EXPECT_FALSE(fs::exists(depot->BundleDir("2031.01.01")));
  // The parent folder may never have been made, and directory_iterator would throw on it.
  if (fs::exists(bundles)) {
    for (const auto& entry : fs::directory_iterator(bundles)) {
      ADD_FAILURE() << "left in the depot: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace baseline
