#include "pramo/secure_flash.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "pramo/commands.hpp"
#include "pramo/controller_ops.hpp"
#include "serverlib/debug_log.hpp"

namespace Morva::SecureFlash {

namespace {

constexpr char kSignatureBegin[] = "--=</Begin QX Signed File Fingerprint\\>=--";
constexpr char kSignatureEnd[] = "--=</End QX Signed File Fingerprint\\>=--";
constexpr char kCertificateBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kCertificateEnd[] = "-----END CERTIFICATE-----";
constexpr char kMagic[8] = {'Q', 'X', 'I', 'M', 'A', 'G', 'E', 0};
static_assert(sizeof(kSignatureBegin) - 1 == 42 && sizeof(kSignatureEnd) - 1 == 40);
static_assert(sizeof(kCertificateBegin) - 1 == 27 && sizeof(kCertificateEnd) - 1 == 25);

bool startsWith(const uint8_t* at, size_t remaining, const char* marker, size_t markerLength) {
  return remaining > markerLength && std::memcmp(at, marker, markerLength) == 0;
}

// Position just past `marker` and the CR/LF bytes after it, searching from `from`; 0 when absent.
size_t skipPast(const uint8_t* buffer, size_t size, size_t from, const char* marker,
                size_t markerLength) {
  for (size_t at = from; at + markerLength <= size; ++at) {
    if (std::memcmp(buffer + at, marker, markerLength) == 0) {
      at += markerLength;
      while (at < size && (buffer[at] == '\r' || buffer[at] == '\n')) ++at;
      return at;
    }
  }
  return 0;
}

std::string fixedText(const uint8_t* field, size_t size) {
  return std::string(reinterpret_cast<const char*>(field),
                     strnlen(reinterpret_cast<const char*>(field), size));
}

}  // namespace

void Image::Reset() {
  signature_ = header_ = subTarget_ = targets_ = instructions_ = payload_ = nullptr;
  signatureSize_ = payloadSize_ = 0;
}

bool Image::Parse(const void* buffer, int32_t size) {
  buffer_ = static_cast<const uint8_t*>(buffer);
  size_ = buffer == nullptr || size < 0 ? 0 : size;
  Reset();
  if (buffer_ == nullptr) return false;
  if (ParseImage() && header_ != nullptr) {
    if (_DebugPrintEnabled(qxsrv::kDebugInfo)) {
      _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Device ID = %s\n",
                       qxsrv::GUIDtoCStrW(*GetDeviceType(), true).c_str());
      for (uint32_t i = 0; i < GetTargetCount(); ++i)
        _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Target %02d = %s\n",
                         static_cast<int>(i + 1), qxsrv::GUIDtoCStrW(*GetTarget(i), true).c_str());
    }
  }
  return true;
}

bool Image::Parse(const qxsrv::BinaryFileData& file) {
  return Parse(file.data(), static_cast<int32_t>(file.size()));
}

