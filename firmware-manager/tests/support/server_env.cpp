#include "support/server_env.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "common/service_credential.hpp"
#include "support/process.hpp"

namespace fm::testing {

void writePamService(const std::filesystem::path& folder, const std::string& accounts) {
  constexpr const char* kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
  std::filesystem::create_directories(folder);
  const std::string passdb = (folder / "passdb").string();
  writeFile(folder / "passdb", accounts);
  writeFile(folder / "ostrel", std::string("auth required ") + kMatrix + " passdb=" + passdb +
                                   "\naccount required " + kMatrix + " passdb=" + passdb + "\n");
}

std::vector<std::string> pamWrapperEnv(const std::filesystem::path& folder) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  return {std::string("LD_PRELOAD=") + kPamWrapper, "PAM_WRAPPER=1",
          "PAM_WRAPPER_SERVICE_DIR=" + folder.string(), "PAM_WRAPPER_DISABLE_DEEPBIND=1",
          "UID_WRAPPER_DISABLE_DEEPBIND=1",  // the name this wrapper release reads
          // The sanitizer runtime must come first among the libraries; the wrapper comes first.
          "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

std::vector<std::string> serverEnv(const ServerFolders& folders) {
  const std::filesystem::path credential = folders.root / "service.credential";
  // Made once; a test that spoils it on purpose finds it as it left it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(credential)) &&
      !common::ServiceCredential::create(credential).ok()) {
    throw std::runtime_error("service credential " + credential.string());
  }
  std::vector<std::string> env = {"OSTREL_HOME=" + folders.home.string(),
                                  "PROGRAMDATA=" + (folders.root / "data").string(),
                                  "OSTREL_KEY_DIR=" + (folders.root / "keys").string(),
                                  "OSTREL_TRUST_STORE=off",
                                  "OSTREL_SYSTEM_KEY_FILE=" +
                                      (folders.root / "system.asc").string(),
                                  "SERVER_ADDRESS=127.0.0.1:" + std::to_string(folders.port),
                                  "LOG_LEVEL=debug",
                                  std::string(common::kServiceCredentialEnv) + "=" +
                                      credential.string()};
  for (std::string& entry : pamWrapperEnv(folders.pam)) env.push_back(std::move(entry));
  return env;
}

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& env,
                           const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  out_ = ::fdopen(pipeFds[0], "r");
}

ChildProgram::~ChildProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (drainer_.joinable()) drainer_.join();
  if (out_ != nullptr) std::fclose(out_);
}

bool ChildProgram::waitFor(const std::string& text) {
  char* line = nullptr;
  size_t size = 0;
  bool found = false;
  while (!found && ::getline(&line, &size, out_) > 0) {
    seen_ += line;
    found = std::string(line).find(text) != std::string::npos;
  }
  std::free(line);
  return found;
}

void ChildProgram::drain() {
  drainer_ = std::thread([this] { waitFor("\x01never"); });
}

int ChildProgram::stop(int signal) { return stop(std::vector<int>{signal}); }

int ChildProgram::stop(const std::vector<int>& signals) {
  for (int signal : signals) ::kill(pid_, signal);
  if (drainer_.joinable()) {
    drainer_.join();
  } else {
    waitFor("\x01never");
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CurlAnswer curl(const std::filesystem::path& ca, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"curl", "-sS", "-D", "-", "--cacert", ca.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult run = runProcess(argv);
  const size_t split = run.output.find("\r\n\r\n");
  if (split == std::string::npos) return {run.output, ""};
  return {run.output.substr(0, split), run.output.substr(split + 4)};
}

}  // namespace fm::testing
