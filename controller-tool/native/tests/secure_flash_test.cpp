#include <algorithm>
#include <string>
#include <vector>

#include "pramo/secure_flash.hpp"
#include "serverlib/wide_text.hpp"
#include "support/flash_package.hpp"
#include "support/pramo_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using Morva::SecureFlash::Flasher;
using Morva::SecureFlash::Image;
using native_testing::makePackage;
using native_testing::PackageDef;
using native_testing::PramoFixture;

TEST(NativeSecureFlashImage, ParsesAndRejectsPackages) {
  Bytes plain = makePackage({});
  Image image(plain.data(), static_cast<int32_t>(plain.size()));
  ASSERT_NE(image.GetHeader(), nullptr);
  EXPECT_EQ(image.GetSignature(), nullptr);
  EXPECT_EQ(image.GetSignatureSize(), 0);
  EXPECT_EQ(image.GetTargetCount(), 2u);
  EXPECT_EQ(image.GetVersionString(), "2.10");
  EXPECT_EQ(image.GetName(), "Test device firmware");
  EXPECT_EQ(image.GetVersion().minor, 10u);
  EXPECT_EQ(image.GetPayloadSize(), 1000);
  EXPECT_EQ(image.GetPayloadBuffer() - plain.data(), static_cast<ptrdiff_t>(plain.size() - 1000));
  EXPECT_EQ(image.GetTarget(2), nullptr);
  ASSERT_NE(image.GetTarget(1), nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(image.GetTarget(1))[0], 16);

  Bytes signedPackage = native_testing::signatureSection();
  size_t sectionSize = signedPackage.size();
  signedPackage.insert(signedPackage.end(), plain.begin(), plain.end());
  Image withSignature(signedPackage.data(), static_cast<int32_t>(signedPackage.size()));
  ASSERT_NE(withSignature.GetHeader(), nullptr);
  EXPECT_EQ(withSignature.GetSignatureSize(), static_cast<int32_t>(sectionSize));

  auto rejected = [](Bytes bytes) {
    Image i(bytes.data(), static_cast<int32_t>(bytes.size()));
    return i.GetHeader() == nullptr && i.GetTargets() == nullptr &&
           i.GetPayloadBuffer() == nullptr && i.GetTargetCount() == 0 && i.GetFlagBits() == 0 &&
           i.GetName().empty();
  };
  PackageDef zero, many, badVersion;
  zero.targetCount = 0;
  many.targetCount = 257;
  badVersion.major = 2;
  Bytes longInstructions = plain;
  uint32_t huge = 0x7FFFFFFF;
  std::memcpy(longInstructions.data() + 1188 + 32, &huge, 4);
  Bytes noEnd = native_testing::signatureSection();
  noEnd.resize(60);
  noEnd.insert(noEnd.end(), plain.begin(), plain.end());
  Bytes badMagic = plain;
  badMagic[0] = 'Z';
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"no targets", makePackage(zero)},
      {"257 targets", makePackage(many)},
      {"header version 2", makePackage(badVersion)},
      {"no room for the target count", Bytes(plain.begin(), plain.begin() + 1187)},
      {"target list past the end", Bytes(plain.begin(), plain.begin() + 1188 + 20)},
      {"no instructions length", Bytes(plain.begin(), plain.begin() + 1188 + 32 + 3)},
      {"instructions past the end", longInstructions},
      {"missing signature end", noEnd},
      {"no magic", badMagic},
      {"shorter than a header", Bytes(plain.begin(), plain.begin() + 159)},
  };
  for (const auto& c : cases) EXPECT_TRUE(rejected(c.bytes)) << c.name;
}

