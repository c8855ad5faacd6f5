#include "support/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fm::testing {

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input) {
  int inPipe[2];
  int outPipe[2];
  if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(outPipe[1], 2);
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    std::vector<char*> raw;
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  size_t written = 0;
  while (written < input.size()) {
    ssize_t count = ::write(inPipe[1], input.data() + written, input.size() - written);
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  ::close(inPipe[1]);
  ProcessResult result;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(outPipe[0], buffer, sizeof buffer);
    if (count <= 0) break;
    result.output.append(buffer, static_cast<size_t>(count));
  }
  ::close(outPipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

SigningKey::SigningKey(const std::string& userId) : userId_(userId) {
  ProcessResult made =
      runProcess({"rnpkeys", "--homedir", home_.path().string(), "--generate-key", "--userid",
                  userId, "--password", "", "--expert", "--expiration", "0"},
                 "22\n");
  if (made.exitCode != 0) throw std::runtime_error("rnpkeys failed: " + made.output);
}

void SigningKey::exportPublicKey(const std::filesystem::path& path) const {
  ProcessResult exported =
      runProcess({"rnpkeys", "--homedir", home_.path().string(), "--export-key", userId_});
  if (exported.exitCode != 0) throw std::runtime_error("export failed: " + exported.output);
  writeFile(path, exported.output);
}

void SigningKey::signDetached(const std::filesystem::path& file,
                              const std::filesystem::path& signature, bool armour) const {
  std::vector<std::string> argv = {
      "rnp", "--homedir",   home_.path().string(), "--sign",   "--detach",        "--password",
      "",    "--overwrite", file.string(),         "--output", signature.string()};
  if (armour) argv.insert(argv.begin() + 4, "--armor");
  ProcessResult signedFile = runProcess(argv);
  if (signedFile.exitCode != 0) throw std::runtime_error("rnp sign failed: " + signedFile.output);
}

void makeTar(const std::filesystem::path& archive,
             const std::vector<std::pair<std::string, std::string>>& entries) {
  TempFolder staging;
  std::vector<std::string> argv = {"tar", "--format=ustar",       "-cf", archive.string(),
                                   "-C",  staging.path().string()};
  for (const auto& [name, bytes] : entries) {
    writeFile(staging.path() / name, bytes);
    argv.push_back(name);
  }
  ProcessResult made = runProcess(argv);
  if (made.exitCode != 0) throw std::runtime_error("tar failed: " + made.output);
}

}  // namespace fm::testing
