#include <cstring>
#include <optional>
#include <string>

#include "drell/drell_errors.hpp"
#include "pramo/blob_store.hpp"
#include "pramo/commands.hpp"
#include "support/pramo_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using drell_sim::PramoPeer;
using native_testing::PramoFixture;

class NativeBlobStore : public PramoFixture {
 protected:
  // Every BLOB request the controller saw, as (operation, offset, length) of writes and reads.
  std::vector<Bytes> blobRequests() {
    std::vector<Bytes> out;
    for (const Bytes& p : device_->Received())
      if (p.size() >= 9 && p[4] == 0x1C && p[5] == 0x01) out.push_back(p);
    return out;
  }
};

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
  return b;
}

uint32_t u32(const Bytes& p, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, p.data() + at, 4);
  return v;
}

TEST_F(NativeBlobStore, CreateWriteReadInfoFinalizeDelete) {
  DRELL::Channel* ch = channel_.get();
  Bytes data = pattern(7641);
  ASSERT_EQ(Morva::BLOB::Create(ch, "ns", "key", nullptr, nullptr), 0);
  EXPECT_EQ(Morva::BLOB::Create(ch, "ns", "key", nullptr, nullptr), 80);  // exists
  size_t before = blobRequests().size();
  ASSERT_EQ(Morva::BLOB::Write(ch, "ns", "key", data.data(), 7641, nullptr, "etag-1"), 0);
  auto writes = blobRequests();
  ASSERT_EQ(writes.size() - before, 3u);
  uint32_t expected[][2] = {{0, 3820}, {3820, 3820}, {7640, 1}};
  for (size_t i = 0; i < 3; ++i) {
    const Bytes& w = writes[before + i];
    EXPECT_EQ(u32(w, 124), expected[i][0]);
    EXPECT_EQ(u32(w, 128), expected[i][1]);
    EXPECT_EQ(u32(w, 0) & 0xFFFF, 4016u);  // the record always sends its whole packet
  }

  Morva::BLOB::HEADER header{};
  uint32_t size = 0;
  ASSERT_EQ(Morva::BLOB::GetInfo(ch, "ns", "key", &header, &size), 0);
  EXPECT_EQ(size, 7641u);
  EXPECT_STREQ(header.eTag, "etag-1");
  EXPECT_STREQ(header.contentType, "application/json");
  EXPECT_STREQ(header.creator, "libqxsrv");
  EXPECT_EQ(header.version, 2u);

  ustl::memblock read;
  ASSERT_EQ(Morva::BLOB::Read(ch, "ns", "key", read, nullptr, "etag-1"), 0);
  EXPECT_EQ(Bytes(read.cdata(), read.cdata() + read.size()), data);
  EXPECT_EQ(Morva::BLOB::Read(ch, "ns", "key", read, nullptr, "stale"), 13);  // precondition failed

  ASSERT_EQ(Morva::BLOB::Finalize(ch, "ns", "key", nullptr), 0);
  EXPECT_EQ(Morva::BLOB::Write(ch, "ns", "key", data.data(), 10, nullptr, nullptr), 5);
  ASSERT_EQ(Morva::BLOB::Delete(ch, "ns", "key", nullptr), 0);
  EXPECT_EQ(Morva::BLOB::Delete(ch, "ns", "key", nullptr), 2);  // not found (202)

  // An empty blob reads as empty after one information request.
  ASSERT_EQ(Morva::BLOB::Create(ch, "ns", "empty", nullptr, nullptr), 0);
  before = blobRequests().size();
  EXPECT_EQ(Morva::BLOB::Read(ch, "ns", "empty", read, nullptr, nullptr), 0);
  EXPECT_EQ(read.size(), 0u);
  EXPECT_EQ(blobRequests().size() - before, 1u);
}

