// The token store against a software TPM per test: save, retrieve, remove and list with the
// record checked through tpm2-tools, foreign indexes, provisioned TPMs, locks and signing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <fcntl.h>

#include "apptoken/app_token_blob.hpp"
#include "apptoken/constants.hpp"
#include "apptoken/tpm_request_handler.hpp"
#include "apptoken/tpm_utility.hpp"
#include "serverlib/debug_log.hpp"
#include "support/native_support.hpp"
#include "support/software_tpm.hpp"

using namespace Morva::VNIC;
using native_testing::SoftwareTpm;
using native_testing::TpmStoreScope;

namespace {

const ustl::string kIdA("5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4");
const ustl::string kIdB("9a4e6b20-1c7f-4e83-a5d2-6b8c3f0e2a95");
const ustl::string kTokenA("0123456789abcdef0123456789ABCDEF");
const ustl::string kTokenB("fedcba9876543210fedcba9876543210");
const ustl::string kSalt("QVXTOOL_test-salt");

std::string hexHandle(uint32_t handle) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", handle);
  return text;
}

std::string text(const ustl::string& value) { return std::string(value.c_str(), value.length()); }

// The index's attributes and size as tpm2_nvreadpublic prints them.
std::string readPublic(const SoftwareTpm& tpm, uint32_t index) {
  return tpm.tool("tpm2_nvreadpublic", {hexHandle(index)}).output;
}

uint32_t lockoutCounter(const SoftwareTpm& tpm) {
  std::string out = tpm.tool("tpm2_getcap", {"properties-variable"}).output;
  auto at = out.find("TPM2_PT_LOCKOUT_COUNTER:");
  if (at == std::string::npos) return 0xFFFFFFFF;
  return static_cast<uint32_t>(std::strtoul(out.c_str() + at + 24, nullptr, 0));
}

// Plants an index in the range the way another tool would.
bool plant(const SoftwareTpm& tpm, uint32_t index, const std::string& auth, uint32_t size,
           const std::string& attributes = "authread|authwrite",
           const std::string& hash = "sha384") {
  return tpm.ok("tpm2_nvdefine", {hexHandle(index), "-C", "o", "-s", std::to_string(size), "-a",
                                  attributes, "-g", hash, "-p", auth});
}

class TpmStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tpm_.running());
    // QVXDEBUGLOG / QVXDEBUGLEVEL in the environment turn the native debug log on for a run.
    if (std::getenv("QVXDEBUGLOG") != nullptr) _DebugPrintInitialize(nullptr, nullptr, nullptr);
  }

  SoftwareTpm tpm_;
};

}  // namespace

TEST_F(TpmStore, EmptyMachineHasNoRecord) {
  TpmStoreScope scope(tpm_);
  TPMRequestHandler handler;
  ustl::string token("stale");
  EXPECT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), 0);
  EXPECT_TRUE(token.empty());
  std::vector<ustl::string> ids{ustl::string("kept")};
  EXPECT_EQ(handler.GetAppIdsInBlob(kIdA, ids), 0);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(handler.RemoveAppToken(kIdA), 0);
  EXPECT_TRUE(tpm_.nvIndexes().empty());
}