bool Image::ParseImage() {
  const uint8_t* b = buffer_;
  const size_t size = static_cast<size_t>(size_);
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Image size = %d bytes\n", size_);
  size_t pos = 0;
  if (startsWith(b, size, kSignatureBegin, 42)) {
    do {
      size_t next = skipPast(b, size, pos + 42, kSignatureEnd, 40);
      if (next == 0) {
        _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't find signature end marker\n");
        return false;
      }
      pos = next;
    } while (startsWith(b + pos, size - pos, kSignatureBegin, 42));
  }
  while (startsWith(b + pos, size - pos, kCertificateBegin, 27)) {
    size_t next = skipPast(b, size, pos + 27, kCertificateEnd, 25);
    if (next == 0) {
      _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't find certificate end marker\n");
      return false;
    }
    pos = next;
  }
  if (pos > 0) {
    signature_ = b;
    signatureSize_ = static_cast<int32_t>(pos);
  }

  const uint8_t* header = b + pos;
  size_t rest = size - pos;
  if (rest < kHeaderSize || std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't locate package header\n");
    return false;
  }
  if (header[8] != 1) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Invalid header version (%d.%d)\n",
                     header[8], header[9]);
    return false;
  }
  if (rest < kTargetCountOffset) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't locate Sub-Target info\n");
    return false;
  }
  if (rest - kTargetCountOffset <= 3) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't locate target list\n");
    return false;
  }
  uint32_t count = PRAMO::GetU32(header + kTargetCountOffset);
  if (count < 1 || count > kMaxTargets) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Invalid target count (%lu)\n",
                     static_cast<unsigned long>(count));
    return false;
  }
  size_t listSize = static_cast<size_t>(count) * 16 + 4;
  if (kTargetCountOffset + listSize > rest) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: TargetListSize > ImageSize (%d > %d)\n",
                     static_cast<int>(listSize), static_cast<int>(rest - kTargetCountOffset));
    return false;
  }
  size_t instructionsAt = kTargetCountOffset + listSize;
  if (rest - instructionsAt <= 3) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't locate instructions\n");
    return false;
  }
  uint32_t instructionsLength = PRAMO::GetU32(header + instructionsAt);
  size_t afterLength = rest - instructionsAt - 4;
  if (instructionsLength > afterLength) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: InstructionsSize > ImageSize (%d > %d)\n",
                     static_cast<int>(instructionsLength), static_cast<int>(afterLength));
    return false;
  }
  header_ = header;
  subTarget_ = header + kHeaderSize;
  targets_ = header + kTargetCountOffset;
  instructions_ = header + instructionsAt;
  payload_ = instructions_ + 4 + instructionsLength;
  payloadSize_ = static_cast<int32_t>(afterLength - instructionsLength);
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Payload size = %d bytes\n", payloadSize_);
  return true;
}

const qxsrv::GUID* Image::GetDeviceType() const {
  return header_ != nullptr ? reinterpret_cast<const qxsrv::GUID*>(header_ + 12) : nullptr;
}
const uint32_t* Image::GetFlags() const {
  return header_ != nullptr ? reinterpret_cast<const uint32_t*>(header_ + 28) : nullptr;
}
uint32_t Image::GetFlagBits() const { return header_ != nullptr ? PRAMO::GetU32(header_ + 28) : 0; }
std::string Image::GetVersionString() const {
  return header_ != nullptr ? fixedText(header_ + 64, 32) : std::string();
}
std::string Image::GetName() const {
  return header_ != nullptr ? fixedText(header_ + 96, 64) : std::string();
}
qxsrv::FwVersion Image::GetVersion() const { return qxsrv::FwVersion(GetVersionString().c_str()); }
uint32_t Image::GetTargetCount() const { return targets_ != nullptr ? PRAMO::GetU32(targets_) : 0; }
const qxsrv::GUID* Image::GetTarget(uint32_t index) const {
  if (targets_ == nullptr || index >= GetTargetCount()) return nullptr;
  return reinterpret_cast<const qxsrv::GUID*>(targets_ + 4 + static_cast<size_t>(index) * 16);
}

bool ImageFile::Load(const wchar_t* path) {
  data_.clear();
  if (path == nullptr || !data_.Load(path)) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't load: %s\n",
                     path != nullptr ? path : L"");
    Image::Parse(nullptr, 0);
    return false;
  }
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Image file = %s\n", path);
  return Parse(data_);
}

bool ImageFile::Load(const wchar_t* signaturePath, const wchar_t* componentPath) {
  data_.clear();
  for (const wchar_t* path : {signaturePath, componentPath}) {
    bool ok =
        path != nullptr && (path == signaturePath ? data_.Load(path) : data_.LoadAndAppend(path));
    if (!ok) {
      _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Can't load: %s\n",
                       path != nullptr ? path : L"");
      Image::Parse(nullptr, 0);
      return false;
    }
  }
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Component file = %s\n", componentPath);
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Signature file = %s\n", signaturePath);
  return Parse(data_);
}

void Flasher::ReportStatus(const wchar_t* text) {
  _DebugPrintLevel(qxsrv::kDebugTrace, L"SecureFlash: Status = %s\n", text);
}

