#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_folder.hpp"
#include "serverlib/heap.hpp"
#include "serverlib/utilities.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qxsrv::Path;

std::wstring w(const ustl::wstring& s) { return s.c_str(); }
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class NativeFiles : public ::testing::Test {
 protected:
  std::wstring write(const char* name, const std::string& content) const {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return wide((folder_ / name).string());
  }
  common::testing::TempFolder temp_{"native-util"};
  const fs::path folder_ = temp_.path();
};

TEST(NativePath, TextOperations) {
  struct Case {
    const wchar_t* parts[3];
    const wchar_t* combined;
  } combine[] = {
      {{L"D:\\dir", L"sub", L"file.txt"}, L"D:\\dir/sub/file.txt"},
      {{L"D:\\dir", L"\\abs", nullptr}, L"\\abs"},
      {{L"D:", L"x", nullptr}, L"D:x"},
      {{L"/etc", L"", L"morva.pem"}, L"/etc/morva.pem"},
      {{L"a/", L"b", L"/root"}, L"/root"},
      {{nullptr, L"", L"x"}, L"x"},
  };
  for (const auto& c : combine) EXPECT_EQ(w(Path::Combine(3, c.parts)), c.combined) << c.combined;

  struct Split {
    const wchar_t* path;
    const wchar_t* directory;
    const wchar_t* name;
  } splits[] = {{L"D:\\dir\\file.txt", L"D:\\dir\\", L"file.txt"},
                {L"file.txt", L"", L"file.txt"},
                {L"/a/b/", L"/a/b/", L""},
                {L"C:name", L"C:", L"name"}};
  for (const auto& s : splits) {
    ustl::wstring directory;
    ustl::wstring name;
    Path::SplitPath(s.path, &directory, &name);
    EXPECT_EQ(w(directory), s.directory);
    EXPECT_EQ(w(name), s.name);
  }
  EXPECT_EQ(w(Path::GetExtension(L"archive.tar.gz")), L"gz");
  EXPECT_EQ(w(Path::GetExtension(L"dir.d/noext")), L"");
  EXPECT_EQ(w(Path::GetFileNameWithoutExtension(L".profile")), L"");
  EXPECT_EQ(w(Path::GetFileNameWithoutExtension(L"/x/archive.tar.gz")), L"archive.tar");
  EXPECT_EQ(w(Path::GetFileNameWithoutExtension(L"/x/plain")), L"plain");
  EXPECT_EQ(w(Path::ChangeExtension(L"name.old", L".new")), L"name.new");
  EXPECT_EQ(w(Path::ChangeExtension(L"dir.d/name", L"txt")), L"dir.d/name.txt");
  EXPECT_EQ(w(Path::ChangeExtension(L"name.old", nullptr)), L"name");
  EXPECT_TRUE(Path::HasExtension(L"a/b.c"));
  EXPECT_FALSE(Path::HasExtension(L"a.b/c"));

  EXPECT_TRUE(Path::IsAbsolute(L"D:\\x"));
  EXPECT_TRUE(Path::IsAbsolute(L"//srv/share"));
  EXPECT_FALSE(Path::IsAbsolute(L"\\/mixed"));
  EXPECT_FALSE(Path::IsAbsolute(L"/single"));
  EXPECT_TRUE(Path::IsRooted(L"/single"));
  EXPECT_TRUE(Path::IsRooted(L"D:rel"));
  EXPECT_FALSE(Path::IsRooted(L"rel"));
}

