// Signed firmware packages for devices behind the controller: locating their parts (signature
// section, "QXIMAGE" header, sub-target data, targets, instructions, payload), loading them from
// files, and driving one device-flash session: open, upload, start, then poll to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "drell/channel.hpp"
#include "serverlib/fw_version.hpp"
#include "serverlib/utilities.hpp"

namespace Morva::SecureFlash {

class Image {
 public:
  static constexpr size_t kHeaderSize = 160;
  static constexpr size_t kTargetCountOffset = 1184;
  static constexpr uint32_t kMaxTargets = 256;

  Image() = default;
  Image(const void* buffer, int32_t size) { Parse(buffer, size); }
  explicit Image(const qxsrv::BinaryFileData& file) { Parse(file); }
  virtual ~Image() = default;

  // Records the buffer and parses it: true once the buffer is recorded. A rejected package
  // shows as an image without a header.
  bool Parse(const void* buffer, int32_t size);
  bool Parse(const qxsrv::BinaryFileData& file);

  const uint8_t* GetImageBuffer() const { return buffer_; }
  int32_t GetImageSize() const { return size_; }
  const uint8_t* GetSignature() const { return signature_; }
  int32_t GetSignatureSize() const { return signatureSize_; }
  const uint8_t* GetHeader() const { return header_; }
  const uint8_t* GetSubTarget() const { return subTarget_; }
  const uint8_t* GetTargets() const { return targets_; }
  const uint8_t* GetInstructions() const { return instructions_; }
  const uint8_t* GetPayloadBuffer() const { return payload_; }
  int32_t GetPayloadSize() const { return payloadSize_; }

  const qxsrv::GUID* GetDeviceType() const;
  const uint32_t* GetFlags() const;
  uint32_t GetFlagBits() const;
  std::string GetVersionString() const;
  std::string GetName() const;
  qxsrv::FwVersion GetVersion() const;
  uint32_t GetTargetCount() const;
  const qxsrv::GUID* GetTarget(uint32_t index) const;

 private:
  bool ParseImage();
  void Reset();

  const uint8_t* buffer_ = nullptr;
  int32_t size_ = 0;
  const uint8_t* signature_ = nullptr;
  int32_t signatureSize_ = 0;
  const uint8_t* header_ = nullptr;
  const uint8_t* subTarget_ = nullptr;
  const uint8_t* targets_ = nullptr;
  const uint8_t* instructions_ = nullptr;
  const uint8_t* payload_ = nullptr;
  int32_t payloadSize_ = 0;
};

class ImageFile : public Image {
 public:
  bool Load(const wchar_t* path);
  // The signature file followed by the component file, parsed as one package.
  bool Load(const wchar_t* signaturePath, const wchar_t* componentPath);

 private:
  qxsrv::BinaryFileData data_;
};

class Flasher {
 public:
  explicit Flasher(DRELL::Channel* channel) : channel_(channel) {}
  virtual ~Flasher() = default;
  Flasher(const Flasher&) = delete;
  Flasher& operator=(const Flasher&) = delete;

  virtual void ReportStatus(const wchar_t* text);
  virtual void ReportProgress(int percent);

  bool FlashImage(const Image& image) {
    return FlashImage(image.GetImageBuffer(), image.GetImageSize());
  }
  bool FlashImage(const Image* image) { return image != nullptr && FlashImage(*image); }
  bool FlashImage(const void* buffer, int32_t size);

  bool OpenSession();
  bool UploadImage(const void* buffer, int32_t size);
  bool StartFlashing();
  bool WaitForFlashToFinish();

  void SetDispatchFlags(uint32_t flags) { dispatchFlags_ = flags; }
  void SetComponentFileName(const char* name);
  void SetMaximumTotalFlashTime(uint32_t seconds) { maxTotalSeconds_ = seconds; }
  void SetMaximumTimeBetweenUpdates(uint32_t seconds) { maxBetweenUpdatesSeconds_ = seconds; }

  const wchar_t* GetErrorMessage() const { return errorMessage_; }
  bool WasFlashStarted() const { return flashStarted_; }
  int32_t GetFlashErrorCode() const { return flashErrorCode_; }
  void SetErrorMessage(const wchar_t* text);

 protected:
  DRELL::Channel* channel_;

 private:
  void Close();

  uint32_t maxBetweenUpdatesSeconds_ = 3000;
  uint32_t maxTotalSeconds_ = 5400;
  uint32_t dispatchFlags_ = 0;
  bool hasComponentFileName_ = false;
  std::string componentFileName_;
  const wchar_t* errorMessage_ = nullptr;
  int32_t flashErrorCode_ = 0;
  bool flashStarted_ = false;
};

}  // namespace Morva::SecureFlash
