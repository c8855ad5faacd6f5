/*
 * Keeps application tokens in one record in a non-volatile index of a TPM 2.0, and signs data with
 * a key held in the TPM. Save, retrieve, remove, list and sign each connect, which first takes a
 * file lock shared between processes. The record is found through a process-wide cached handle or
 * by scanning the index range, then edited in memory. Saving and removing stay connected until the
 * record is written, so no other user of the lock can change it in between; reading disconnects
 * before deciphering. Results travel in the form's tpmRc.
 */
#include "apptoken/tpm_utility.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <tss2/tss2_rc.h>
#include <tss2/tss2_tctildr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <numeric>
#include <stdexcept>

#include "apptoken/constants.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/heap.hpp"
#include "serverlib/smbios.hpp"

namespace Morva::VNIC {

namespace {

// The code for a handle that does not exist, as TpmResponseCode returns it: 0x18B from the TPM,
// which also says which handle, becomes 0x08B.
constexpr uint32_t kRcHandle = 0x08B;
// The index's own authorisation allows reading and writing; the second value adds the owner's.
// isRecordIndex accepts just these two sets, so changing either would make existing records
// unrecognisable.
constexpr uint32_t kNvAttributesPlain = 0x00040004;
constexpr uint32_t kNvAttributesOwner = 0x00060006;
// Attribute bits that the TPM sets as the index is used, or that only govern locking: they do not
// tell whose index it is.
constexpr uint32_t kNvStateBits = TPMA_NV_WRITTEN | TPMA_NV_WRITELOCKED | TPMA_NV_READLOCKED |
                                  TPMA_NV_WRITE_STCLEAR | TPMA_NV_READ_STCLEAR |
                                  TPMA_NV_WRITEDEFINE | TPMA_NV_GLOBALLOCK | TPMA_NV_CLEAR_STCLEAR |
                                  TPMA_NV_WRITEALL;

std::mutex& settingsMutex() {
  static std::mutex mutex;
  return mutex;
}

// Filled on first use, which is when the environment is read; later changes to the variables have
// no effect. Access it only with settingsMutex held.
TpmSettings& settingsSlot() {
  static TpmSettings settings = DefaultTpmSettings();
  return settings;
}

ustl::string withCode(const char* message, uint32_t code) {
  ustl::string text(message);
  text += TpmResponseName(code).c_str();
  return text;
}

ustl::string genericException(const char* prefix, const std::exception& error) {
  ustl::string text(prefix);
  text += error.what();
  return text;
}

// The ESYS library allocates its answers itself, and they must go back through Esys_Free rather
// than delete.
template <class T> struct EsysDeleter {
  void operator()(T* object) const { Esys_Free(object); }
};
template <class T> using EsysPtr = std::unique_ptr<T, EsysDeleter<T>>;

// An ESYS object for one TPM handle, closed (not flushed) when it goes.
class EsysObject {
 public:
  explicit EsysObject(ESYS_CONTEXT* context) : context_(context) {}
  ~EsysObject() { close(); }
  EsysObject(const EsysObject&) = delete;
  EsysObject& operator=(const EsysObject&) = delete;

  // The library reads the handle's public area from the TPM here, so opening a handle that does
  // not exist fails. GetInitialHandleForNvWrite uses that to find a free index.
  TSS2_RC open(uint32_t handle) {
    close();
    return Esys_TR_FromTPMPublic(context_, handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                 &object_);
  }
  void close() {
    if (object_ != ESYS_TR_NONE) Esys_TR_Close(context_, &object_);
    object_ = ESYS_TR_NONE;
  }
  // The object is gone on the TPM side (flushed or undefined).
  void release() { object_ = ESYS_TR_NONE; }
  ESYS_TR get() const { return object_; }

 private:
  ESYS_CONTEXT* context_;
  ESYS_TR object_ = ESYS_TR_NONE;
};

// Returns false for a value longer than the TPM's buffer instead of cutting it: a shortened
// authorisation would be refused later as a wrong one.
bool toAuth(const Bytes& value, TPM2B_AUTH& auth) {
  auth = TPM2B_AUTH{};
  if (value.size() > sizeof(auth.buffer)) return false;
  auth.size = static_cast<UINT16>(value.size());
  std::copy(value.begin(), value.end(), auth.buffer);
  return true;
}

// Without the terminating zero. The same bytes are set when an index is defined and when a scanned
// one is read, so the two uses must stay in step.
Bytes nvAuthBytes() { return Bytes(NV_AUTH, NV_AUTH + std::strlen(NV_AUTH)); }

// True when the index has the size, name algorithm and attributes this store defines, and has
// been written. Another tool's index is never read with our authorisation: each refused read
// counts toward the TPM's dictionary-attack lockout.
bool isRecordIndex(ESYS_CONTEXT* context, ESYS_TR index, uint32_t& code) {
  // Reading the public area needs no authorisation. When this returns false, code tells the
  // reason: 0 for an index that was read but does not match, otherwise the TPM's refusal.
  TPM2B_NV_PUBLIC* raw = nullptr;
  code = TpmResponseCode(
      Esys_NV_ReadPublic(context, index, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &raw, nullptr));
  EsysPtr<TPM2B_NV_PUBLIC> publicArea(raw);
  if (code != 0 || !publicArea) return false;
  const TPMS_NV_PUBLIC& area = publicArea->nvPublic;
  // The state bits are masked out because they change while the index is in use. TPMA_NV_WRITTEN
  // is among them and is tested on its own below.
  uint32_t attributes = area.attributes & ~kNvStateBits;
  return area.dataSize == NV_RECORD_BUFFER && area.nameAlg == TPM2_ALG_SHA384 &&
         (attributes == kNvAttributesPlain || attributes == kNvAttributesOwner) &&
         (area.attributes & TPMA_NV_WRITTEN) != 0;
}

// Reads the handles from start on, count of them, a capability page at a time and at most `pages`
// pages, and hands each page to visit. False at the first failed query, with its TPM code in code,
// or with 0 there when the answer held no handle list.
template <class Visit>
bool forEachHandlePage(ESYS_CONTEXT* context, uint32_t start, uint32_t count, uint32_t pages,
                       uint32_t& code, Visit&& visit) {
  // The count limits how many handles the TPM returns, not how high they go: an answer can hold
  // handles beyond start + count. Visitors must therefore check the upper bound themselves.
  for (uint32_t query = 0; query < pages; ++query) {
    TPMI_YES_NO more = 0;
    TPMS_CAPABILITY_DATA* raw = nullptr;
    code = TpmResponseCode(Esys_GetCapability(context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                                              TPM2_CAP_HANDLES, start, count, &more, &raw));
    EsysPtr<TPMS_CAPABILITY_DATA> data(raw);
    if (code != 0 || !data || data->capability != TPM2_CAP_HANDLES) return false;
    const TPML_HANDLE& list = data->data.handles;
    uint32_t returned = std::min<uint32_t>(list.count, TPM2_MAX_CAP_HANDLES);
    visit(list.handle, returned);
    if (!more || returned == 0) break;
    // Continues behind the last handle received. With start 0x100, count 0x40 and a last handle of
    // 0x10F, the next query starts at 0x110 with count 0x30.
    uint32_t next = list.handle[returned - 1] + 1;
    // Stops when the range is used up, and also when next did not move forward, as after handle
    // 0xFFFFFFFF, where it wraps to 0.
    if (next <= start || next - start >= count) break;
    count -= next - start;
    start = next;
  }
  return true;
}

// A TPM may return fewer random bytes than asked for. A short answer is an error here, since it
// would otherwise become a short key or IV.
Bytes getRandom(ESYS_CONTEXT* context, uint16_t count) {
  TPM2B_DIGEST* raw = nullptr;
  TSS2_RC rc = Esys_GetRandom(context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, count, &raw);
  EsysPtr<TPM2B_DIGEST> random(raw);
  if (rc != TSS2_RC_SUCCESS || !random || random->size != count) {
    throw std::runtime_error("TPM2_GetRandom failed TPM::RC:" +
                             TpmResponseName(TpmResponseCode(rc)));
  }
  return Bytes(random->buffer, random->buffer + random->size);
}

// AES-256-CFB128 of input under key with a fresh copy of iv.
Bytes runCipher(const uint8_t* key, const Bytes& iv, const Bytes& input, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  Bytes ivCopy = iv;
  // CFB works without padding, so the output is as long as the input; the 16 spare bytes are cut
  // off again by the resize.
  Bytes output(input.size() + 16);
  int written = 0;
  int finished = 0;
  if (!context ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_cfb128(), nullptr, key, ivCopy.data(),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), output.data() + written, &finished) != 1) {
    // A run that fails halfway may already have put deciphered text here.
    WipeBytes(output);
    throw std::runtime_error("AES-256-CFB128 failed");
  }
  output.resize(static_cast<size_t>(written + finished));
  return output;
}

