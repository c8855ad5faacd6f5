#include <cstring>
#include <optional>
#include <string>

#include "drell/drell_errors.hpp"
#include "pramo/commands.hpp"
#include "pramo/controller_ops.hpp"
#include "serverlib/wide_text.hpp"
#include "support/pramo_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using native_testing::PramoFixture;

class NativePramo : public PramoFixture {};

uint32_t dateWord(uint32_t year, uint32_t month, uint32_t day) {
  return ((year - 1990) << 26) | (month << 22) | (day << 17) | 0x1234;
}

TEST_F(NativePramo, RecordsRefuseBadArgumentsAndClosedChannels) {
  PRAMO::CMD::GetStatus record(channel_.get());
  EXPECT_EQ(record.status, static_cast<uint32_t>(DRELLERR_NotReady));  // before the first execution
  EXPECT_FALSE(record.ExecuteCommand(channel_.get(), -1));
  EXPECT_EQ(record.status, static_cast<uint32_t>(DRELLERR_InvalidParameter));
  EXPECT_FALSE(record.ExecuteCommand(nullptr, 0));
  EXPECT_EQ(record.status, static_cast<uint32_t>(DRELLERR_InvalidParameter));

  DRELL::Channel closed;
  size_t before = device_->Received().size();
  EXPECT_FALSE(record.ExecuteCommand(&closed, 0));
  EXPECT_EQ(record.status, static_cast<uint32_t>(DRELLERR_NotReady));
  EXPECT_EQ(device_->Received().size(), before);

  EXPECT_TRUE(record.ExecuteCommand());
  EXPECT_EQ(record.status, 0u);
}

TEST_F(NativePramo, ErrorRepliesAreNotRetriedButBrokenExchangesAreOnce) {
  // An error reply: the controller answered, so no reset even with the retry flag.
  controller_.SetOverride([](const Bytes& request) -> std::optional<Bytes> {
    if (request[4] != 2) return std::nullopt;
    Bytes refused(12, 0);
    std::memcpy(refused.data(), request.data(), 8);
    refused[0] = 12;
    refused[4] = refused[5] = 0xFF;
    refused[8] = 1;
    return refused;
  });
  PRAMO::CMD::GetStatus status(channel_.get());
  EXPECT_FALSE(status.ExecuteCommand());
  EXPECT_EQ(status.status, static_cast<uint32_t>(DRELLERR_CommandFailed));
  EXPECT_EQ(controller_.CommandCount(2), 1u);
  EXPECT_EQ(controller_.CommandCount(4095), 0u);

  // A dropped reply (time-out): one reset-and-verify (a ping), then one repeat that succeeds.
  int drops = 1;
  controller_.SetOverride([&drops](const Bytes& request) -> std::optional<Bytes> {
    if (request[4] == 2 && drops-- > 0) return Bytes{};
    return std::nullopt;
  });
  DrellSetRecvTimeout(channel_->handle(), 1000);
  PRAMO::CMD::GetStatus retried(channel_.get());
  EXPECT_TRUE(retried.ExecuteCommand(1000));
  EXPECT_EQ(controller_.CommandCount(2), 3u);
  EXPECT_EQ(controller_.CommandCount(4095), 1u);

  // Without the retry flag the first failure stands.
  drops = 1;
  PRAMO::CMD::GetStatus once(channel_.get());
  once.retryAfterReset = false;
  EXPECT_FALSE(once.ExecuteCommand(1000));
  EXPECT_EQ(once.status, static_cast<uint32_t>(DRELLERR_NoData));  // nothing arrived in time
  EXPECT_EQ(controller_.CommandCount(4095), 1u);
}