TEST(NativePath, Normalize) {
  struct Case {
    const wchar_t* path;
    const wchar_t* normalized;
  } cases[] = {
      {L"D:/a/b/../c/./d/", L"D:/a/c/d"},
      {L"D:\\..\\x", L"D:/x"},
      {L"\\\\srv\\share\\x\\..\\y", L"//srv/share/y"},
      {L"/etc//x/../y/", L"/etc/y"},
      {L"/../..", L"/"},
      {L"D:/", L"D:/"},
  };
  for (const auto& c : cases) EXPECT_EQ(w(Path::Normalize(c.path)), c.normalized) << c.path;

  std::wstring current = wide(fs::current_path().string());
  EXPECT_EQ(w(Path::GetFullPath(L"rel/x")), current + L"/rel/x");
  EXPECT_EQ(w(Path::Normalize(L"rel/./x/..")), current + L"/rel");
  EXPECT_EQ(w(Path::GetFullPath(L"/from/root")), L"/from/root");
}

TEST(NativePath, ProgramLocation) {
  std::wstring self = w(qxsrv::System::GetApplicationPath());
  EXPECT_EQ(self, wide(fs::read_symlink("/proc/self/exe").string()));
  std::wstring directory = w(qxsrv::System::GetApplicationDirectory());
  EXPECT_EQ(directory.back(), L'/');
  EXPECT_EQ(w(Path::FileInApplicationDirectory(L"x.cfg")), directory + L"x.cfg");
}

TEST_F(NativeFiles, LoadingHonoursTheSizeLimit) {
  std::wstring exact = wide((folder_ / "exact").string());
  std::wstring over = wide((folder_ / "over").string());
  fs::resize_file(write("exact", ""), 0x8000000);
  fs::resize_file(write("over", ""), 0x8000001);
  qxsrv::BinaryFileData data;
  EXPECT_TRUE(data.Load(exact.c_str()));
  EXPECT_EQ(data.size(), 0x8000000u);
  data.clear();
  EXPECT_FALSE(data.Load(over.c_str()));
  EXPECT_FALSE(data.Load(L"/no/such/file"));

  qxsrv::FileData text;
  ASSERT_TRUE(text.Load(write("a", "abc").c_str()));
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(text.data()[3], 0);
  EXPECT_EQ(text.data()[4], 0);
  ASSERT_TRUE(text.LoadAndAppend(write("b", "de").c_str()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), text.size()), "abcde");
  EXPECT_FALSE(text.LoadAndAppend(exact.c_str()));  // together they reach the limit
  EXPECT_EQ(text.size(), 5u);
  EXPECT_FALSE(text.Load(wide(folder_.string()).c_str()));  // a folder has no readable size
}

