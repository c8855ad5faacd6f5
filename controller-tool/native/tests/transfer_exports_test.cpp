#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "drell/credentials.hpp"
#include "exports/transfer_exports.h"
#include "serverlib/debug_log.hpp"
#include "support/flash_package.hpp"
#include "support/pramo_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using native_testing::PramoFixture;

uint16_t u16(const uint8_t* p, size_t at) {
  return static_cast<uint16_t>(p[at] | (p[at + 1] << 8));
}
uint32_t u32(const uint8_t* p, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, p + at, 4);
  return v;
}
std::string text(const uint8_t* p, size_t at) { return reinterpret_cast<const char*>(p + at); }

TEST(NativeExports, BlobRequestBuilders) {
  struct Case {
    const char* name;
    uint8_t* packet;
    uint16_t length, command;
    uint32_t operation;
  } cases[] = {
      {"create", create_not_blobentry("key", "ns"), 492, 0x011C, 1},
      {"info", get_info("key", "ns"), 60, 0x011C, 3},
      {"read", read_fragment(0, 3820, "key", "ns"), 3952, 0x011C, 4},
      {"write", write_fragment(7, 100, "key", "ns"), 296, 0x011C, 2},
      {"delete", delete_blob("key", "ns"), 64, 0x011C, 5},
      {"finalize", finalize_blob("key", "ns"), 64, 0x011C, 6},
      {"rest", rest_immediate(300, "resp", "ns"), 368, 0x011C, 7},
      {"rest blob", rest_immediate_blobdesc("req", "resp", "ns"), 116, 0x011C, 7},
      {"security", get_security_state(), 8, 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u16(c.packet, 0), c.length) << c.name;
    EXPECT_EQ(u16(c.packet, 4), c.command) << c.name;
    EXPECT_EQ(c.packet[6], 0) << c.name;
    if (c.command == 0x011C) {
      EXPECT_EQ(u32(c.packet, 8), c.operation) << c.name;
    }
  }
  uint8_t* security = get_security_state();
  EXPECT_EQ(u16(security, 2), currentrandval());  // each builder draws the next value
  uint8_t* create = create_not_blobentry("key", "ns");
  EXPECT_EQ(text(create, 12), "ns");
  EXPECT_EQ(text(create, 28), "key");
  EXPECT_EQ(u32(create, 60), 2u);
  EXPECT_EQ(text(create, 64), "text/plain");
  EXPECT_EQ(text(create, 128), "ascii");
  EXPECT_EQ(text(create, 160), "12345");
  EXPECT_EQ(text(create, 224), "python");
  EXPECT_EQ(text(create, 288), "test data");

  uint8_t* blobdesc = rest_immediate_blobdesc("req", "resp", "ns");
  EXPECT_EQ(u32(blobdesc, 12), 1u);
  EXPECT_EQ(text(blobdesc, 16), "ns");
  EXPECT_EQ(text(blobdesc, 32), "resp");
  EXPECT_EQ(text(blobdesc, 68), "ns");
  EXPECT_EQ(text(blobdesc, 84), "req");
  EXPECT_EQ(u32(rest_immediate(300, "r", "n"), 64), 300u);

  // One static packet per builder, holding the latest call's values.
  uint8_t* first = get_info("one", "a");
  uint8_t* second = get_info("two", "b");
  EXPECT_EQ(first, second);
  EXPECT_EQ(text(first, 28), "two");
  // Long texts are cut inside their fields; the count keeps only 16 bits in the length.
  std::string longKey(40, 'k');
  uint8_t* read = read_fragment(5, 65536, longKey.c_str(), "n");
  EXPECT_EQ(text(read, 28), std::string(31, 'k'));
  EXPECT_EQ(u32(read, 60), 5u);
  EXPECT_EQ(u16(read, 0), 132);

  uint8_t* list = list_blob("a-very-long-namespace");
  EXPECT_EQ(u16(list, 0), 41);
  EXPECT_EQ(u16(list, 4), 0x0108);
  EXPECT_EQ(u16(list, 8), 7);
  EXPECT_EQ(u16(list, 10), 25);
  EXPECT_EQ(text(list, 16), "a-very-long");
  EXPECT_EQ(u32(list, 28), 9u);
}