// The caller's buffer must hold the whole digest: 48 bytes for SHA-384, 32 for SHA-256.
void digest(const EVP_MD* type, const Bytes& material, uint8_t* out) {
  unsigned length = 0;
  if (EVP_Digest(material.data(), material.size(), out, &length, type, nullptr) != 1) {
    throw std::runtime_error("key digest failed");
  }
}

// CFB gives no error for a wrong key, just different bytes, so EncryptDecrypt uses this to tell
// whether a key fitted. 22 of the 256 byte values are hex digits, so each further byte makes a
// chance match about twelve times less likely.
bool isHexToken(const Bytes& text) {
  return text.size() == kTokenSize && std::all_of(text.begin(), text.end(), [](uint8_t c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Keeps the TSS library from writing to standard error, and from tracing command buffers, which
// carry authorisation values.
void silenceStackLog() {
  // ConnectTPM calls this before its first TSS call. A TSS2_LOG value set from outside is
  // replaced.
  static std::once_flag once;
  std::call_once(once, [] { setenv("TSS2_LOG", "all+NONE", 1); });
}

// The type is the top byte of a handle: 0x81010002 has type 0x81, PERSISTENT.
const char* handleTypeName(uint8_t type) {
  switch (type) {
  case 0x00: return "PCR";
  case 0x01: return "NV_INDEX";
  case 0x02: return "HMAC_SESSION";
  case 0x03: return "POLICY_SESSION";
  case 0x40: return "PERMANENT";
  case 0x80: return "TRANSIENT";
  case 0x81: return "PERSISTENT";
  default: return "UNKNOWN";
  }
}

}  // namespace

// ---- settings and response codes ----

TpmSettings DefaultTpmSettings() {
  TpmSettings settings;
  // A variable that is set but empty counts as not set, here and for the lock file.
  const char* tcti = std::getenv(morva::settings::kTpmTctiVariable);
  settings.tcti = tcti != nullptr && *tcti != 0 ? tcti : morva::settings::kTpmTcti;
  const char* lock = std::getenv(morva::settings::kTpmLockFileVariable);
  settings.lockFile = lock != nullptr && *lock != 0 ? lock : morva::settings::kTpmLockFile;
  return settings;
}

TpmSettings CurrentTpmSettings() {
  std::lock_guard<std::mutex> lock(settingsMutex());
  return settingsSlot();
}

// Returns the previous settings so that a caller can put them back. A TPMUtility works with the
// settings it took when it was built, while CTPMSemaphore reads the current ones at each new
// connection.
TpmSettings SetTpmSettings(TpmSettings settings) {
  std::lock_guard<std::mutex> lock(settingsMutex());
  TpmSettings previous = std::move(settingsSlot());
  settingsSlot() = std::move(settings);
  return previous;
}

// Strips the position from a TPM code so that it can be compared. With bit 7 set, the upper bits
// say which parameter, handle or session was at fault: 0x98E, a wrong authorisation in the first
// session, becomes 0x08E. Other codes such as 0x921 keep their value. Codes from the TSS software
// layers are returned whole, so they cannot be mistaken for an answer of the TPM.
uint32_t TpmResponseCode(TSS2_RC rc) {
  uint32_t layer = rc & TSS2_RC_LAYER_MASK;
  if (layer != TSS2_TPM_RC_LAYER && layer != TSS2_RESMGR_TPM_RC_LAYER) return rc;
  uint32_t code = rc & 0xFFFF;
  return (code & 0x80) != 0 ? code & 0xBF : code & 0x97F;
}

std::string TpmResponseName(uint32_t code) {
  static const struct {
    uint32_t code;
    const char* name;
  } kNames[] = {
      {0x000, "SUCCESS"},
      {0x08E, "AUTH_FAIL"},
      {0x0A2, "BAD_AUTH"},
      {0x148, "NV_LOCKED"},
      {0x921, "LOCKOUT"},
      {0x08B, "HANDLE"},
      {0x14A, "NV_UNINITIALIZED"},
      {0x14C, "NV_DEFINED"},
      {0x14B, "NV_SPACE"},
      {0x146, "NV_RANGE"},
      {0x147, "NV_SIZE"},
      {0x149, "NV_AUTHORIZATION"},
      {0x082, "ATTRIBUTES"},
      {0x084, "VALUE"},
      {0x095, "SIZE"},
      {0x092, "SCHEME"},
      {0x083, "HASH"},
      {0x09D, "POLICY_FAIL"},
      {0x922, "RETRY"},
      {0x908, "YIELDED"},
      {0x909, "CANCELED"},
      {0x902, "OBJECT_MEMORY"},
      {0x903, "SESSION_MEMORY"},
      {0x901, "CONTEXT_GAP"},
      {0x100, "INITIALIZE"},
      {0x101, "FAILURE"},
      {0x085, "HIERARCHY"},
      {0x09B, "SIGNATURE"},
      {0x08C, "KEY"},
      {0x121, "AUTH_MISSING"},
      {0x125, "AUTH_UNAVAILABLE"},
      {0x143, "COMMAND_CODE"},
      {0x120, "TAG"},
  };
  for (const auto& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  // Codes outside the table, among them those of the TSS layers, get the library's own wording.
  const char* decoded = Tss2_RC_Decode(code);
  return decoded != nullptr ? decoded : "UNKNOWN";
}

// Authorisation and lockout codes get results of their own whichever command met them; for the
// rest the result names the command. LOCKOUT (0x921) gives -67 everywhere, while NV_SPACE (0x14B)
// from a define gives the -38 passed as the default.
QXSRV_RC MapTPMResponseCode(uint32_t code, QXSRV_RC defaultCode) {
  switch (code) {
  case 0x148: return -66;
  case 0x921: return -67;
  case 0x08E: return -64;
  case 0x0A2: return -65;
  default: return defaultCode;
  }
}

// ---- the shared semaphore ----

namespace {

// Closes the descriptor on the many early returns of OpenTpmLockFile; release() hands it on
// instead.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// The group of the TPM device a "device:<path>" TCTI names; none for other TCTIs.
std::optional<gid_t> tpmDeviceGroup(const std::string& tcti) {
  constexpr std::string_view kDevice = "device:";
  // rfind with position 0 tests for a prefix: "device:/dev/tpmrm0" leads to the group of
  // /dev/tpmrm0.
  if (tcti.rfind(kDevice, 0) != 0) return std::nullopt;
  struct stat device {};
  if (::stat(tcti.c_str() + kDevice.size(), &device) != 0) return std::nullopt;
  return device.st_gid;
}

// Whose lock may be trusted: root's and this account's; `groupBits` only for the TPM device's
// group, `otherBits` for nobody.
std::string untrusted(const struct stat& info, std::optional<gid_t> tpmGroup, mode_t groupBits,
                      mode_t otherBits) {
  // The text says why the path is refused; an empty one means that it is accepted.
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return "belongs to uid " + std::to_string(info.st_uid);
  }
  if ((info.st_mode & otherBits) != 0) return "is open to every account";
  // With S_IWGRP as groupBits, a folder of mode 0770 passes only if its group is the TPM device's.
  // One of mode 0750 passes with other groups too, as they cannot write.
  if ((info.st_mode & groupBits) != 0 && (!tpmGroup || info.st_gid != *tpmGroup)) {
    return "is open to group " + std::to_string(info.st_gid) + ", not the TPM device's group";
  }
  return {};
}

}  // namespace

// Opens the folder first, checks it through its descriptor, and then opens the file relative to
// that descriptor, so the folder that was checked is the one used even if the path changes
// meanwhile. Returns a descriptor that the caller must close, or -1 with the reason in why.
int OpenTpmLockFile(const TpmSettings& settings, std::string& why) {
  const std::filesystem::path file(settings.lockFile);
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const std::optional<gid_t> tpmGroup = tpmDeviceGroup(settings.tcti);
  auto fail = [&why](const std::filesystem::path& path, const std::string& what) {
    why = "TPM lock " + path.string() + " " + what;
    return -1;
  };

  // A missing folder is made for root and the TPM's group; an existing one only checked.
  OwnedFd dir;
  const bool made = ::mkdir(folder.c_str(), 0700) == 0;
  // Saved now because the open below overwrites errno. An mkdir that failed with EEXIST is the
  // usual case and no error.
  const int madeError = errno;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd < 0) {
    const int error = errno;
    if (error == ENOENT && !made) {
      return fail(folder, std::string("cannot be made: ") + std::strerror(madeError));
    }
    return fail(folder, error == ENOTDIR || error == ELOOP ? "is not a folder (or is a link)"
                                                           : std::strerror(error));
  }
  // The folder is made with mode 0700 and opened to the group only after the group has changed, so
  // the previous group never gets access. If the change fails, the mode stays 0700.
  if (made && tpmGroup && ::fchown(dir.fd, static_cast<uid_t>(-1), *tpmGroup) == 0) {
    ::fchmod(dir.fd, 0770);
  }
  struct stat info {};
  if (::fstat(dir.fd, &info) != 0) return fail(folder, std::strerror(errno));
  // Write access is what matters for the folder: a writer could swap the file.
  if (std::string reason = untrusted(info, tpmGroup, S_IWGRP, S_IWOTH); !reason.empty()) {
    return fail(folder, reason);
  }

  const std::string name = file.filename().string();
  OwnedFd lock;
  // The exclusive create comes first to learn whether this call made the file: only a new file
  // gets its group and mode set, while an existing one is just checked.
  bool created = true;
  lock.fd =
      ::openat(dir.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock.fd < 0 && errno == EEXIST) {
    created = false;
    // O_NONBLOCK keeps the open from waiting when the name belongs to a special file, which the
    // S_ISREG test then refuses.
    lock.fd = ::openat(dir.fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (lock.fd < 0) {
    const int error = errno;
    return fail(file, error == ELOOP ? "is a link" : std::strerror(error));
  }
  // Same order as for the folder: first the group, then the wider mode.
  if (created && tpmGroup && ::fchown(lock.fd, static_cast<uid_t>(-1), *tpmGroup) == 0) {
    ::fchmod(lock.fd, 0660);
  }
  if (::fstat(lock.fd, &info) != 0) return fail(file, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail(file, "is not a regular file");
  // Any access counts for the file: a reader can hold a flock as well as a writer.
  if (std::string reason = untrusted(info, tpmGroup, S_IRWXG, S_IRWXO); !reason.empty()) {
    return fail(file, reason);
  }
  return lock.release();
}

// A failure does not throw. The constructor returns without a descriptor, so callers must ask
// IsSemaphoreHandleCreated before they wait.
CTPMSemaphore::CTPMSemaphore(const TPMLogger* logger) {
  TpmSettings settings = CurrentTpmSettings();
  wait_ = settings.semaphoreWait;
  clock_ = settings.clock != nullptr ? settings.clock : &common::systemClock();
  std::string why;
  int opened = OpenTpmLockFile(settings, why);
  if (opened < 0) {
    // The host's set-up is at fault, not the call: the operator must see which path to fix, and
    // the debug log is off by default.
    std::fprintf(stderr, "Error: %s\n", why.c_str());
    if (logger != nullptr) {
      logger->LogMessage(TPM_ERROR,
                         ustl::string::Format("Failed to create semaphore: %s", why.c_str()));
    }
    return;
  }
  handle = opened;
}

CTPMSemaphore::~CTPMSemaphore() {
  // Closing the file also drops a lock still held, so a discarded object never keeps the TPM.
  if (handle >= 0) ::close(handle);
}

// Returns 0 with the lock held, kWaitTimeout when the time is used up, or kWaitFailed without a
// usable descriptor or on another flock error. The lock belongs to the opened file, so two objects
// in one process exclude each other just as two processes do.
uint32_t CTPMSemaphore::WaitSignal(const TPMLogger* logger) {
  // flock has no timed form: try, then wait a step on the settings' clock, until the wait is used.
  constexpr std::chrono::milliseconds kStep{50};
  uint32_t result = kWaitFailed;
  if (handle >= 0) {
    std::chrono::milliseconds waited{0};
    for (;;) {
      if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
        result = 0;
        break;
      }
      // A signal interrupted the call; it is repeated at once and no waiting time is charged.
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) break;
      // Tested after the attempt, so the lock is tried once more when the time is up. A wait of
      // 120 ms sleeps 50, 50 and 20 ms and makes four attempts; a wait of 0 makes one.
      if (waited >= wait_) {
        result = kWaitTimeout;
        break;
      }
      std::chrono::milliseconds step = std::min(kStep, wait_ - waited);
      // Another process holds the lock for as long as it needs.
      clock_->sleepFor(step);
      waited += step;
    }
  }
  if (logger != nullptr) {
    logger->LogMessage(TPM_INFO, ustl::string::Format("WaitForSingleObject return value: %d",
                                                      static_cast<int>(result)));
  }
  return result;
}

// Unlocks and closes, after which the object cannot wait again; ConnectTPM builds a new one each
// time. A second call returns at once.
void CTPMSemaphore::ReleaseSignal(const TPMLogger* logger) {
  if (handle < 0) return;
  if (::flock(handle, LOCK_UN) != 0 && logger != nullptr) {
    logger->LogMessage(TPM_ERROR,
                       ustl::string::Format("Failed to ReleaseSemaphore, Error: %d", errno));
  }
  if (::close(handle) != 0 && logger != nullptr) {
    logger->LogMessage(TPM_ERROR,
                       ustl::string::Format("Failed to close Semaphore handle, Error: %d", errno));
  }
  handle = -1;
}

// ---- the handle cache ----

TPMCache& TPMCache::GetInstance() {
  static TPMCache* instance = new TPMCache();  // never destroyed
  return *instance;
}

TpmHandle TPMCache::GetNvHandle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return nvHandle;
}

// The cached handle is shared by the whole process and is only a hint: another process may remove
// the index, so FetchBlobHandle reads the record again and scans if that fails.
void TPMCache::SetNvHandle(const TpmHandle& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  nvHandle = handle;
  cached = true;
}

bool TPMCache::IsNvHandleCached() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cached;
}

