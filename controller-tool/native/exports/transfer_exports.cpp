#include "exports/transfer_exports.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "drell/channel.hpp"
#include "drell/credentials.hpp"
#include "drell/security.hpp"
#include "pramo/commands.hpp"
#include "pramo/controller_ops.hpp"
#include "pramo/secure_flash.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/utilities.hpp"
#include "serverlib/wide_text.hpp"

namespace {

using PRAMO::PutText;
using PRAMO::PutU16;
using PRAMO::PutU32;

uint16_t randval = 0;

constexpr size_t kPacketSize = 4096;

void header(uint8_t* packet, uint16_t length, uint16_t command) {
  PutU16(packet, length);
  PutU16(packet + 2, genrandval());
  PutU16(packet + 4, command);
  packet[6] = 0;
  packet[7] = 0;
}

uint8_t* blobRequest(uint8_t* packet, uint16_t length, uint32_t operation, const char* key,
                     const char* nameSpace) {
  header(packet, length, 0x011C);
  PutU32(packet + 8, operation);
  std::memset(packet + 12, 0, 48);
  PutText(packet + 12, 16, nameSpace != nullptr ? nameSpace : "");
  PutText(packet + 28, 32, key != nullptr ? key : "");
  return packet;
}

struct MediaFields {
  uint32_t at16;
  bool musb;
  uint32_t at24;
  uint32_t at28;
  uint8_t at33;
  uint8_t at34;
};

uint8_t* mediaRequest(uint8_t* packet, const MediaFields& f) {
  std::memset(packet, 0, 97);
  PutU16(packet, 97);
  PutU16(packet + 2, genrandval());
  PutU16(packet + 4, 1);
  packet[6] = 0x12;
  PutU16(packet + 8, 8);
  PutU16(packet + 10, 89);
  PutU32(packet + 16, f.at16);
  if (f.musb) std::memcpy(packet + 20, "MUSB", 4);
  PutU32(packet + 24, f.at24);
  PutU32(packet + 28, f.at28 & 0xFFF);
  packet[33] = f.at33;
  packet[34] = f.at34;
  return packet;
}

// The component flasher of the transfer functions; its reports go to the debug log as the
// base class writes them.
class QXRestUploadandDownload : public Morva::SecureFlash::Flasher {
 public:
  explicit QXRestUploadandDownload(DRELL::Channel* channel) : Flasher(channel), channel_(channel) {}
  void ReportStatus(const wchar_t* text) override { Flasher::ReportStatus(text); }
  void ReportProgress(int percent) override { Flasher::ReportProgress(percent); }

  int upload(const char* signaturePath, const char* componentPath, const char* componentName,
             uint32_t dispatchFlags) {
    bool hasSignature = signaturePath != nullptr && *signaturePath != 0;
    ustl::wstring signature = qxsrv::UTF8toCStrW(hasSignature ? signaturePath : "");
    ustl::wstring component = qxsrv::UTF8toCStrW(componentPath);
    if ((hasSignature && signature.empty()) || component.empty()) {
      _DebugPrintLevel(qxsrv::kDebugError, L"ERROR: Allocation error\n");
      return 2;
    }
    if (Morva::GetGeneration(channel_) < 4) {
      _DebugPrintLevel(qxsrv::kDebugError, L"ERROR: This program requires Morva 4 or above.\n");
      return 2;
    }
    Morva::SecureFlash::ImageFile image;
    bool loaded = hasSignature ? image.Load(signature.c_str(), component.c_str())
                               : image.Load(component.c_str());
    if (!loaded) {
      _DebugPrintLevel(qxsrv::kDebugError, L"ERROR: Loading component.\n");
      return 2;
    }
    if (image.GetImageSize() == 0) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"ERROR: Can't load compsig %hs , and component %hs file\n",
                       hasSignature ? signaturePath : "", componentPath);
      return 1;
    }
    if (image.GetHeader() == nullptr) {
      _DebugPrintLevel(qxsrv::kDebugError, L"ERROR: Invalid signature : %hs\n",
                       hasSignature ? signaturePath : "");
      return 1;
    }
    _DebugPrintLevel(qxsrv::kDebugInfo, L"Uploading component: %hs\n", componentPath);
    if (dispatchFlags != 0) SetDispatchFlags(dispatchFlags);
    SetComponentFileName(componentName);
    if (!FlashImage(image)) {
      _DebugPrintLevel(qxsrv::kDebugError, L"ERROR: %s\n",
                       GetErrorMessage() != nullptr ? GetErrorMessage() : L"");
      return 1;
    }
    if ((image.GetFlagBits() & 1) != 0) {
      _DebugPrintLevel(qxsrv::kDebugInfo,
                       L"Waiting for Morva to finish processing the component/binary\n");
      Morva::WaitForRebootToComplete(*channel_, 180);
    }
    return 0;
  }

  DRELL::Channel* channel_;
};

