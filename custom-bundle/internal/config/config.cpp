/*
 * Builds the service configuration from built-in defaults overlaid with a YAML file, and checks
 * the result separately. Load starts from DefaultServiceConfig and lets decodeInto overwrite the
 * keys the file sets, so an absent or null key keeps its default. The small readers each handle
 * one key and report a wrong type with its line number. Load checks types but not ranges: a port
 * of 0 loads and is refused by ValidateService, which therefore has to run on the result before it
 * is used.
 */
#include "internal/config/config.hpp"

#include <arpa/inet.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"

namespace pendrall::config {
namespace {

namespace fs = std::filesystem;

// An unset variable and one set to nothing both come back as "", so an empty OSTREL_HOME falls
// back to the install root.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

fs::path installDir() {
  std::string home = environment("OSTREL_HOME");
  if (!home.empty()) return home;
  return common::installRoot();
}

std::string joinClean(const fs::path& path) { return common::cleanPath(path.string()); }

// The shared depot's published tree, beside the bundle manager's.
fs::path depotPub() { return common::dataRoot() / "depot" / "volume" / "pub"; }

// Tells whether the stream holds at least one YAML document.
class DocumentProbe : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// yaml-cpp counts lines from 0, while messages count from 1.
std::string markText(const YAML::Mark& mark) { return "line " + std::to_string(mark.line + 1); }

common::Status typeError(const YAML::Node& node, const char* key, const char* wanted) {
  return common::Error("yaml: " + markText(node.Mark()) + ": cannot unmarshal value of " + key +
                       " into " + wanted);
}

common::Status readText(const YAML::Node& map, const char* key, std::string& out) {
  // The map is const here, so looking up a missing key yields an undefined node and doesn't insert
  // one.
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return common::okStatus();
  if (!node.IsScalar()) return typeError(node, key, "string");
  // Any scalar is taken as its text, so an unquoted 123 becomes "123". A quoted empty string isn't
  // null and does replace the default, which is how a required path can end up empty and be
  // refused by ValidateService.
  out = node.Scalar();
  return common::okStatus();
}

common::Status readInt(const YAML::Node& map, const char* key, int64_t& out) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return common::okStatus();
  // A quoted value is text, not a number.
  if (!node.IsScalar() || node.Tag() == "!") return typeError(node, key, "int");
  try {
    // The quoting test above is needed because as<int64_t> looks at the text alone: yaml-cpp tags
    // quoted scalars "!", and without that test port: "80" would convert like port: 80. Text that
    // isn't a number throws and becomes the same type error.
    out = node.as<int64_t>();
  } catch (const YAML::Exception&) {
    return typeError(node, key, "int");
  }
  return common::okStatus();
}

common::Status readBool(const YAML::Node& map, const char* key, bool& out) {
  YAML::Node node = map[key];
  if (!node || node.IsNull()) return common::okStatus();
  if (!node.IsScalar() || node.Tag() == "!") return typeError(node, key, "bool");
  try {
    out = node.as<bool>();
  } catch (const YAML::Exception&) {
    return typeError(node, key, "bool");
  }
  return common::okStatus();
}

common::Status decodeInto(const std::string& text, ServiceConfig& config) {
  try {
    std::istringstream probeStream(text);
    YAML::Parser probe(probeStream);
    DocumentProbe handler;
    // Tells apart two cases that YAML::Load alone would both return as null. A file that is empty
    // or holds only comments fails with "EOF", whereas an explicit document without content, such
    // as a lone "---", is accepted and changes nothing.
    if (!probe.HandleNextDocument(handler)) return common::Error("EOF");
    YAML::Node root = YAML::Load(text);  // the first document only
    if (!root || root.IsNull()) return common::okStatus();
    if (!root.IsMap()) {
      return common::Error("yaml: " + markText(root.Mark()) +
                           ": cannot unmarshal document into config.ServiceConfig");
    }
    // The braced list runs all the readers, in the order written, before the loop looks at the
    // first status. The error reported is the first in this order, and by then config may be
    // partly overwritten; Load discards it in that case. Keys not named here are ignored.
    for (common::Status status :
         {readText(root, "address", config.Address), readInt(root, "port", config.Port),
          readText(root, "forwarded_user_header", config.ForwardedUserHeader),
          readText(root, "halvo_db_path", config.HALVODBPath),
          readText(root, "log_dir", config.LogDir), readBool(root, "verbose", config.Verbose),
          readInt(root, "max_concurrent_builds", config.MaxConcurrentBuilds),
          readText(root, "component_storage_path", config.ComponentStoragePath),
          readInt(root, "zoltra_port", config.ZoltraPort),
          readText(root, "component_download_server", config.ComponentDownloadServer),
          readText(root, "master_dependency_path", config.MasterDependencyPath),
          readText(root, "output_storage_path", config.OutputStoragePath),
          readText(root, "depot_path", config.DepotPath),
          readInt(root, "max_package_entry_bytes", config.MaxPackageEntryBytes),
          readInt(root, "max_package_bytes", config.MaxPackageBytes)}) {
      if (!status.ok()) return status;
    }
  } catch (const YAML::Exception& failure) {
    return common::Error("yaml: " + failure.msg + " at " + markText(failure.mark));
  }
  return common::okStatus();
}

bool isIpLiteral(const std::string& text) {
  // Sized for an IPv6 address, the larger of the two forms, since inet_pton writes the parsed
  // bytes even though only its result is used. Host names such as "localhost" don't parse and give
  // false.
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

}  // namespace

ServiceConfig DefaultServiceConfig() {
  // Fields not assigned below keep the initial values that ServiceConfig itself gives them.
  ServiceConfig config;
  config.Address = "127.0.0.1";
  config.Port = 63003;
  config.ForwardedUserHeader = "X-Forwarded-User";
  config.HALVODBPath = joinClean(installDir() / "data" / "ostrel.db");
  config.MaxConcurrentBuilds = 2;
  config.ComponentStoragePath = joinClean(depotPub() / "components");
  config.ZoltraPort = 5030;
  config.MasterDependencyPath = joinClean(installDir() / "data" / "masterdependency.xml");
  config.OutputStoragePath = joinClean(depotPub() / "computeUpdate" / "custom-iso");
  config.DepotPath = joinClean(common::dataRoot() / "depot");
  return config;
}

std::string DefaultConfigPath() { return joinClean(installDir() / "config" / "pendrall.yaml"); }

common::Result<ServiceConfig> Load(const std::string& path) {
  ServiceConfig config = DefaultServiceConfig();
  bool missing = false;
  common::Result<std::string> read = common::readWholeFile(path, &missing);
  if (!read.ok()) {
    // Only a file that doesn't exist means defaults. One that exists but can't be read is an
    // error, so a configuration that was meant to apply isn't silently passed over.
    if (missing) return config;
    return common::Error::wrap("open config " + path, read.error());
  }
  const std::string& text = read.value();
  common::Status decoded = decodeInto(text, config);
  if (!decoded.ok()) return common::Error::wrap("parse config " + path, decoded.error());
  return config;
}

common::Status ValidateService(const ServiceConfig& config) {
  if (!isIpLiteral(config.Address)) {
    return common::Error("address " + common::text::quote(config.Address) +
                         " is not a valid IP address");
  }
  // Port is held as a 64-bit integer, so a value such as 70000 arrives here unchanged and is
  // refused instead of wrapping into the valid range.
  if (config.Port < 1 || config.Port > 65535) {
    return common::Error("port " + std::to_string(config.Port) + " is out of range (1–65535)");
  }
  if (config.ForwardedUserHeader.empty()) {
    return common::Error("forwarded_user_header must not be empty");
  }
  if (config.HALVODBPath.empty()) return common::Error("halvo_db_path must not be empty");
  if (config.DepotPath.empty()) return common::Error("depot_path must not be empty");
  if (config.MaxConcurrentBuilds < 1) {
    return common::Error("max_concurrent_builds must be at least 1");
  }
  // One message covers both limits, so it doesn't tell which of the two was below 1.
  if (config.MaxPackageEntryBytes < 1 || config.MaxPackageBytes < 1) {
    return common::Error("max_package_entry_bytes and max_package_bytes must be at least 1");
  }
  return common::okStatus();
}

}  // namespace pendrall::config
