#include "osdiag.hpp"

#include <unistd.h>

#include "common/child_process.hpp"
#include "common/text.hpp"

namespace sweepkit {

const std::vector<DiagCommand>& defaultDiagnostics() {
  static const std::vector<DiagCommand> list = {
      {"info", "systeminfo.txt", {"uname", "-a"}},
      {"info", "time.txt", {"date"}},
      {"info", "whoami.txt", {"id"}},
      {"info", "env.txt", {}},
      {"networking", "ipconfig.txt", {"ip", "addr"}},
      {"networking", "routes.txt", {"ip", "route"}},
      {"networking", "ports_listening.txt", {"ss", "-tuanp"}},
      {"networking", "firewall.txt", {"nft", "list", "ruleset"}},
      {"networking", "dns.txt", {"cat", "/etc/resolv.conf"}},
      {"storage", "disk_free.txt", {"df", "-h"}},
      {"storage", "volumes.txt", {"lsblk"}},
      // Name, pid, owner and state only: a command line can hold another program's secrets.
      {"storage", "tasklist.txt", {"ps", "-e", "-o", "comm,pid,user:32,stat"}},
      {"services", "sc_query.txt", {"systemctl", "status", "--no-pager", "ostrel"}},
      {"services",
       "service_registry.txt",
       {"systemctl", "list-units", "--all", "--no-pager", "*ostrel*"}},
      {"services",
       "eventlog_ostrel.txt",
       {"journalctl", "-u", "ostrel", "-n", "200", "--no-pager"}},
  };
  return list;
}

std::string sanitizeEnvironment(const std::vector<std::string>& environment) {
  static const char* const kSecretWords[] = {"password", "passwd", "token",     "secret",
                                             "key",      "auth",   "credential"};
  std::string out;
  for (const std::string& entry : environment) {
    std::string name = entry.substr(0, entry.find('='));
    std::string lower = common::text::asciiLower(name);
    bool secret = false;
    for (const char* word : kSecretWords) secret = secret || lower.find(word) != std::string::npos;
    out += secret ? name + "=***REDACTED***" : entry;
    out += '\n';
  }
  return out;
}

namespace {

// The program's path through the search path, as a shell would find it.
std::string lookPath(const std::string& program, const std::string& searchPath) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  }
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    std::string folder = searchPath.substr(start, end - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& part : argv) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

void runSave(Result& result, const Log& log, const OsDiagOptions& options,
             const std::filesystem::path& workDir, const std::filesystem::path& destination,
             const std::vector<std::string>& argv) {
  std::string output;
  std::string failure;
  std::string program = lookPath(argv[0], options.searchPath);
  if (program.empty()) {
    failure = "exec: " + common::text::quote(argv[0]) + ": executable file not found in $PATH";
  } else {
    common::process::Command command;
    command.program = program;
    command.args.assign(argv.begin() + 1, argv.end());
    command.timeout = options.timeout;
    auto outcome = common::process::run(command);
    if (!outcome) {
      failure = outcome.error().text();
    } else {
      output = outcome->output;
      if (outcome->timedOut)
        failure = "timed out after " + common::text::formatDuration(options.timeout);
      else if (outcome->signal != 0)
        failure = "signal: " + std::to_string(outcome->signal);
      else if (outcome->exitStatus != 0)
        failure = "exit status " + std::to_string(outcome->exitStatus);
    }
  }
  if (auto wrote = writeFile(destination, output); !wrote) {
    result.errors.push_back("write " + destination.string() + ": " + wrote.error().text());
    return;
  }
  result.files.push_back(relativeSlashed(destination, workDir));
  log.v("collected " + destination.string());
  if (!failure.empty()) {
    result.errors.push_back("command " + common::text::quote(joined(argv)) + ": " + failure);
  }
}

}  // namespace

Result osDiag(const Log& log, const OsDiagOptions& options, const std::filesystem::path& workDir) {
  Result result;
  for (const char* section : {"info", "networking", "storage", "services"}) {
    std::filesystem::path folder = workDir / "os" / section;
    if (auto made = makeFolders(folder); !made) {
      result.errors.push_back("mkdir " + folder.string() + ": " + made.error().text());
      return result;
    }
  }
  std::string lastSection;
  for (const DiagCommand& entry : options.commands) {
    std::filesystem::path folder = workDir / "os" / entry.section;
    if (entry.section != lastSection && options.progress) {
      const char* label = entry.section == "info" ? "system info" : entry.section.c_str();
      options.progress(std::string(label) + " → " + folder.string());
    }
    lastSection = entry.section;
    std::filesystem::path destination = folder / entry.file;
    if (!entry.argv.empty()) {
      runSave(result, log, options, workDir, destination, entry.argv);
      continue;
    }
    if (auto wrote = writeFile(destination, sanitizeEnvironment(options.environment)); !wrote) {
      result.errors.push_back("write env.txt: " + wrote.error().text());
      continue;
    }
    result.files.push_back(relativeSlashed(destination, workDir));
    log.v("saved sanitized env to " + destination.string());
  }
  return result;
}

}  // namespace sweepkit
