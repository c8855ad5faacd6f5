#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/temp_folder.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/heap.hpp"
#include "serverlib/native_services.hpp"
#include "serverlib/status_codes.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class NativeDebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    _DebugPrintTerminate();
    for (const char* name : {"RESTDEBUGLOG", "RESTDEBUGLEVEL", "QVXDEBUGLOG", "QVXDEBUGLEVEL"})
      ::unsetenv(name);
    qxsrv::NativeServices services;
    services.DebuggerSink = [this](std::string_view text) {
      std::lock_guard<std::mutex> guard(debuggerLock_);
      debugger_.append(text);
    };
    previous_ = qxsrv::UseNativeServices(std::move(services));
  }
  void TearDown() override {
    _DebugPrintTerminate();
    qxsrv::UseNativeServices(std::move(previous_));
  }
  // The debugger copy since the last call; the console itself never gets a line.
  std::string debugger() {
    std::lock_guard<std::mutex> guard(debuggerLock_);
    return std::exchange(debugger_, std::string());
  }
  std::wstring widePath(const char* name) const {
    std::string path = (folder_ / name).string();
    return std::wstring(path.begin(), path.end());
  }
  std::string read(const char* name) const {
    std::ifstream in(folder_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Lines of a log file without the banner, each without its time stamp.
  std::vector<std::string> lines(const char* name) const {
    std::vector<std::string> out;
    std::istringstream in(read(name));
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() > 24 && line[4] == '/' && line[23] == ' ') out.push_back(line.substr(24));
    }
    return out;
  }
  std::string tid() const {
    return "[" + std::string(5 - std::min<size_t>(5, std::to_string(gettid()).size()), ' ') +
           std::to_string(gettid()) + "] ";
  }

  std::mutex debuggerLock_;
  std::string debugger_;
  qxsrv::NativeServices previous_;
  common::testing::TempFolder temp_{"native-log"};
  const fs::path folder_ = temp_.path();
};

TEST_F(NativeDebugLog, SilentUntilInitialised) {
  ::setenv("QVXDEBUGLEVEL", "S", 1);
  EXPECT_FALSE(_DebugPrintEnabled(2));
  ::testing::internal::CaptureStderr();
  (void)debugger();
  _DebugPrint(L"never\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(debugger(), "");
}

TEST_F(NativeDebugLog, LevelVariableForms) {
  struct Case {
    const char* value;        // null: unset
    uint32_t highestWritten;  // 0: nothing
  } cases[] = {{nullptr, 15}, {"E", 2},    {"e", 2},  {"W", 4}, {"t", 6},  {"I", 8},
               {"S", 10},     {"Err", 15}, {"16", 0}, {"8", 8}, {"3x", 3}, {"", 15}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("RESTDEBUGLEVEL");
    } else {
      ::setenv("RESTDEBUGLEVEL", c.value, 1);
    }
    _DebugPrintInitialize(L"REST", widePath("x.log").c_str(), nullptr);
    for (uint32_t level = 1; level <= 15; ++level) {
      EXPECT_EQ(_DebugPrintEnabled(level), level <= c.highestWritten)
          << (c.value ? c.value : "(unset)") << " level " << level;
    }
  }
}

