#include "support/server_env.hpp"

#include <cstdlib>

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
  std::vector<std::string> env = {"OSTREL_HOME=" + folders.home.string(),
                                  "PROGRAMDATA=" + (folders.root / "data").string(),
                                  "OSTREL_KEY_DIR=" + (folders.root / "keys").string(),
                                  "OSTREL_TRUST_STORE=off",
                                  "OSTREL_SYSTEM_KEY_FILE=" +
                                      (folders.root / "system.asc").string(),
                                  "SERVER_ADDRESS=127.0.0.1:" + std::to_string(folders.port),
                                  "LOG_LEVEL=debug"};
  for (std::string& entry : pamWrapperEnv(folders.pam)) env.push_back(std::move(entry));
  return env;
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
