#include "serverlib/utilities.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "serverlib/heap.hpp"
#include "serverlib/wide_text.hpp"

namespace qxsrv {

namespace {

constexpr size_t kMaxPath = 260;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool isLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool hasDrive(const std::wstring& p) { return p.size() >= 2 && isLetter(p[0]) && p[1] == L':'; }

std::wstring text(const wchar_t* p) { return p != nullptr ? std::wstring(p) : std::wstring(); }
ustl::wstring toNative(const std::wstring& s) {
  ustl::wstring out;
  out.assign(s.c_str(), static_cast<uint32_t>(s.size()));
  return out;
}
std::string toFileSystem(const wchar_t* path) { return WideToUtf8(text(path)); }
std::wstring fromFileSystem(const std::string& path) {
  std::wstring wide;
  if (!Utf8ToWide(path, wide)) wide.clear();
  return wide;
}

size_t lastOf(const std::wstring& p, const wchar_t* set) {
  size_t i = p.find_last_of(set);
  return i;
}

std::wstring currentDirectory() {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return fromFileSystem(buffer);
}

std::wstring combine2(const std::wstring& a, const std::wstring& b) {
  const wchar_t* parts[] = {a.c_str(), b.c_str()};
  ustl::wstring joined = Path::Combine(2, parts);
  return text(joined.c_str());
}

bool statPath(const wchar_t* path, struct stat& info) {
  if (path == nullptr || *path == 0) return false;
  return ::stat(toFileSystem(path).c_str(), &info) == 0;
}

// Reads a whole file, refusing one at or above the size limit; appends `tail` zero bytes.
bool readFile(const wchar_t* path, const char* mode, size_t alreadyHeld, ustl::memblock& out,
              size_t tail) {
  if (path == nullptr) return false;
  FILE* file = std::fopen(toFileSystem(path).c_str(), mode);
  if (file == nullptr) return false;
  struct stat info {};
  bool ok = ::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
            static_cast<uint64_t>(info.st_size) + alreadyHeld < kMaxLoadedFileSize;
  if (ok) {
    try {
      auto size = static_cast<size_t>(info.st_size);
      size_t start = out.size();
      out.reserve(start + size + tail, true);
      out.resize(start + size);
      size_t got = size == 0 ? 0 : std::fread(out.data() + start, 1, size, file);
      out.resize(start + got);
      std::memset(out.data() + start + got, 0, tail);
      ok = got == size;
    } catch (const OutOfMemory&) {
      ok = false;
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Path

bool Path::IsAbsolute(const wchar_t* path) {
  std::wstring p = text(path);
  if (hasDrive(p) && p.size() >= 3 && isSeparator(p[2])) return true;
  return p.size() >= 2 && isSeparator(p[0]) && p[0] == p[1];
}

bool Path::IsRooted(const wchar_t* path) {
  std::wstring p = text(path);
  return (!p.empty() && isSeparator(p[0])) || hasDrive(p);
}

void Path::SplitPath(const wchar_t* path, ustl::wstring* directory, ustl::wstring* name) {
  std::wstring p = text(path);
  size_t cut = lastOf(p, L"\\/:");
  std::wstring dir = cut == std::wstring::npos ? std::wstring() : p.substr(0, cut + 1);
  std::wstring file = cut == std::wstring::npos ? p : p.substr(cut + 1);
  if (directory != nullptr) *directory = toNative(dir);
  if (name != nullptr) *name = toNative(file);
}

ustl::wstring Path::GetDirectoryName(const wchar_t* path) {
  ustl::wstring directory;
  SplitPath(path, &directory, nullptr);
  return directory;
}

ustl::wstring Path::GetFileName(const wchar_t* path) {
  ustl::wstring name;
  SplitPath(path, nullptr, &name);
  return name;
}

ustl::wstring Path::GetExtension(const wchar_t* path) {
  std::wstring name = text(GetFileName(path).c_str());
  size_t dot = name.rfind(L'.');
  return toNative(dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1));
}

ustl::wstring Path::GetFileNameWithoutExtension(const wchar_t* path) {
  std::wstring name = text(GetFileName(path).c_str());
  size_t dot = name.rfind(L'.');
  return toNative(dot == std::wstring::npos ? name : name.substr(0, dot));
}

bool Path::HasExtension(const wchar_t* path) {
  std::wstring p = text(path);
  size_t i = lastOf(p, L".:/\\");
  return i != std::wstring::npos && p[i] == L'.';
}

ustl::wstring Path::ChangeExtension(const wchar_t* path, const wchar_t* extension) {
  std::wstring p = text(path);
  size_t i = lastOf(p, L".:/\\");
  if (i != std::wstring::npos && p[i] == L'.') p.resize(i);
  std::wstring ext = text(extension);
  if (!ext.empty() && ext[0] == L'.') ext.erase(0, 1);
  if (!ext.empty()) p += L"." + ext;
  return toNative(p);
}

ustl::wstring Path::Combine(int count, const wchar_t* const* parts) {
  int start = 0;
  for (int i = count - 1; i >= 0; --i) {
    if (parts[i] == nullptr || parts[i][0] == 0) continue;
    if (IsRooted(parts[i])) {
      start = i;
      break;
    }
  }
  std::wstring out;
  for (int i = start; i < count; ++i) {
    if (parts[i] == nullptr || parts[i][0] == 0) continue;
    if (!out.empty() && !isSeparator(out.back()) && out.back() != L':') out += Separator;
    out += parts[i];
  }
  return toNative(out);
}

ustl::wstring Path::GetFullPath(const wchar_t* path) {
  std::wstring p = text(path);
  if (IsAbsolute(path)) return toNative(p);
  if (hasDrive(p)) {
    // No per-drive current folder here: the rest is taken from the drive's root.
    std::wstring root = p.substr(0, 2) + Separator;
    return toNative(combine2(root, p.substr(2)));
  }
  std::wstring current = currentDirectory();
  if (current.empty()) return toNative(p);
  if (!p.empty() && isSeparator(p[0])) {
    current = hasDrive(current) ? current.substr(0, 3) : std::wstring(1, Separator);
    p.erase(0, 1);
  }
  return toNative(combine2(current, p));
}

ustl::wstring Path::Normalize(const wchar_t* path) {
  std::wstring full = text(GetFullPath(path).c_str());
  for (auto& c : full) {
    if (isSeparator(c)) c = Separator;
  }
  std::wstring prefix;
  size_t i = 0;
  if (hasDrive(full)) {
    prefix = full.substr(0, 2);
    i = 2;
    if (i < full.size() && full[i] == Separator) {
      prefix += Separator;
      ++i;
    }
  } else {
    while (i < full.size() && full[i] == Separator && i < 2) prefix += full[i++];
  }
  while (i < full.size() && full[i] == Separator) ++i;
  std::vector<std::wstring> components;
  while (i < full.size()) {
    size_t next = full.find(Separator, i);
    if (next == std::wstring::npos) next = full.size();
    std::wstring component = full.substr(i, next - i);
    if (component == L"..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != L".") {
      components.push_back(component);
    }
    i = next + 1;
  }
  std::wstring out = prefix;
  for (size_t k = 0; k < components.size(); ++k) {
    if (k > 0) out += Separator;
    out += components[k];
  }
  return toNative(out);
}

ustl::wstring Path::FileInApplicationDirectory(const wchar_t* name) {
  ustl::wstring directory = System::GetApplicationDirectory();
  const wchar_t* parts[] = {directory.c_str(), name};
  return Combine(2, parts);
}

bool Path::Exists(const wchar_t* path) {
  struct stat info {};
  return statPath(path, info);
}

bool Path::IsDirectory(const wchar_t* path) {
  struct stat info {};
  return statPath(path, info) && S_ISDIR(info.st_mode);
}

bool Path::IsFile(const wchar_t* path) {
  struct stat info {};
  return statPath(path, info) && !S_ISDIR(info.st_mode);
}

// ---------------------------------------------------------------------------------------------
// System

ustl::wstring System::GetModulePath(const void* module) {
  std::string path;
  if (module == nullptr) {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n > 0) path.assign(buffer, static_cast<size_t>(n));
  } else {
    Dl_info info{};
    if (::dladdr(module, &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
  }
  std::wstring wide = fromFileSystem(path);
  if (wide.size() > kMaxPath) wide.clear();  // too long to name, as the platform call would refuse
  return toNative(wide);
}

ustl::wstring System::GetModuleDirectory(const void* module) {
  ustl::wstring path = GetModulePath(module);
  return Path::GetDirectoryName(path.c_str());
}

// ---------------------------------------------------------------------------------------------
// Files

bool FileData::Load(const wchar_t* path) {
  ustl::memblock loaded;
  if (!readFile(path, mode_, 0, loaded, 2)) return false;
  bytes_ = std::move(loaded);
  return true;
}

bool FileData::LoadAndAppend(const wchar_t* path) {
  size_t held = bytes_.size();
  if (!readFile(path, mode_, held, bytes_, 2)) {
    bytes_.resize(held);
    return false;
  }
  return true;
}

bool TextFileReader::Load(const wchar_t* path) {
  Close();
  ustl::memblock loaded;
  if (!readFile(path, "rb", 0, loaded, 1)) return false;
  size_t size = loaded.size();
  loaded.resize(size + 1);
  auto* raw = reinterpret_cast<char*>(loaded.data());
  loaded.unlink();  // the reader owns the heap block from here
  buffer_ = raw;
  end_ = raw + size;
  cursor_ = raw;
  return true;
}

char* TextFileReader::ReadLine() {
  if (buffer_ == nullptr || cursor_ >= end_) return nullptr;
  char* line = cursor_;
  char* p = cursor_;
  while (p < end_ && *p != '\n') {
    if (*p == '\r') *p = 0;
    ++p;
  }
  if (p < end_) *p++ = 0;
  cursor_ = p;
  return line;
}

bool TextFileReader::Split(char* line, char** key, char** value, char separator) {
  if (key != nullptr) *key = nullptr;
  if (value != nullptr) *value = nullptr;
  if (line == nullptr) return false;
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (blank(*line)) ++line;
  char* cut = std::strchr(line, separator);
  if (*line == 0 || cut == nullptr || separator == 0) return false;
  *cut = 0;
  char* keyEnd = cut;
  while (keyEnd > line && blank(keyEnd[-1])) *--keyEnd = 0;
  char* valueStart = cut + 1;
  while (blank(*valueStart)) ++valueStart;
  char* valueEnd = valueStart + std::strlen(valueStart);
  while (valueEnd > valueStart && blank(valueEnd[-1])) *--valueEnd = 0;
  if (key != nullptr) *key = line;
  if (value != nullptr) *value = valueStart;
  return true;
}

void TextFileReader::Close() {
  if (buffer_ != nullptr) ufree(buffer_);
  buffer_ = end_ = cursor_ = nullptr;
}

bool FileExists(const wchar_t* path) {
  return path != nullptr && ::access(toFileSystem(path).c_str(), F_OK) == 0;
}

ustl::vector<ustl::wstring> GetFileList(const wchar_t* pattern) {
  ustl::vector<ustl::wstring> list;
  ustl::wstring directory;
  ustl::wstring name;
  Path::SplitPath(pattern, &directory, &name);
  std::string folder = directory.empty() ? std::string(".") : toFileSystem(directory.c_str());
  std::string match = toFileSystem(name.c_str());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return list;
  while (dirent* entry = ::readdir(dir)) {
    if (::fnmatch(match.c_str(), entry->d_name, FNM_NOESCAPE) != 0) continue;
    std::wstring entryName = fromFileSystem(entry->d_name);
    const wchar_t* parts[] = {directory.c_str(), entryName.c_str()};
    list.emplace_back(Path::Combine(2, parts));
  }
  ::closedir(dir);
  return list;
}

ustl::wstring FindFirstMatchingFile(const wchar_t* pattern) {
  ustl::vector<ustl::wstring> list = GetFileList(pattern);
  return list.empty() ? ustl::wstring() : list[0];
}

ustl::wstring GenerateTempFileName() {
  static std::atomic<long> fallbackCounter{1};
  const char* temp = std::getenv("TMPDIR");
  std::string folder = temp != nullptr && *temp != 0 ? temp : "/tmp";
  if (!folder.empty() && folder.size() <= kMaxPath) {
    std::string name = folder + (folder.back() == '/' ? "" : "/") +
                       "QVX"
                       "XXXXXX"
                       ".tmp";
    int fd = ::mkstemps(name.data(), 4);
    if (fd >= 0) {
      ::close(fd);
      return toNative(fromFileSystem(name));
    }
  }
  wchar_t fallback[32];
  std::swprintf(fallback, 32, L"qvx%06ld.tmp", fallbackCounter.fetch_add(1));
  return ustl::wstring(fallback).Left(32);
}

// ---------------------------------------------------------------------------------------------
// GUID text, dumps, conversions

namespace {

template <class T> std::basic_string<T> guidText(const GUID& guid, bool braces) {
  char narrow[48];
  std::snprintf(narrow, sizeof(narrow), "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s",
                braces ? "{" : "", guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                guid.Data4[7], braces ? "}" : "");
  return std::basic_string<T>(narrow, narrow + std::strlen(narrow));
}

template <class T> T* copyInto(const std::basic_string<T>& value, T* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  size_t n = std::min(value.size(), size - 1);
  std::memcpy(buffer, value.data(), n * sizeof(T));
  buffer[n] = 0;
  return buffer;
}

}  // namespace

char* GUIDtoStringA(const GUID& guid, char* buffer, size_t size, bool braces) {
  return copyInto(guidText<char>(guid, braces), buffer, size);
}

wchar_t* GUIDtoStringW(const GUID& guid, wchar_t* buffer, size_t size, bool braces) {
  return copyInto(guidText<wchar_t>(guid, braces), buffer, size);
}

ustl::string GUIDtoCStrA(const GUID& guid, bool braces) {
  std::string value = guidText<char>(guid, braces);
  ustl::string out;
  out.assign(value.c_str(), static_cast<uint32_t>(value.size()));
  return out;
}

ustl::wstring GUIDtoCStrW(const GUID& guid, bool braces) {
  return toNative(guidText<wchar_t>(guid, braces));
}

ustl::vector<ustl::wstring> HexDump(const void* data, size_t length, uint64_t address,
                                    const wchar_t* format) {
  ustl::vector<ustl::wstring> lines;
  if (data == nullptr) return lines;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t offset = 0; offset < length; offset += 16, address += 16) {
    ustl::wstring line = ustl::wstring::Format(format != nullptr ? format : L"%04llX: ",
                                               static_cast<unsigned long long>(address));
    for (size_t i = 0; i < 16; ++i) {
      if (offset + i < length) {
        line.AppendFormat(L"%c%02X", i == 8 ? L'-' : L' ',
                          static_cast<unsigned>(bytes[offset + i]));
      } else {
        line.append(L"   ");
      }
    }
    line.append(L"  ");
    for (size_t i = 0; i < 16; ++i) {
      if (offset + i >= length) {
        line.append(L' ');
      } else {
        uint8_t b = bytes[offset + i];
        line.append(b >= 0x20 && b < 0x7F ? static_cast<wchar_t>(b) : L'.');
      }
    }
    lines.emplace_back(std::move(line));
  }
  return lines;
}

ustl::wstring UTF8toCStrW(const char* text) {
  std::wstring wide;
  if (text == nullptr || !Utf8ToWide(text, wide)) return {};
  return toNative(wide);
}

}  // namespace qxsrv

// ---------------------------------------------------------------------------------------------
// Base64

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

char* Base64Encode(const void* data, size_t length, const char* prefix) {
  if (length == 0 || data == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
  if (length > (SIZE_MAX - prefixLength - 1) / 4 * 3 - 3) return nullptr;
  size_t encoded = (length + 2) / 3 * 4;
  char* out = nullptr;
  try {
    out = static_cast<char*>(umalloc(prefixLength + encoded + 1));
  } catch (const qxsrv::OutOfMemory&) {
    return nullptr;
  }
  if (prefixLength != 0) std::memcpy(out, prefix, prefixLength);
  char* p = out + prefixLength;
  for (size_t i = 0; i < length; i += 3) {
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < length) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < length) group |= bytes[i + 2];
    *p++ = kAlphabet[(group >> 18) & 0x3F];
    *p++ = kAlphabet[(group >> 12) & 0x3F];
    *p++ = i + 1 < length ? kAlphabet[(group >> 6) & 0x3F] : '=';
    *p++ = i + 2 < length ? kAlphabet[group & 0x3F] : '=';
  }
  *p = 0;
  return out;
}

uint8_t* Base64Decode(const char* text, size_t length, size_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  if (text == nullptr) return nullptr;
  // First pass: check the characters and count the data.
  size_t symbols = 0;
  size_t padding = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == ' ' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      if (++padding > 2) return nullptr;
      continue;
    }
    if (sextet(c) < 0 || padding != 0) return nullptr;  // data after '=' is misplaced
    ++symbols;
  }
  if (symbols % 4 == 1) return nullptr;
  if (padding != 0 && (symbols + padding) % 4 != 0) return nullptr;
  size_t decoded = symbols / 4 * 3 + (symbols % 4 == 0 ? 0 : symbols % 4 - 1);
  if (decoded == 0) return nullptr;
  uint8_t* out = nullptr;
  try {
    out = static_cast<uint8_t*>(umalloc(decoded));
  } catch (const qxsrv::OutOfMemory&) {
    return nullptr;
  }
  uint32_t group = 0;
  int bits = 0;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    int value = sextet(text[i]);
    if (value < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = static_cast<uint8_t>(group >> bits);
    }
  }
  // Bits left over after the last byte must be zero, so every byte of the text counts.
  if (bits > 0 && (group & ((1u << bits) - 1)) != 0) {
    ufree(out);
    return nullptr;
  }
  if (outLength != nullptr) *outLength = n;
  return out;
}