TEST(NativeExports, MediaBuildersAndSequenceSeed) {
  struct Case {
    const char* name;
    uint8_t* packet;
    uint32_t at16;
    bool musb;
    uint32_t at24, at28;
    uint8_t at33, at34;
  } cases[] = {
      {"unmount", media_unmount(), 0, false, 0, 0, 0, 0},
      {"blackbox mount", blackbox_media_mount(), 9, true, 1, 0x011, 6, 6},
      {"blackbox unmount", bb_media_unmount(), 9, true, 1, 0x010, 6, 7},
      {"tamberl mount", tamberl_media_mount(), 9, true, 1, 0x011, 0x0B, 7},
      {"vid unmount", vid_media_unmount(), 9, true, 1, 0x010, 9, 7},
      {"flat mount", flat_media_mount(), 9, true, 1, 0x021, 1, 7},
      {"cuvel mount", cuvel_media_mount(), 5, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(u16(c.packet, 0), 97) << c.name;
    EXPECT_EQ(u16(c.packet, 4), 1) << c.name;
    EXPECT_EQ(c.packet[6], 0x12) << c.name;
    EXPECT_EQ(u16(c.packet, 8), 8) << c.name;
    EXPECT_EQ(u16(c.packet, 10), 89) << c.name;
    EXPECT_EQ(u32(c.packet, 16), c.at16) << c.name;
    EXPECT_EQ(std::memcmp(c.packet + 20, "MUSB", 4) == 0, c.musb) << c.name;
    EXPECT_EQ(u32(c.packet, 24), c.at24) << c.name;
    EXPECT_EQ(u32(c.packet, 28), c.at28) << c.name;
    EXPECT_EQ(c.packet[33], c.at33) << c.name;
    EXPECT_EQ(c.packet[34], c.at34) << c.name;
  }
  updaterandval(0x12345);
  EXPECT_EQ(currentrandval(), 0x2345);
  uint16_t drawn = genrandval();
  EXPECT_EQ(currentrandval(), drawn);
  EXPECT_LT(drawn, 65535);
}

TEST(NativeExports, CredentialTexts) {
  char encoded[256] = {};
  encode_credentials("s3cret-password", encoded);
  ASSERT_NE(encoded[0], 0);
  EXPECT_EQ(std::strlen(encoded), 4u * ((15 + 8 + 2) / 3));
  char decoded[256] = {};
  decode_credentials(encoded, decoded);
  EXPECT_STREQ(decoded, "s3cret-password");

  char untouched[16];
  std::memset(untouched, 'Z', sizeof(untouched));
  encoded[5] = encoded[5] == 'A' ? 'B' : 'A';  // the check fails
  decode_credentials(encoded, untouched);
  decode_credentials(nullptr, untouched);
  encode_credentials("", untouched);
  EXPECT_EQ(untouched[0], 'Z');
  EXPECT_EQ(untouched[15], 'Z');

  EXPECT_EQ(initiate_credentials("admin", "secret"), 0);
}

TEST(NativeExports, DebugOutputGoesToTheGivenFolder) {
  native_testing::TempFolder folder;
  enabledebugoutput(folder.path().c_str());
  _DebugPrint(L"%s\n", L"a line of the tool");
  _DebugPrintTerminate();
  std::ifstream in(folder.file("rest.debug.log"));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("REST Tool Debug Log"), std::string::npos);
  EXPECT_NE(all.find("a line of the tool"), std::string::npos);
}

// The tool runs in the "C" locale unless told otherwise; a UTF-8 folder name still holds the log.
TEST(NativeExports, DebugOutputFolderWithNonAsciiName) {
  native_testing::TempFolder folder;
  std::string named = folder.file("journ\u00e9es-\u65e5\u5fd7");
  ASSERT_TRUE(std::filesystem::create_directory(named));
  enabledebugoutput(named.c_str());
  _DebugPrint(L"%s\n", L"kept");
  _DebugPrintTerminate();
  std::ifstream in(named + "/rest.debug.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("kept"), std::string::npos);
}

class NativeTransferExports : public PramoFixture {};

TEST_F(NativeTransferExports, UploadAndDownloadComponents) {
  native_testing::PackageDef def;
  def.payloadSize = 6000;
  Bytes package = native_testing::makePackage(def);
  Bytes signature = native_testing::signatureSection();
  native_testing::writeBytes(folder_.file("fw.bin"), package);
  native_testing::writeBytes(folder_.file("fw.compsig"), signature);
  native_testing::writeBytes(folder_.file("junk.bin"), Bytes(3000, 1));
  std::string component = folder_.file("fw.bin"), sig = folder_.file("fw.compsig");

  EXPECT_EQ(uploadComponent("", component.c_str(), "", 0, 60), 3);
  EXPECT_EQ(uploadComponent("", nullptr, "fw.bin", 0, 60), 3);
  EXPECT_EQ(controller_.CommandCount(137), 0u);
  EXPECT_EQ(uploadComponent("", folder_.file("absent.bin").c_str(), "fw.bin", 0, 60), 2);
  EXPECT_EQ(uploadComponent("", folder_.file("junk.bin").c_str(), "fw.bin", 0, 60), 1);

  ASSERT_EQ(uploadComponent(sig.c_str(), component.c_str(), "fw.bin", 0x4, 60), 0);
  Bytes both = signature;
  both.insert(both.end(), package.begin(), package.end());
  EXPECT_EQ(controller_.FlashedImage(), both);
  EXPECT_EQ(controller_.DispatchedName(), "fw.bin");
  EXPECT_EQ(controller_.DispatchFlags(), 0x4u);

  ASSERT_EQ(uploadComponent("", component.c_str(), "fw.bin", 0, 60), 0);
  EXPECT_EQ(controller_.FlashedImage(), package);

  // A package that reboots the controller: the upload waits for it to come back.
  def.flags = 1;
  native_testing::writeBytes(folder_.file("reboots.bin"), native_testing::makePackage(def));
  uint64_t slept = fake_.sleptMs;
  ASSERT_EQ(uploadComponent("", folder_.file("reboots.bin").c_str(), "reboots.bin", 0, 60), 0);
  EXPECT_GE(fake_.sleptMs - slept, 45000u);

  // A controller older than generation 4.
  Morva::s_Generation = 0;
  drell_sim::PramoPeer::Settings old;
  old.generation = 3;
  controller_.Configure(old);
  EXPECT_EQ(uploadComponent("", component.c_str(), "fw.bin", 0, 60), 2);

  controller_.PutRepoFile("repo.txt", Bytes(5000, 'r'));
  EXPECT_EQ(downloadComponent("repo.txt", folder_.file("repo.out").c_str()), 0);
  EXPECT_EQ(native_testing::readBytes(folder_.file("repo.out")), Bytes(5000, 'r'));
  EXPECT_EQ(downloadComponent("absent.txt", folder_.file("absent.out").c_str()), 1);
  EXPECT_EQ(downloadComponent("", folder_.file("x").c_str()), 3);
}

}  // namespace