TEST_F(TpmStore, SaveRetrieveListRemoveOnUnprovisionedTpm) {
  TpmStoreScope scope(tpm_);
  {
    TPMRequestHandler handler;
    ASSERT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), 0);
  }
  std::vector<uint32_t> indexes = tpm_.nvIndexes();
  ASSERT_EQ(indexes.size(), 1u);
  std::string publicArea = readPublic(tpm_, indexes[0]);
  EXPECT_NE(publicArea.find("value: 0x20040004"), std::string::npos)
      << publicArea;  // written + authread|authwrite
  EXPECT_NE(publicArea.find("size: 1024"), std::string::npos) << publicArea;
  EXPECT_NE(publicArea.find("sha384"), std::string::npos) << publicArea;

  native_testing::Bytes stored = tpm_.nvRead(indexes[0], 1024);
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(std::string(stored.begin(), stored.begin() + 14), "QVX_VNIC_HDR01");
  EXPECT_EQ(std::string(stored.begin() + 758, stored.begin() + 770), "QVX_VNIC_TRL");
  EXPECT_EQ(std::string(stored.begin() + 78, stored.begin() + 114), text(kIdA));
  EXPECT_NE(std::string(stored.begin() + 114, stored.begin() + 146), text(kTokenA))
      << "stored encrypted";

  // A second application joins the same record; IV and key material stay.
  TPMRequestHandler handler;
  ASSERT_EQ(handler.SaveAppToken(kIdB, kTokenB, kSalt, ustl::string()), 0);
  ASSERT_EQ(tpm_.nvIndexes(), indexes);
  native_testing::Bytes after = tpm_.nvRead(indexes[0], 770);
  EXPECT_TRUE(std::equal(stored.begin(), stored.begin() + 146, after.begin()));
  EXPECT_EQ(std::string(after.begin() + 146, after.begin() + 182), text(kIdB));

  ustl::string token;
  ASSERT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), 0);
  EXPECT_EQ(text(token), text(kTokenA));
  ASSERT_EQ(handler.RetrieveAppToken(kIdB, kSalt, token), 0);
  EXPECT_EQ(text(token), text(kTokenB));
  std::vector<ustl::string> ids;
  ASSERT_EQ(handler.GetAppIdsInBlob(kIdA, ids), 0);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(text(ids[0]), text(kIdA));
  EXPECT_EQ(text(ids[1]), text(kIdB));

  // A replaced token keeps its slot; a removed one is cleared but the index stays.
  ASSERT_EQ(handler.SaveAppToken(kIdA, kTokenB, kSalt, ustl::string()), 0);
  ASSERT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), 0);
  EXPECT_EQ(text(token), text(kTokenB));
  ASSERT_EQ(handler.RemoveAppToken(kIdA), 0);
  EXPECT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), -37);
  EXPECT_TRUE(token.empty());
  after = tpm_.nvRead(indexes[0], 770);
  for (size_t i = 78; i < 146; ++i) ASSERT_EQ(after[i], 0) << i;
  EXPECT_EQ(tpm_.nvIndexes(), indexes);
  EXPECT_EQ(handler.RemoveAppToken(kIdA), 0) << "an id not in the record";
}

TEST_F(TpmStore, ForeignIndexesAreNeverReadWithOurAuthorisation) {
  // Indexes of other tools, each differing from ours in one of attributes, size or name
  // algorithm: a read of any of them with our value would count toward the dictionary-attack
  // lockout (three failures lock this TPM).
  ASSERT_TRUE(plant(tpm_, 0x01000835, "otherToolSecret", 1024, "ownerread|authread|authwrite"));
  native_testing::writeBytes(tpm_.folder().file("zeros.bin"), native_testing::Bytes(1024, 0));
  ASSERT_TRUE(tpm_.ok("tpm2_nvwrite", {"0x01000835", "-C", "0x01000835", "-P", "otherToolSecret",
                                       "-i", tpm_.folder().file("zeros.bin")}));
  ASSERT_TRUE(plant(tpm_, 0x01000836, NV_AUTH, 64));
  ASSERT_TRUE(plant(tpm_, 0x01000837, NV_AUTH, 1024, "authread|authwrite", "sha256"));
  ASSERT_TRUE(plant(tpm_, 0x01000BB8, NV_AUTH, 1024));  // past the range
  TpmStoreScope scope(tpm_);
  TPMRequestHandler handler;
  ASSERT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), 0);
  TPMCache::GetInstance().Forget();  // make the next calls search the range
  ustl::string token;
  ASSERT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), 0);
  EXPECT_EQ(text(token), text(kTokenA));
  // A remembered handle that now names another tool's index is not read either.
  TPMCache::GetInstance().SetNvHandle(
      TpmHandle{0x01000835, native_testing::Bytes(NV_AUTH, NV_AUTH + 18), {}});
  ASSERT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), 0);
  EXPECT_EQ(text(token), text(kTokenA));
  EXPECT_EQ(lockoutCounter(tpm_), 0u);
  EXPECT_EQ(tpm_.nvIndexes().size(), 4u);
}