bool missing(const char* text) { return text == nullptr || *text == 0; }

// One channel-module reference and one channel of the default purpose for a transfer.
struct ModuleReference {
  ModuleReference() { DrellInitialize(0); }
  ~ModuleReference() { DrellTerminate(); }
  ModuleReference(const ModuleReference&) = delete;
  ModuleReference& operator=(const ModuleReference&) = delete;
};
struct TransferChannel : ModuleReference {
  // Whatever the creation status: a failed channel shows up as a failed first exchange.
  DRELL::Channel channel{0};
};

}  // namespace

uint16_t genrandval() {
  std::minstd_rand generator(static_cast<uint32_t>(std::time(nullptr)) + randval);
  randval = static_cast<uint16_t>(generator() % 65535);
  return randval;
}

uint16_t currentrandval() { return randval; }

extern "C" {

void updaterandval(uint32_t value) { randval = static_cast<uint16_t>(value & 0xFFFF); }

uint8_t* create_not_blobentry(const char* key, const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  blobRequest(sendPacket, 492, 1, key, nameSpace);
  PRAMO::CMD::BLOB::HEADER h{};
  h.version = 2;
  PutText(reinterpret_cast<uint8_t*>(h.contentType), sizeof(h.contentType), "text/plain");
  PutText(reinterpret_cast<uint8_t*>(h.contentEncoding), sizeof(h.contentEncoding), "ascii");
  PutText(reinterpret_cast<uint8_t*>(h.eTag), sizeof(h.eTag), "12345");
  PutText(reinterpret_cast<uint8_t*>(h.creator), sizeof(h.creator), "python");
  PutText(reinterpret_cast<uint8_t*>(h.description), sizeof(h.description), "test data");
  std::memcpy(sendPacket + 60, &h, sizeof(h));
  std::memset(sendPacket + 428, 0, 64);
  return sendPacket;
}

uint8_t* get_info(const char* key, const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  return blobRequest(sendPacket, 60, 3, key, nameSpace);
}

uint8_t* read_fragment(uint32_t offset, uint32_t count, const char* key, const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  blobRequest(sendPacket, static_cast<uint16_t>(count + 132), 4, key, nameSpace);
  PutU32(sendPacket + 60, offset);
  PutU32(sendPacket + 64, count);
  std::memset(sendPacket + 68, 0, 64);
  return sendPacket;
}

uint8_t* write_fragment(uint32_t offset, uint32_t count, const char* key, const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  blobRequest(sendPacket, static_cast<uint16_t>(count + 196), 2, key, nameSpace);
  std::memset(sendPacket + 60, 0, 64);
  PutU32(sendPacket + 124, offset);
  PutU32(sendPacket + 128, count);
  std::memset(sendPacket + 132, 0, 64);
  return sendPacket;
}

uint8_t* delete_blob(const char* key, const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  return blobRequest(sendPacket, 64, 5, key, nameSpace);
}

uint8_t* finalize_blob(const char* key, const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  return blobRequest(sendPacket, 64, 6, key, nameSpace);
}

uint8_t* list_blob(const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  header(sendPacket, 41, 0x0108);
  PutU16(sendPacket + 8, 7);
  PutU16(sendPacket + 10, 25);
  std::memset(sendPacket + 16, 0, 12);
  PutText(sendPacket + 16, 12, nameSpace != nullptr ? nameSpace : "");
  PutU32(sendPacket + 28, 9);
  PutU32(sendPacket + 32, 0);
  PutU32(sendPacket + 36, 0);
  return sendPacket;
}

uint8_t* rest_immediate(uint32_t size, const char* key, const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  header(sendPacket, static_cast<uint16_t>(size + 68), 0x011C);
  PutU32(sendPacket + 8, 7);
  PutU32(sendPacket + 12, 0);
  std::memset(sendPacket + 16, 0, 48);
  PutText(sendPacket + 16, 16, nameSpace != nullptr ? nameSpace : "");
  PutText(sendPacket + 32, 32, key != nullptr ? key : "");
  PutU32(sendPacket + 64, size);
  return sendPacket;
}

uint8_t* rest_immediate_blobdesc(const char* requestKey, const char* responseKey,
                                 const char* nameSpace) {
  static uint8_t sendPacket[kPacketSize];
  const char* ns = nameSpace != nullptr ? nameSpace : "";
  header(sendPacket, 116, 0x011C);
  PutU32(sendPacket + 8, 7);
  PutU32(sendPacket + 12, 1);
  std::memset(sendPacket + 16, 0, 100);
  PutText(sendPacket + 16, 16, ns);
  PutText(sendPacket + 32, 32, responseKey != nullptr ? responseKey : "");
  PutU32(sendPacket + 64, 0);
  PutText(sendPacket + 68, 16, ns);
  PutText(sendPacket + 84, 32, requestKey != nullptr ? requestKey : "");
  return sendPacket;
}

uint8_t* get_security_state() {
  static uint8_t sendPacket[kPacketSize];
  header(sendPacket, 8, 2);
  return sendPacket;
}

uint8_t* media_unmount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {0, false, 0, 0, 0, 0});
}

