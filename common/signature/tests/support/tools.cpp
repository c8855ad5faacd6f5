/*
 * Runs external programs and waits for them, and writes small tar files through libarchive. A
 * program gets the parent's environment plus the given entries, no input, and a log file for both
 * output streams. Its outcome is reduced to one number, while tar setup failures are thrown.
 */
#include "support/tools.hpp"

#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace signature::testing {

int runTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::filesystem::path& log) {
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) envText.emplace_back(*entry);
  for (const auto& extra : environment) envText.push_back(extra);
  // Pointers are taken only once envText is complete, since a growing vector moves its strings and
  // would leave them dangling. The list ends in a null, as exec requires.
  std::vector<char*> envp;
  for (auto& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Append mode lets several runs share one log without erasing earlier output.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of descriptor 1, so that stderr joins the log and not the parent's
  // stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int started = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A program killed by a signal has no exit status and gives -1, like one that did not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeTar(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, Bytes>>& files) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  archive_write_set_format_ustar(writer.get());
  if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("tar open");
  for (const auto& [name, data] : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    // The tar header records the size, so it must be set before the header is written, and the
    // data follows it.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), data.data(), data.size());
  }
  archive_write_close(writer.get());
}

}  // namespace signature::testing