TEST_F(TpmStore, ProvisionedTpmNeedsTheOwnerAuthorisation) {
  ASSERT_TRUE(tpm_.provision("ownerSecret"));
  TpmStoreScope scope(tpm_);
  TPMRequestHandler handler;
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), -63);
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string("wrongSecret")), -65);
  EXPECT_TRUE(tpm_.nvIndexes().empty());
  // A failed save undefines its new index with the owner value it was defined with.
  EXPECT_EQ(
      handler.SaveAppToken(ustl::string("short-id"), kTokenA, kSalt, ustl::string("ownerSecret")),
      -17);
  EXPECT_TRUE(tpm_.nvIndexes().empty());

  ASSERT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string("ownerSecret")), 0);
  std::vector<uint32_t> indexes = tpm_.nvIndexes();
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_NE(readPublic(tpm_, indexes[0]).find("value: 0x20060006"), std::string::npos);
  ustl::string token;
  ASSERT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), 0);
  EXPECT_EQ(text(token), text(kTokenA));
}

TEST_F(TpmStore, AutomaticallyProvisionedTpmDefinesWithoutTheOwnerValue) {
  ASSERT_TRUE(tpm_.ok("tpm2_changeauth", {"-c", "lockout", "lockoutSecret"}));
  TpmStoreScope scope(tpm_, AutoProvisioning::Enabled);
  TPMRequestHandler handler;
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string("ignoredSecret")), 1);
  std::vector<uint32_t> indexes = tpm_.nvIndexes();
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_NE(readPublic(tpm_, indexes[0]).find("value: 0x20040004"), std::string::npos);
  EXPECT_EQ(handler.SaveAppToken(kIdB, kTokenB, kSalt, ustl::string("ignoredSecret")), 0)
      << "existing record";
}

TEST_F(TpmStore, StatusProbeFailuresEndTheSave) {
  ASSERT_TRUE(tpm_.ok("tpm2_changeauth", {"-c", "lockout", "lockoutSecret"}));
  struct Case {
    AutoProvisioning answer;
    int expected;
  } cases[] = {{AutoProvisioning::QueryFailed, -1}, {AutoProvisioning::StartFailed, -35}};
  for (const auto& c : cases) {
    TpmStoreScope scope(tpm_, c.answer);
    TPMRequestHandler handler;
    EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string("x")), c.expected);
    EXPECT_TRUE(tpm_.nvIndexes().empty());
  }
}

TEST_F(TpmStore, WriteLockedRecordReportsNvLocked) {
  // A record index another tool defined with a write lock and then locked.
  AppTokenFixedBlob blob;
  ASSERT_TRUE(blob.Initialize(kIdA, native_testing::Bytes(16, 1), native_testing::Bytes(32, 2)));
  native_testing::writeBytes(tpm_.folder().file("record.bin"),
                             native_testing::Bytes(blob.bytes.begin(), blob.bytes.end()));
  ASSERT_TRUE(plant(tpm_, 0x01000900, NV_AUTH, 1024, "authread|authwrite|write_stclear"));
  ASSERT_TRUE(tpm_.ok("tpm2_nvwrite",
                      {"0x01000900", "-C", "0x01000900", "-P", std::string("str:") + NV_AUTH, "-i",
                       tpm_.folder().file("record.bin")}));
  ASSERT_TRUE(tpm_.ok("tpm2_nvwritelock",
                      {"0x01000900", "-C", "0x01000900", "-P", std::string("str:") + NV_AUTH}));
  TpmStoreScope scope(tpm_);
  TPMRequestHandler handler;
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), -66);
  EXPECT_EQ(handler.RemoveAppToken(kIdA), 0) << "nothing stored for the id yet";
}

