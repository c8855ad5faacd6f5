#include "redfishlib/internal/commands/uploadcomp/prepare_fwpkg.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/uploadcomp/update_service.hpp"

namespace morvarest::commands::uploadcomp {
namespace {

namespace fs = std::filesystem;
using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kMissingMetadata =
    "Error: Invalid FWPKG component due to missing component metadata. \nPlease download the json file along with "
    "FWPKG component or provide FWPKG component having payload.json file";

bool isTrue(const rapidjson::Value* value) { return value != nullptr && value->IsTrue(); }

// A number or numeric text as whole seconds; anything that does not read as an integer is absent.
std::optional<long long> wholeSeconds(const rapidjson::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->IsInt64()) return value->GetInt64();
  if (value->IsUint64()) return std::nullopt;
  if (value->IsDouble()) {
    double number = value->GetDouble();
    // A float prints as plain digits only when it is whole and small enough.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e21) {
      return static_cast<long long>(number);
    }
    return std::nullopt;
  }
  if (value->IsString()) {
    auto parsed = common::text::parseInt64(textOf(value));
    if (parsed) return *parsed;
  }
  return std::nullopt;
}

bool listHasText(const rapidjson::Value* list, std::string_view text) {
  if (list == nullptr || !list->IsArray()) return false;
  for (const auto& item : list->GetArray()) {
    if (item.IsString() && std::string_view(item.GetString(), item.GetStringLength()) == text)
      return true;
  }
  return false;
}

// The image's DirectFlashOK, its key matched without regard to case; none when absent.
const rapidjson::Value* directFlashOK(const rapidjson::Value& image) {
  if (!image.IsObject()) return nullptr;
  for (const auto& entry : image.GetObject()) {
    std::string_view key(entry.name.GetString(), entry.name.GetStringLength());
    if (common::text::equalsIgnoreCase(key, "DirectFlashOK")) return &entry.value;
  }
  return nullptr;
}

common::Result<json::Value> fetchFirmwareInventory(std::shared_ptr<restclient::RequestData> data,
                                                   const logging::StructuredLogger& logger,
                                                   common::Context waits) {
  if (!data) return common::Error("Received nil request data");
  auto reply = helpers::GetWithDeadline(
      std::move(data), "/redfish/v1/UpdateService/FirmwareInventory/?$expand=.",
      helpers::kRequestDeadline, "firmware inventory", logger, std::move(waits));
  if (!reply.ok()) return std::move(reply).error();
  if (reply->Body() == nullptr)
    return common::Error("Received empty response body for firmware inventory GET");
  return json::Value(*reply->Body());
}

common::Result<std::vector<const rapidjson::Value*>>
parseFirmwareInventoryMembers(const rapidjson::Value& body) {
  std::vector<const rapidjson::Value*> out;
  const rapidjson::Value* members = member(&body, "Members");
  if (members == nullptr) return out;
  if (!members->IsArray()) return common::Error("Members field is not an array");
  size_t index = 0;
  for (const auto& entry : members->GetArray()) {
    if (!entry.IsObject())
      return common::Error("Members[" + std::to_string(index) + "] is not an object");
    out.push_back(&entry);
    ++index;
  }
  return out;
}

CompTypeResult failType(int rc, std::string text) {
  CompTypeResult result;
  result.RC = rc;
  result.Err = common::Error(std::move(text));
  return result;
}

CompTypeResult deviceRoad(const rapidjson::Value* devices, long long perDevice) {
  CompTypeResult result;
  long long total = 0;
  std::string type;
  if (devices != nullptr && devices->IsArray()) {
    for (const auto& device : devices->GetArray()) {
      if (!device.IsObject()) continue;
      total += GetTotalInstallTimeSec(device, perDevice, kDefaultDeviceInstallSeconds);
      const rapidjson::Value* images = member(&device, "FirmwareImages");
      bool stop = false;
      if (images != nullptr && images->IsArray()) {
        for (const auto& image : images->GetArray()) {
          if (!image.IsObject()) continue;
          const rapidjson::Value* direct = directFlashOK(image);
          if (direct == nullptr)
            return failType(output::RCInvalidFileInputError, "Error: Cannot flash this firmware.");
          if (direct->IsTrue()) {
            if (isTrue(member(&image, "ResetRequired"))) {
              type = "B";
              stop = true;
              break;
            }
            type = "A";
          } else if (isTrue(member(&image, "UefiFlashable")) ||
                     isTrue(member(&image, "UEFIFlashable"))) {
            type = "C";
            stop = true;
            break;
          } else {
            type = "D";
          }
        }
      }
      if (stop) break;
    }
  }
  result.CompType = type;
  result.WaitTime = total + kFixedAdditionSeconds;
  return result;
}

