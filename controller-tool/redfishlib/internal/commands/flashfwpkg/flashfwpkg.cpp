#include "redfishlib/internal/commands/flashfwpkg/flashfwpkg.hpp"

#include <filesystem>

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/flashfwpkg/flash_steps.hpp"
#include "redfishlib/internal/commands/uploadcomp/prepare_fwpkg.hpp"
#include "redfishlib/internal/commands/uploadcomp/update_service.hpp"

namespace morvarest::commands::flashfwpkg {
namespace {

namespace fs = std::filesystem;
using helpers::json_access::member;
using logging::Field;
using uploadcomp::ControllerVersion;

constexpr const char* kUpdateServicePath = "/redfish/v1/UpdateService/";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes the unpacking folder when the run ends; a failure to remove it does not change the run.
struct TempFolderGuard {
  std::string folder;
  ~TempFolderGuard() {
    if (folder.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

json::Value thirdPartyPatch(bool accept) {
  json::Value qvx = json::Value::Object();
  qvx.Set("Accept3rdPartyFirmware", json::Value::Bool(accept));
  json::Value oem = json::Value::Object();
  oem.Set("Qvx", qvx);
  json::Value body = json::Value::Object();
  body.Set("Oem", oem);
  return body;
}

model::CommandOutcome success() {
  json::Value data = json::Value::Object();
  data.Set("message", json::Value::String(""));
  return helpers::SuccessOutcome(std::move(data));
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"path", {"string", "fwpkg file path"}},
      {"forceupload",
       {"bool", "Force upload firmware with the same name already on the repository"}},
      {"ignorechecks",
       {"bool", "Ignore all checks to the taskqueue before processing the .fwpkg file"}},
      {"enable_thirdparty_fw", {"bool", "Enable flashing third-party firmware to server"}},
      {"disable_thirdparty_fw", {"bool", "Disable flashing third-party firmware to server"}},
      {"tpmover", {"bool", "Pass TPMOverrideFlag on associated flash operations"}},
      {"update_srs", {"bool", "Update the System Recovery Set with the uploaded firmware"}},
      {"response", {"bool", "Return the Morva response body"}},
      {"targets", {"string", "Comma-separated firmwareinventory id list"}},
      {"verbose", {"bool", "Enable verbose output"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<FlashFwpkgCommand>()); }

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  return helpers::ValidateRemoteHost(context);
}

common::Status FlashFwpkgCommand::Validate(model::CommandContext context) {
  static const model::Args kNone;
  const model::Args& args = context.Command ? context.Command->args : kNone;
  const model::Command* command = context.Command.get();
  std::string path = command != nullptr ? command->StringArg("path") : std::string();
  bool enable = command != nullptr && command->BoolArg("enable_thirdparty_fw");
  bool disable = command != nullptr && command->BoolArg("disable_thirdparty_fw");
  if (path.empty() && !enable && !disable) {
    return MakeValidationError("path is required", output::RCInvalidCommandLineError);
  }
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), "flashfwpkg"); !checked.ok())
    return checked;
  return ValidateFlowRequirements(context);
}

namespace {

// The host's own session token, else the current session's.
std::string sessionToken(const model::CommandContext& context) {
  std::string token;
  if (context.Host && context.Host->AuthType() == model::kAuthSession) {
    if (const model::SessionAuth* session = context.Host->auth->session()) token = session->Token;
  }
  if (token.empty() && context.Session) {
    if (auto current = context.Session->Current()) token = current->Token;
  }
  return token;
}

// A package type the controller takes: .fwpkg, or third-party firmware once it is allowed.
std::optional<model::CommandOutcome> refusePackage(const std::string& path, bool enable,
                                                   bool disable, bool accepted) {
  std::string lower = common::text::asciiLower(path);
  bool thirdParty = endsWith(lower, ".pup") || endsWith(lower, ".qxb") || endsWith(lower, ".bin") ||
                    endsWith(lower, ".fup");
  if (!thirdParty && !endsWith(lower, ".fwpkg")) {
    return helpers::FailureOutcome(
        output::RCInvalidFileInputError,
        "Invalid file type. Please make sure the file provided is a valid .fwpkg file type.");
  }
  if (thirdParty && !enable && (disable || !accepted)) {
    return helpers::FailureOutcome(
        output::RCInvalidCommandLineError,
        "Please use the option --enable_thirdparty_fw to flash Third Party Firmware "
        "Packages.\nBy default only .fwpkg files are allowed.");
  }
  return std::nullopt;
}

// Turns third-party flashing on or off as asked.
std::optional<model::CommandOutcome>
switchThirdParty(const std::shared_ptr<restclient::RequestData>& data, bool enable, bool disable,
                 output::ResponseWriter* writer, const logging::StructuredLogger& logger,
                 const common::Context& waits) {
  for (bool on : {true, false}) {
    if (on ? !enable : !disable) continue;
    helpers::WriteProgressMessage(writer, on ? "Enabling Third party Firmware flashing."
                                             : "Disabling Third party Firmware flashing.");
    if (auto patched = doPatch(data, kUpdateServicePath, thirdPartyPatch(on), logger, waits);
        !patched.ok()) {
      return helpers::FailureOutcome(output::RCGeneralError,
                                     std::string("failed to ") + (on ? "enable" : "disable") +
                                         " third-party firmware: " + patched.error().text());
    }
  }
  return std::nullopt;
}

std::string closingText(const std::string& compType, const std::string& path) {
  if (compType == "A") {
    std::string closing = "Firmware has successfully been flashed.\n";
    if (common::text::asciiLower(path).find("morva") != std::string::npos) {
      closing += "Morva will reboot to complete flashing. Session will be terminated.";
    }
    return closing;
  }
  if (compType == "B" || compType == "BC") {
    return "Firmware has successfully been flashed and a reboot is required for this firmware to take effect.";
  }
  if (compType == "C") return "This firmware is set to flash on reboot.";
  return {};
}

// Flashes a prepared package without targets: the task queue check, the upload and the wait for
// the update service.
model::CommandOutcome flashPrepared(const std::shared_ptr<restclient::RequestData>& data,
                                    const uploadcomp::PrepareResult& prepared,
                                    const std::string& path, const model::CommandContext& context,
                                    const logging::StructuredLogger& logger) {
  const model::Command& command = *context.Command;
  if (prepared.CompType == "C" || prepared.CompType == "BC") {
    if (auto checked = taskqueueCheck(data, logger, context.Waits); !checked.ok()) {
      if (!command.BoolArg("ignorechecks"))
        return helpers::FailureOutcome(output::RCGeneralError, checked.error().text());
      logger.Warn(
          "Taskqueue checks are being ignored. This may delay flashing or cause it to fail.\n");
    }
  }
  model::CommandOutcome applied =
      applyFwpkg(data, prepared.TempDir, prepared.ImageFiles, prepared.CompType, context);
  if (applied.error) {
    if (applied.result.Error.get().IsInt64()) {
      return helpers::FailureOutcome(static_cast<int>(applied.result.ErrorCode()),
                                     output::ValueText(applied.result.ErrorReason.get()));
    }
    logger.Warn("Unable to extract return code from applyFwpkg error",
                {Field::Err(*applied.error)});
    return helpers::FailureOutcome(output::RCGeneralError, applied.error->text());
  }
  if (!prepared.ImageFiles.empty() &&
      !endsWith(common::text::asciiLower(prepared.ImageFiles.front()), ".bin")) {
    auto waited = uploadcomp::WaitForStateChange(
        context.Waits, data, prepared.WaitTime, context.Writer, command.BoolArg("verbose"), logger);
    if (!waited.Err.ok()) {
      logger.Warn("Failed to verify UpdateService state.", {Field::Err(waited.Err.error())});
      int code = waited.RC == output::RCFailedToUploadComponent ? output::RCFirmwareUpdateError
                                                                : waited.RC;
      return helpers::FailureOutcome(code, waited.Err.error().text());
    }
  }
  helpers::WriteProgressMessage(context.Writer, closingText(prepared.CompType, path));
  return success();
}

}  // namespace

model::CommandOutcome FlashFwpkgCommand::Execute(model::CommandContext context) {
  logging::StructuredLogger logger = context.Logger();
  logger.Debug("flashfwpkg command started");
  if (!model::GenAtLeast(context.MORVAVersion, 5)) {
    logger.Error("Morva Repository commands are only available on Morva 5 and above.");
    return helpers::FailureOutcome(
        output::RCIncompatibleMORVAVersion,
        "Morva Repository commands are only available on Morva 5 and above.");
  }
  std::string token = sessionToken(context);
  if (token.empty()) {
    return helpers::FailureOutcome(
        output::RCNoCurrentSession,
        "Unable to retrieve session to Morva. Perform login and retry the command.");
  }
  auto host = std::make_shared<model::Host>();
  host->URL = context.Host ? context.Host->URL : std::string();
  host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
  auto data = restclient::NewRequestData(host);
  const model::Command& command = *context.Command;
  std::string path = command.StringArg("path");
  bool enable = command.BoolArg("enable_thirdparty_fw");
  bool disable = command.BoolArg("disable_thirdparty_fw");

  auto firmware = helpers::GetMorvaFirmwareVersion(data, logger, context.Waits);
  if (!firmware.Err.ok()) {
    logger.Warn("ERROR: Failed to get Morva version.", {Field::Err(firmware.Err.error())});
    if (firmware.RC == output::RCRisSessionExpired) {
      return helpers::FailureOutcome(firmware.RC, firmware.Err.error().text());
    }
    return helpers::FailureOutcome(firmware.RC, "ERROR: Failed to get Morva version.");
  }
  ControllerVersion version = ControllerVersion::From(context.MORVAVersion->Gen, firmware.Version);
  std::string baseName = common::text::asciiLower(fs::path(path).filename().string());
  if (!path.empty() && version <= ControllerVersion::Of(5120000) &&
      baseName.rfind("iekyr10", 0) == 0) {
    return helpers::FailureOutcome(
        output::RCIncompatibleMORVAVersion,
        "Please upgrade to Morva 5 1.20 or greater to ensure correct flash of this firmware.");
  }
  auto service = doGet(data, kUpdateServicePath, logger, context.Waits);
  if (!service.ok()) {
    return helpers::FailureOutcome(output::RCServerDownOrUnreachable,
                                   "failed to read UpdateService: " + service.error().text());
  }
  const rapidjson::Value* accept =
      member(member(member(&service->get(), "Oem"), "Qvx"), "Accept3rdPartyFirmware");
  bool accepted = accept != nullptr && accept->IsTrue();
  if (!path.empty()) {
    if (auto refused = refusePackage(path, enable, disable, accepted)) return std::move(*refused);
  }
  if (auto failed = switchThirdParty(data, enable, disable, context.Writer, logger, context.Waits))
    return std::move(*failed);
  if (path.empty()) {
    logger.Info(enable ? "Third-party firmware flashing has been enabled."
                       : "Third-party firmware flashing has been disabled.");
    return success();
  }

  logger.Debug("preparing firmware package", {Field::String("filePath", path)});
  uploadcomp::executeDeps deps(data, logger, context.Writer, context.Waits);
  uploadcomp::PrepareResult prepared = uploadcomp::PrepareFwpkg(path, "flashfwpkg", deps, version);
  if (prepared.Err) {
    return helpers::FailureOutcome(prepared.RC,
                                   "failed to prepare firmware package: " + prepared.Err->text());
  }
  logger.Debug(
      "firmware package prepared",
      {Field::String("comptype", prepared.CompType),
       Field::Int("componentCount", static_cast<std::int64_t>(prepared.ImageFiles.size()))});
  TempFolderGuard guard{prepared.TempDir};
  if (prepared.CompType == "D") {
    return helpers::FailureOutcome(output::RCInvalidFileInputError,
                                   "Unable to flash this fwpkg file.");
  }
  std::string targets = command.StringArg("targets");
  if (!targets.empty())
    return executeWithTargets(data, prepared.ImageFiles, prepared.TempDir, targets, context);
  return flashPrepared(data, prepared, path, context, logger);
}

}  // namespace morvarest::commands::flashfwpkg
