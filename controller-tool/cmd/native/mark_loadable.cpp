// Build step of morvarest: lets other programs open the executable with dlopen() to reach the
// functions it exports by name. The C library refuses to open an executable whose dynamic section
// carries the position-independent-executable flag, so this clears that one bit in place; the
// program runs the same without it.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

template <class T> bool readAt(const std::vector<char>& bytes, size_t offset, T& out) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

int fail(const char* path, const char* why) {
  std::fprintf(stderr, "mark_loadable: %s: %s\n", path, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mark_loadable <executable>\n");
    return 2;
  }
  const char* path = argv[1];
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(path, "cannot open");
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Elf64_Ehdr header{};
  if (!readAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
    return fail(path, "not a 64-bit little-endian ELF file");
  bool changed = false;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!readAt(bytes, header.e_phoff + i * header.e_phentsize, segment))
      return fail(path, "program header outside the file");
    if (segment.p_type != PT_DYNAMIC) continue;
    for (size_t at = segment.p_offset;
         at + sizeof(Elf64_Dyn) <= segment.p_offset + segment.p_filesz; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      if (!readAt(bytes, at, entry)) return fail(path, "dynamic section outside the file");
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE) != 0) {
        entry.d_un.d_val &= ~static_cast<Elf64_Xword>(DF_1_PIE);
        std::memcpy(bytes.data() + at, &entry, sizeof(entry));
        changed = true;
      }
    }
  }
  if (!changed) return 0;
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
    return fail(path, "cannot write");
  return 0;
}