// Afterwards the next FetchBlobHandle scans the range.
void TPMCache::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  nvHandle = TpmHandle{};
  cached = false;
}

// ---- connection ----

TPMUtility::TPMUtility() : cache(&TPMCache::GetInstance()), settings_(CurrentTpmSettings()) {}

// An object dropped while connected would otherwise keep the TPM context and the lock.
TPMUtility::~TPMUtility() {
  if (connected) DisconnectTPM(ustl::string());
}

// True means that the lock is held and tpm and device can be used until DisconnectTPM. False means
// that nothing is held and there is nothing to undo. A second call on a connected object returns
// true without taking the lock again.
bool TPMUtility::ConnectTPM(const ustl::string& hostAppId) {
  TPMLogger logger(hostAppId, TPM_UTILITY, "ConnectTPM");
  // Tells the code after the handlers whether the lock was already held when the exception came.
  bool taken = false;
  try {
    if (connected) {
      logger.LogMessage(TPM_WARNING, "Already Connected !");
      return true;
    }
    semaphore.reset();
    semaphore = std::make_unique<CTPMSemaphore>(&logger);
    if (!semaphore->IsSemaphoreHandleCreated()) {
      semaphore.reset();
      logger.LogMessage(TPM_ERROR, "Semaphore object or CreateSeamphore creation failed.");
      return false;
    }
    if (semaphore->WaitSignal(&logger) != 0) {
      semaphore.reset();
      logger.LogMessage(TPM_ERROR, "Semaphore WaitSignal failed.");
      return false;
    }
    taken = true;
    logger.LogMessage(TPM_INFO, "Semaphore object grabbed successfully.");
    silenceStackLog();
    // The device is opened only under the lock, so processes that use this lock never talk to the
    // TPM at the same time.
    TSS2_RC rc = Tss2_TctiLdr_Initialize(settings_.tcti.c_str(), &device);
    if (rc == TSS2_RC_SUCCESS) {
      rc = Esys_Initialize(&tpm, device, nullptr);
      // The transport is open although the context on top of it failed, and no later DisconnectTPM
      // would close it, as connected stays false.
      if (rc != TSS2_RC_SUCCESS) Tss2_TctiLdr_Finalize(&device);
    }
    if (rc != TSS2_RC_SUCCESS) {
      device = nullptr;
      tpm = nullptr;
      Logger::getInstance().TPMLogMessage(DBG_ERROR, "TctiLdr::Connect",
                                          "Failed to connect to the TPM: 0x%X",
                                          static_cast<unsigned>(rc));
      semaphore->ReleaseSignal(&logger);
      semaphore.reset();
      logger.LogMessage(TPM_ERROR, "TPM_ConnectTPMFailed");
      return false;
    }
    connected = true;
    return true;
  } catch (const std::exception& error) {
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  } catch (...) {
    logger.LogMessage(TPM_ERROR, "Unknown Exception");
  }
  if (taken && semaphore) semaphore->ReleaseSignal(&logger);
  semaphore.reset();
  return false;
}

