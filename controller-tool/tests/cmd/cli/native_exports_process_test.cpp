// The built tool as other programs see it: its native part's functions are reachable by name with
// dlopen/dlsym, and nothing else of it is exported.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

#ifdef MORVAREST_BIN

const std::set<std::string> kExports = {
    // the command layer's bridge
    "ReadyToUse", "DetectMORVA", "GenerateAppToken", "ReactivateAppToken", "AppIdExistsinTPM",
    "ExpandAppid", "DeleteAppToken", "DeleteAppTokenUsingCreds", "CompareAppIds",
    "FreeCompareAppIds", "GetSessionID", "isFwpkg20",
    // request builders, credentials, debug output and component transfer
    "create_not_blobentry", "get_info", "read_fragment", "write_fragment", "delete_blob",
    "list_blob", "finalize_blob", "rest_immediate", "rest_immediate_blobdesc",
    "blackbox_media_mount", "bb_media_unmount", "media_unmount", "get_security_state",
    "updaterandval", "initiate_credentials", "encode_credentials", "decode_credentials",
    "enabledebugoutput", "uploadComponent", "downloadComponent",
    // the build marker
    "MorvaRestNativeBuild"};

template <class T> T at(const std::vector<char>& bytes, size_t offset) {
  T value{};
  if (offset <= bytes.size() && bytes.size() - offset >= sizeof(T))
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Names the file defines in its dynamic symbol table without a library's version tag; names
// reserved to the implementation (copies of the sanitizer runtimes' variables) are left out.
std::set<std::string> definedDynamicNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<char> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto header = at<Elf64_Ehdr>(bytes, 0);
  std::vector<Elf64_Shdr> sections;
  for (size_t i = 0; i < header.e_shnum; ++i)
    sections.push_back(at<Elf64_Shdr>(bytes, header.e_shoff + i * header.e_shentsize));
  const Elf64_Shdr* symbols = nullptr;
  const Elf64_Shdr* versions = nullptr;
  for (const auto& section : sections) {
    if (section.sh_type == SHT_DYNSYM) symbols = &section;
    if (section.sh_type == SHT_GNU_versym) versions = &section;
  }
  std::set<std::string> names;
  if (symbols == nullptr || symbols->sh_link >= sections.size()) return names;
  const Elf64_Shdr& strings = sections[symbols->sh_link];
  size_t count = symbols->sh_size / sizeof(Elf64_Sym);
  for (size_t i = 1; i < count; ++i) {
    auto symbol = at<Elf64_Sym>(bytes, symbols->sh_offset + i * sizeof(Elf64_Sym));
    if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
    if (versions != nullptr &&
        (at<Elf64_Half>(bytes, versions->sh_offset + i * sizeof(Elf64_Half)) & 0x7fff) > 1)
      continue;
    std::string name(bytes.data() + strings.sh_offset + symbol.st_name);
    if (name.rfind("__", 0) == 0) continue;
    names.insert(name);
  }
  return names;
}

TEST(NativeExportsProcess, ExactlyTheNativePartsNamesAreExported) {
  EXPECT_EQ(definedDynamicNames(MORVAREST_BIN), kExports);
}

TEST(NativeExportsProcess, OpensWithDlopenAndFindsEachName) {
  void* tool = ::dlopen(MORVAREST_BIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(tool, nullptr) << ::dlerror();
  for (const auto& name : kExports) EXPECT_NE(::dlsym(tool, name.c_str()), nullptr) << name;
  // The tool's own C++ functions stay inside it.
  EXPECT_EQ(::dlsym(tool, "_ZN5Morva4VNIC10ReadyToUseEb"), nullptr);
  EXPECT_EQ(::dlsym(tool, "main"), nullptr);

  // The names lead to the working functions.
  using Expand = int32_t (*)(const char*, const char**);
  auto expand = reinterpret_cast<Expand>(::dlsym(tool, "ExpandAppid"));
  const char* full = nullptr;
  ASSERT_NE(expand, nullptr);
  EXPECT_EQ(expand("a6e4", &full), 0);
  EXPECT_STREQ(full, "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4");
  using IsPackage = int32_t (*)(const uint8_t*, int32_t);
  auto isPackage = reinterpret_cast<IsPackage>(::dlsym(tool, "isFwpkg20"));
  std::vector<uint8_t> image(40, 0);
  std::memcpy(image.data() + 2, "QXIMAGE", 8);
  image[2 + 29] = 0x80;
  ASSERT_NE(isPackage, nullptr);
  EXPECT_EQ(isPackage(image.data(), 40), 1);
  auto* marker = static_cast<const char*>(::dlsym(tool, "MorvaRestNativeBuild"));
  ASSERT_NE(marker, nullptr);
  EXPECT_NE(std::string(marker).find("MorvaRest"), std::string::npos);
  ::dlclose(tool);
}

#endif

}  // namespace
