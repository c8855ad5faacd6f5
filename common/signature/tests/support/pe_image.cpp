#include "support/pe_image.hpp"

#include <cstring>

namespace signature::testing {
namespace {

void put16(Bytes& out, size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void put32(Bytes& out, size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put64(Bytes& out, size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Bytes tinyPeImage() {
  Bytes image(0x400, 0);
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3c, 0x40);
  std::memcpy(image.data() + 0x40, "PE\0\0", 4);
  // COFF header: x86-64, one section, optional header of PE32+ with 16 directories.
  put16(image, 0x44, 0x8664);
  put16(image, 0x46, 1);
  put16(image, 0x54, 240);
  put16(image, 0x56, 0x0022);
  size_t optional = 0x58;
  put16(image, optional, 0x20b);
  put32(image, optional + 4, 0x200);    // size of code
  put32(image, optional + 16, 0x1000);  // entry point
  put32(image, optional + 20, 0x1000);  // base of code
  put64(image, optional + 24, 0x140000000ULL);
  put32(image, optional + 32, 0x1000);  // section alignment
  put32(image, optional + 36, 0x200);   // file alignment
  put16(image, optional + 40, 6);       // operating system version
  put16(image, optional + 48, 6);       // subsystem version
  put32(image, optional + 56, 0x2000);  // size of image
  put32(image, optional + 60, 0x200);   // size of headers
  put16(image, optional + 68, 3);       // console subsystem
  put16(image, optional + 70,
        0x8160);  // dll characteristics: NX, dynamic base, high entropy, terminal server
  put64(image, optional + 72, 0x100000);  // stack reserve
  put64(image, optional + 80, 0x1000);    // stack commit
  put64(image, optional + 88, 0x100000);  // heap reserve
  put64(image, optional + 96, 0x1000);    // heap commit
  put32(image, optional + 108, 16);       // directory count
  size_t section = optional + 240;
  std::memcpy(image.data() + section, ".text", 5);
  put32(image, section + 8, 0x10);         // virtual size
  put32(image, section + 12, 0x1000);      // virtual address
  put32(image, section + 16, 0x200);       // raw size
  put32(image, section + 20, 0x200);       // raw pointer
  put32(image, section + 36, 0x60000020);  // code, execute, read
  image[0x200] = 0x31;                     // xor eax, eax
  image[0x201] = 0xc0;
  image[0x202] = 0xc3;  // ret
  return image;
}

}  // namespace signature::testing
