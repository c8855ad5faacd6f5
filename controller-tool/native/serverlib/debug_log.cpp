#include "serverlib/debug_log.hpp"

#include <fcntl.h>
#include <locale.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <string>

#include "serverlib/heap.hpp"
#include "serverlib/native_services.hpp"
#include "serverlib/wide_text.hpp"

namespace {

constexpr size_t kLineCapacity = 1024;   // wide characters, terminator included
constexpr size_t kMaxFileName = 260;     // expanded file name
constexpr size_t kMaxVariableName = 64;  // "<component>DEBUGLOG"
constexpr uint32_t kCategories = 64;

// The facility's state. Flags read on every call are atomic; the rest changes under the lock,
// which also keeps the lines of concurrent threads whole in the file.
struct Facility {
  std::mutex lock;
  std::atomic<bool> needsInit{true};
  std::atomic<bool> enabled{false};
  std::atomic<bool> toDebugger{true};
  std::array<std::atomic<uint8_t>, kCategories> maxLevel{};
  std::wstring appId = qxsrv::DefaultAppId;
  std::wstring defaultFileName = qxsrv::DefaultLogFileName;
  std::wstring heading = qxsrv::DefaultLogHeading;
  std::wstring fileName;      // expanded; empty means no file
  bool fileIsDefault = true;  // the shared built-in name: file lines keep the component prefix
  FILE* file = nullptr;
};

Facility& facility() {
  static Facility* instance = new Facility();  // never destroyed: lines may come during exit
  return *instance;
}

// A UTF-8 C locale for formatting, so narrow arguments and output never depend on the process
// locale.
locale_t utf8Locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

std::wstring formatWide(const wchar_t* format, va_list args) {
  std::wstring translated = qxsrv::TranslateWideFormat(format);
  locale_t locale = utf8Locale();
  locale_t previous = locale != nullptr ? uselocale(locale) : nullptr;
  wchar_t* buffer = nullptr;
  size_t size = 0;
  std::wstring out;
  if (FILE* stream = open_wmemstream(&buffer, &size)) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vfwprintf(stream, translated.c_str(), copy);
    va_end(copy);
    std::fclose(stream);
    if (n >= 0 && buffer != nullptr) out.assign(buffer, size);
    std::free(buffer);
  }
  if (previous != nullptr) uselocale(previous);
  return out;
}

bool equalsIgnoreCase(const std::wstring& a, const wchar_t* b) {
  return wcscasecmp(a.c_str(), b) == 0;
}

// %VAR% references replaced by the variable's value; an unknown one stays as written. The
// temporary-folder names fall back to TMPDIR, then /tmp, since they are seldom set here.
std::wstring expandEnvironment(const std::wstring& text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    size_t close = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
    if (close == std::wstring::npos || close == i + 1) {
      out += text[i++];
      continue;
    }
    std::wstring name = text.substr(i + 1, close - i - 1);
    std::string narrowName = qxsrv::WideToUtf8(name);
    const char* value = std::getenv(narrowName.c_str());
    if (value == nullptr && (equalsIgnoreCase(name, L"TEMP") || equalsIgnoreCase(name, L"TMP"))) {
      value = std::getenv("TMPDIR");
      if (value == nullptr || *value == 0) value = "/tmp";
    }
    std::wstring wideValue;
    if (value != nullptr && qxsrv::Utf8ToWide(value, wideValue)) {
      out += wideValue;
      i = close + 1;
    } else {
      out += text.substr(i, close - i + 1);
      i = close + 1;
    }
  }
  return out;
}

const char* environment(const std::wstring& appId, const wchar_t* suffix) {
  std::wstring name = appId + suffix;
  if (name.size() >= kMaxVariableName) name.resize(kMaxVariableName - 1);
  return std::getenv(qxsrv::WideToUtf8(name).c_str());
}

uint32_t parseLevel(const char* text) {
  if (text == nullptr) return 15;
  if (*text >= '0' && *text <= '9') {
    uint32_t value = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
      value = value * 10 + static_cast<uint32_t>(*p - '0');
    return value;
  }
  static constexpr struct {
    const char* letter;
    uint32_t level;
  } kLetters[] = {{"E", 2}, {"W", 4}, {"T", 6}, {"I", 8}, {"S", 10}};
  for (const auto& entry : kLetters) {
    if (strcasecmp(text, entry.letter) == 0) return entry.level;
  }
  return 15;
}

// Reads the two environment variables; the caller holds the lock.
void readConfiguration(Facility& f) {
  int savedErrno = errno;
  f.needsInit = false;
  std::wstring fileName = f.defaultFileName;
  f.fileIsDefault = fileName == qxsrv::DefaultLogFileName;
  if (const char* log = environment(f.appId, L"DEBUGLOG")) {
    static constexpr const char* kNoFile[] = {"none", "nul", "null", "/dev/null"};
    bool none = false;
    for (const char* word : kNoFile) none = none || strcasecmp(log, word) == 0;
    std::wstring wide;
    if (none || !qxsrv::Utf8ToWide(log, wide)) {
      fileName.clear();
    } else {
      fileName = wide;
    }
    f.fileIsDefault = false;
  }
  f.fileName = fileName.empty() ? std::wstring() : expandEnvironment(fileName);
  if (f.fileName.size() > kMaxFileName) f.fileName.resize(kMaxFileName);
  uint32_t level = parseLevel(environment(f.appId, L"DEBUGLEVEL")) & 0xF;
  for (auto& maximum : f.maxLevel) maximum = static_cast<uint8_t>(level);
  errno = savedErrno;
}

