// Test helpers: running a tool from an argument vector, temporary folders and throw-away OpenPGP
// keys made with the rnp command-line tools.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fm::testing {

struct ProcessResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up on PATH) with the given standard input; waits for it to end.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {});

// A folder removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// An Ed25519 signing key living only in a temporary key ring.
class SigningKey {
 public:
  explicit SigningKey(const std::string& userId = "test-signer");
  // The armoured public key, written to `path`.
  void exportPublicKey(const std::filesystem::path& path) const;
  // Writes a binary detached signature of `file` to `signature`.
  void signDetached(const std::filesystem::path& file, const std::filesystem::path& signature,
                    bool armour = false) const;

 private:
  TempFolder home_;
  std::string userId_;
};

// A tar archive (ustar) of the given (name, bytes) entries, made with the tar tool.
void makeTar(const std::filesystem::path& archive,
             const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace fm::testing