CompTypeResult inventoryRoad(const rapidjson::Value* devices, long long perDevice,
                             const std::string& commandName,
                             std::shared_ptr<restclient::RequestData> data,
                             const logging::StructuredLogger& logger, ControllerVersion version,
                             common::Context waits) {
  auto inventory = fetchFirmwareInventory(std::move(data), logger, std::move(waits));
  common::Result<std::vector<const rapidjson::Value*>> members =
      inventory.ok() ? parseFirmwareInventoryMembers(inventory->get())
                     : common::Error(inventory.error());
  if (!members.ok()) {
    logger.Warn("Failed to fetch firmware inventory.", {Field::Err(members.error())});
    return failType(output::RCGeneralError, "");
  }
  long long total = 0;
  bool controllerUpdatable = false;
  bool uefiOnly = false;
  bool slotCheck =
      (version >= ControllerVersion::Of(6169000) && version < ControllerVersion::Of(7000000)) ||
      version >= ControllerVersion::Of(7113000);
  for (const rapidjson::Value* entry : *members) {
    const rapidjson::Value* qvx = member(member(entry, "Oem"), "Qvx");
    const rapidjson::Value* targets = member(qvx, "Targets");
    if (devices == nullptr || !devices->IsArray()) break;
    for (const auto& device : devices->GetArray()) {
      std::string target = textOf(member(&device, "Target"));
      if (target.empty() || !listHasText(targets, target)) continue;
      total += GetTotalInstallTimeSec(device, perDevice, kDefaultDeviceInstallSeconds);
      const rapidjson::Value* context = member(qvx, "DeviceContext");
      if (context == nullptr || !context->IsString()) {
        return failType(output::RCFailedToUploadComponent,
                        "Error: DeviceContext is not found, please wait for a while & try again.");
      }
      std::string deviceContext = textOf(context);
      bool updateable = isTrue(member(entry, "Updateable"));
      if (deviceContext.find("Slot=") != std::string::npos &&
          deviceContext.find(':') != std::string::npos) {
        if (slotCheck && commandName != "uploadcomp" && !updateable) {
          return failType(output::RCMorvaUnsupportedFlash,
                          "Error: The flashing of this component is not supported by Morva.");
        }
        controllerUpdatable = true;
      } else if (updateable) {
        controllerUpdatable = true;
      } else {
        uefiOnly = true;
      }
    }
  }
  if (!controllerUpdatable && !uefiOnly) {
    std::string text =
        "Error: Cannot flash the component on this server, check whether the component is fwpkg-v2 or check whether "
        "the server is Morva" +
        std::to_string(version.Generation());
    text += version >= ControllerVersion::Of(6000000)
                ? ", FW is above 1.50 or the particular drive HW is present"
                : ", FW is above 2.30 or the particular drive HW is present";
    return failType(output::RCIncompatibleMORVAVersion, text);
  }
  CompTypeResult result;
  result.CompType = controllerUpdatable && uefiOnly ? "BC" : (controllerUpdatable ? "B" : "C");
  result.WaitTime = total + kFixedAdditionSeconds;
  return result;
}