TEST_F(NativeBlobStore, ArgumentFaultsAndFieldLimits) {
  DRELL::Channel* ch = channel_.get();
  uint8_t byte = 0;
  ustl::memblock out;
  size_t before = device_->Received().size();
  EXPECT_EQ(Morva::BLOB::Create(nullptr, "ns", "k", nullptr, nullptr), 2);
  EXPECT_EQ(Morva::BLOB::Create(ch, "", "k", nullptr, nullptr), 2);
  EXPECT_EQ(Morva::BLOB::Write(ch, "ns", "k", nullptr, 1, nullptr, nullptr), 2);
  EXPECT_EQ(Morva::BLOB::Read(ch, "ns", "", out, nullptr, nullptr), 2);
  EXPECT_EQ(Morva::BLOB::Redfish(ch, &byte, 0, out), 2);
  EXPECT_EQ(device_->Received().size(), before);

  PRAMO::CMD::BLOB record(ch);
  uint32_t count = 0;
  EXPECT_FALSE(record.Write("ns", "k", 0, &byte, 3821, nullptr, nullptr));
  EXPECT_EQ(record.status, static_cast<uint32_t>(DRELLERR_InvalidParameter));
  EXPECT_FALSE(record.Read("ns", "k", 0, nullptr, 1, &count, nullptr));
  EXPECT_FALSE(record.GetInfo("ns", "k", nullptr, nullptr));

  // Long names are cut inside their fields; an empty newETag writes the 0xFF filler.
  std::string longKey(40, 'k'), longSpace(20, 'n');
  ASSERT_EQ(Morva::BLOB::Create(ch, longSpace.c_str(), longKey.c_str(), nullptr, nullptr), 0);
  EXPECT_TRUE(controller_.BlobData(std::string(15, 'n'), std::string(31, 'k')).has_value());
  ASSERT_TRUE(record.Write(longSpace.c_str(), longKey.c_str(), 0, &byte, 1, nullptr, ""));
  Bytes sent = device_->Received().back();
  for (size_t i = 132; i < 195; ++i) ASSERT_EQ(sent[i], 0xFF) << i;
  EXPECT_EQ(sent[195], 0);
}

TEST_F(NativeBlobStore, WholeReadsRefuseOversizedAndStalledChunks) {
  DRELL::Channel* ch = channel_.get();
  controller_.PutBlob("ns", "big", pattern(9000));
  ustl::memblock out;
  struct Case {
    const char* name;
    uint32_t reportedSize;  // 0: the real size
    int32_t chunkCount;     // -1: the real count
    int32_t rc;
    uint32_t chunkRequests;
  } cases[] = {
      {"too large for a whole read", 33554433, -1, 0xFFFF, 0},
      {"a chunk of 0 bytes", 0, 0, 0xFFFF, 1},
      {"a chunk claiming more than asked", 0, 3821, 0xFFFF, 1},
      {"honest chunks", 0, -1, 0, 3},
  };
  for (const auto& c : cases) {
    uint32_t reads = 0;
    controller_.SetOverride([&c, &reads](const Bytes& request) -> std::optional<Bytes> {
      if (request.size() < 9 || request[4] != 0x1C || request[5] != 0x01) return std::nullopt;
      if (request[8] == 3 && c.reportedSize != 0) {
        Bytes answer(4096, 0);
        std::memcpy(answer.data(), request.data(), 8);
        std::memcpy(answer.data() + 12, &c.reportedSize, 4);
        return answer;
      }
      if (request[8] == 4) {
        ++reads;
        if (c.chunkCount >= 0) {
          Bytes answer(4096, 0);
          std::memcpy(answer.data(), request.data(), 8);
          std::memcpy(answer.data() + 12, &c.chunkCount, 4);
          return answer;
        }
      }
      return std::nullopt;
    });
    EXPECT_EQ(Morva::BLOB::Read(ch, "ns", "big", out, nullptr, nullptr), c.rc) << c.name;
    EXPECT_EQ(reads, c.chunkRequests) << c.name;
    controller_.SetOverride(nullptr);
  }
  PRAMO::CMD::BLOB record(ch);
  controller_.SetOverride([](const Bytes& request) -> std::optional<Bytes> {
    if (request[8] != 3) return std::nullopt;
    Bytes answer(4096, 0);
    std::memcpy(answer.data(), request.data(), 8);
    uint32_t size = 33554433;
    std::memcpy(answer.data() + 12, &size, 4);
    return answer;
  });
  EXPECT_FALSE(record.Read("ns", "big", out, nullptr, nullptr));
  EXPECT_EQ(record.status, static_cast<uint32_t>(DRELLERR_InvalidSize));
}