// Can be called when not connected: it logs a warning and drops the semaphore object. Error paths
// rely on this, since they may not know how far an operation got.
void TPMUtility::DisconnectTPM(const ustl::string& hostAppId) {
  TPMLogger logger(hostAppId, TPM_UTILITY, "DisconnectTPM");
  try {
    if (!connected) {
      logger.LogMessage(TPM_WARNING, "Already Disconnected !");
    } else {
      // The context goes before the transport that it uses. The lock is released last, so the next
      // process finds the TPM no longer in use by this one.
      Esys_Finalize(&tpm);
      Tss2_TctiLdr_Finalize(&device);
      tpm = nullptr;
      device = nullptr;
      connected = false;
      if (semaphore && semaphore->IsSemaphoreHandleCreated()) {
        semaphore->ReleaseSignal(&logger);
        logger.LogMessage(TPM_INFO, "Semaphore object released successfully.");
      }
    }
  } catch (const std::exception& error) {
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  } catch (...) {
    logger.LogMessage(TPM_ERROR, "Unknown Exception");
  }
  semaphore.reset();
}

void TPMUtility::CleanUpResource() { semaphore.reset(); }

// Call it only inside a catch block: the bare throw raises the current exception again to sort it,
// and without one it would end the process. Disconnecting comes first, so the lock is free
// whatever the exception was. True means a std::exception, with tpmRc set; for others it returns
// false and leaves tpmRc as it was.
bool TPMUtility::endOnException(TPMResponseForm& form, const TPMLogger& logger,
                                const char* prefix) {
  DisconnectTPM(form.hostAppId);
  try {
    throw;
  } catch (const std::exception& error) {
    form.tpmRc = QXSRV_RC_Exception;
    logger.LogMessage(TPM_ERROR, genericException(prefix, error));
    return true;
  } catch (...) {
    logger.LogMessage(TPM_ERROR, "Unknown Exception");
  }
  return false;
}

// The empty authorisation value is what a TPM without an owner password expects;
// GetInitialHandleForNvWrite fills in the caller's when one is needed.
TpmHandle TPMUtility::GetOwnerHandle() const { return TpmHandle{TPM_RH_OWNER, {}, {}}; }

// ---- token cipher ----

void TPMUtility::EncryptDecrypt(EncryptDecryptResponseForm& form) {
  // Derives the key from the record's key, the machine's UUID and the salt, so a record copied to
  // another machine, or read with another salt, does not decipher. New tokens use the SHA-384 key;
  // deciphering tries that first and then one made with SHA-256. The input and output lie in the
  // same form.
  TPMLogger logger(form.hostAppId, TPM_UTILITY, "EncryptDecrypt");
  Bytes material;
  // AES-256 takes the first 32 of these 48 bytes as its key.
  uint8_t primary[48];
  uint8_t fallback[32];
  try {
    // The cipher gets bare pointers and reads fixed lengths from them, so the sizes are checked
    // first.
    if (form.blobKey.size() != kKeySize || form.iv.size() != kIvSize) {
      throw std::invalid_argument("key material or IV of the wrong size");
    }
    ustl::string uuid;
    TPMStringUtil::ConvertGUIDToCStrA(qxsrv::SMBios.GetSystemUUID(), uuid);
    material = form.blobKey;
    // The order of the parts is fixed by the stored tokens: another order or another spelling of
    // the UUID gives another key.
    material.insert(material.end(), uuid.begin(), uuid.end());
    material.insert(material.end(), form.salt.begin(), form.salt.end());
    digest(EVP_sha384(), material, primary);
    if (form.encrypt) {
      form.output = runCipher(primary, form.iv, form.input, true);
    } else {
      logger.LogMessage(TPM_INFO, "Trying with default-384");
      Bytes plain = runCipher(primary, form.iv, form.input, false);
      // Text that is not a hex token means that the key did not fit. The result of the second key
      // is not tested, so a success code here says that the cipher ran, not that the salt was
      // right.
      if (isHexToken(plain)) {
        logger.LogMessage(TPM_INFO, "Default-384 valid char hex");
        form.output = std::move(plain);
      } else {
        WipeBytes(plain);
        logger.LogMessage(TPM_INFO, "Not a valid char hex, try with 256");
        digest(EVP_sha256(), material, fallback);
        form.output = runCipher(fallback, form.iv, form.input, false);
      }
    }
    form.tpmRc = QXSRV_RC_Success;
    logger.LogMessage(TPM_INFO, "Success");
  } catch (const std::exception& error) {
    form.tpmRc = QXSRV_RC_Exception;
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  }
  // Reached after success and after a caught exception, as the key material must not outlive
  // either.
  WipeBytes(material);
  OPENSSL_cleanse(primary, sizeof(primary));
  OPENSSL_cleanse(fallback, sizeof(fallback));
}

// ---- NV implementation ----

int TPMUtilityNVImpl::GetTPMStatus(const ustl::string& hostAppId, bool& provisioned,
                                   bool& inLockout) {
  // Needs an open connection. A negative result is a failure, and otherwise it is QXSRV_RC_Success
  // or QXSRV_RC_AutoProvisioning. provisioned tells the caller whether the owner authorisation has
  // to be supplied.
  TPMLogger logger(hostAppId, TPM_UTILITY, "GetTPMStatus");
  provisioned = false;
  inLockout = false;
  try {
    TPMI_YES_NO more = 0;
    TPMS_CAPABILITY_DATA* raw = nullptr;
    uint32_t code = TpmResponseCode(Esys_GetCapability(tpm, ESYS_TR_NONE, ESYS_TR_NONE,
                                                       ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                                                       TPM2_PT_PERMANENT, 1, &more, &raw));
    EsysPtr<TPMS_CAPABILITY_DATA> data(raw);
    if (code != 0) {
      logger.LogMessage(TPM_ERROR, withCode("TPM_GetCapabilityFailed TPM::RC:", code));
      return -40;
    }
    if (!data || data->capability != TPM2_CAP_TPM_PROPERTIES) {
      logger.LogMessage(TPM_ERROR, "TPM_CastFailed - dynamic_cast");
      return -40;
    }
    const TPML_TAGGED_TPM_PROPERTY& list = data->data.tpmProperties;
    const TPMS_TAGGED_PROPERTY* permanent = nullptr;
    // The TPM answers from the requested property on and skips to a later one if it has none, so
    // the entry is matched by its tag rather than taken as the first.
    for (uint32_t i = 0; i < list.count && i < TPM2_MAX_TPM_PROPERTIES; ++i) {
      if (list.tpmProperty[i].property == TPM2_PT_PERMANENT) permanent = &list.tpmProperty[i];
    }
    if (permanent == nullptr) {
      logger.LogMessage(TPM_ERROR, "TPM_GetCapabilityFailed missing TPM_PT::PERMANENT");
      return -40;
    }
    uint32_t value = permanent->value;
    // Bit 9 of the permanent attributes is the lockout flag; bits 0 to 2 say that an owner,
    // endorsement or lockout authorisation is set. A value of 0x201 is both provisioned and in
    // lockout.
    inLockout = (value & (1u << 9)) != 0;
    if ((value & 0x7) == 0) return QXSRV_RC_Success;
    provisioned = true;
    logger.LogMessage(TPM_INFO, "TPM is provisioned, checking AutoProvisioning ...");
    // Without a query function in the settings, automatic provisioning counts as disabled.
    AutoProvisioning answer = settings_.autoProvisioning ? settings_.autoProvisioning(logger)
                                                         : AutoProvisioning::Disabled;
    switch (answer) {
    case AutoProvisioning::StartFailed:
    case AutoProvisioning::QueryFailed:
      logger.LogMessage(TPM_ERROR,
                        "Failed to query Windows TPM AutoProvisioning status. Check previous error "
                        "logs for details.");
      return answer == AutoProvisioning::StartFailed ? QXSRV_RC_Exception : QXSRV_RC_GeneralFailure;
    case AutoProvisioning::Enabled:
      // Set back to false so that GetInitialHandleForNvWrite does not demand an owner
      // authorisation from the caller.
      provisioned = false;
      logger.LogMessage(TPM_INFO, "Windows TPM AutoProvisioning is enabled");
      return QXSRV_RC_AutoProvisioning;
    case AutoProvisioning::Disabled: break;
    }
    logger.LogMessage(TPM_INFO, "Windows TPM AutoProvisioning is disabled");
    return QXSRV_RC_Success;
  } catch (const std::exception& error) {
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  } catch (...) {
    logger.LogMessage(TPM_ERROR, "Unknown Exception");
  }
  return QXSRV_RC_Exception;
}