// The strict typed view of the metadata: each listed member, when present and not null, must be
// of its declared JSON kind.
bool typedViewValid(const rapidjson::Value& doc) {
  auto nullOr = [](const rapidjson::Value* value, auto check) {
    return value == nullptr || value->IsNull() || check(*value);
  };
  auto isString = [](const rapidjson::Value& v) { return v.IsString(); };
  if (!nullOr(member(&doc, "PackageFormat"), isString)) return false;
  const rapidjson::Value* updatableBy = member(&doc, "UpdatableBy");
  if (!nullOr(updatableBy, [](const rapidjson::Value& v) { return v.IsArray(); })) return false;
  if (updatableBy != nullptr && updatableBy->IsArray()) {
    for (const auto& item : updatableBy->GetArray()) {
      if (!item.IsString() && !item.IsNull()) return false;
    }
  }
  const rapidjson::Value* devices = member(&doc, "Devices");
  if (!nullOr(devices, [](const rapidjson::Value& v) { return v.IsObject(); })) return false;
  const rapidjson::Value* list = member(devices, "Device");
  if (!nullOr(list, [](const rapidjson::Value& v) { return v.IsArray(); })) return false;
  if (list == nullptr || !list->IsArray()) return true;
  for (const auto& device : list->GetArray()) {
    if (device.IsNull()) continue;
    if (!device.IsObject()) return false;
    const rapidjson::Value* images = member(&device, "FirmwareImages");
    if (!nullOr(images, [](const rapidjson::Value& v) { return v.IsArray(); })) return false;
    if (images == nullptr || !images->IsArray()) continue;
    for (const auto& image : images->GetArray()) {
      if (image.IsNull()) continue;
      if (!image.IsObject() || !nullOr(member(&image, "FileName"), isString)) return false;
    }
  }
  return true;
}

std::vector<std::string> imageFileNames(const rapidjson::Value& doc) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const rapidjson::Value* list = member(member(&doc, "Devices"), "Device");
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& device : list->GetArray()) {
    const rapidjson::Value* images = member(&device, "FirmwareImages");
    if (images == nullptr || !images->IsArray()) continue;
    for (const auto& image : images->GetArray()) {
      std::string name = textOf(member(&image, "FileName"));
      if (!name.empty() && seen.insert(name).second) out.push_back(name);
    }
  }
  return out;
}

// The first direct-image header: "QXIM", then "AGE" and a zero byte; its flag word 28 bytes on.
std::optional<std::uint32_t> directImageFlags(std::string_view bytes) {
  for (size_t offset = 0; offset + 32 <= bytes.size(); ++offset) {
    if (bytes.compare(offset, 4, "QXIM") == 0 &&
        bytes.compare(offset + 4, 4, std::string_view("AGE\0", 4)) == 0) {
      std::uint32_t word = 0;
      for (int i = 3; i >= 0; --i)
        word =
            (word << 8) | static_cast<unsigned char>(bytes[offset + 28 + static_cast<size_t>(i)]);
      return word;
    }
  }
  return std::nullopt;
}

void removeDir(const std::string& directory, const logging::StructuredLogger& logger) {
  if (directory.empty()) return;
  std::error_code ec;
  fs::remove_all(directory, ec);
  if (ec) {
    logger.Warn("Failed to remove",
                {Field::String("directory", directory), Field::String("error", ec.message())});
  } else {
    logger.Debug("Removed the temporary", {Field::String("directory", directory)});
  }
}

std::string archiveError(struct archive* archive) {
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "unknown archive error";
}