TEST_F(NativePramo, StatusVersionsAndSecurityState) {
  struct Case {
    const char* name;
    uint8_t generation, major, minor;
    uint32_t date;
    uint8_t state;
    const wchar_t* text;
    uint32_t packed, security;
  } cases[] = {
      {"dated generation 4", 4, 2, 55, dateWord(2017, 7, 1), 6,
       L"Morva 4 version 2.55 (07/01/2017)", 0x04023700, 3},
      {"undated generation 5", 5, 2, 72, 0, 6, L"Morva 5 version 2.72", 0x05024800, 6},
      {"generation 6", 6, 1, 5, dateWord(2024, 12, 31), 1, L"Morva 6 version 1.05 (12/31/2024)",
       0x06010500, 1},
  };
  for (const auto& c : cases) {
    Morva::s_Generation = 0;
    drell_sim::PramoPeer::Settings s;
    s.generation = c.generation, s.major = c.major, s.minor = c.minor, s.date = c.date,
    s.securityState = c.state;
    configure(s);
    EXPECT_STREQ(Morva::GetFirmwareVersionString(channel_.get()).c_str(), c.text) << c.name;
    EXPECT_EQ(Morva::GetPackedFirmwareVersion(channel_.get()), c.packed) << c.name;
    EXPECT_EQ(Morva::GetSecurityState(channel_.get()), c.security) << c.name;
    EXPECT_EQ(Morva::GetGeneration(channel_.get()), c.generation) << c.name;
    qxsrv::FwVersion version;
    ASSERT_TRUE(Morva::GetFirmwareVersion(channel_.get(), version)) << c.name;
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.year, c.date != 0 ? static_cast<int>(PRAMO::DATE{c.date}.Year()) : 1990);
  }
  // The cache keeps the first generation read.
  EXPECT_EQ(Morva::s_Generation, 6);
  drell_sim::PramoPeer::Settings s;
  s.generation = 7;
  configure(s);
  EXPECT_EQ(Morva::GetGeneration(channel_.get()), 6);
}

TEST_F(NativePramo, ResetHostResetPassStringAndTemporaryChannels) {
  EXPECT_STREQ(Morva::GetPassString(channel_.get()).c_str(), L"PASS-7");
  uint32_t mode = 0;
  EXPECT_TRUE(Morva::SetHostResetMode(channel_.get(), 3, &mode));
  EXPECT_EQ(mode, 3u);
  EXPECT_EQ(controller_.HostResetMode(), 3u);

  EXPECT_FALSE(Morva::Reset(channel_.get(), "bogus!!"));  // the controller ignores unknown texts
  EXPECT_TRUE(Morva::Reboot(channel_.get(), false));
  EXPECT_EQ(controller_.Reboots(), 1u);

  // No channel given: each call opens and closes its own.
  EXPECT_TRUE(Morva::SetHostResetMode(nullptr, 5, &mode));
  EXPECT_EQ(mode, 5u);
  EXPECT_STREQ(Morva::GetPassString(nullptr).c_str(), L"PASS-7");
}

TEST_F(NativePramo, RebootWaitsAndVerifiesLiveness) {
  // Reboot with waiting: 45 s pause, then create/ping x3 with 1 s between passes.
  controller_.FailPings(1);
  uint64_t slept = fake_.sleptMs;
  EXPECT_TRUE(Morva::Reboot(channel_.get(), true));
  uint64_t waited = fake_.sleptMs - slept;
  EXPECT_GE(waited, 45000u + 2 * 3000u + 4 * 1000u);
  EXPECT_NE(channel_->handle(), nullptr);  // created again by the liveness check

  // A limit of 0 gives up at once without touching the channel.
  size_t before = device_->Received().size();
  EXPECT_FALSE(Morva::VerifyFirmwareIsAlive(channel_.get(), 0));
  EXPECT_EQ(device_->Received().size(), before);

  // A controller that never answers pings is declared dead once the limit passes.
  controller_.FailPings(1000);
  EXPECT_FALSE(Morva::VerifyFirmwareIsAlive(channel_.get(), 20));
}