TEST(NativeSecureFlashImage, LoadsOneOrTwoFiles) {
  native_testing::TempFolder folder;
  Bytes package = makePackage({}), signature = native_testing::signatureSection();
  native_testing::writeBytes(folder.file("c.bin"), package);
  native_testing::writeBytes(folder.file("c.compsig"), signature);
  std::wstring component, sig, missing;
  qxsrv::Utf8ToWide(folder.file("c.bin"), component);
  qxsrv::Utf8ToWide(folder.file("c.compsig"), sig);
  qxsrv::Utf8ToWide(folder.file("missing"), missing);
  Morva::SecureFlash::ImageFile one, two, absent;
  ASSERT_TRUE(one.Load(component.c_str()));
  EXPECT_EQ(one.GetSignatureSize(), 0);
  ASSERT_TRUE(two.Load(sig.c_str(), component.c_str()));
  EXPECT_EQ(two.GetSignatureSize(), static_cast<int32_t>(signature.size()));
  EXPECT_NE(two.GetHeader(), nullptr);
  EXPECT_FALSE(absent.Load(sig.c_str(), missing.c_str()));
  EXPECT_EQ(absent.GetImageSize(), 0);
}

class RecordingFlasher : public Flasher {
 public:
  using Flasher::Flasher;
  void ReportStatus(const wchar_t* text) override { statuses.push_back(text); }
  void ReportProgress(int percent) override { progress.push_back(percent); }
  std::vector<std::wstring> statuses;
  std::vector<int> progress;
};

class NativeSecureFlash : public PramoFixture {};

TEST_F(NativeSecureFlash, FlashesAGeneratedImageThroughEveryState) {
  PackageDef def;
  def.payloadSize = 100000 - (1188 + 32 + 4 + 3);
  Bytes package = makePackage(def);
  ASSERT_EQ(package.size(), 100000u);
  RecordingFlasher flasher(channel_.get());
  flasher.SetComponentFileName("component-file-name.fwpkg");
  flasher.SetDispatchFlags(0x11);
  ASSERT_TRUE(flasher.FlashImage(Image(package.data(), static_cast<int32_t>(package.size()))))
      << qxsrv::WideToUtf8(flasher.GetErrorMessage() ? flasher.GetErrorMessage() : L"");
  EXPECT_TRUE(flasher.WasFlashStarted());
  EXPECT_EQ(controller_.FlashedImage(), package);
  EXPECT_EQ(controller_.DispatchedName(), "component-file-name.fwpkg");
  EXPECT_EQ(controller_.DispatchFlags(), 0x11u);
  // Upload progress: only steps of 3 or more, then 100; then the flash's own percentages.
  std::vector<int> upload = {0,  4,  8,  12, 16, 20, 24, 28, 32, 36, 40, 43, 47, 51,
                             55, 59, 63, 67, 71, 75, 79, 83, 86, 90, 94, 98, 100};
  std::vector<int> flashing = {0, 25, 50, 75, 100};
  std::vector<int> all = upload;
  all.insert(all.end(), flashing.begin(), flashing.end());
  EXPECT_EQ(flasher.progress, all);
  EXPECT_EQ(flasher.statuses.front(), L"Starting firmware update session");
  EXPECT_EQ(flasher.statuses.back(), L"Ending firmware update session");
  EXPECT_NE(std::find(flasher.statuses.begin(), flasher.statuses.end(),
                      L"Firmware update completed successfully"),
            flasher.statuses.end());
  // The device flash was closed again: a new session opens.
  EXPECT_EQ(Morva::OpenDeviceFlash(channel_.get(), nullptr), 0u);
}

TEST_F(NativeSecureFlash, ProgressOfImagesPast21MegabytesStaysInRange) {
  // bytes x 100 passes a signed 32-bit value from about 21.5 MB on.
  Bytes image(22 * 1000 * 1000, 0x5A);
  RecordingFlasher flasher(channel_.get());
  ASSERT_TRUE(flasher.OpenSession());
  ASSERT_TRUE(flasher.UploadImage(image.data(), static_cast<int32_t>(image.size())));
  ASSERT_GT(flasher.progress.size(), 30u);
  for (size_t i = 1; i < flasher.progress.size(); ++i) {
    EXPECT_GT(flasher.progress[i], flasher.progress[i - 1]);
    EXPECT_LE(flasher.progress[i], 100);
  }
  EXPECT_EQ(flasher.progress.back(), 100);
  EXPECT_EQ(flasher.progress[flasher.progress.size() - 2], 99);
}