common::Status extractEntry(struct archive* reader, struct archive_entry* entry,
                            const fs::path& destination) {
  std::string name = archive_entry_pathname(entry) != nullptr ? archive_entry_pathname(entry) : "";
  std::string portable = name;
  for (char& c : portable) {
    if (c == '\\') c = '/';
  }
  // Joined as text, so a leading "/" stays inside the destination like any other name.
  fs::path target = fs::path(destination.string() + "/" + portable).lexically_normal();
  std::string root = destination.lexically_normal().string();
  if (root.empty() || root.back() != '/') root += '/';
  std::string joined = target.string();
  if (joined.empty() || joined.back() != '/') joined += '/';
  bool directory = archive_entry_filetype(entry) == AE_IFDIR;
  if (joined.rfind(root, 0) != 0) return common::Error("illegal file path in zip entry: " + name);
  if (joined == root) {
    if (directory) return common::okStatus();
    return common::Error("illegal file path in zip entry: " + name);
  }
  // Owner access is kept so the unpacked tree can be read and removed again.
  mode_t mode = archive_entry_perm(entry) & 07777;
  std::error_code ec;
  if (directory) {
    fs::create_directories(target, ec);
    if (ec) return common::Error("mkdir " + target.string() + ": " + ec.message());
    ::chmod(target.c_str(), mode | 0700);
    return common::okStatus();
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return common::Error("mkdir " + target.parent_path().string() + ": " + ec.message());
  int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode | 0600);
  if (fd < 0) return common::Error("open " + target.string() + ": " + std::strerror(errno));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  common::Status status = common::okStatus();
  while (true) {
    int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      status = common::Error(archiveError(reader));
      break;
    }
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      status = common::Error("seek " + target.string() + ": " + std::strerror(errno));
      break;
    }
    const char* data = static_cast<const char*>(block);
    while (size > 0) {
      ssize_t written = ::write(fd, data, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        status = common::Error("write " + target.string() + ": " + std::strerror(errno));
        break;
      }
      data += written;
      size -= static_cast<size_t>(written);
    }
    if (!status.ok()) break;
  }
  ::close(fd);
  return status;
}

}  // namespace

ControllerVersion ControllerVersion::From(int generation, double firmware) {
  return ControllerVersion{static_cast<long long>(generation) * 1000000 +
                           std::llround(firmware * 100000.0)};
}

long long GetTotalInstallTimeSec(const rapidjson::Value& device, long long perDeviceDefault,
                                 long long fallback) {
  const rapidjson::Value* images = member(&device, "FirmwareImages");
  if (images == nullptr || !images->IsArray() || images->Empty() || !(*images)[0].IsObject())
    return fallback;
  auto install = wholeSeconds(member(&(*images)[0], "InstallDurationSec"));
  if (install && *install > 0) return *install;
  if (perDeviceDefault > 0) return perDeviceDefault;
  return fallback;
}

CompTypeResult getCompType(const rapidjson::Value& metadata, const std::string& commandName,
                           std::shared_ptr<restclient::RequestData> data,
                           const logging::StructuredLogger& logger, ControllerVersion version,
                           common::Context waits) {
  const rapidjson::Value* updatableBy = member(&metadata, "UpdatableBy");
  const rapidjson::Value* devices = member(member(&metadata, "Devices"), "Device");
  long long perDevice = wholeSeconds(member(member(member(&metadata, "Package"), "installation"),
                                            "per_device_install_time_seconds"))
                            .value_or(0);
  bool uefi = listHasText(updatableBy, "Uefi");
  if (uefi && listHasText(updatableBy, "RuntimeAgent")) {
    CompTypeResult result;
    result.CompType = "D";
    result.WaitTime = kDefaultWaitSeconds;
    return result;
  }
  CompTypeResult result = uefi && listHasText(updatableBy, "Bmc")
                              ? inventoryRoad(devices, perDevice, commandName, std::move(data),
                                              logger, version, std::move(waits))
                              : deviceRoad(devices, perDevice);
  if (result.Err) {
    result.CompType.clear();
    result.WaitTime = kDefaultWaitSeconds;
  }
  return result;
}

common::Status unzipTo(const std::string& archivePath, const std::string& destination) {
  struct archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  if (archive_read_open_filename(reader, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    common::Error error("Unable to unpack file. " + archiveError(reader));
    archive_read_free(reader);
    return error;
  }
  common::Status status = common::okStatus();
  struct archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(reader, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      status = common::Error("Unable to unpack file. " + archiveError(reader));
      break;
    }
    if (auto extracted = extractEntry(reader, entry, fs::path(destination)); !extracted.ok()) {
      status = common::Error("Unable to unpack file. " + extracted.error().text());
      break;
    }
  }
  archive_read_free(reader);
  return status;
}

