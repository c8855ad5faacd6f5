#include "report.hpp"

#include <fmt/format.h>

#include "collect.hpp"
#include "common/text.hpp"

namespace sweepkit {

std::string manifestJson(const Manifest& manifest) {
  return common::json::encode(manifest, {.indent = "  "});
}

common::Status writeManifest(const std::filesystem::path& workDir, const Manifest& manifest) {
  return writeFile(workDir / "manifest.json", manifestJson(manifest));
}

common::Result<bool> writeErrorsFile(const std::filesystem::path& workDir,
                                     const std::vector<std::string>& errors) {
  if (errors.empty()) return false;
  std::filesystem::path folder = workDir / "errors";
  if (auto made = makeFolders(folder); !made) return made.error();
  std::string text = fmt::format("Collection errors ({} total)\n", errors.size());
  text += std::string(40, '=') + "\n\n";
  for (size_t i = 0; i < errors.size(); ++i) text += fmt::format("{}. {}\n", i + 1, errors[i]);
  if (auto wrote = writeFile(folder / "collection_errors.txt", text); !wrote) {
    return wrote.error();
  }
  return true;
}

common::Status writeReadme(const std::filesystem::path& workDir, const Manifest& manifest) {
  std::string text = "OSTREL Sweepkit\n" + std::string(18, '=') + "\n";
  text += "Generated : " + manifest.timestamp + "\n";
  text += "Host      : " + manifest.hostname + "\n";
  text += "\n"
          "Contents\n"
          "--------\n"
          "  ostrel/config/   - OSTREL application configuration (secrets redacted)\n"
          "  ostrel/logs/     - OSTREL application logs (secrets redacted)\n"
          "  os/info/       - OS version, uptime, environment\n"
          "  os/networking/ - IP addresses, routes, DNS, open ports, firewall\n"
          "  os/storage/    - Disk usage, mounts, running processes\n"
          "  os/services/   - OSTREL service status and journal/event log excerpts\n"
          "  errors/        - Non-fatal collection errors (if any)\n"
          "  manifest.json  - Machine-readable summary of what was collected\n"
          "\n"
          "Notes\n"
          "-----\n"
          "- Secrets were redacted in every copied text file except the database files:\n"
          "  password, passwd, token, secret and API key values (key=value, key: value,\n"
          "  JSON \"key\": \"value\", --key value), Authorization Bearer and Basic values,\n"
          "  -u and -p arguments, and passwords in URLs (scheme://user:password@host).\n"
          "  Files holding zero bytes (archives, binaries, UTF-16 text) are not redacted.\n";
  if (manifest.options.includeDb) {
    text += "- The database snapshot and backups under ostrel/database/ are copied as they are,\n"
            "  without redaction.\n";
  }
  text += "- Original files on the host are unchanged.\n"
          "- To file a support case, attach the entire archive file.\n";
  return writeFile(workDir / "README.txt", text);
}

namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

size_t columns(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

std::string banner(std::string_view title) {
  constexpr size_t kInner = 50;
  std::string middle = std::string(10, ' ') + std::string(title);
  size_t used = columns(middle);
  if (used < kInner) middle += std::string(kInner - used, ' ');
  return "╔" + repeat("═", kInner) + "╗\n" + "║" + middle + "║\n" + "╚" + repeat("═", kInner) +
         "╝\n";
}

std::string summary(const std::string& zipPath, const Manifest& manifest, double seconds) {
  std::string text = "\n" + banner("Sweepkit — complete");
  text += "  Archive : " + zipPath + "\n";
  text += fmt::format("  Files   : {} collected\n", manifest.collected.size());
  text += fmt::format("  Errors  : {} non-fatal\n", manifest.errors.size());
  text += fmt::format("  Time    : {:.1f}s\n", seconds);
  if (!manifest.errors.empty()) {
    text += "\n  Non-fatal errors:\n";
    for (const std::string& error : manifest.errors) text += "    • " + error + "\n";
  }
  text += "\n";
  return text;
}

}  // namespace sweepkit