TEST_F(TpmStore, DictionaryAttackLockout) {
  TpmStoreScope scope(tpm_);
  TPMRequestHandler handler;
  ASSERT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), 0);
  uint32_t index = tpm_.nvIndexes().at(0);
  ASSERT_TRUE(tpm_.ok("tpm2_dictionarylockout", {"-s", "-n", "1", "-t", "600", "-l", "600"}));
  // Someone else's wrong value puts the TPM in lockout.
  EXPECT_NE(tpm_.tool("tpm2_nvread",
                      {hexHandle(index), "-C", hexHandle(index), "-P", "wrong", "-s", "16"})
                .status,
            0);
  EXPECT_EQ(handler.SaveAppToken(kIdB, kTokenB, kSalt, ustl::string()), -67);
  EXPECT_EQ(tpm_.nvIndexes().size(), 1u) << "the index defined for the failed save is gone";
  {
    TPMUtilityNVImpl utility;
    ASSERT_TRUE(utility.ConnectTPM(kIdA));
    bool provisioned = true;
    bool inLockout = false;
    EXPECT_EQ(utility.GetTPMStatus(kIdA, provisioned, inLockout), 0);
    EXPECT_FALSE(provisioned);
    EXPECT_TRUE(inLockout);
    utility.RecoverTPM(kIdA);
    EXPECT_EQ(utility.GetTPMStatus(kIdA, provisioned, inLockout), 0);
    EXPECT_FALSE(inLockout);
    utility.DisconnectTPM(kIdA);
  }
  ustl::string token;
  ASSERT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), 0);
  EXPECT_EQ(text(token), text(kTokenA));
}

TEST_F(TpmStore, RecoveryFlushesDanglingTransientObjects) {
  // Without a resource manager the tools leave their objects loaded.
  for (const char* name : {"first.ctx", "second.ctx"})
    ASSERT_TRUE(tpm_.ok("tpm2_createprimary", {"-C", "o", "-c", tpm_.folder().file(name)}));
  ASSERT_NE(tpm_.tool("tpm2_getcap", {"handles-transient"}).output.find("0x80"), std::string::npos);
  TpmStoreScope scope(tpm_);
  native_testing::LogCapture log;
  TPMUtilityNVImpl utility;
  ASSERT_TRUE(utility.ConnectTPM(kIdA));
  utility.RecoverTPM(kIdA);
  utility.CleanHandlesOfType(kIdA, TPM2_HT_TRANSIENT, 0, 0xFFFFFF);
  utility.DisconnectTPM(kIdA);
  EXPECT_EQ(tpm_.tool("tpm2_getcap", {"handles-transient"}).output.find("0x80"), std::string::npos);
  std::string text = log.text();
  EXPECT_NE(text.find("InfoMessage:\"Cleaned 2 TRANSIENT dangling handle\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("InfoMessage:\"No dangling TRANSIENT handle\""), std::string::npos) << text;
}

TEST_F(TpmStore, FullRangeHasNoFreeIndex) {
  // 899 small foreign indexes fill the range; an index past it does not count.
  ASSERT_TRUE(tpm_.defineMany(TPMUtilityNVImpl::kNvBegin, TPMUtilityNVImpl::kNvCount, 1));
  TpmStoreScope scope(tpm_);
  TPMRequestHandler handler;
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), -43);
  EXPECT_EQ(lockoutCounter(tpm_), 0u);
  // One free index anywhere is found, however the draws fall.
  ASSERT_TRUE(tpm_.ok("tpm2_nvundefine", {"0x01000A00", "-C", "o"}));
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), 0);
  EXPECT_NE(readPublic(tpm_, 0x01000A00).find("size: 1024"), std::string::npos);
}

// Another process holding the TPM lock, as a second tool would; gone again with stop().
class LockHolder {
 public:
  // `uid`: the account the holder runs as (the caller's when none).
  explicit LockHolder(const std::string& path, std::optional<uid_t> uid = std::nullopt) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(1);
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      char taken = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)::write(ready[1], &taken, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char taken = 'n';
    held_ = pid_ > 0 && ::read(ready[0], &taken, 1) == 1 && taken == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() { stop(SIGKILL); }
  bool held() const { return held_; }
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The wait for a busy lock passes on this clock, never on the wall clock.
TpmSettings countedWait(std::chrono::milliseconds wait, const common::Clock& clock) {
  TpmSettings settings = CurrentTpmSettings();
  settings.semaphoreWait = wait;
  settings.clock = &clock;
  return settings;
}

std::chrono::milliseconds slept(const common::ManualClock& clock) {
  std::chrono::nanoseconds total{0};
  for (auto sleep : clock.sleeps()) total += sleep;
  return std::chrono::duration_cast<std::chrono::milliseconds>(total);
}

TEST_F(TpmStore, BusyLockEndsTheRequestAfterTheWholeWait) {
  TpmStoreScope scope(tpm_);
  common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
  SetTpmSettings(countedWait(std::chrono::milliseconds(10000), clock));
  LockHolder holder(tpm_.lockFile());
  ASSERT_TRUE(holder.held());
  TPMRequestHandler handler;
  ustl::string token;
  std::vector<ustl::string> ids{ustl::string("kept")};
  EXPECT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), -52);
  EXPECT_EQ(slept(clock), std::chrono::milliseconds(10000));
  EXPECT_EQ(handler.GetAppIdsInBlob(kIdA, ids), -52);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), -52);
  holder.stop(SIGTERM);
  EXPECT_EQ(handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), 0);
}