TEST_F(NativeBlobStore, ListPagesThroughTheNamespace) {
  DRELL::Channel* ch = channel_.get();
  std::vector<std::string> expected;
  for (int i = 0; i < 57; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "blob%03d", i);
    controller_.PutBlob("listed", name, {1});
    expected.push_back(name);
  }
  controller_.PutBlob("other", "x", {1});
  ustl::vector<ustl::string> names;
  ASSERT_EQ(Morva::BLOB::List(ch, "listed", names), 0);
  ASSERT_EQ(names.size(), 57u);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_STREQ(names[i].c_str(), expected[i].c_str());
  std::vector<uint32_t> starts;
  for (const Bytes& p : device_->Received())
    if (p[4] == 0x08 && p[5] == 0x01) starts.push_back(u32(p, 32));
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 25, 50}));

  // Error 101 on the first reply: success with nothing, after a 2.5 s pause.
  controller_.SetOverride([](const Bytes& request) -> std::optional<Bytes> {
    if (request[4] != 0x08) return std::nullopt;
    Bytes answer(4096, 0);
    std::memcpy(answer.data(), request.data(), 8);
    answer[8] = 101;
    return answer;
  });
  uint64_t slept = fake_.sleptMs;
  EXPECT_EQ(Morva::BLOB::List(ch, "listed", names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(fake_.sleptMs - slept, 2500u);

  // Empty names between separators are kept; a trailing separator adds none.
  controller_.SetOverride([](const Bytes& request) -> std::optional<Bytes> {
    if (request[4] != 0x08) return std::nullopt;
    Bytes answer(4096, 0);
    std::memcpy(answer.data(), request.data(), 8);
    answer[40] = 3;
    std::memcpy(answer.data() + 44, "a//b/", 6);
    return answer;
  });
  ASSERT_EQ(Morva::BLOB::List(ch, "listed", names), 0);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_STREQ(names[1].c_str(), "");
  EXPECT_STREQ(names[2].c_str(), "b");
}

TEST_F(NativeBlobStore, RetCodesMapControllerErrors) {
  struct {
    uint32_t code;
    int32_t rc;
  } cases[] = {{204, 4}, {100, 1}, {101, 6}, {57, 57}, {200, 0}, {1, 1}};
  for (const auto& c : cases) EXPECT_EQ(Morva::BLOB::GetRetCode(c.code), c.rc) << c.code;
}

TEST_F(NativeBlobStore, RedfishRequestsInlineAndThroughBlobs) {
  DRELL::Channel* ch = channel_.get();
  std::string bigAnswer =
      "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x');
  controller_.SetRedfishForwarder([&bigAnswer](const Bytes& request) {
    std::string text(request.begin(), request.end());
    std::string answer =
        text.find("/big") != std::string::npos ? bigAnswer : "HTTP/1.1 204 No Content\r\n\r\n";
    return Bytes(answer.begin(), answer.end());
  });
  struct Case {
    const char* name;
    size_t size;
    const char* path;
    size_t responseSize;
    bool requestBlob;
  } cases[] = {
      {"inline both ways", 3820, "/small", 27, false},
      {"request through a blob", 3821, "/small", 27, true},
      {"response through a blob", 100, "/big", bigAnswer.size(), false},
  };
  for (const auto& c : cases) {
    std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\n\r\n";
    request.resize(c.size, ' ');
    ustl::memblock response;
    size_t creates = controller_.CommandCount(284);
    ASSERT_EQ(
        Morva::BLOB::Redfish(ch, request.data(), static_cast<uint32_t>(request.size()), response),
        0)
        << c.name;
    EXPECT_EQ(response.size(), c.responseSize) << c.name;
    EXPECT_EQ(controller_.Forwarded().back(), request) << c.name;
    EXPECT_TRUE(controller_.BlobKeys("volatile").empty())
        << c.name;  // both temporary blobs deleted
    // Inline: one exchange. Request blob: create, 2 writes, send, delete. Response blob: send,
    // information, 2 chunk reads, delete.
    size_t exchanges = controller_.CommandCount(284) - creates;
    EXPECT_EQ(exchanges, c.requestBlob || c.responseSize > 3820 ? 5u : 1u) << c.name;
  }

  // A response blob that cannot be read: the read's code, an empty response, blobs still deleted.
  controller_.SetOverride([](const Bytes& request) -> std::optional<Bytes> {
    if (request[4] != 0x1C || request[8] != 3) return std::nullopt;
    Bytes answer(4096, 0);
    std::memcpy(answer.data(), request.data(), 8);
    answer[8] = 0xCA;  // 202: not found
    return answer;
  });
  std::string request = "GET /big HTTP/1.1\r\n\r\n";
  request.resize(4000, ' ');
  ustl::memblock response;
  EXPECT_EQ(
      Morva::BLOB::Redfish(ch, request.data(), static_cast<uint32_t>(request.size()), response), 2);
  EXPECT_EQ(response.size(), 0u);
  EXPECT_TRUE(controller_.BlobKeys("volatile").empty());
}

TEST(NativeBlobNames, RandomNamesAreCapitalLetters) {
  ustl::string a = Morva::BLOB::GetRandomName(), b = Morva::BLOB::GetRandomName();
  ASSERT_EQ(a.length(), 31u);
  for (char c : a) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  EXPECT_STRNE(a.c_str(), b.c_str());
}

}  // namespace