void ensureConfigured(Facility& f) {
  if (!f.needsInit) return;
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.needsInit) readConfiguration(f);
}

void toDebugger(const std::wstring& text) { qxsrv::SendToDebugger(qxsrv::WideToUtf8(text)); }

void writeBanner(FILE* file, const std::wstring& heading) {
  std::string rule(79, '-');
  char when[128] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof(when), "%x %X", &local);
  std::fprintf(file, "%s\n\n\t\t%s%s\n\n\t\t%s\n\n%s\n\n", rule.c_str(),
               qxsrv::WideToUtf8(heading).c_str(),
               qxsrv::WideToUtf8(qxsrv::DefaultLogVerHeading).c_str(), when, rule.c_str());
}

// The default name lies in a folder every account may write, so what another account may have
// planted there (a link, a FIFO, a hard link, a file of its own) is refused; a new file is ours
// alone.
FILE* openOwnFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_nlink != 1) {
    ::close(fd);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

// Opens the file on the first written line; the caller holds the lock.
void openFile(Facility& f) {
  if (f.file != nullptr || f.fileName.empty()) return;
  std::string name = qxsrv::WideToUtf8(f.fileName);
  f.file = openOwnFile(name);
  if (f.file == nullptr) {
    if (f.toDebugger) toDebugger(L"Failed to open log file: " + f.fileName + L"\n");
    f.fileName.clear();
    return;
  }
  writeBanner(f.file, f.heading);
}

void writeLine(Facility& f, const wchar_t* format, va_list args) {
  std::wstring prefix;
  if (f.appId != qxsrv::DefaultAppId) prefix = L"<" + f.appId + L"> ";
  wchar_t thread[32];
  std::swprintf(thread, 32, L"[%5lu] ", static_cast<unsigned long>(gettid()));
  std::wstring line = thread + formatWide(format, args);
  size_t room = kLineCapacity - 1 - std::min(prefix.size(), kLineCapacity - 1);
  if (line.size() > room) line.resize(room);

  std::lock_guard<std::mutex> guard(f.lock);
  if (!f.enabled) return;
  if (f.toDebugger) toDebugger(prefix + line);
  openFile(f);
  if (f.file == nullptr) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm utc{};
  gmtime_r(&tv.tv_sec, &utc);
  std::fprintf(f.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d ", utc.tm_year + 1900, utc.tm_mon + 1,
               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
               static_cast<int>(tv.tv_usec / 1000));
  std::string text = qxsrv::WideToUtf8(f.fileIsDefault ? prefix + line : line);
  std::fwrite(text.data(), 1, text.size(), f.file);
  std::fflush(f.file);
}

// Resets the facility; the caller holds the lock.
void terminate(Facility& f) {
  if (f.needsInit) return;
  if (f.enabled && f.toDebugger) toDebugger(L"\n");
  if (f.file != nullptr) {
    std::fputs("\n", f.file);
    std::fclose(f.file);
    f.file = nullptr;
  }
  f.needsInit = true;
  f.enabled = false;
  f.toDebugger = true;
  f.appId = qxsrv::DefaultAppId;
  f.defaultFileName = qxsrv::DefaultLogFileName;
  f.heading = qxsrv::DefaultLogHeading;
  f.fileName.clear();
  f.fileIsDefault = true;
  for (auto& maximum : f.maxLevel) maximum = 0;
}

}  // namespace

void _DebugPrintInitialize(const wchar_t* appId, const wchar_t* logFileName,
                           const wchar_t* heading) {
  Facility& f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  terminate(f);
  f.enabled = true;
  if (appId != nullptr) f.appId = appId;
  if (logFileName != nullptr) f.defaultFileName = logFileName;
  if (heading != nullptr) f.heading = heading;
  readConfiguration(f);
}

void _DebugPrintTerminate() {
  Facility& f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  terminate(f);
}

bool _DebugPrintEnabled(uint32_t level) {
  Facility& f = facility();
  ensureConfigured(f);
  if (!f.enabled) return false;
  return (level & 0xF) <= f.maxLevel[(level >> 8) & 0x3F];
}

void _DebugPrintV(const wchar_t* format, va_list args) {
  Facility& f = facility();
  int savedErrno = errno;
  ensureConfigured(f);
  if (f.enabled && format != nullptr) writeLine(f, format, args);
  errno = savedErrno;
}

void _DebugPrint(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  _DebugPrintV(format, args);
  va_end(args);
}