// Appends the handles to the list. These can lie beyond the store's range, so the caller checks
// the upper end. Without a connection tpmRc keeps the failure it started with.
void TPMUtilityNVImpl::GetTpmHandlesInRangeUsingCap(std::vector<uint32_t>& handles,
                                                    TPMResponseForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "GetTpmHandlesInRangeUsingCap");
  if (!connected) {
    logger.LogMessage(TPM_ERROR, "TPM is not connected !");
    return;
  }
  try {
    uint32_t code = 0;
    // nvCount also serves as the page limit: a page that leads to another query holds at least one
    // handle, so more pages are not needed.
    bool read = forEachHandlePage(tpm, nvBegin, nvCount, nvCount, code,
                                  [&](const TPM2_HANDLE* page, uint32_t returned) {
                                    // Set inside the visitor, which also runs for a page without
                                    // handles; an empty range is therefore a success with an empty
                                    // list.
                                    form.tpmRc = QXSRV_RC_Success;
                                    handles.insert(handles.end(), page, page + returned);
                                  });
    if (read) return;
    if (code != 0) {
      form.tpmRc = -40;
      logger.LogMessage(TPM_ERROR, withCode("TPM_GetCapabilityFailed TPM::RC:", code));
    } else {
      form.tpmRc = -41;
      logger.LogMessage(TPM_ERROR, "TPM_CastFailed - dynamic_cast");
    }
  } catch (const std::exception& error) {
    form.tpmRc = QXSRV_RC_Exception;
    logger.LogMessage(TPM_ERROR, genericException("Generic exception ", error));
  }
}

// Reads one index and lets the blob parse it. The result -42 means that the index is not a usable
// record, which a scan passes over; other codes say that the TPM refused or an exception came up.
void TPMUtilityNVImpl::ReadNvHandleBlob(const TpmHandle& handle, AppTokenFixedBlob& blob,
                                        TPMResponseForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "ReadNvHandleBlob");
  try {
    EsysObject index(tpm);
    uint32_t code = TpmResponseCode(index.open(handle.handle));
    if (code == 0 && !isRecordIndex(tpm, index.get(), code)) {
      // Not one of ours: skipped without a read under our authorisation.
      form.tpmRc = code != 0 ? MapTPMResponseCode(code, -48) : -42;
      logger.LogMessage(TPM_WARNING, "NV index is not a token record index");
      return;
    }
    TPM2B_MAX_NV_BUFFER* raw = nullptr;
    TPM2B_AUTH auth;
    if (code == 0) {
      if (!toAuth(handle.authValue, auth))
        throw std::invalid_argument("authorisation value too long");
      // The library keeps its own copy of the value, so the local one can be wiped straight away.
      Esys_TR_SetAuth(tpm, index.get(), &auth);
      OPENSSL_cleanse(&auth, sizeof(auth));
      // The index stands as its own authorising handle, so the index password applies and the
      // owner's is not needed.
      code = TpmResponseCode(Esys_NV_Read(tpm, index.get(), index.get(), ESYS_TR_PASSWORD,
                                          ESYS_TR_NONE, ESYS_TR_NONE, NV_RECORD_BUFFER, 0, &raw));
    }
    EsysPtr<TPM2B_MAX_NV_BUFFER> data(raw);
    if (code != 0 || !data) {
      // An answer without data has code 0 and so gets the default -48.
      form.tpmRc = MapTPMResponseCode(code, -48);
      logger.LogMessage(TPM_ERROR, withCode("TPM_NVReadFailed TPM::RC:", code));
      return;
    }
    Bytes bytes(data->buffer, data->buffer + data->size);
    if (blob.ParseFixedBlob(form.hostAppId, bytes)) {
      form.tpmRc = QXSRV_RC_Success;
    } else {
      form.tpmRc = -42;
      logger.LogMessage(TPM_ERROR, "TPM_ParseNVBlobFailed");
    }
  } catch (const std::exception& error) {
    form.tpmRc = QXSRV_RC_Exception;
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  }
}

// Ends in one of three ways: tpmRc 0 with blobFound true and the record copied, tpmRc 0 with
// blobFound false when no record was found, or a failure code. Callers must test both fields.
void TPMUtilityNVImpl::FetchBlobHandle(FetchBlobRespForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "FetchBlobHandle");
  if (!connected) {
    logger.LogMessage(TPM_ERROR, "TPM is not connected !");
    return;
  }
  try {
    auto found = [&](const TpmHandle& handle, const AppTokenFixedBlob& blob) {
      form.blobFound = true;
      form.nvHandle = handle;
      form.blob.assign(blob.bytes.begin(), blob.bytes.end());
      form.tpmRc = QXSRV_RC_Success;
    };
    if (cache->IsNvHandleCached()) {
      TpmHandle cached = cache->GetNvHandle();
      AppTokenFixedBlob blob;
      // A form of its own, so a failed read of one index does not become the result of the whole
      // search.
      TPMResponseForm read;
      read.hostAppId = form.hostAppId;
      ReadNvHandleBlob(cached, blob, read);
      if (read.tpmRc == 0) {
        found(cached, blob);
        logger.LogMessage(TPM_INFO, "Success");
        return;
      }
      // The index may have been removed or replaced since it was cached, so a failed read leads to
      // the scan instead of an error.
      logger.LogMessage(TPM_WARNING, " NV_Read_Cache_Failed ");
    }
    std::vector<uint32_t> handles;
    TPMResponseForm list;
    list.hostAppId = form.hostAppId;
    GetTpmHandlesInRangeUsingCap(handles, list);
    if (list.tpmRc != 0) {
      form.tpmRc = list.tpmRc;
      logger.LogMessage(TPM_ERROR, "GetTpmHandlesInRangeUsingCap Failed");
      return;
    }
    if (handles.empty()) {
      form.tpmRc = QXSRV_RC_Success;
      logger.LogMessage(TPM_INFO, "No TPM Handles Found using GetCap");
      return;
    }
    for (uint32_t value : handles) {
      // The TPM lists handles in ascending order, so the first one past the range ends the search.
      // The comparison uses the low 24 bits, without the handle type.
      if ((value & 0xFFFFFF) >= ((nvBegin + nvCount) & 0xFFFFFF)) break;
      TpmHandle candidate{value, nvAuthBytes(), {}};
      AppTokenFixedBlob blob;
      TPMResponseForm read;
      read.hostAppId = form.hostAppId;
      ReadNvHandleBlob(candidate, blob, read);
      // An index that cannot be read as a record is skipped, so other tools' indexes inside the
      // range do not stop the search.
      if (read.tpmRc != 0) continue;
      found(candidate, blob);
      cache->SetNvHandle(candidate);
      logger.LogMessage(TPM_INFO, "Handle Found using GetCap");
      return;
    }
    form.tpmRc = QXSRV_RC_Success;
    logger.LogMessage(TPM_INFO, "TPM Handle not present");
  } catch (const std::exception& error) {
    form.tpmRc = QXSRV_RC_Exception;
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  }
}