common::Result<std::optional<json::Value>> checkDecoupled(const std::string& packagePath,
                                                          const helpers::FileSystem& fsys,
                                                          const logging::StructuredLogger& logger) {
  fs::path path(packagePath);
  std::string directory = path.parent_path().string();
  if (directory.empty() || directory == ".") {
    auto wd = fsys.Getwd();
    if (!wd.ok()) return common::Error("failed to get working directory: " + wd.error().text());
    directory = *wd;
  }
  std::string wanted = fileStem(path.filename().string()) + ".json";
  auto entries = fsys.ReadDir(directory);
  if (!entries.ok()) return common::Error("failed to read directory: " + entries.error().text());
  for (const std::string& name : *entries) {
    if (!common::text::equalsIgnoreCase(name, wanted)) continue;
    std::string file = (fs::path(directory) / name).string();
    logger.Info("Identified decoupled", {Field::String("json file", file)});
    auto content = fsys.ReadFile(file);
    if (!content.ok())
      return common::Error("failed to read decoupled JSON file " + file + ": " +
                           content.error().text());
    if (content->empty()) return common::Error("failed to parse decoupled JSON file: empty file");
    auto parsed = json::Value::Parse(*content);
    if (!parsed.ok())
      return common::Error("failed to parse decoupled JSON file: " + parsed.error().text());
    if (!parsed->IsObject())
      return common::Error("failed to parse decoupled JSON file: not a JSON object");
    return std::optional<json::Value>(std::move(parsed).value());
  }
  return std::optional<json::Value>();
}

namespace {

struct StepFailure {
  int RC = output::RCGeneralError;
  std::string Text;
};

// The package's metadata: the decoupled JSON beside it, else payload.json unpacked into `tempDir`.
std::optional<StepFailure> readMetadata(const std::string& packagePath, const std::string& tempDir,
                                        const PrepareFwpkgDeps& deps,
                                        const logging::StructuredLogger& logger,
                                        json::Value& metadata) {
  auto decoupled = checkDecoupled(packagePath, deps.FileSystem(), logger);
  if (!decoupled.ok()) {
    logger.Warn("Failure in checkDecoupled.", {Field::Err(decoupled.error())});
    return StepFailure{};
  }
  if (decoupled->has_value()) {
    metadata = std::move(**decoupled);
    return std::nullopt;
  }
  if (auto unpacked = unzipTo(packagePath, tempDir); !unpacked.ok()) {
    logger.Warn("Unable to unzip",
                {Field::String("file", packagePath), Field::String("to directory", tempDir),
                 Field::Err(unpacked.error())});
    // The reason is printed too: a caller sees why the package was refused, not only exit 7.
    return StepFailure{output::RCInvalidFileInputError, unpacked.error().text()};
  }
  auto entries = deps.FileSystem().ReadDir(tempDir);
  if (!entries.ok()) {
    logger.Warn("Unable to read directory", {Field::Err(entries.error())});
    return StepFailure{};
  }
  bool found = false;
  for (const std::string& name : *entries) found = found || name == "payload.json";
  if (!found) {
    logger.Warn("The file payload.json is not present. Download the json file along with fwpkg");
    return StepFailure{output::RCInvalidFileInputError, kMissingMetadata};
  }
  auto content = deps.FileSystem().ReadFile((fs::path(tempDir) / "payload.json").string());
  if (!content.ok()) {
    logger.Warn("Unable to read payload.json file.", {Field::Err(content.error())});
    return StepFailure{};
  }
  auto parsed = json::Value::Parse(*content);
  if (!parsed.ok() || !parsed->IsObject()) {
    logger.Warn("Failed to parse payload.json.");
    return StepFailure{};
  }
  metadata = std::move(parsed).value();
  logger.Debug("Parsed the content of payload.json file");
  return std::nullopt;
}

// The update service takes whole packages that carry a direct-flash image header.
bool supportsDirectImages(const rapidjson::Value& service) {
  const rapidjson::Value* capabilities =
      member(member(member(&service, "Oem"), "Qvx"), "Capabilities");
  return capabilities != nullptr && capabilities->IsObject() &&
         member(capabilities, "UpdateFWPKG") != nullptr;
}

common::Result<bool> isDirectImage(const std::string& packagePath, const PrepareFwpkgDeps& deps,
                                   const logging::StructuredLogger& logger) {
  auto bytes = deps.FileSystem().ReadFile(packagePath);
  if (!bytes.ok()) {
    logger.Warn("Failed to read", {Field::String("file", packagePath), Field::Err(bytes.error())});
    return bytes.error();
  }
  auto flags = directImageFlags(*bytes);
  if (!flags || (*flags & 0x8000u) == 0) return false;
  logger.Debug("The file " + packagePath + " contains QXIMAGE header");
  return true;
}

}  // namespace

