// Small services of the server library: paths, the program's location, whole-file loading, a
// key=value line reader, GUID text, hex dumps and Base64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serverlib/ustl_memblock.hpp"
#include "serverlib/ustl_string.hpp"

namespace qxsrv {

// Files this size or larger are refused by the loaders (128 MiB + 1).
inline constexpr size_t kMaxLoadedFileSize = 0x8000001;

// Paths in wide text. '\' and '/' both separate components and a letter followed by ':' names a
// drive; the separator this library writes is the host's, '/'.
class Path {
 public:
  static constexpr wchar_t Separator = L'/';

  static bool IsAbsolute(const wchar_t* path);
  static bool IsRooted(const wchar_t* path);
  static void SplitPath(const wchar_t* path, ustl::wstring* directory, ustl::wstring* name);
  static ustl::wstring GetDirectoryName(const wchar_t* path);
  static ustl::wstring GetFileName(const wchar_t* path);
  static ustl::wstring GetExtension(const wchar_t* path);
  static ustl::wstring GetFileNameWithoutExtension(const wchar_t* path);
  static bool HasExtension(const wchar_t* path);
  static ustl::wstring ChangeExtension(const wchar_t* path, const wchar_t* extension);
  static ustl::wstring Combine(int count, const wchar_t* const* parts);
  template <class... Parts> static ustl::wstring Combine(const Parts*... parts) {
    const wchar_t* list[] = {parts...};
    return Combine(static_cast<int>(sizeof...(parts)), list);
  }
  static ustl::wstring GetFullPath(const wchar_t* path);
  static ustl::wstring Normalize(const wchar_t* path);
  static ustl::wstring FileInApplicationDirectory(const wchar_t* name);
  static bool Exists(const wchar_t* path);
  static bool IsDirectory(const wchar_t* path);
  static bool IsFile(const wchar_t* path);
};

// The running program's files. A module is named by any address inside it; null is the program.
class System {
 public:
  static ustl::wstring GetModulePath(const void* module);
  static ustl::wstring GetApplicationPath() { return GetModulePath(nullptr); }
  static ustl::wstring GetModuleDirectory(const void* module);
  static ustl::wstring GetApplicationDirectory() { return GetModuleDirectory(nullptr); }
};

// A whole file in memory, followed by two NUL bytes not counted in its size.
class FileData {
 public:
  explicit FileData(const char* mode = "r") : mode_(mode) {}
  bool Load(const wchar_t* path);
  bool LoadAndAppend(const wchar_t* path);
  const uint8_t* data() const { return bytes_.cdata(); }
  size_t size() const { return bytes_.size(); }
  void clear() { bytes_.deallocate(); }

 private:
  const char* mode_;
  ustl::memblock bytes_;
};

class BinaryFileData : public FileData {
 public:
  BinaryFileData() : FileData("rb") {}
};

// Reads a text file line by line, cutting the lines in place.
class TextFileReader {
 public:
  TextFileReader() = default;
  TextFileReader(const TextFileReader&) = delete;
  TextFileReader& operator=(const TextFileReader&) = delete;
  ~TextFileReader() { Close(); }

  bool Load(const wchar_t* path);
  // The next line, or null at the end. A line ends at LF; a CR ends its text.
  char* ReadLine();
  // Cuts `line` at the first separator into a trimmed key and value.
  static bool Split(char* line, char** key, char** value, char separator = '=');
  void Close();

 private:
  char* buffer_ = nullptr;
  char* end_ = nullptr;
  char* cursor_ = nullptr;
};

bool FileExists(const wchar_t* path);
ustl::vector<ustl::wstring> GetFileList(const wchar_t* pattern);
ustl::wstring FindFirstMatchingFile(const wchar_t* pattern);
ustl::wstring GenerateTempFileName();

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

// Lower-case "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", in braces when asked. The buffer's size is in
// characters; a buffer too small gets the text cut and terminated.
char* GUIDtoStringA(const GUID& guid, char* buffer, size_t size, bool braces);
wchar_t* GUIDtoStringW(const GUID& guid, wchar_t* buffer, size_t size, bool braces);
ustl::string GUIDtoCStrA(const GUID& guid, bool braces);
ustl::wstring GUIDtoCStrW(const GUID& guid, bool braces);

// Lines of 16 bytes: address (a native wide format), hex columns, then the printable characters.
ustl::vector<ustl::wstring> HexDump(const void* data, size_t length, uint64_t address = 0,
                                    const wchar_t* format = L"%04llX: ");

ustl::wstring UTF8toCStrW(const char* text);

}  // namespace qxsrv

// Base64 with '=' padding after `prefix`; a new heap text, null for no data.
char* Base64Encode(const void* data, size_t length, const char* prefix);
// Decoded bytes as a new heap block and their count; null for text that is not Base64 or decodes
// to nothing. Spaces, CR and LF between characters are ignored.
uint8_t* Base64Decode(const char* text, size_t length, size_t* outLength);
