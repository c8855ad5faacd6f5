// Finding and starting the solver process on Linux: /proc for the process list, a double fork for
// a start that neither leaves a zombie behind nor hands the child our open descriptors.
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/server/clients/zoltra_client.hpp"
#include "common/child_process.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"

extern char** environ;

namespace fm::clients {
namespace {

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The state letter of /proc/<pid>/stat: the first blank after the closing parenthesis of the name.
char processState(const std::filesystem::path& folder) {
  auto stat = common::readWholeFile(folder / "stat");
  if (!stat.ok()) return '?';
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return '?';
  return (*stat)[close + 2];
}

// Closes every descriptor from 3 up except `keep`; async-signal-safe.
void closeDescriptorsExcept(int keep) {
  if (keep > 3) ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U);
  ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0U, 0U);
}

// The solver's folder list: ':' between folders, so a folder holding one cannot be named.
std::string folderList(std::initializer_list<std::string> folders) {
  std::string out;
  for (const std::string& folder : folders) {
    if (folder.empty() || folder.find(':') != std::string::npos) continue;
    if (!out.empty()) out += ':';
    out += folder;
  }
  return out;
}

}  // namespace

std::vector<std::string> zoltraEnvironment(const char* const* parent,
                                           const ZoltraStartSettings& settings) {
  std::vector<std::string> out;
  auto isSet = [&out](std::string_view name) {
    for (const std::string& entry : out) {
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
          entry[name.size()] == '=')
        return true;
    }
    return false;
  };
  for (const char* const* entry = parent; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // An empty value counts as unset, as the solver reads it.
    if (text.ends_with('=')) continue;
    out.emplace_back(text);
  }
  auto add = [&](std::string_view name, const std::string& value) {
    if (value.empty() || isSet(name)) return;
    out.push_back(std::string(name) + "=" + value);
  };
  // The solver takes absolute folders only.
  auto absolute = [](const std::string& folder) {
    std::error_code ignored;
    return folder.empty() ? folder : std::filesystem::absolute(folder, ignored).string();
  };
  // Loopback only: the hub is its one caller.
  add("ZOLTRA_BIND_ADDRESS", "127.0.0.1");
  const std::string logFolder = absolute(settings.logFolder);
  if (!logFolder.empty()) {
    add("ZOLTRA_LOG_FOLDER",
        (std::filesystem::path(logFolder) / std::string(kZoltraLogFolderName)).string());
  }
  add("ENV_LOG_ROOTS", logFolder);
  add("ZOLTRA_DEPOT_FOLDERS",
      folderList({absolute(settings.depotFolder), absolute(settings.componentFolder)}));
  // The solver checks every call with the service credential, so it alone keeps its file's name.
  return common::process::childEnvironment(std::move(out),
                                           common::process::ServiceCredentialInChild::kKeep);
}

bool processRunningByName(std::string_view name) {
  std::error_code ec;
  std::filesystem::directory_iterator entries("/proc", ec);
  if (ec) return false;
  for (const auto& entry : entries) {
    std::string pid = entry.path().filename().string();
    if (!allDigits(pid)) continue;
    auto comm = common::readWholeFile(entry.path() / "comm");
    if (!comm.ok()) continue;  // gone meanwhile
    std::string_view command = *comm;
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
      command.remove_suffix(1);
    if (command != name) continue;
    if (processState(entry.path()) == 'Z') continue;
    return true;
  }
  return false;
}

bool isZOLTRAProcessRunning() { return processRunningByName(kZoltraProgramName); }

common::Result<std::filesystem::path> zoltraOrmundBinaryPath() {
  auto folder = common::executableFolder();
  if (!folder.ok()) return common::Error::wrap("failed to resolve executable path", folder.error());
  return *folder / std::string(kZoltraProgramName);
}

common::Result<int> startDetachedProcess(const std::filesystem::path& program,
                                         const ZoltraStartSettings& settings) {
  const std::string path = program.string();
  // The grandchild reports its pid, or the errno of a failed exec, through this pipe; the pipe
  // closes itself at a successful exec.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return common::Error(std::string("pipe: ") + std::strerror(errno));

  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // Made before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> environment = zoltraEnvironment(environ, settings);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t middle = ::fork();
  if (middle < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return common::Error(std::string("fork: ") + std::strerror(error));
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child != 0) ::_exit(child < 0 ? 1 : 0);
    closeDescriptorsExcept(report[1]);
    pid_t self = ::getpid();
    int32_t message[2] = {static_cast<int32_t>(self), 0};
    (void)!::write(report[1], message, sizeof message);
    ::execve(argv[0], argv, envp.data());
    message[1] = errno;
    (void)!::write(report[1], message, sizeof message);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {}

  int32_t pidMessage[2] = {0, 0};
  int32_t failure[2] = {0, 0};
  ssize_t first = ::read(report[0], pidMessage, sizeof pidMessage);
  ssize_t second = ::read(report[0], failure, sizeof failure);
  ::close(report[0]);
  if (first != static_cast<ssize_t>(sizeof pidMessage))
    return common::Error("fork: the child did not start");
  if (second == static_cast<ssize_t>(sizeof failure) && failure[1] != 0) {
    return common::Error(std::string("exec ") + path + ": " + std::strerror(failure[1]));
  }
  return static_cast<int>(pidMessage[0]);
}

}  // namespace fm::clients