// A holder killed outright (a timed-out child is ended with SIGKILL) takes its lock with it.
TEST(TpmLock, KilledHolderLeavesTheLockFree) {
  native_testing::TempFolder folder;
  TpmSettings settings = CurrentTpmSettings();
  settings.lockFile = folder.file("tpm.lock");
  common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
  settings.semaphoreWait = std::chrono::milliseconds(200);
  settings.clock = &clock;
  TpmSettings previous = SetTpmSettings(settings);

  LockHolder holder(settings.lockFile);
  ASSERT_TRUE(holder.held());
  {
    CTPMSemaphore busy;
    ASSERT_TRUE(busy.IsSemaphoreHandleCreated());
    EXPECT_EQ(busy.WaitSignal(nullptr), CTPMSemaphore::kWaitTimeout);
    EXPECT_EQ(slept(clock), std::chrono::milliseconds(200));
  }
  holder.stop(SIGKILL);
  CTPMSemaphore next;
  EXPECT_EQ(next.WaitSignal(nullptr), 0u);
  EXPECT_EQ(slept(clock), std::chrono::milliseconds(200));  // no wait for a free lock
  // Held here now: a second taker in this process waits like any other.
  CTPMSemaphore second;
  EXPECT_EQ(second.WaitSignal(nullptr), CTPMSemaphore::kWaitTimeout);
  next.ReleaseSignal(nullptr);
  EXPECT_EQ(second.WaitSignal(nullptr), 0u);
  second.ReleaseSignal(nullptr);
  SetTpmSettings(previous);
}