void _DebugPrintLevel(uint32_t level, const wchar_t* format, ...) {
  if (!_DebugPrintEnabled(level)) return;
  va_list args;
  va_start(args, format);
  _DebugPrintV(format, args);
  va_end(args);
}

uint32_t _DebugPrintSetMaxLevel(uint32_t level, uint32_t maximum) {
  Facility& f = facility();
  ensureConfigured(f);
  auto value = static_cast<uint8_t>(maximum & 0xF);
  if (level == 0xFFFFFFFFu) {
    for (auto& entry : f.maxLevel) entry = value;
    return 0;
  }
  return f.maxLevel[(level >> 8) & 0x3F].exchange(value);
}

void _DebugPrintDisableDebuggerOutput() {
  Facility& f = facility();
  ensureConfigured(f);
  f.toDebugger = false;
}

void _DebugPrintHexDump(const void* data, size_t length) {
  Facility& f = facility();
  ensureConfigured(f);
  if (!f.enabled || (data == nullptr && length != 0)) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t offset = 0; offset < length; offset += 16) {
    wchar_t line[96];
    int n = std::swprintf(line, 96, L"%04X: ", static_cast<unsigned>(offset & 0xFFFF));
    std::wstring text(line, static_cast<size_t>(n));
    for (size_t i = 0; i < 16; ++i) {
      if (offset + i < length) {
        std::swprintf(line, 96, L"%lc%02X", i == 8 ? L'-' : L' ',
                      static_cast<unsigned>(bytes[offset + i]));
        text += line;
      } else {
        text += L"   ";
      }
    }
    text += L"  ";
    for (size_t i = 0; i < 16; ++i) {
      if (offset + i >= length) {
        text += L' ';
      } else {
        uint8_t b = bytes[offset + i];
        text += b >= 0x20 && b < 0x7F ? static_cast<wchar_t>(b) : L'.';
      }
    }
    _DebugPrint(L"%s\n", text.c_str());
  }
}

namespace qxsrv {

wchar_t* MBtoWSTR(const char* text, unsigned codePage) {
  if (text == nullptr) return nullptr;
  std::wstring wide;
  if (codePage == kCodePageUtf8) {
    if (!Utf8ToWide(text, wide)) return nullptr;
  } else {
    size_t n = std::mbstowcs(nullptr, text, 0);
    if (n == static_cast<size_t>(-1)) return nullptr;
    wide.resize(n);
    std::mbstowcs(wide.data(), text, n + 1);
  }
  auto* out = static_cast<wchar_t*>(umalloc((wide.size() + 2) * sizeof(wchar_t)));
  std::wmemcpy(out, wide.c_str(), wide.size() + 1);
  return out;
}

void DebugPrintTLSClientHello(SSL* connection, const char* host) {
  if (connection == nullptr || !_DebugPrintEnabled(kDebugError)) return;
  _DebugPrint(L"NetSocket::Connect: TLS handshake failed; client offered the following:\n");
  _DebugPrint(L"NetSocket::Connect:   SNI host: %hs\n",
              host != nullptr && *host != 0 ? host : "(none)");
  const char* version = SSL_get_version(connection);
  _DebugPrint(L"NetSocket::Connect:   min/max protocol: %hs .. %hs\n",
              version != nullptr ? version : "(unknown)", "TLS1.3");
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(connection);
  int cipherCount = ciphers != nullptr ? sk_SSL_CIPHER_num(ciphers) : 0;
  _DebugPrint(L"NetSocket::Connect:   %d client cipher(s) offered:\n", cipherCount);
  for (int i = 0; i < cipherCount; ++i) {
    const char* name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
    _DebugPrint(L"NetSocket::Connect:     %hs\n", name != nullptr ? name : "(unknown)");
  }
  int sigalgCount = SSL_get_sigalgs(connection, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (sigalgCount < 0) sigalgCount = 0;
  _DebugPrint(L"NetSocket::Connect:   %d client signature algorithm(s) offered:\n", sigalgCount);
  for (int i = 0; i < sigalgCount; ++i) {
    int sign = NID_undef;
    int hash = NID_undef;
    unsigned char signByte = 0;
    unsigned char hashByte = 0;
    SSL_get_sigalgs(connection, i, &sign, &hash, nullptr, &signByte, &hashByte);
    const char* signName = sign != NID_undef ? OBJ_nid2sn(sign) : nullptr;
    const char* hashName = hash != NID_undef ? OBJ_nid2sn(hash) : nullptr;
    _DebugPrint(L"NetSocket::Connect:     sig=%hs hash=%hs (0x%02x%02x)\n",
                signName != nullptr ? signName : "(unknown)",
                hashName != nullptr ? hashName : "(unknown)", hashByte, signByte);
  }
}

}  // namespace qxsrv

wchar_t* UTF8toTSTR(const char* text) { return qxsrv::MBtoWSTR(text, qxsrv::kCodePageUtf8); }
wchar_t* ASCIItoTSTR(const char* text) { return qxsrv::MBtoWSTR(text, qxsrv::kCodePageAnsi); }
