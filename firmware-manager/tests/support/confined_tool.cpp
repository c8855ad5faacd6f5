/*
 * Generates a wrapper script that runs a real tool with the system trust folder replaced by one
 * prepared for a test. The paths are filled into a shell template, and the bind mount lives in a
 * private namespace, so other processes keep their view of /etc/ssl/certs.
 */
#include "support/confined_tool.hpp"

#include <stdexcept>

#include "common/test_certs.hpp"
#include "support/process.hpp"

namespace fm::testing {
namespace {

// The inner shell gets the trust folder as $1 and the home as $2; "shift 2" leaves the tool and
// its arguments for exec. The && chain keeps the tool from running if the mount fails.
constexpr const char* kScript = R"SH(#!/bin/sh
if [ "$1" = logconfig ]; then echo "logging left as built"; exit 0; fi
exec /usr/bin/unshare -m sh -c 'mount --bind "$1" /etc/ssl/certs && export HOME="$2" && shift 2 && exec "$@"' sh "@CERTS@" "@HOME@" "@TOOL@" "$@"
)SH";

// The search resumes after the inserted text, so a replacement that itself contains the
// placeholder is not expanded again.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

bool privateMountsWork() {
  return runProcess(
             {"/usr/bin/unshare", "-m", "sh", "-c", "mount --bind /etc/ssl/certs /etc/ssl/certs"})
             .exitCode == 0;
}

void writeConfinedTool(const std::filesystem::path& tool, const std::string& realTool,
                       const std::filesystem::path& caFile, const std::filesystem::path& certs,
                       const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  fs::create_directories(home);
  fs::create_directories(tool.parent_path());
  if (common::Status trust = common::writeTrustFolder(certs, caFile, common::SystemRoots::kLeftOut);
      !trust.ok()) {
    throw std::runtime_error(trust.error().text());
  }
  writeFile(tool, replaced(replaced(replaced(kScript, "@CERTS@", certs.string()), "@HOME@",
                                    home.string()),
                           "@TOOL@", realTool));
  fs::permissions(tool, fs::perms::owner_all);
}

}  // namespace fm::testing