// A lock another account could take, swap or point elsewhere is refused at once, naming the file
// and why; one of root's (or of the TPM device's group) is made and used.
TEST(TpmLock, OnlyAFolderAndFileOfTrustedAccountsAreUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to other accounts needs root";
  namespace fs = std::filesystem;
  constexpr gid_t kTpmGroup = 4321;
  constexpr uid_t kOther = 65534;
  struct Case {
    std::string name;
    std::function<void(const fs::path& base, const fs::path& folder, TpmSettings&)> arrange;
    std::string refused;  // what the refusal says after the path; empty: the lock is used
    bool ofFile = false;  // the refusal names the lock file, not its folder
    mode_t folderMode = 0, fileMode = 0;  // expected after a successful open (0: not checked)
    gid_t group = 0;
  };
  auto lockFile = [](const fs::path& folder, mode_t mode, uid_t owner) {
    const fs::path file = folder / "tpm.lock";
    std::ofstream(file).put('\n');
    ::chmod(file.c_str(), mode);
    EXPECT_EQ(::chown(file.c_str(), owner, owner), 0);
  };
  auto folderOf = [](const fs::path& folder, mode_t mode, uid_t owner, gid_t group) {
    fs::create_directory(folder);
    ::chmod(folder.c_str(), mode);
    EXPECT_EQ(::chown(folder.c_str(), owner, group), 0);
  };
  auto withDevice = [](const fs::path& base, TpmSettings& settings) {
    const fs::path device = base / "tpmrm0";
    std::ofstream(device).put('\n');
    EXPECT_EQ(::chown(device.c_str(), 0, kTpmGroup), 0);
    settings.tcti = "device:" + device.string();
  };
  const std::vector<Case> cases = {
      {"a missing folder is made for root alone", [](auto&, auto&, auto&) {}, "", false, 0700, 0600, 0},
      {"... and for the TPM device's group",
       [&](const fs::path& base, const fs::path&, TpmSettings& s) { withDevice(base, s); }, "",
       false, 0770, 0660, kTpmGroup},
      {"a lock of the TPM device's group is used",
       [&](const fs::path& base, const fs::path& folder, TpmSettings& s) {
         withDevice(base, s);
         folderOf(folder, 0770, 0, kTpmGroup);
       },
       ""},
      {"a folder every account writes (as /run/lock)",
       [&](auto&, const fs::path& folder, auto&) { folderOf(folder, 01777, 0, 0); },
       "is open to every account"},
      {"a folder another group writes",
       [&](auto&, const fs::path& folder, auto&) { folderOf(folder, 0770, 0, kTpmGroup); },
       "is open to group 4321, not the TPM device's group"},
      {"a folder of another account",
       [&](auto&, const fs::path& folder, auto&) { folderOf(folder, 0700, kOther, kOther); },
       "belongs to uid 65534"},
      {"a folder that is a link",
       [&](const fs::path& base, const fs::path& folder, auto&) {
         folderOf(base / "real", 0700, 0, 0);
         fs::create_directory_symlink(base / "real", folder);
       },
       "is not a folder (or is a link)"},
      {"a lock file that is a link",
       [&](const fs::path& base, const fs::path& folder, auto&) {
         folderOf(folder, 0700, 0, 0);
         std::ofstream(base / "elsewhere").put('\n');
         fs::create_symlink(base / "elsewhere", folder / "tpm.lock");
       },
       "is a link", true},
      {"a lock file every account may open",
       [&](auto&, const fs::path& folder, auto&) {
         folderOf(folder, 0755, 0, 0);
         lockFile(folder, 0644, 0);
       },
       "is open to every account", true},
      {"a lock file of another account",
       [&](auto&, const fs::path& folder, auto&) {
         folderOf(folder, 0755, 0, 0);
         lockFile(folder, 0600, kOther);
       },
       "belongs to uid 65534", true},
  };
  for (const Case& c : cases) {
    native_testing::TempFolder base;
    const fs::path folder = fs::path(base.path()) / "lock";
    TpmSettings settings = CurrentTpmSettings();
    settings.tcti = "swtpm:host=127.0.0.1,port=1";
    settings.lockFile = (folder / "tpm.lock").string();
    c.arrange(base.path(), folder, settings);
    std::string why;
    const int fd = OpenTpmLockFile(settings, why);
    if (c.refused.empty()) {
      EXPECT_GE(fd, 0) << c.name << ": " << why;
      struct stat info {};
      if (c.folderMode != 0 && ::stat(folder.c_str(), &info) == 0) {
        EXPECT_EQ(info.st_mode & 07777, c.folderMode) << c.name;
        EXPECT_EQ(info.st_gid, c.group) << c.name;
      }
      if (c.fileMode != 0 && ::stat(settings.lockFile.c_str(), &info) == 0) {
        EXPECT_EQ(info.st_mode & 07777, c.fileMode) << c.name;
        EXPECT_EQ(info.st_gid, c.group) << c.name;
      }
    } else {
      EXPECT_EQ(fd, -1) << c.name;
      const std::string named = c.ofFile ? settings.lockFile : folder.string();
      EXPECT_EQ(why, "TPM lock " + named + " " + c.refused) << c.name;
    }
    if (fd >= 0) ::close(fd);
  }
}

// The attack on the old shared lock: another account holds a lock file of its own. The tool gives
// up at once instead of waiting out the other account.
TEST(TpmLock, ALockHeldByAnotherAccountIsNotWaitedFor) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another account needs root";
  native_testing::TempFolder base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0711), 0);  // the other account reaches the file
  const std::string folder = base.file("lock");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  TpmSettings settings = CurrentTpmSettings();
  settings.lockFile = folder + "/tpm.lock";
  common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
  settings.clock = &clock;
  TpmSettings previous = SetTpmSettings(settings);
  {
    int fd = ::open(settings.lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
  }
  LockHolder holder(settings.lockFile, 65534);
  ASSERT_TRUE(holder.held());
  CTPMSemaphore semaphore;
  EXPECT_FALSE(semaphore.IsSemaphoreHandleCreated());
  EXPECT_EQ(semaphore.WaitSignal(nullptr), CTPMSemaphore::kWaitFailed);
  EXPECT_TRUE(clock.sleeps().empty());
  SetTpmSettings(previous);
}