PrepareResult PrepareFwpkg(const std::string& packagePath, const std::string& commandName,
                           const PrepareFwpkgDeps& deps, ControllerVersion version) {
  logging::StructuredLogger logger = deps.Logger();
  PrepareResult result;
  std::string pattern = (fs::temp_directory_path() / "fwpkg-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    logger.Warn("PrepareFwpkg: failed to create temp dir.",
                {Field::String("error", std::strerror(errno))});
    result.RC = output::RCGeneralError;
    result.Err = common::Error("");
    return result;
  }
  std::string tempDir = pattern;
  logger.Debug("Created a temporary", {Field::String("directory", tempDir)});
  auto fail = [&](int rc, std::string text) {
    removeDir(tempDir, logger);
    PrepareResult failed;
    failed.RC = rc;
    failed.Err = common::Error(std::move(text));
    return failed;
  };

  std::string lowerName = common::text::asciiLower(packagePath);
  bool legacy = lowerName.ends_with(".fup") || lowerName.ends_with(".qxb") ||
                lowerName.ends_with(".bin") || lowerName.ends_with(".pup");
  json::Value metadata = json::Value::Object();
  if (!legacy) {
    if (auto failed = readMetadata(packagePath, tempDir, deps, logger, metadata))
      return fail(failed->RC, failed->Text);
  }

  if (legacy) {
    result.CompType = "A";
    result.WaitTime = kDefaultWaitSeconds;
  } else {
    logger.Debug("Determining component type");
    CompTypeResult type =
        getCompType(metadata.get(), commandName, deps.RequestData(), logger, version, deps.Waits());
    if (type.Err) {
      removeDir(tempDir, logger);
      result.RC = type.RC;
      result.Err = type.Err;
      return result;
    }
    result.CompType = type.CompType;
    result.WaitTime = type.WaitTime;
    logger.Debug("Component type determined is " + result.CompType);
  }

  if (result.CompType == "C" || result.CompType == "BC") {
    result.ImageFiles = {packagePath};
  } else if (!legacy) {
    if (!typedViewValid(metadata.get())) {
      logger.Warn("Failed to parse the input file payload.");
      return fail(output::RCGeneralError, "");
    }
    result.ImageFiles = imageFileNames(metadata.get());
    logger.Debug("Generated image files");
  }

  if (result.CompType == "A" || result.CompType == "B" || result.CompType == "BC") {
    auto state =
        GetUpdateServiceState(deps.RequestData(), false, deps.Writer(), logger, deps.Waits());
    if (!state.ok()) {
      bool shape = state.error().is(ErrUnexpectedShape);
      logger.Warn(shape ? "Failed to extract response from UpdateService state."
                        : "Failed to fetch UpdateService state.",
                  {Field::Err(state.error())});
      return fail(output::RCGeneralError, "");
    }
    if (supportsDirectImages(state->Body.get())) {
      auto direct = isDirectImage(packagePath, deps, logger);
      if (!direct.ok()) return fail(output::RCGeneralError, "");
      if (*direct) {
        removeDir(tempDir, logger);
        tempDir.clear();
        result.ImageFiles = {packagePath};
      }
    }
  }

  if (legacy) {
    logger.Debug("The component is of type legacy firmware");
    result.ImageFiles = {packagePath};
  } else if (version > ControllerVersion::Of(5230000) &&
             textOf(member(&metadata.get(), "PackageFormat")) == "FWPKG-v2") {
    logger.Debug("The component is of format FWPKG-v2");
    result.ImageFiles = {packagePath};
  }
  result.TempDir = tempDir;
  return result;
}

}  // namespace morvarest::commands::uploadcomp