void Flasher::ReportProgress(int percent) {
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: Progress = %d%%\n", percent);
}

void Flasher::SetComponentFileName(const char* name) {
  hasComponentFileName_ = name != nullptr;
  componentFileName_ = name != nullptr ? name : "";
}

void Flasher::SetErrorMessage(const wchar_t* text) {
  _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: ERROR = %s\n", text);
  errorMessage_ = text;
}

void Flasher::Close() {
  ResetDeviceFlashHandler(channel_, nullptr, nullptr);
  ResetDeviceFlash(channel_, nullptr);
}

bool Flasher::FlashImage(const void* buffer, int32_t size) {
  flashStarted_ = false;
  errorMessage_ = nullptr;
  flashErrorCode_ = 0;
  ReportStatus(L"Starting firmware update session");
  bool ok = false;
  if (OpenSession()) {
    if (UploadImage(buffer, size) && StartFlashing()) {
      ok = WaitForFlashToFinish();
    } else {
      Close();
    }
  }
  ReportStatus(L"Ending firmware update session");
  return ok;
}

bool Flasher::OpenSession() {
  uint32_t rc = OpenDeviceFlash(channel_, nullptr);
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: OpenDeviceFlash returned %d\n",
                   static_cast<int>(rc));
  if (rc == 3) {
    SetErrorMessage(
        L"A newer version of the management processor firmware is required to perform this operation.");
    return false;
  }
  if (rc == 1 || rc == 2) {
    SetErrorMessage(L"Another flash operation is already in progress.");
    return false;
  }
  if (rc != 0) {
    SetErrorMessage(L"Device flash is not available.");
    return false;
  }
  uint32_t value = 0;
  rc = QueryDeviceFlashHandler(channel_, 1, &value, nullptr);
  _DebugPrintLevel(qxsrv::kDebugInfo, L"SecureFlash: QueryDeviceFlashHandler returned %d\n",
                   static_cast<int>(value));
  if (rc != 0) {
    SetErrorMessage(L"Unable to query device flash status.");
    ResetDeviceFlash(channel_, nullptr);
    return false;
  }
  if (value == 1 || value == 2 || value == 3) {
    ResetDeviceFlashHandler(channel_, nullptr, nullptr);
  } else if (value != 0) {
    SetErrorMessage(L"Device flash is not available.");
    ResetDeviceFlash(channel_, nullptr);
    return false;
  }
  return true;
}

bool Flasher::UploadImage(const void* buffer, int32_t size) {
  ReportStatus(L"Uploading image");
  _DebugPrintLevel(qxsrv::kDebugTrace, L"SecureFlash: Uploading %d bytes\n", size);
  int generation = GetGeneration(channel_);
  if (generation < 4) {
    SetErrorMessage(L"Can't determine management processor generation");
    return false;
  }
  ReportProgress(0);
  const uint32_t chunkSize = generation == 4 ? 1024 : 2048;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const uint64_t total = size > 0 ? static_cast<uint64_t>(size) : 0;
  int last = 0;
  for (uint64_t offset = 0; offset < total; offset += chunkSize) {
    // 64-bit: bytes x 100 overflows a signed 32-bit value past about 21 MB.
    int percent = static_cast<int>(offset * 100 / total);
    if (percent > last + 2) {
      ReportProgress(percent);
      last = percent;
    }
    uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, total - offset));
    uint32_t rc = UploadDeviceFlashData(channel_, static_cast<uint32_t>(offset), bytes + offset,
                                        chunk, nullptr);
    if (rc != 0) {
      _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Error %d at offset %d\n",
                       static_cast<int>(rc), static_cast<int>(offset));
      SetErrorMessage(L"Failed to upload device firmware image.");
      return false;
    }
  }
  ReportProgress(100);
  return true;
}