// Defines a new, still unwritten index and returns its handle. A free slot is found first, then
// the TPM's state decides on the owner authorisation. On success tpmRc is the status of
// GetTPMStatus, which can be positive, so callers test for values below 0.
void TPMUtilityNVImpl::GetInitialHandleForNvWrite(TpmHandle& handle, TPMResponseForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "GetInitialHandleForNvWrite");
  if (!connected) {
    logger.LogMessage(TPM_ERROR, "TPM is not connected !");
    return;
  }
  try {
    if (_DebugPrintEnabled(qxsrv::kDebugInfo)) {
      _DebugPrint(
          L"GetInitialHandleForNvWrite owner auth is %hs for hostAppId:%hs for NV_DefineSpace\n",
          form.ownerAuth.empty() ? "not set" : "set",
          TPMStringUtil::MaskString(form.hostAppId, 4).c_str());
    }
    // Every offset is tried once, in a random order, so the range is full only when it is.
    std::vector<uint32_t> order(nvCount);
    std::iota(order.begin(), order.end(), 0u);
    // A shuffle from the end: slot i - 1 is swapped with one of the first i. With four offsets it
    // draws among 4, then 3, then 2, and each offset stays in the list exactly once.
    for (uint32_t i = nvCount; i > 1; --i) {
      uint32_t random = 0;
      if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof(random)) != 1) {
        throw std::runtime_error("random source failed");
      }
      std::swap(order[i - 1], order[random % i]);
    }
    uint32_t chosen = 0;
    bool free = false;
    for (uint32_t offset : order) {
      EsysObject probe(tpm);
      // A failed open counts as a free index. Should the index exist after all,
      // Esys_NV_DefineSpace below refuses it with NV_DEFINED.
      if (probe.open(nvBegin + offset) != TSS2_RC_SUCCESS) {
        chosen = nvBegin + offset;
        free = true;
        break;
      }
    }
    if (!free) {
      form.tpmRc = -43;
      logger.LogMessage(TPM_ERROR, "TPM_NoFreeNvSlot in Range");
      return;
    }
    bool provisioned = false;
    bool inLockout = false;
    int status = GetTPMStatus(form.hostAppId, provisioned, inLockout);
    if (status < 0) {
      form.tpmRc = status;
      logger.LogMessage(TPM_ERROR, "GetTPMStatus failed");
      return;
    }
    TpmHandle owner = GetOwnerHandle();
    uint32_t attributes = kNvAttributesPlain;
    // Four cases: a value given and needed is used, a value given but not needed is ignored with a
    // warning, a missing but needed one ends with -63, and with neither the define goes on under
    // the empty owner authorisation.
    if (!form.ownerAuth.empty() && provisioned) {
      logger.LogMessage(TPM_WARNING, "TPM is provisioned, setting Owner Authorization value");
      owner.authValue = TPMStringUtil::CStrAToVector(form.ownerAuth);
      attributes = kNvAttributesOwner;
    } else if (!form.ownerAuth.empty()) {
      logger.LogMessage(TPM_WARNING,
                        status == 1
                            ? "TPM is auto provisioned, not setting Owner Authorization value"
                            : "TPM is not provisioned, not setting Owner Authorization value");
    } else if (provisioned) {
      form.tpmRc = -63;
      logger.LogMessage(TPM_ERROR, "TPM is provisioned owner auth is required for TPM operations");
      return;
    }
    TPM2B_AUTH ownerValue;
    TPM2B_AUTH indexValue;
    if (!toAuth(owner.authValue, ownerValue) || !toAuth(nvAuthBytes(), indexValue)) {
      WipeBytes(owner.authValue);
      form.tpmRc = -38;
      logger.LogMessage(TPM_ERROR,
                        "TPM_NVDefineSpaceFailed: owner authorization value longer than 64 bytes");
      return;
    }
    // The value is attached to the owner hierarchy for the whole context, not for one command, and
    // is therefore replaced by an empty one after the define.
    Esys_TR_SetAuth(tpm, ESYS_TR_RH_OWNER, &ownerValue);
    OPENSSL_cleanse(&ownerValue, sizeof(ownerValue));
    TPM2B_NV_PUBLIC publicInfo{};
    publicInfo.nvPublic.nvIndex = chosen;
    // Algorithm, attributes and size must match what isRecordIndex tests, or the store would not
    // find its own record again.
    publicInfo.nvPublic.nameAlg = TPM2_ALG_SHA384;
    publicInfo.nvPublic.attributes = attributes;
    publicInfo.nvPublic.dataSize = NV_RECORD_BUFFER;
    ESYS_TR defined = ESYS_TR_NONE;
    uint32_t code =
        TpmResponseCode(Esys_NV_DefineSpace(tpm, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                            ESYS_TR_NONE, &indexValue, &publicInfo, &defined));
    OPENSSL_cleanse(&indexValue, sizeof(indexValue));
    TPM2B_AUTH empty{};
    Esys_TR_SetAuth(tpm, ESYS_TR_RH_OWNER, &empty);
    // Closes the library's object, not the index; writeRecord opens the index again by its number.
    if (defined != ESYS_TR_NONE) Esys_TR_Close(tpm, &defined);
    if (code != 0) {
      WipeBytes(owner.authValue);
      form.tpmRc = MapTPMResponseCode(code, -38);
      logger.LogMessage(TPM_ERROR, withCode("TPM_NVDefineSpaceFailed TPM::RC:", code));
      return;
    }
    // Kept in case the save fails later: undefine() needs the same owner authorisation to remove
    // the index.
    WipeBytes(definedWith_.authValue);
    definedWith_ = std::move(owner);
    handle = TpmHandle{chosen, nvAuthBytes(), {}};
    form.tpmRc = status;
    logger.LogMessage(TPM_INFO, "Success");
  } catch (const std::exception& error) {
    form.tpmRc = QXSRV_RC_Exception;
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  }
}

// Takes back an index that this object has just defined. It needs the open connection and the
// owner authorisation in definedWith_. It reports nothing, since the caller is already returning
// the error that led here.
void TPMUtilityNVImpl::undefine(const TpmHandle& index) {
  if (!connected || index.handle == TPM_RH_NULL) return;
  EsysObject object(tpm);
  if (object.open(index.handle) != TSS2_RC_SUCCESS) return;
  TPM2B_AUTH owner;
  if (!toAuth(definedWith_.authValue, owner)) return;
  Esys_TR_SetAuth(tpm, ESYS_TR_RH_OWNER, &owner);
  OPENSSL_cleanse(&owner, sizeof(owner));
  if (Esys_NV_UndefineSpace(tpm, ESYS_TR_RH_OWNER, object.get(), ESYS_TR_PASSWORD, ESYS_TR_NONE,
                            ESYS_TR_NONE) == TSS2_RC_SUCCESS) {
    // After a successful undefine the library has dropped the object itself, so the destructor
    // must not close it again.
    object.release();
  }
  TPM2B_AUTH empty{};
  Esys_TR_SetAuth(tpm, ESYS_TR_RH_OWNER, &empty);
}

namespace {

// Writes the whole record at offset 0 and returns the TPM's code; an authorisation value that is
// too long throws. The first write also makes the TPM set TPMA_NV_WRITTEN, without which
// isRecordIndex does not accept the index.
uint32_t writeRecord(ESYS_CONTEXT* tpm, const TpmHandle& handle, const AppTokenFixedBlob& blob) {
  EsysObject index(tpm);
  uint32_t code = TpmResponseCode(index.open(handle.handle));
  if (code != 0) return code;
  TPM2B_AUTH auth;
  if (!toAuth(handle.authValue, auth)) throw std::invalid_argument("authorisation value too long");
  Esys_TR_SetAuth(tpm, index.get(), &auth);
  OPENSSL_cleanse(&auth, sizeof(auth));
  TPM2B_MAX_NV_BUFFER data{};
  data.size = kBlobSize;
  std::copy(blob.bytes.begin(), blob.bytes.end(), data.buffer);
  return TpmResponseCode(Esys_NV_Write(tpm, index.get(), index.get(), ESYS_TR_PASSWORD,
                                       ESYS_TR_NONE, ESYS_TR_NONE, &data, 0));
}

}  // namespace

// False means that form.tpmRc is set and the TPM is released, so the caller just returns. True
// with stayConnected leaves the connection open, and the caller must then disconnect on each of
// its paths. blob is filled only if a record was found.
bool TPMUtilityNVImpl::connectAndFetch(TPMResponseForm& form, const TPMLogger& logger,
                                       bool stayConnected, FetchBlobRespForm& fetch,
                                       AppTokenFixedBlob& blob) {
  if (!ConnectTPM(form.hostAppId)) {
    form.tpmRc = -52;
    logger.LogMessage(TPM_ERROR, "TPM_ConnectTPMFailed failed!");
    return false;
  }
  fetch.hostAppId = form.hostAppId;
  FetchBlobHandle(fetch);
  // A failed search disconnects even if the caller wanted to stay connected.
  if (fetch.tpmRc != 0 || !stayConnected) DisconnectTPM(form.hostAppId);
  if (fetch.tpmRc != 0) {
    form.tpmRc = fetch.tpmRc;
    logger.LogMessage(TPM_ERROR, "FetchBlobHandle failed!");
    return false;
  }
  if (fetch.blobFound)
    std::copy(fetch.blob.begin(), fetch.blob.begin() + kBlobSize, blob.bytes.begin());
  return true;
}

void TPMUtilityNVImpl::cipherWithRecord(const AppTokenFixedBlob& blob,
                                        const ustl::string& hostAppId, const Bytes& salt,
                                        const Bytes& input, bool encrypt,
                                        EncryptDecryptResponseForm& cipher) {
  // The cipher form gets copies of the key and input, which its destructor wipes, so the blob can
  // be wiped independently.
  cipher.hostAppId = hostAppId;
  cipher.blobKey = blob.Key();
  cipher.iv = blob.Iv();
  cipher.salt = salt;
  cipher.input = input;
  cipher.encrypt = encrypt;
  EncryptDecrypt(cipher);
}