uint8_t* blackbox_media_mount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x011, 6, 6});
}

uint8_t* bb_media_unmount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x010, 6, 7});
}

int32_t initiate_credentials(const char* user, const char* password) {
  QXSRV_CREDENTIALS record;
  record.type = DRELL_CredentialType_UserAndPassword;
  record.fields.first = const_cast<char*>(user);
  record.fields.second = const_cast<char*>(password);
  return DrellUseCredentials(&record);
}

void encode_credentials(const char* text, char* out) {
  char* result = EncodeCredentialData(text);
  if (result == nullptr) return;
  if (out != nullptr) std::memcpy(out, result, std::strlen(result) + 1);
  FreeCredentialDataBuffer(result);
}

void decode_credentials(const char* text, char* out) {
  char* result = DecodeCredentialData(text);
  if (result == nullptr) return;
  if (out != nullptr) std::memcpy(out, result, std::strlen(result) + 1);
  FreeCredentialDataBuffer(result);
}

void enabledebugoutput(const char* directory) {
  const char* text = directory != nullptr ? directory : "";
  ustl::wstring path;
  // The folder name is UTF-8 whatever the process's locale (it opens the file as UTF-8 again):
  // a conversion through the "C" locale would lose every non-ASCII name.
  std::wstring wide;
  if (!qxsrv::Utf8ToWide(text, wide)) {
    path = L"mbstowcs failure!";
  } else {
    path.assign(wide.c_str(), static_cast<uint32_t>(wide.size()));
    path.copy_link();
  }
  path.append(L"/rest.debug.log");
  _DebugPrintInitialize(L"REST", path.c_str(), L"REST Tool Debug Log");
}

int uploadComponent(const char* signaturePath, const char* componentPath, const char* componentName,
                    uint32_t dispatchFlags, int maxTotalFlashSeconds) {
  if (missing(componentPath) || missing(componentName)) {
    _DebugPrintLevel(qxsrv::kDebugError, L"Invalid parameters\n");
    return 3;
  }
  TransferChannel transfer;
  QXRestUploadandDownload uploader(&transfer.channel);
  _DebugPrintLevel(qxsrv::kDebugInfo, L"uploader SetMaximumTotalFlashTime timeout: %d\n",
                   maxTotalFlashSeconds);
  uploader.SetMaximumTotalFlashTime(static_cast<uint32_t>(maxTotalFlashSeconds));
  return uploader.upload(signaturePath, componentPath, componentName, dispatchFlags);
}

int downloadComponent(const char* fileName, const char* destinationPath) {
  if (missing(fileName) || missing(destinationPath)) {
    _DebugPrintLevel(qxsrv::kDebugError, L"Invalid parameters\n");
    return 3;
  }
  TransferChannel transfer;
  QXRestUploadandDownload downloader(&transfer.channel);
  ustl::wstring destination = qxsrv::UTF8toCStrW(destinationPath);
  return Morva::GetFileFromRepo(&transfer.channel, fileName, destination.c_str());
}

}  // extern "C"

uint8_t* cuvel_media_mount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {5, false, 0, 0, 0, 0});
}

uint8_t* tamberl_media_mount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x011, 0x0B, 7});
}

uint8_t* tamberl_media_unmount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x010, 0x0B, 7});
}

uint8_t* vid_media_mount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x011, 9, 7});
}

uint8_t* vid_media_unmount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x010, 9, 7});
}

uint8_t* flat_media_mount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x021, 1, 7});
}

uint8_t* cuvel_media_unmount() {
  static uint8_t sendPacket[97];
  return mediaRequest(sendPacket, {9, true, 1, 0x010, 7, 7});
}