bool Flasher::StartFlashing() {
  ReportStatus(L"Flasher::StartFlashing start");
  ReportStatus(L"Starting firmware update");
  const void* data =
      hasComponentFileName_ && !componentFileName_.empty() ? componentFileName_.data() : nullptr;
  uint32_t length = data != nullptr ? static_cast<uint32_t>(componentFileName_.size()) : 0;
  uint32_t rc = DeviceFlashDispatch(channel_, dispatchFlags_, nullptr, data, length, nullptr,
                                    nullptr, nullptr);
  if (rc != 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Error! DeviceFlashDispatch returned %d\n",
                     static_cast<int>(rc));
    SetErrorMessage(L"Failed to begin firmware update. The most likely cause is an invalid image.");
    return false;
  }
  flashStarted_ = true;
  ReportStatus(L"Flasher::StartFlashing end");
  return true;
}

bool Flasher::WaitForFlashToFinish() {
  ReportStatus(L"Flasher::WaitForFlashToFinish start");
  ReportStatus(L"Updating firmware");
  const DrellTiming& timing = DrellGetTiming();
  const uint64_t start = timing.nowSeconds();
  uint32_t lastPercent = 0;
  uint64_t lastChange = start;
  ReportProgress(0);
  for (;;) {
    timing.sleep(3000);
    uint32_t status = 0, percent = 0;
    if (QueryDeviceFlashHandler(channel_, 1, &status, nullptr) != 0) {
      _DebugPrintLevel(qxsrv::kDebugDetail, L"SecureFlash:Query_Status Status=%d Percent=%d\n",
                       static_cast<int>(status), static_cast<int>(percent));
      break;
    }
    if (QueryDeviceFlashHandler(channel_, 2, &percent, nullptr) != 0) {
      _DebugPrintLevel(qxsrv::kDebugDetail, L"SecureFlash:Query_Percent Status=%d Percent=%d\n",
                       static_cast<int>(status), static_cast<int>(percent));
      break;
    }
    ReportProgress(static_cast<int>(percent));
    if (status == 0 || status == 2) {
      _DebugPrintLevel(qxsrv::kDebugDetail, L"SecureFlash: Success! Status=%d Percent=%d\n",
                       static_cast<int>(status), static_cast<int>(percent));
      _DebugPrintLevel(qxsrv::kDebugDetail, L"SecureFlash: Closing device flash\n");
      Close();
      ReportStatus(L"Firmware update completed successfully");
      ReportStatus(L"Flasher::WaitForFlashToFinish end\n");
      return true;
    }
    if (status == 3) {
      _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Error! Status=%d Percent=%d\n",
                       static_cast<int>(status), static_cast<int>(percent));
      uint32_t code = 0xFFFFFFFFu;
      if (QueryDeviceFlashHandler(channel_, 3, &code, nullptr) == 0 && code != 0xFFFFFFFFu) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"SecureFlash: Internal management processor error code = %d\n",
                         static_cast<int>(code));
        flashErrorCode_ = static_cast<int32_t>(code);
      }
      Close();
      SetErrorMessage(flashErrorCode_ == 43
                          ? L"This firmware is already queued for installation. You must reboot to "
                            L"complete the flash process before running this component again."
                          : L"Device flash has failed.");
      ReportStatus(L"Flasher::WaitForFlashToFinish end\n");
      return false;
    }
    uint64_t now = timing.nowSeconds();
    if (maxBetweenUpdatesSeconds_ != 0 && percent != 99) {
      if (percent != lastPercent) {
        lastPercent = percent;
        lastChange = now;
      } else if (now - lastChange > maxBetweenUpdatesSeconds_) {
        _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Flash appears to be stuck!\n");
        break;
      }
    }
    if (now - start > maxTotalSeconds_) {
      _DebugPrintLevel(qxsrv::kDebugError, L"SecureFlash: Flash took too long!\n");
      break;
    }
  }
  SetErrorMessage(
      L"Failed to determine progress of device flash operation. Please examine server's Integrated "
      L"Management Log (IML) to verify the flash result.");
  ReportStatus(L"Flasher::WaitForFlashToFinish end\n");
  return false;
}

}  // namespace Morva::SecureFlash