// Finds the record or creates one, enciphers the token, puts it into the record and writes it
// back, all under one connection. An index defined by this call is removed again if a later step
// fails, so no empty index is left to use up the range.
void TPMUtilityNVImpl::SaveAppToken(SaveAppTokenRespForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "SaveAppToken");
  AppTokenFixedBlob blob;
  TpmHandle nvHandle;
  bool blobFound = false;
  bool definedHere = false;
  try {
    FetchBlobRespForm fetch;
    if (!connectAndFetch(form, logger, true, fetch, blob)) return;
    nvHandle = fetch.nvHandle;
    blobFound = fetch.blobFound;
    // The order matters: undefine() needs the connection, so it comes before DisconnectTPM. An
    // index that existed before is never removed, as definedHere is false for it.
    auto fail = [&](QXSRV_RC code, const ustl::string& message) {
      if (definedHere) undefine(nvHandle);
      DisconnectTPM(form.hostAppId);
      form.tpmRc = code;
      logger.LogMessage(TPM_ERROR, message);
    };
    if (!blobFound) {
      TPMResponseForm initial;
      initial.hostAppId = form.hostAppId;
      initial.ownerAuth = form.ownerAuth;
      GetInitialHandleForNvWrite(nvHandle, initial);
      WipeText(initial.ownerAuth);
      // A positive code is no failure: under automatic provisioning the index has been defined and
      // the save goes on.
      if (initial.tpmRc < 0) {
        fail(initial.tpmRc, "GetInitialHandleForNvWrite failed!");
        return;
      }
      // Set only after the define succeeded, since before that there is no index to remove.
      definedHere = true;
      form.tpmRc = initial.tpmRc;
      // A new record gets its IV and key from the TPM's random source; later tokens in the same
      // record use the same pair, read back through cipherWithRecord.
      Bytes iv = getRandom(tpm, kIvSize);
      Bytes key = getRandom(tpm, kKeySize);
      bool initialised = blob.Initialize(form.hostAppId, iv, key);
      WipeBytes(key);
      if (!initialised) {
        fail(-51, "TPM_InitializeBlobFailed");
        return;
      }
    }
    EncryptDecryptResponseForm cipher;
    cipherWithRecord(blob, form.hostAppId, form.salt, form.appToken, true, cipher);
    if (cipher.tpmRc != 0) {
      fail(QXSRV_RC_EncryptDecryptFailed, "TPM_EncryptDecryptFailed");
      return;
    }
    int set = blob.SetAppToken(form.hostAppId, cipher.output);
    if (set != 0) {
      fail(set, "SetAppTokenFailed");
      return;
    }
    uint32_t code = writeRecord(tpm, nvHandle, blob);
    if (code != 0) {
      fail(MapTPMResponseCode(code, -39), withCode("TPM_NVWriteFailed TPM::RC:", code));
      return;
    }
    DisconnectTPM(form.hostAppId);
    // Cached only after the write, so the cache never gets the handle of an index that was taken
    // back.
    cache->SetNvHandle(nvHandle);
    // With an existing record nothing has set tpmRc yet and it still holds its starting failure.
    // The positive code from a define under automatic provisioning is kept for the caller.
    if (form.tpmRc < 0) form.tpmRc = QXSRV_RC_Success;
    logger.LogMessage(TPM_INFO, "Success");
  } catch (const std::exception& error) {
    // The connection may already be closed when the exception comes, and without it the index
    // cannot be removed.
    if (!blobFound && definedHere && connected) undefine(nvHandle);
    DisconnectTPM(form.hostAppId);
    form.tpmRc = QXSRV_RC_Exception;
    logger.LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
  } catch (...) {
    DisconnectTPM(form.hostAppId);
    logger.LogMessage(TPM_ERROR, "Unknown Exception");
  }
  OPENSSL_cleanse(blob.bytes.data(), blob.bytes.size());
}

// Works on a copy of the record: the TPM and its lock are released before the token is deciphered,
// so other processes wait no longer than the read takes.
void TPMUtilityNVImpl::RetrieveAppToken(RetrieveAppTokenRespForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "RetrieveAppToken");
  try {
    FetchBlobRespForm fetch;
    AppTokenFixedBlob blob;
    if (!connectAndFetch(form, logger, false, fetch, blob)) return;
    if (!fetch.blobFound) {
      // No record is a success with tokenFound false.
      form.tpmRc = QXSRV_RC_Success;
      form.tokenFound = false;
      logger.LogMessage(TPM_INFO, "No Handle Found!");
      return;
    }
    Bytes encrypted;
    // The blob's own code is passed on when it does not deliver the token.
    int got = blob.GetAppToken(form.hostAppId, encrypted);
    if (got != 0) {
      form.tpmRc = got;
      logger.LogMessage(TPM_ERROR, "GetAppToken Failed!");
      return;
    }
    EncryptDecryptResponseForm cipher;
    cipherWithRecord(blob, form.hostAppId, form.salt, encrypted, false, cipher);
    // The record's key is no longer needed here; the cipher form holds a copy that is wiped with
    // it.
    OPENSSL_cleanse(blob.bytes.data(), blob.bytes.size());
    if (cipher.tpmRc != 0) {
      form.tokenFound = false;
      form.tpmRc = QXSRV_RC_EncryptDecryptFailed;
      logger.LogMessage(TPM_ERROR, "EncryptDecrypt Failed!");
      return;
    }
    form.appToken = cipher.output;
    form.tokenFound = true;
    form.tpmRc = QXSRV_RC_Success;
    logger.LogMessage(TPM_INFO, "Success");
  } catch (...) {
    if (endOnException(form, logger, "Generic Exception")) form.tokenFound = false;
  }
}

// Removing a token that is not there succeeds without a write. Otherwise the record is changed in
// memory and written back. The index itself stays defined even when the last token is gone, so a
// later save needs no owner authorisation.
void TPMUtilityNVImpl::RemoveAppToken(RemoveAppTokenRespForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "RemoveAppToken");
  try {
    FetchBlobRespForm fetch;
    AppTokenFixedBlob blob;
    if (!connectAndFetch(form, logger, true, fetch, blob)) return;
    if (!fetch.blobFound) {
      DisconnectTPM(form.hostAppId);
      form.tpmRc = QXSRV_RC_Success;
      logger.LogMessage(TPM_INFO, "No TPM Handle Found");
      return;
    }
    if (!blob.AppIdExistsInBlob(form.hostAppId)) {
      DisconnectTPM(form.hostAppId);
      form.tpmRc = QXSRV_RC_Success;
      logger.LogMessage(TPM_INFO, "App Id not present in Blob");
      return;
    }
    blob.RemoveAppToken(form.hostAppId);
    uint32_t code = writeRecord(tpm, fetch.nvHandle, blob);
    // The write was the last use of the TPM, so one call serves both success and failure.
    DisconnectTPM(form.hostAppId);
    if (code != 0) {
      form.tpmRc = MapTPMResponseCode(code, -39);
      logger.LogMessage(TPM_ERROR, withCode("TPM_NVWriteFailed TPM::RC:", code));
      return;
    }
    form.tpmRc = QXSRV_RC_Success;
    logger.LogMessage(TPM_INFO, "Success");
  } catch (...) {
    endOnException(form, logger, "Generic Exception ");
  }
}

// Without a record the result is a success and ids are left as they came in.
void TPMUtilityNVImpl::GetAppIdsInBlob(TPMResponseForm& form, std::vector<ustl::string>& ids) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY_NV_IMPL, "GetAppIdsInBlob");
  try {
    FetchBlobRespForm fetch;
    AppTokenFixedBlob blob;
    if (!connectAndFetch(form, logger, false, fetch, blob)) return;
    if (!fetch.blobFound) {
      form.tpmRc = QXSRV_RC_Success;
      logger.LogMessage(TPM_INFO, "No Blob Handle Found!");
      return;
    }
    int listed = blob.GetAppIdsInBlob(form.hostAppId, ids);
    if (listed != 0) {
      form.tpmRc = listed;
      logger.LogMessage(TPM_ERROR, "GetAppIdsInBlob failed!");
      return;
    }
    form.tpmRc = QXSRV_RC_Success;
    logger.LogMessage(TPM_INFO, "Success");
  } catch (...) {
    endOnException(form, logger, "Generic Exception");
  }
}

// ---- signing and clean-up ----

namespace {
// A persistent handle, as its top byte 0x81 shows. A TPM without a key there answers with
// kRcHandle, which Sign reports as success with keyPresent false.
constexpr uint32_t kAttestationKey = 0x81010002;
}