TEST_F(NativeSecureFlash, FailuresLeaveTheirMessages) {
  Bytes package = makePackage({});
  Bytes garbage(5000, 0x5A);
  struct Case {
    const char* name;
    drell_sim::PramoPeer::Settings settings;
    const Bytes* image;
    const wchar_t* message;
    bool started;
  };
  drell_sim::PramoPeer::Settings busy, newer, queued, failed, stalled, refused;
  busy.openResult = 2;
  newer.openResult = 3;
  queued.flashFails = true;
  queued.flashErrorCode = 43;
  failed.flashFails = true;
  failed.flashErrorCode = 7;
  stalled.stallAt = 50;
  refused.dispatchResult = 12;
  const wchar_t* undetermined =
      L"Failed to determine progress of device flash operation. Please examine server's Integrated Management Log "
      L"(IML) to verify the flash result.";
  Case cases[] = {
      {"another flash", busy, &package, L"Another flash operation is already in progress.", false},
      {"newer firmware needed", newer, &package,
       L"A newer version of the management processor firmware is required to perform this operation.",
       false},
      {"queued", queued, &package,
       L"This firmware is already queued for installation. You must reboot to complete the flash process before "
       L"running this component again.",
       true},
      {"flash failed", failed, &package, L"Device flash has failed.", true},
      {"stuck", stalled, &package, undetermined, true},
      {"invalid image", drell_sim::PramoPeer::Settings{}, &garbage,
       L"Failed to begin firmware update. The most likely cause is an invalid image.", false},
      {"dispatch refused", refused, &package,
       L"Failed to begin firmware update. The most likely cause is an invalid image.", false},
  };
  for (const auto& c : cases) {
    controller_.Configure(c.settings);
    RecordingFlasher flasher(channel_.get());
    flasher.SetMaximumTimeBetweenUpdates(30);
    EXPECT_FALSE(flasher.FlashImage(c.image->data(), static_cast<int32_t>(c.image->size())))
        << c.name;
    ASSERT_NE(flasher.GetErrorMessage(), nullptr) << c.name;
    EXPECT_STREQ(flasher.GetErrorMessage(), c.message) << c.name;
    EXPECT_EQ(flasher.WasFlashStarted(), c.started) << c.name;
    EXPECT_EQ(flasher.GetFlashErrorCode(), static_cast<int32_t>(c.settings.flashErrorCode))
        << c.name;
    // Clear what a case left open (an undetermined flash is left open on purpose).
    Morva::ResetDeviceFlashHandler(channel_.get(), nullptr, nullptr);
    Morva::ResetDeviceFlash(channel_.get(), nullptr);
  }
}

TEST_F(NativeSecureFlash, NinetyNinePercentIsNeverStuck) {
  Bytes package = makePackage({});
  auto polls = [&](uint32_t stallAt) {
    drell_sim::PramoPeer::Settings s;
    s.stallAt = stallAt;
    controller_.Configure(s);
    Morva::ResetDeviceFlashHandler(channel_.get(), nullptr, nullptr);
    Morva::ResetDeviceFlash(channel_.get(), nullptr);
    RecordingFlasher flasher(channel_.get());
    flasher.SetMaximumTimeBetweenUpdates(20);
    flasher.SetMaximumTotalFlashTime(400);
    EXPECT_FALSE(flasher.FlashImage(package.data(), static_cast<int32_t>(package.size())));
    return std::count(flasher.progress.begin(), flasher.progress.end(), static_cast<int>(stallAt));
  };
  auto stuckAt75 = polls(75);
  auto at99 = polls(99);
  EXPECT_GT(at99, 4 * stuckAt75);  // ran on to the total limit
}

}  // namespace