TEST_F(NativeDebugLog, FileAndDebuggerCopies) {
  ::setenv("RESTDEBUGLEVEL", "E", 1);
  _DebugPrintInitialize(L"REST", widePath("rest.debug.log").c_str(), L"Rest Heading");
  ::testing::internal::CaptureStderr();
  (void)debugger();
  if (_DebugPrintEnabled(2)) _DebugPrint(L"error %s %hs %d %lu\n", L"wide", "narrow", -3, 7u);
  if (_DebugPrintEnabled(4)) _DebugPrint(L"warning not written\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::string err = debugger();
  EXPECT_EQ(err, "<REST> " + tid() + "error wide narrow -3 7\n");
  // A non-default file name: the file lines start at the thread id.
  EXPECT_EQ(lines("rest.debug.log"), std::vector<std::string>{tid() + "error wide narrow -3 7"});
  std::string file = read("rest.debug.log");
  EXPECT_EQ(file.rfind(
                std::string(79, '-') + "\n\n\t\tRest Heading -  Libqxsrv Version 4.1.0\n\n\t\t", 0),
            0u);

  // Restarting appends a second banner to the same file.
  _DebugPrintInitialize(L"REST", widePath("rest.debug.log").c_str(), nullptr);
  _DebugPrint(L"again\n");
  file = read("rest.debug.log");
  EXPECT_NE(file.find("\t\tDebug Log -  Libqxsrv"), std::string::npos);
  EXPECT_EQ(lines("rest.debug.log").size(), 2u);
}

TEST_F(NativeDebugLog, LogVariableRedirectsOrSilencesTheFile) {
  ::setenv("RESTDEBUGLOG", "NUL", 1);
  _DebugPrintInitialize(L"REST", widePath("initialised.log").c_str(), nullptr);
  ::testing::internal::CaptureStderr();
  (void)debugger();
  _DebugPrint(L"to debugger only\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(debugger(), "<REST> " + tid() + "to debugger only\n");
  EXPECT_FALSE(fs::exists(folder_ / "initialised.log"));

  std::string other = (folder_ / "other.log").string();
  ::setenv("RESTDEBUGLOG", other.c_str(), 1);
  _DebugPrintInitialize(L"REST", widePath("initialised.log").c_str(), nullptr);
  _DebugPrintDisableDebuggerOutput();
  ::testing::internal::CaptureStderr();
  (void)debugger();
  _DebugPrint(L"to file\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(debugger(), "");
  EXPECT_FALSE(fs::exists(folder_ / "initialised.log"));
  EXPECT_EQ(lines("other.log"), std::vector<std::string>{tid() + "to file"});
}

TEST_F(NativeDebugLog, UnopenableFileCostsOneMessage) {
  _DebugPrintInitialize(L"REST", widePath("missing/dir/x.log").c_str(), nullptr);
  ::testing::internal::CaptureStderr();
  (void)debugger();
  _DebugPrint(L"one\n");
  _DebugPrint(L"two\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::string err = debugger();
  std::string failed = "Failed to open log file: ";
  EXPECT_EQ(err.find(failed), err.rfind(failed));
  EXPECT_NE(err.find(failed), std::string::npos);
}

// The default file lies in the temporary folder every account may write: whatever was planted
// at its name is refused (and left as it was) at the cost of one message; a new file is 0600.
TEST_F(NativeDebugLog, DefaultFileRefusesWhatWasPlanted) {
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", folder_.c_str(), 1);
  const fs::path file = folder_ / "server.debug.log";
  const fs::path elsewhere = folder_ / "elsewhere.log";
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: it cannot be planted here
    bool written;
  } cases[] = {
      {"nothing", [] { return true; }, true},
      {"a link",
       [&] {
         fs::create_symlink(elsewhere, file);
         return true;
       },
       false},
      {"a link to nowhere",
       [&] {
         fs::create_symlink(folder_ / "none", file);
         return true;
       },
       false},
      {"a FIFO", [&] { return ::mkfifo(file.c_str(), 0666) == 0; }, false},
      {"a hard link",
       [&] {
         fs::create_hard_link(elsewhere, file);
         return true;
       },
       false},
      {"another account's file",
       [&] {
         std::ofstream(file).put('x');
         return ::chown(file.c_str(), 65534, 65534) == 0;  // where uid 65534 is mapped
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    std::ofstream(elsewhere, std::ios::trunc) << "kept\n";
    if (!c.plant()) continue;
    _DebugPrintInitialize(L"REST", nullptr, nullptr);
    (void)debugger();
    _DebugPrint(L"one\n");
    _DebugPrint(L"two\n");
    std::string err = debugger();
    const std::string failed = "Failed to open log file: " + file.string();
    if (c.written) {
      EXPECT_EQ(lines("server.debug.log").size(), 2u);
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
                fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(err.find(failed), std::string::npos);
    } else {
      EXPECT_NE(err.find(failed), std::string::npos);
      EXPECT_EQ(err.find(failed), err.rfind(failed));
      EXPECT_EQ(read("elsewhere.log"), "kept\n");
      EXPECT_FALSE(fs::exists(folder_ / "none"));
    }
    _DebugPrintTerminate();
  }
  if (saved != nullptr) {
    ::setenv("TMPDIR", previous.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(NativeDebugLog, SetMaxLevelAndCategories) {
  _DebugPrintInitialize(L"REST", widePath("x.log").c_str(), nullptr);
  EXPECT_EQ(_DebugPrintSetMaxLevel(0xFFFFFFFFu, 3), 0u);
  EXPECT_TRUE(_DebugPrintEnabled(3));
  EXPECT_FALSE(_DebugPrintEnabled(4));
  EXPECT_EQ(_DebugPrintSetMaxLevel(0x200, 8), 3u);
  EXPECT_TRUE(_DebugPrintEnabled(0x208));
  EXPECT_FALSE(_DebugPrintEnabled(0x008));
  EXPECT_EQ(_DebugPrintSetMaxLevel(0x200, 0x1F), 8u);  // only the lower four bits are kept
  EXPECT_EQ(_DebugPrintSetMaxLevel(0x200, 1), 15u);
}

TEST_F(NativeDebugLog, HexDumpLines) {
  _DebugPrintInitialize(nullptr, widePath("dump.log").c_str(), nullptr);
  _DebugPrintDisableDebuggerOutput();
  std::vector<unsigned char> bytes(20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
  bytes[3] = 0x01;
  _DebugPrintHexDump(bytes.data(), bytes.size());
  auto got = lines("dump.log");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            tid() + "0000:  41 42 43 01 45 46 47 48-49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP");
  EXPECT_EQ(got[1], tid() + "0010:  51 52 53 54" + std::string(36, ' ') + "  QRST            ");
}

TEST_F(NativeDebugLog, ConcurrentLinesStayWhole) {
  _DebugPrintInitialize(L"REST", widePath("threads.log").c_str(), nullptr);
  _DebugPrintDisableDebuggerOutput();
  std::vector<std::thread> threads;
  for (int t = 0; t < 10; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        _DebugPrint(L"host %d line %d %hs\n", t, i, "payload-payload-payload");
    });
  }
  for (auto& thread : threads) thread.join();
  auto got = lines("threads.log");
  ASSERT_EQ(got.size(), 500u);
  for (const auto& line : got)
    EXPECT_NE(line.find(" payload-payload-payload"), std::string::npos) << line;
}

TEST(NativeDebugText, ConversionsAndErrnoPreserved) {
  wchar_t* wide = UTF8toTSTR("caf\xc3\xa9");
  ASSERT_NE(wide, nullptr);
  EXPECT_STREQ(wide, L"caf\u00e9");
  ufree(wide);
  EXPECT_EQ(UTF8toTSTR("\xff"), nullptr);
  EXPECT_EQ(UTF8toTSTR(nullptr), nullptr);
  wchar_t* ascii = ASCIItoTSTR("plain");
  ASSERT_NE(ascii, nullptr);
  EXPECT_STREQ(ascii, L"plain");
  ufree(ascii);

  errno = 42;
  _DebugPrint(L"x %d\n", 1);
  (void)_DebugPrintEnabled(2);
  EXPECT_EQ(errno, 42);
}

TEST(NativeStatusCodes, MessagesAndChannelCodes) {
  EXPECT_STREQ(QXSRV_GetMessage(0), "No error.");
  EXPECT_STREQ(QXSRV_GetMessage(-1), "General failure.");
  EXPECT_STREQ(QXSRV_GetMessage(-35), "Exception Caught.");
  EXPECT_STREQ(QXSRV_GetMessage(-68), "AppId Not Present in MORVA");
  EXPECT_EQ(std::string(QXSRV_GetMessage(1)).rfind("Auto Provisioning is enabled", 0), 0u);
  for (int32_t unknown : {-69, 2, INT32_MIN, INT32_MAX})
    EXPECT_STREQ(QXSRV_GetMessage(unknown), "UNKNOWN");

  struct Case {
    int32_t code;
    int32_t channel;
  } cases[] = {{0, 0},  {-31, 21}, {-15, 13}, {-16, 13}, {-2, 87}, {-14, 87},
               {-8, 5}, {-4, 50},  {-1, 31},  {1, 31},   {-68, 31}};
  for (const auto& c : cases) EXPECT_EQ(TranslateErrorCode(c.code), c.channel) << c.code;
}

}  // namespace