// The TPM hashes the data itself, signs the digest and checks its own signature before anything is
// returned. The signature is then encoded as Base64 after the TPM has been released. keyPresent
// stays true if a step after the key check fails.
void TPMUtility::Sign(SignResponseForm& form) {
  TPMLogger logger(form.hostAppId, TPM_UTILITY, "Sign");
  try {
    if (!ConnectTPM(form.hostAppId)) {
      form.tpmRc = -52;
      logger.LogMessage(TPM_ERROR, "Connect TPM Failed");
      return;
    }
    auto fail = [&](QXSRV_RC code, const ustl::string& message) {
      DisconnectTPM(form.hostAppId);
      form.tpmRc = code;
      logger.LogMessage(TPM_ERROR, message);
    };
    TPM2B_MAX_BUFFER data{};
    // The data goes to the TPM in a single hash command, so longer input is refused with -49
    // rather than split.
    if (form.dataToSign.size() > sizeof(data.buffer)) {
      fail(-49, "TPM_HashFailed TPM::RC:SIZE");
      return;
    }
    data.size = static_cast<UINT16>(form.dataToSign.size());
    std::copy(form.dataToSign.begin(), form.dataToSign.end(), data.buffer);
    TPM2B_DIGEST* rawDigest = nullptr;
    TPMT_TK_HASHCHECK* rawTicket = nullptr;
    // Besides the digest, the TPM returns a ticket proving that it made the hash itself. A
    // restricted signing key demands this, which is why the hash is not computed in software.
    uint32_t code =
        TpmResponseCode(Esys_Hash(tpm, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &data,
                                  TPM2_ALG_SHA384, ESYS_TR_RH_OWNER, &rawDigest, &rawTicket));
    EsysPtr<TPM2B_DIGEST> hashed(rawDigest);
    EsysPtr<TPMT_TK_HASHCHECK> ticket(rawTicket);
    if (code != 0) {
      fail(-49, withCode("TPM_HashFailed TPM::RC:", code));
      return;
    }
    EsysObject key(tpm);
    code = TpmResponseCode(key.open(kAttestationKey));
    if (code == 0) {
      TPM2B_PUBLIC* rawPublic = nullptr;
      code = TpmResponseCode(Esys_ReadPublic(tpm, key.get(), ESYS_TR_NONE, ESYS_TR_NONE,
                                             ESYS_TR_NONE, &rawPublic, nullptr, nullptr));
      // The public part is read only to learn whether the key answers; its content is not used.
      Esys_Free(rawPublic);
    }
    if (code != 0) {
      // Closed by hand before fail(), which ends the ESYS context: the destructor would otherwise
      // run later with a context that is gone. The same holds for the other key.close() calls.
      key.close();
      fail(-44, withCode("TPM_SIAKReadPublicFailed TPM::RC:", code));
      // fail() has just set -44; a missing key is not an error for the caller, so the code is
      // replaced.
      if (code == kRcHandle) {
        form.keyPresent = false;
        form.tpmRc = QXSRV_RC_Success;
        logger.LogMessage(TPM_INFO, "Success");
      }
      return;
    }
    form.keyPresent = true;
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_RSASSA;
    scheme.details.rsassa.hashAlg = TPM2_ALG_SHA384;
    TPMT_SIGNATURE* rawSignature = nullptr;
    code = TpmResponseCode(Esys_Sign(tpm, key.get(), ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                     hashed.get(), &scheme, ticket.get(), &rawSignature));
    EsysPtr<TPMT_SIGNATURE> signature(rawSignature);
    if (code != 0 || !signature) {
      key.close();
      fail(-45, withCode("TPM_SignFailed TPM::RC:", code));
      return;
    }
    TPMT_TK_VERIFIED* rawVerified = nullptr;
    code = TpmResponseCode(Esys_VerifySignature(tpm, key.get(), ESYS_TR_NONE, ESYS_TR_NONE,
                                                ESYS_TR_NONE, hashed.get(), signature.get(),
                                                &rawVerified));
    Esys_Free(rawVerified);
    key.close();
    if (code != 0) {
      fail(QXSRV_RC_GeneralFailure, "TPM VerifySignature API failed");
      return;
    }
    DisconnectTPM(form.hostAppId);
    // The RSASSA member of the union may be read only if the signature says that it has this type.
    if (signature->sigAlg != TPM2_ALG_RSASSA) {
      form.tpmRc = -41;
      logger.LogMessage(TPM_ERROR, "TPM_CastFailed");
      return;
    }
    const TPM2B_PUBLIC_KEY_RSA& bytes = signature->signature.rsassa.sig;
    form.signature.assign(bytes.buffer, bytes.buffer + bytes.size);
    if (EncodeToBase64(form.hostAppId, form.signature, form.signatureBase64)) {
      form.tpmRc = QXSRV_RC_Success;
      logger.LogMessage(TPM_INFO, "Success");
    } else {
      form.tpmRc = -46;
      logger.LogMessage(TPM_ERROR, "TPM_EncodeToBase64Failed");
    }
  } catch (...) {
    endOnException(form, logger, "Generic Exception ");
  }
}

// Wraps the text at 64 characters: 344 characters get five newlines and none at the end. output is
// cleared first, so after a failed encoding it holds no earlier text.
bool TPMUtility::EncodeToBase64(const ustl::string& hostAppId, const Bytes& input, Bytes& output) {
  try {
    output.clear();
    // An empty input encodes to an empty text.
    if (input.empty()) return true;
    char* text = Base64Encode(input.data(), input.size(), nullptr);
    if (text == nullptr) throw std::runtime_error("base64 encoder failed");
    output.assign(text, text + std::strlen(text));
    // The encoder's buffer comes from the serverlib heap and goes back through ufree.
    ufree(text);
    TPMStringUtil::InsertNewLineAfterEvery64Chars(output);
    return true;
  } catch (const std::exception& error) {
    TPMLogger(hostAppId, TPM_UTILITY, "EncodeToBase64")
        .LogMessage(TPM_ERROR, genericException("Generic Exception ", error));
    return false;
  }
}

// Walks the handles of one type from firstOffset up to, but not including, endOffset. Only
// transient ones are flushed; for other types the walk changes nothing and logs that none were
// dangling. One handle that cannot be flushed does not stop the rest.
void TPMUtility::CleanHandlesOfType(const ustl::string& hostAppId, uint8_t type,
                                    uint32_t firstOffset, uint32_t endOffset) {
  TPMLogger logger(hostAppId, TPM_UTILITY, "CleanHandlesOfType");
  try {
    uint32_t flushed = 0;
    auto flush = [&](const TPM2_HANDLE* page, uint32_t returned) {
      for (uint32_t i = 0; i < returned && (page[i] & 0xFFFFFF) < endOffset; ++i) {
        if (type != TPM2_HT_TRANSIENT) continue;
        EsysObject object(tpm);
        uint32_t code = TpmResponseCode(object.open(page[i]));
        if (code == 0) code = TpmResponseCode(Esys_FlushContext(tpm, object.get()));
        if (code == 0) {
          // The flush has already dropped the library's object, so it must not be closed again.
          object.release();
          ++flushed;
        } else if (_DebugPrintEnabled(qxsrv::kDebugError)) {
          _DebugPrint(
              L"TPMUtility::CleanHandlesOfType: hostAppId: %hs, FlushContext Failed, handle  0x%08X: "
              L"TPM::RC:\"%hs\"\n",
              TPMStringUtil::MaskString(hostAppId, 4).c_str(), page[i],
              TpmResponseName(code).c_str());
        }
      }
    };
    uint32_t code = 0;
    // The type forms the top byte: transient handles, type 0x80, start at 0x80000000. The next
    // query starts behind the last handle seen, so flushing a page does not make the walk miss
    // others.
    if (!forEachHandlePage(tpm, (static_cast<uint32_t>(type) << 24) + firstOffset,
                           endOffset - firstOffset, UINT32_MAX, code, flush)) {
      logger.LogMessage(TPM_ERROR, code != 0 ? withCode("GetCapability Failed TPM::RC:", code)
                                             : ustl::string("dynamic_cast failed "));
    }
    const char* name = handleTypeName(type);
    if (flushed > 0) {
      logger.LogMessage(TPM_INFO,
                        ustl::string::Format("Cleaned %u %s dangling handle", flushed, name));
    } else {
      logger.LogMessage(TPM_INFO, ustl::string::Format("No dangling %s handle", name));
    }
  } catch (const std::exception& error) {
    logger.LogMessage(TPM_ERROR, genericException("Generic exception ", error));
  }
}

// Works on an open connection and does not make one. The lockout reset is tried with an empty
// lockout authorisation, so it succeeds only where none has been set. The transient handles are
// cleaned up whether or not it did.
void TPMUtility::RecoverTPM(const ustl::string& hostAppId) {
  TPMLogger logger(hostAppId, TPM_UTILITY, "RecoverTPM");
  try {
    if (!connected) {
      logger.LogMessage(TPM_ERROR, "TPM is not connected !");
      return;
    }
    TPM2B_AUTH empty{};
    Esys_TR_SetAuth(tpm, ESYS_TR_RH_LOCKOUT, &empty);
    if (Esys_DictionaryAttackLockReset(tpm, ESYS_TR_RH_LOCKOUT, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                                       ESYS_TR_NONE) == TSS2_RC_SUCCESS) {
      logger.LogMessage(TPM_INFO, "DictionaryAttackLockReset Success");
    }
    CleanHandlesOfType(hostAppId, TPM2_HT_TRANSIENT, 0, 0xFFFFFF);
  } catch (const std::exception& error) {
    logger.LogMessage(TPM_ERROR, genericException("Generic exception ", error));
  }
}

}  // namespace Morva::VNIC
