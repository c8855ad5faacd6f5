// SHA-256 of package files: streamed in large blocks through the CPU's SHA instructions (EVP),
// distinct files spread over a pool of threads sized to the machine.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmore {

// The path of `name` inside `folder`, or "" when either is blank or the name leads out of the
// folder once cleaned.
std::string packageFilePath(std::string_view folder, std::string_view name);

// Lower-case hex SHA-256 of a regular file's content, or "" when it cannot be read whole.
std::string sha256OfFile(const std::string& path);

// A digest some other reader of the file already took, with the size and modification time the
// file had then: it stands for the file only while both still match.
struct KnownDigest {
  std::uint64_t size = 0;
  timespec modified{};
  std::string sha256;
};
using KnownDigests = std::unordered_map<std::string, KnownDigest>;

// Hashes each distinct path once, in parallel; paths that cannot be read map to "". A path in
// `known` whose regular file still has the recorded size and time takes the recorded digest.
std::unordered_map<std::string, std::string> sha256OfFiles(const std::vector<std::string>& paths,
                                                           unsigned threads = 0,
                                                           const KnownDigests* known = nullptr);

}  // namespace quillmore