TEST_F(TpmStore, NoTpmAtTheConfiguredPlace) {
  TpmStoreScope scope(tpm_);
  TpmSettings settings = CurrentTpmSettings();
  settings.tcti = "device:" + tpm_.folder().file("no-such-device");
  SetTpmSettings(settings);
  TPMRequestHandler handler;
  ustl::string token;
  EXPECT_EQ(handler.RetrieveAppToken(kIdA, kSalt, token), -52);
  // The semaphore was given back: a request against the real TPM goes through.
  settings.tcti = tpm_.tcti();
  SetTpmSettings(settings);
  EXPECT_EQ(TPMRequestHandler().SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()), 0);
}

TEST_F(TpmStore, UnreachableTpmIsLoggedUnderEachOperation) {
  TpmStoreScope scope(tpm_);
  TpmSettings settings = CurrentTpmSettings();
  settings.tcti = "device:" + tpm_.folder().file("no-such-device");
  SetTpmSettings(settings);
  native_testing::LogCapture log;
  TPMRequestHandler handler;
  ustl::string token;
  std::vector<ustl::string> ids;
  bool present = false;
  const std::string failed = "ErrorMessage:\"TPM_ConnectTPMFailed failed!\"";
  struct Case {
    std::string operation;
    std::string message;
    std::function<int()> run;
  } cases[] = {
      {"TPMUtilityNVImpl::SaveAppToken", failed,
       [&] { return handler.SaveAppToken(kIdA, kTokenA, kSalt, ustl::string()); }},
      {"TPMUtilityNVImpl::RetrieveAppToken", failed,
       [&] { return handler.RetrieveAppToken(kIdA, kSalt, token); }},
      {"TPMUtilityNVImpl::RemoveAppToken", failed, [&] { return handler.RemoveAppToken(kIdA); }},
      {"TPMUtilityNVImpl::GetAppIdsInBlob", failed,
       [&] { return handler.GetAppIdsInBlob(kIdA, ids); }},
      {"TPMUtility::Sign", "ErrorMessage:\"Connect TPM Failed\"",
       [&] { return handler.Sign(kIdA, ustl::string("data"), token, present); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), -52) << c.operation;
    std::string line = "TPMLOG " + c.operation + " : hostAppId:\"XXa6e4\", " + c.message;
    EXPECT_NE(log.text().find(line), std::string::npos) << line << "\n" << log.text();
  }
}

TEST_F(TpmStore, SignWithAndWithoutTheAttestationKey) {
  TpmStoreScope scope(tpm_);
  TPMRequestHandler handler;
  ustl::string signature("stale");
  bool present = true;
  EXPECT_EQ(handler.Sign(kIdA, ustl::string("data to sign"), signature, present), 0);
  EXPECT_FALSE(present);
  EXPECT_TRUE(signature.empty());

  ASSERT_TRUE(tpm_.createAttestationKey());
  ASSERT_EQ(handler.Sign(kIdA, ustl::string("data to sign"), signature, present), 0);
  EXPECT_TRUE(present);
  std::string base64 = text(signature);
  ASSERT_EQ(base64.size(), 349u);
  for (size_t at : {64u, 129u, 194u, 259u, 324u}) EXPECT_EQ(base64[at], '\n') << at;
  // The signature verifies with the key's public half.
  const native_testing::TempFolder& folder = tpm_.folder();
  ASSERT_TRUE(
      tpm_.ok("tpm2_readpublic", {"-c", "0x81010002", "-f", "pem", "-o", folder.file("key.pem")}));
  native_testing::writeBytes(
      folder.file("data.bin"),
      native_testing::Bytes{'d', 'a', 't', 'a', ' ', 't', 'o', ' ', 's', 'i', 'g', 'n'});
  native_testing::writeBytes(folder.file("sig.b64"),
                             native_testing::Bytes(base64.begin(), base64.end()));
  ASSERT_TRUE(
      native_testing::openssl(folder, {"base64", "-d", "-in", "sig.b64", "-out", "sig.bin"}));
  EXPECT_TRUE(native_testing::openssl(
      folder, {"dgst", "-sha384", "-verify", "key.pem", "-signature", "sig.bin", "data.bin"}));
}