TEST_F(NativeFiles, TextReaderLinesAndSplit) {
  qxsrv::TextFileReader reader;
  EXPECT_EQ(reader.ReadLine(), nullptr);
  ASSERT_TRUE(reader.Load(
      write("cred.txt", "user=admin\r\n  pass = se cret  \r\nbroken\rtail\n\nlast").c_str()));
  std::vector<std::string> lines;
  while (char* line = reader.ReadLine()) lines.emplace_back(line);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"user=admin", "  pass = se cret  ", "broken", "", "last"}));

  struct Case {
    const char* line;
    bool ok;
    const char* key;
    const char* value;
  } cases[] = {{"  user = admin one  ", true, "user", "admin one"},
               {"k=", true, "k", ""},
               {"=v", true, "", "v"},
               {"   ", false, nullptr, nullptr},
               {"", false, nullptr, nullptr},
               {"no separator", false, nullptr, nullptr},
               {"a=b=c", true, "a", "b=c"}};
  for (const auto& c : cases) {
    std::string buffer = c.line;
    char* key = reinterpret_cast<char*>(1);
    char* value = reinterpret_cast<char*>(1);
    EXPECT_EQ(qxsrv::TextFileReader::Split(buffer.data(), &key, &value), c.ok) << c.line;
    if (c.ok) {
      EXPECT_STREQ(key, c.key);
      EXPECT_STREQ(value, c.value);
    } else {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST_F(NativeFiles, FileListsAndTempNames) {
  write("one.log", "1");
  write("two.log", "2");
  write("three.txt", "3");
  std::wstring pattern = wide((folder_ / "*.log").string());
  auto list = qxsrv::GetFileList(pattern.c_str());
  ASSERT_EQ(list.size(), 2u);
  for (const auto& path : list) EXPECT_EQ(w(path).rfind(wide(folder_.string()) + L"/", 0), 0u);
  std::wstring all = wide((folder_ / "*").string());
  EXPECT_EQ(qxsrv::GetFileList(all.c_str()).size(), 5u);  // "." and ".." match too
  std::wstring none = wide((folder_ / "*.none").string());
  EXPECT_TRUE(qxsrv::GetFileList(none.c_str()).empty());
  EXPECT_TRUE(qxsrv::FindFirstMatchingFile(none.c_str()).empty());
  EXPECT_TRUE(qxsrv::FileExists(pattern.substr(0, pattern.size() - 5).append(L"one.log").c_str()));

  ::setenv("TMPDIR", folder_.c_str(), 1);
  ustl::wstring temp = qxsrv::GenerateTempFileName();
  EXPECT_TRUE(Path::IsFile(temp.c_str()));
  EXPECT_EQ(w(Path::GetFileName(temp.c_str())).rfind(L"QVX", 0), 0u);
  ::setenv("TMPDIR", (folder_ / "missing").c_str(), 1);
  EXPECT_EQ(w(qxsrv::GenerateTempFileName()), L"qvx000001.tmp");
  EXPECT_EQ(w(qxsrv::GenerateTempFileName()), L"qvx000002.tmp");
  ::unsetenv("TMPDIR");
}

TEST(NativeText, GuidHexDumpAndBase64) {
  qxsrv::GUID guid{0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  EXPECT_STREQ(qxsrv::GUIDtoCStrA(guid, false).c_str(), "12345678-9abc-def0-0123-456789abcdef");
  EXPECT_STREQ(qxsrv::GUIDtoCStrW(guid, true).c_str(), L"{12345678-9abc-def0-0123-456789abcdef}");
  char small[10];
  EXPECT_STREQ(qxsrv::GUIDtoStringA(guid, small, sizeof(small), true), "{12345678");

  unsigned char bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(0x30 + i);
  auto lines = qxsrv::HexDump(bytes, sizeof(bytes), 0x100);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(w(lines[0]),
            L"0100:  30 31 32 33 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?");
  EXPECT_EQ(w(lines[1]), L"0110:  40 41 42 43" + std::wstring(36, L' ') + L"  @ABC            ");

  char* one = Base64Encode("A", 1, nullptr);
  EXPECT_STREQ(one, "QQ==");
  ufree(one);
  char* prefixed = Base64Encode("hello", 5, "Basic ");
  EXPECT_STREQ(prefixed, "Basic aGVsbG8=");
  ufree(prefixed);
  EXPECT_EQ(Base64Encode("x", 0, nullptr), nullptr);

  struct Case {
    const char* text;
    const char* decoded;  // null: refused
  } cases[] = {{"aGVs\r\nbG8=", "hello"},
               {"aGVsbG8", "hello"},
               {"QQ==", "A"},
               {"QQ", "A"},
               {"QR==", nullptr},
               {"aGV*bG8=", nullptr},
               {"QQ=A", nullptr},
               {"QQ===", nullptr},
               {"Q", nullptr},
               {"", nullptr},
               {"  ", nullptr},
               {"====", nullptr}};
  for (const auto& c : cases) {
    size_t n = 99;
    uint8_t* out = Base64Decode(c.text, std::strlen(c.text), &n);
    if (c.decoded == nullptr) {
      EXPECT_EQ(out, nullptr) << c.text;
      EXPECT_EQ(n, 0u);
    } else {
      ASSERT_NE(out, nullptr) << c.text;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.decoded);
    }
    ufree(out);
  }
  EXPECT_EQ(w(qxsrv::UTF8toCStrW("caf\xc3\xa9")), L"caf\u00e9");
  EXPECT_EQ(w(qxsrv::UTF8toCStrW("\xc3")), L"");
}

}  // namespace