TEST_F(NativePramo, DeviceFlashPrimitivesFollowTheGeneration) {
  drell_sim::PramoPeer::Settings s;
  s.generation = 5;
  configure(s);
  Bytes big(2049, 1);
  EXPECT_EQ(Morva::UploadDeviceFlashData(channel_.get(), 0, big.data(), 2049, nullptr),
            Morva::kNoFlashReply);
  EXPECT_EQ(controller_.CommandCount(137), 0u);
  EXPECT_EQ(Morva::OpenDeviceFlash(channel_.get(), "device-name-longer-than-15"), 0u);
  EXPECT_EQ(Morva::OpenDeviceFlash(channel_.get(), nullptr), 1u);  // already open
  EXPECT_EQ(Morva::UploadDeviceFlashData(channel_.get(), big.data(), 2049, nullptr), 0u);
  std::string name(20, 'c');
  EXPECT_EQ(Morva::DeviceFlashDispatch(channel_.get(), 0, nullptr, name.data(), 20, nullptr,
                                       nullptr, nullptr),
            7u);
  uint32_t value = 99;
  EXPECT_EQ(Morva::QueryDeviceFlashHandler(channel_.get(), 1, &value, nullptr), 0u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(Morva::ResetDeviceFlash(channel_.get(), nullptr), 0u);
  EXPECT_EQ(Morva::QueryDeviceFlashStatus(channel_.get(), nullptr), 0u);

  // Generation 4 sends 1024-byte chunks and refuses 1025.
  Morva::s_Generation = 4;
  s.generation = 4;
  configure(s);
  EXPECT_EQ(Morva::UploadDeviceFlashData(channel_.get(), 0, big.data(), 1025, nullptr),
            Morva::kNoFlashReply);
  EXPECT_EQ(Morva::DeviceFlashDispatch(channel_.get(), 0, nullptr, big.data(), 1025, nullptr,
                                       nullptr, nullptr),
            Morva::kNoFlashReply);

  // Without a generation of at least 4 nothing is sent, and the log names the refusing call.
  Morva::s_Generation = 0;
  s.generation = 3;
  configure(s);
  size_t before = controller_.CommandCount(137);
  native_testing::LogCapture log;
  EXPECT_EQ(Morva::OpenDeviceFlash(channel_.get(), nullptr), Morva::kNoFlashReply);
  EXPECT_EQ(Morva::UploadDeviceFlashData(channel_.get(), 0, big.data(), 16, nullptr),
            Morva::kNoFlashReply);
  EXPECT_EQ(Morva::UploadDeviceFlashData(channel_.get(), big.data(), 16, nullptr),
            Morva::kNoFlashReply);
  EXPECT_EQ(controller_.CommandCount(137), before);
  auto count = [&](const std::string& name) {
    std::string line = name + ": Can't determine management processor generation\n";
    std::string text = log.text();
    size_t found = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
      ++found;
    return found;
  };
  EXPECT_EQ(count("Morva::DeviceFlashCommand"), 1u) << log.text();
  EXPECT_EQ(count("Morva::UploadDeviceFlashData"), 2u) << log.text();
}

TEST_F(NativePramo, RepositoryFileReads) {
  Bytes exact(4096), odd(2500);
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<uint8_t>(i * 3);
  controller_.PutRepoFile("exact.bin", exact);
  controller_.PutRepoFile("odd.bin", odd);
  controller_.PutRepoFile("empty.bin", {});
  struct Case {
    const char* name;
    const Bytes* content;
    uint32_t requests;
  } cases[] = {{"exact.bin", &exact, 3}, {"odd.bin", &odd, 2}, {"empty.bin", nullptr, 1}};
  for (const auto& c : cases) {
    uint32_t before = controller_.CommandCount(297);
    std::wstring path;
    qxsrv::Utf8ToWide(folder_.file(std::string(c.name) + ".out"), path);
    EXPECT_EQ(Morva::GetFileFromRepo(channel_.get(), c.name, path.c_str()), 0) << c.name;
    EXPECT_EQ(controller_.CommandCount(297) - before, c.requests) << c.name;
    EXPECT_EQ(native_testing::readBytes(folder_.file(std::string(c.name) + ".out")),
              c.content ? *c.content : Bytes{})
        << c.name;
  }
  // A missing file: the failure, then one reset request.
  std::wstring path;
  qxsrv::Utf8ToWide(folder_.file("missing.out"), path);
  uint32_t before = controller_.CommandCount(297);
  EXPECT_EQ(Morva::GetFileFromRepo(channel_.get(), "missing.bin", path.c_str()), 1);
  EXPECT_EQ(controller_.CommandCount(297) - before, 2u);
  // A local file that cannot be created.
  qxsrv::Utf8ToWide(folder_.file("no/such/folder/x"), path);
  EXPECT_EQ(Morva::GetFileFromRepo(channel_.get(), "odd.bin", path.c_str()), 1);
}

}  // namespace
