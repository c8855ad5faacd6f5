#include "redfishlib/internal/commands/save/save.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/selector/selector.hpp"
#include "redfishlib/internal/commands/common/shaping/shaping.hpp"

namespace morvarest::commands::savecmd {
namespace {

using logging::Field;
namespace ja = helpers::json_access;

constexpr const char* kNoContent = "No content found for the selected type.";
constexpr const char* kMissingPathOrSelector = "Missing path or selector in input file.";

// Peers that read save files decipher with this counter block, so it never changes.
constexpr std::array<unsigned char, 16> kInitialCounter = {
    0x4d, 0x6f, 0x72, 0x76, 0x61, 0x52, 0x65, 0x73, 0x74, 0x53, 0x61, 0x76, 0x65, 0x49, 0x56, 0x31};

struct SaveFilter {
  std::string attribute;
  std::string value;
};

struct Resource {
  std::string type;
  std::string path;
  json::Value body;
};

struct Failure {
  int code = 0;
  std::string text;
};

model::CommandOutcome fail(int code, const std::string& text) {
  return helpers::FailureOutcome(code, text);
}

std::vector<std::string> filenames(const model::Args& args) {
  auto found = args.find("filename");
  if (found == args.end()) return {};
  const rapidjson::Value& value = found->second.get();
  std::vector<std::string> names;
  if (value.IsString()) names.emplace_back(value.GetString(), value.GetStringLength());
  if (value.IsArray()) {
    for (const auto& element : value.GetArray()) {
      if (element.IsString()) names.emplace_back(element.GetString(), element.GetStringLength());
    }
  }
  return names;
}

common::Result<std::string> resolveFilename(const model::Args& args) {
  std::vector<std::string> names = filenames(args);
  if (names.size() > 1)
    return common::Error("Error: Save command doesn't support multiple filenames.");
  if (names.size() == 1 && !names.front().empty()) return names.front();
  return std::string(kDefaultFilename);
}

common::Result<SaveFilter> parseSaveFilter(const model::Args& args) {
  std::string text = model::StringArg(args, "filter");
  if (text.empty()) return SaveFilter{};
  if (text.size() > 1 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  size_t equals = text.find('=');
  if (equals == std::string::npos || text.find('=', equals + 1) != std::string::npos) {
    return common::Error("Error: " + std::string(shaping::kInvalidFilterMessage));
  }
  return SaveFilter{
      std::string(common::text::trimSpace(std::string_view(text).substr(0, equals))),
      std::string(common::text::trimSpace(std::string_view(text).substr(equals + 1)))};
}

bool passes(const rapidjson::Value& body, const SaveFilter& filter) {
  if (filter.attribute.empty()) return true;
  const rapidjson::Value* value = ja::member(&body, filter.attribute.c_str());
  return value != nullptr && shaping::defaultText(*value) == filter.value;
}

common::Result<std::vector<std::string>> saveSelectors(const model::CommandContext& context) {
  const model::Args& args = helpers::ArgsOf(context);
  std::string list = model::StringArg(args, "multisave");
  if (!list.empty()) {
    std::string cleaned;
    for (char c : list) {
      if (c != '"' && c != '\'' && c != ' ') cleaned += c;
    }
    if (cleaned.empty())
      return common::Error("Error: Invalid number of types in multisave option.");
    std::vector<std::string> types;
    size_t start = 0;
    while (true) {
      size_t comma = cleaned.find(',', start);
      types.push_back(
          cleaned.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) return types;
      start = comma + 1;
    }
  }
  std::string type = model::StringArg(args, "selector");
  if (type.empty()) type = model::SelectedType(context.CmdState);
  if (type.empty()) return std::vector<std::string>{};
  return std::vector<std::string>{type};
}

void removeKey(rapidjson::Value& object, const char* key) {
  if (object.IsObject() && object.HasMember(key)) object.RemoveMember(key);
}

common::Result<std::optional<Resource>> sanitizeSavedResource(const rapidjson::Value& body,
                                                              const std::string& path,
                                                              std::set<std::string>& serials) {
  json::Value copy(body);
  rapidjson::Document& doc = copy.doc();
  std::string type = ja::textOf(ja::member(&doc, "@odata.type"));
  removeKey(doc, "@odata.type");
  for (const char* key : {"IPv4Addresses", "IPv6Addresses", "IPv6AddressPolicyTable", "MACAddress",
                          "StaticNameServers", "SpeedMbps"}) {
    removeKey(doc, key);
  }
  for (const char* key :
       {"IPv6StaticAddresses", "IPv6StaticDefaultGateways", "IPv4StaticAddresses"}) {
    const rapidjson::Value* value = ja::member(&doc, key);
    if (value != nullptr && !value->IsNull() && !(value->IsArray() && value->Empty()))
      removeKey(doc, key);
  }
  auto dropDns = [](rapidjson::Value* holder) {
    for (const char* group : {"IPv4", "IPv6", "DHCPv6", "DHCPv4"}) {
      if (holder == nullptr || !holder->IsObject()) return;
      auto found = holder->FindMember(group);
      if (found == holder->MemberEnd() || !found->value.IsObject()) continue;
      removeKey(found->value, "DNSServers");
      removeKey(found->value, "UseDNSServers");
    }
  };
  dropDns(&doc);
  auto oem = doc.FindMember("Oem");
  if (oem != doc.MemberEnd() && oem->value.IsObject()) {
    auto qvx = oem->value.FindMember("Qvx");
    if (qvx != oem->value.MemberEnd()) dropDns(&qvx->value);
  }
  std::string serial = ja::textOf(ja::member(&doc, "SerialNumber"));
  if (!serial.empty() && !serials.insert(serial).second) return std::optional<Resource>();
  if (type.empty() || path.empty()) return common::Error(kMissingPathOrSelector);
  return std::optional<Resource>(Resource{type, path, std::move(copy)});
}

std::vector<std::string> fallbackPaths(const std::string& type) {
  std::string lowered = common::text::asciiLower(type);
  if (lowered == "bios." || lowered.find("bios.v") != std::string::npos) {
    return {"/redfish/v1/systems/1/bios/settings/"};
  }
  if (lowered == "bios") {
    return {"/redfish/v1/systems/1/bios/settings/", "/redfish/v1/systems/1/bios/mappings/",
            "/redfish/v1/systems/1/bios/oem/qvx/mappings/"};
  }
  if (lowered.find("qxbaseconfigs") != std::string::npos ||
      lowered.find("qvxbaseconfigs") != std::string::npos) {
    std::vector<std::string> paths;
    for (const char* base :
         {"/redfish/v1/systems/1/bios/oem/qvx/", "/redfish/v1/systems/1/bios/"}) {
      for (const char* part :
           {"", "nvmeof/", "iscsi/", "tlsconfig/", "serverconfiglock/", "kmsconfig/", "boot/"}) {
        paths.push_back(std::string(base) + part + "baseconfigs/");
      }
    }
    return paths;
  }
  if (lowered.find("qvxbiosmapping") != std::string::npos) {
    return {"/redfish/v1/systems/1/bios/mappings", "/redfish/v1/systems/1/bios/oem/qvx/mappings/"};
  }
  return {};
}

// The resources of one type: its instances, else its fallback paths. `failure` is set when the
// type yields nothing at all or a body cannot be saved.
std::vector<Resource> collectType(const model::CommandContext& context, const std::string& type,
                                  const SaveFilter& filter, std::set<std::string>& serials,
                                  Failure& failure) {
  std::vector<Resource> out;
  auto keep = [&](const rapidjson::Value& body, const std::string& path) {
    auto sanitized = sanitizeSavedResource(body, path, serials);
    if (!sanitized.ok()) {
      failure = Failure{6, sanitized.error().text()};
      return false;
    }
    if (*sanitized) out.push_back(std::move(**sanitized));
    return true;
  };
  auto instances = helpers::ResolveInstances(type, context);
  if (instances.ok() && !instances->empty()) {
    for (const auto& instance : *instances) {
      helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, context);
      if (!read.Err.ok() || !passes(read.Body.get(), filter)) continue;
      if (!keep(read.Body.get(), instance.Path)) return {};
    }
    return out;
  }
  for (const auto& path : fallbackPaths(type)) {
    helpers::JSONOutcome read = helpers::DoGetJSON(path, context);
    if (!read.Err.ok() || read.Response.ResponseCode != 200 || !passes(read.Body.get(), filter))
      continue;
    if (!keep(read.Body.get(), path)) return {};
  }
  if (out.empty()) failure = Failure{23, kNoContent};
  return out;
}

json::Value createSaveHeader(const model::CommandContext& context) {
  json::Value comments = json::Value::Object();
  auto each = [&](const char* type, auto&& take) {
    auto instances = helpers::ResolveInstances(type, context);
    if (!instances.ok()) return;
    for (const auto& instance : *instances) {
      helpers::JSONOutcome read = helpers::DoGetJSON(instance.Path, context);
      if (read.Err.ok()) take(read.Body.get());
    }
  };
  auto copy = [&](const char* name, const rapidjson::Value* value) {
    if (value != nullptr) comments.Set(name, *value);
  };
  each("ComputerSystem.", [&](const rapidjson::Value& body) {
    copy("Manufacturer", ja::member(&body, "Manufacturer"));
    copy("Model", ja::member(&body, "Model"));
    const rapidjson::Value* current =
        ja::member(ja::member(ja::member(ja::member(&body, "Oem"), "Qvx"), "Bios"), "Current");
    copy("BIOSFamily", ja::member(current, "Family"));
    copy("BIOSDate", ja::member(current, "Date"));
  });
  each("Bios.", [&](const rapidjson::Value& body) {
    copy("SerialNumber", ja::member(ja::member(&body, "Attributes"), "SerialNumber"));
    copy("SerialNumber", ja::member(&body, "SerialNumber"));
  });
  each("Manager.", [&](const rapidjson::Value& body) {
    copy("MorvaVersion", ja::member(&body, "FirmwareVersion"));
  });
  json::Value header = json::Value::Object();
  header.Set("Comments", comments);
  return header;
}

// The key does not stay readable in the shared argument map once taken.
std::string takeKey(const model::CommandContext& context) {
  if (!context.Command) return {};
  auto found = context.Command->args.find("encryption");
  if (found == context.Command->args.end() || !found->second.IsString()) return {};
  std::string key = found->second.AsString();
  if (!key.empty()) found->second = json::Value::String("******");
  return key;
}

// Truncates and rewrites an existing file under an exclusive lock, so hosts of one request that
// name the same file still never mix their contents.
common::Status writeInPlace(const std::string& filename, std::string_view text) {
  int fd = ::open(filename.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return common::Error("open " + filename + ": " + std::strerror(errno));
  common::Status status = common::okStatus();
  if (::flock(fd, LOCK_EX) != 0 || ::ftruncate(fd, 0) != 0) {
    status = common::Error("truncate " + filename + ": " + std::strerror(errno));
  }
  while (status.ok() && !text.empty()) {
    ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      status = common::Error("write " + filename + ": " + std::strerror(errno));
      break;
    }
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  if (::close(fd) != 0 && status.ok()) {
    status = common::Error("close " + filename + ": " + std::strerror(errno));
  }
  return status;
}

}  // namespace

common::Result<std::string> encryptSaveFile(std::string_view plain, std::string_view key) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ctr()
                             : key.size() == 24 ? EVP_aes_192_ctr()
                             : key.size() == 32 ? EVP_aes_256_ctr()
                                                : nullptr;
  if (cipher == nullptr) return common::Error(kInvalidKeyMessage);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  std::string out(plain.size(), '\0');
  int written = 0;
  int finished = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), cipher, nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()),
                         kInitialCounter.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + written,
                          &finished) != 1) {
    return common::Error("encrypt save file: cipher failure");
  }
  out.resize(static_cast<size_t>(written + finished));
  return out;
}

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"filename", {"stringslice", "Output filename"}},
      {"selector", {"string", "Type to save"}},
      {"multisave", {"string", "Comma-separated types to save"}},
      {"filter", {"string", "Filter instances using ATTRIBUTE=VALUE"}},
      {"outputType", {"string", "Output format"}},
      {"encryption", {"string", "Encryption key for the output file"}},
      {"logout", {"bool", "Log out after the command completes"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.RegisterAs("save", std::make_shared<SaveCommand>()); }

common::Status SaveCommand::Validate(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  if (auto known = ValidateKnownArgs(args, ValidArgs(), "save"); !known.ok()) return known;
  if (context.Command && args.count("filename") != 0) {
    std::vector<std::string> names = filenames(args);
    if (!names.empty()) context.Command->args["filename"] = json::Value::Strings(names);
  }
  if (auto types = ValidateArgTypes(args, ValidArgs()); !types.ok()) return types;
  if (auto flow = selector::ValidateFlowRequirements(context); !flow.ok()) return flow;
  if (auto name = resolveFilename(args); !name.ok())
    return MakeValidationError(name.error().text(), 3);
  return common::okStatus();
}

model::CommandOutcome SaveCommand::Execute(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  std::string key = takeKey(context);
  struct Wipe {
    std::string& secret;
    ~Wipe() { OPENSSL_cleanse(secret.data(), secret.size()); }
  } wipeKey{key};

  auto filename = resolveFilename(args);
  if (!filename.ok()) return fail(3, filename.error().text());
  helpers::Progress(context, "Saving configuration...");

  auto types = saveSelectors(context);
  if (!types.ok()) return fail(3, types.error().text());
  if (types->empty()) {
    return fail(
        24,
        "No type currently selected. Please use the 'types' command to get a list of types, or input "
        "your type by using the '--selector' flag.");
  }
  auto filter = parseSaveFilter(args);
  if (!filter.ok()) return fail(3, filter.error().text());

  std::vector<Resource> resources;
  std::set<std::string> serials;
  for (const auto& type : *types) {
    Failure failure;
    std::vector<Resource> collected = collectType(context, type, *filter, serials, failure);
    if (failure.code == 23) return fail(23, "Unable to locate instance for " + type + "\n");
    if (failure.code != 0) return fail(6, failure.text);
    for (auto& resource : collected) resources.push_back(std::move(resource));
  }
  if (resources.empty()) {
    if (filter->attribute.empty()) return fail(6, std::string("\nError: ") + kNoContent);
    return fail(23, "Unable to locate instance for '" + types->front() + "' and filter '" +
                        filter->attribute + "=" + filter->value + "'\n");
  }

  json::Value array = json::Value::Array();
  auto append = [&](const json::Value& element) {
    array.doc().PushBack(rapidjson::Value(element.get(), array.allocator()), array.allocator());
  };
  append(createSaveHeader(context));
  for (const auto& resource : resources) {
    json::Value inner = json::Value::Object();
    inner.Set(resource.path, resource.body);
    json::Value element = json::Value::Object();
    element.Set(resource.type, inner);
    append(element);
  }
  std::string text = json::EncodeIndent(array.get());

  if (!key.empty()) {
    auto enciphered = encryptSaveFile(text, key);
    if (!enciphered.ok()) return fail(81, enciphered.error().text());
    text = std::move(*enciphered);
  }
  // A temporary file renamed into place: a failed write keeps the previous save, and hosts of one
  // request naming the same file never mix their contents.
  // The file can hold the controller's settings: owner-only, and never wider than a file it
  // replaces.
  mode_t mode = 0600;
  if (struct stat existing{}; ::stat(filename->c_str(), &existing) == 0) mode &= existing.st_mode;
  common::Status written = common::replaceFileAtomically(*filename, text, {.mode = mode});
  const auto* failure = written.ok() ? nullptr : written.error().as<common::ReplaceFailure>();
  if (failure != nullptr && failure->step == common::ReplaceStep::kCreateTemp &&
      ::access(filename->c_str(), W_OK) == 0) {
    // A writable file in a folder that is not: the file is replaced in place, as an operator who
    // may write it expects.
    written = writeInPlace(*filename, text);
  }
  if (!written.ok()) {
    context.Logger().Debug("save: write failed",
                           {Field::String("filename", *filename), Field::Err(written.error())});
    return fail(
        7,
        "Error accessing the file path. Verify the file path is correct and you have proper permissions.");
  }
  helpers::Progress(context, "Configuration saved to: " + *filename);
  context.Logger().Debug("save command completed",
                         {Field::String("filename", *filename),
                          Field::Int("resources", static_cast<int64_t>(resources.size()))});
  return helpers::SuccessOutcome();
}

}  // namespace morvarest::commands::savecmd
