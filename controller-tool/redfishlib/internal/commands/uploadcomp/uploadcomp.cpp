#include "redfishlib/internal/commands/uploadcomp/uploadcomp.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/files.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/uploadcomp/prepare_fwpkg.hpp"
#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::commands::uploadcomp {
namespace {

namespace fs = std::filesystem;
using helpers::json_access::member;
using helpers::json_access::textOf;
using logging::Field;

constexpr const char* kOverwriteQuestion =
    "A component with the same name (%s) has been found. Would you like to upload and overwrite this file? (y/n)";

std::string trimmed(const std::string& text) { return std::string(common::text::trimSpace(text)); }

std::string baseName(const std::string& path) { return fs::path(path).filename().string(); }

// Removes a folder when the command ends, however it ends.
class FolderRemover {
 public:
  FolderRemover(std::string folder, logging::StructuredLogger logger, std::string failure)
      : folder_(std::move(folder)), logger_(std::move(logger)), failure_(std::move(failure)) {}
  ~FolderRemover() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (ec)
      logger_.Warn(failure_,
                   {Field::String("directory", folder_), Field::String("error", ec.message())});
  }
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;

 private:
  std::string folder_;
  logging::StructuredLogger logger_;
  std::string failure_;
};

std::string homeFolder(std::string& failure) {
  if (const char* home = ::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  failure = "$HOME is not defined";
  return {};
}

}  // namespace

FetchRepositoryMembers fetchRepositoryMembersFunc = fetchRepositoryMembers;

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"component", {"string", "component or binary file path"}},
      {"compsig", {"string", "component signature file path"}},
      {"forceupload", {"bool", "flag set to force upload the component with same name"}},
      {"update_repository", {"bool", "flag set to skip uploading component or binary"}},
      {"update_target", {"bool", "flag set to flash the component or binary"}},
      {"update_srs",
       {"bool", "flag set to update the system recovery set with the uploaded component"}},
      {"tpmover", {"bool", "flag set to pass tpm override flag to flash operations"}},
      {"response", {"bool", "Return Morva response body"}},
      {"verbose", {"bool", "Enable verbose output"}},
      {"outputType", {"string", "Output format"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<UploadcompCommand>()); }

common::Status ValidateFlowRequirements(const model::CommandContext& context) {
  if (auto host = helpers::ValidateRemoteHost(context); !host.ok()) return host;
  if (!context.Command || context.Command->Arg("component") == nullptr) {
    return common::Error("uploadcomp: error: the following arguments are required: --component");
  }
  return common::okStatus();
}

common::Status UploadcompCommand::Validate(model::CommandContext context) {
  static const model::Args kNone;
  const model::Args& args = context.Command ? context.Command->args : kNone;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), "uploadcomp"); !checked.ok())
    return checked;
  return ValidateFlowRequirements(context);
}

common::Result<std::vector<RepositoryComponent>>
fetchRepositoryMembers(std::shared_ptr<restclient::RequestData> data,
                       const logging::StructuredLogger& logger, common::Context waits) {
  if (!data) return common::Error("Received nil RequestData for fetch of repository");
  auto reply = helpers::GetWithDeadline(
      std::move(data), "/redfish/v1/UpdateService/ComponentRepository/?$expand=.",
      helpers::kRequestDeadline, "repository", logger, std::move(waits));
  if (!reply.ok()) return std::move(reply).error();
  const rapidjson::Value* body = reply->Body();
  if (body == nullptr) return common::Error("Received empty response body for repository GET");
  std::vector<RepositoryComponent> out;
  const rapidjson::Value* members = member(body, "Members");
  if (members == nullptr) return out;
  if (!members->IsArray()) return common::Error("Members field is not an array");
  size_t index = 0;
  for (const auto& entry : members->GetArray()) {
    if (!entry.IsObject())
      return common::Error("Members[" + std::to_string(index) + "] is not an object");
    const rapidjson::Value* locked = member(&entry, "Locked");
    out.push_back({textOf(member(&entry, "Filename")), locked != nullptr && locked->IsTrue()});
    ++index;
  }
  return out;
}

std::string tempDirName() {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  std::mt19937_64 random(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
      std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, kLetters.size() - 1);
  std::string name = "bmn";
  for (int i = 0; i < 12; ++i) name += kLetters[pick(random)];
  return name;
}

common::Result<std::string> tempDirPath(const std::string& cacheDir, const std::string& name,
                                        const helpers::OsFileSystem& fsys) {
  if (!cacheDir.empty()) {
    if (!fsys.PathExists(cacheDir))
      return common::Error("The provided cache-dir does not exist: " + cacheDir);
    return (fs::path(cacheDir) / name).string();
  }
  std::string failure;
  std::string home = homeFolder(failure);
  if (home.empty()) return common::Error("resolve home directory failed: " + failure);
  return (fs::path(home) / name).string();
}

SplitOutcome checkAndSplitFiles(const std::string& component, const std::string& compsig,
                                const helpers::OsFileSystem& fsys, const std::string& cacheDir,
                                const logging::StructuredLogger& logger,
                                output::ResponseWriter* writer) {
  SplitOutcome outcome;
  auto fail = [&outcome](int rc, std::string text) {
    outcome.Chunks.clear();
    outcome.RC = rc;
    outcome.Err = common::Error(std::move(text));
    return outcome;
  };
  std::string name = baseName(component);
  if (auto readable = fsys.CanRead(common::cleanPath(component)); !readable.ok()) {
    logger.Warn("Failed to read the",
                {Field::String("file:", component), Field::Err(readable.error())});
    return fail(output::RCInvalidFileInputError,
                "Error: The file '" + component + "' could not be opened for upload");
  }
  helpers::WriteProgressMessage(writer, "Successfully checked '" + name + "'.");
  auto size = fsys.FileSize(component);
  if (!size.ok()) {
    logger.Warn("Unable to cehck the size of",
                {Field::String("file:", component), Field::Err(size.error())});
    return fail(output::RCGeneralError, "");
  }
  std::string found = compsig.empty() ? findCompsig(name, fsys) : std::string();
  if (compsig.empty() && found.empty()) {
    logger.Info("No compsig file found. Continuing with single file upload.");
    outcome.Chunks.push_back({name, component, "", 0});
    return outcome;
  }
  if (*size <= kSplitBytes) {
    logger.Info("Size of file " + component +
                " is less than 32 MB. Continuing with single file upload.");
    outcome.Chunks.push_back({name, component, compsig, 0});
    return outcome;
  }

  helpers::WriteProgressMessage(writer, "Component is more than 32MB in size.");
  helpers::WriteProgressMessage(writer, "Component size = " + std::to_string(*size));
  std::string signatureFolder;
  if (!compsig.empty()) {
    std::string cleaned = common::cleanPath(compsig);
    if (auto readable = fsys.CanRead(cleaned); !readable.ok()) {
      logger.Warn("Failed to read the ",
                  {Field::String("file:", cleaned), Field::Err(readable.error())});
      return fail(output::RCGeneralError, "");
    }
    signatureFolder = fs::path(cleaned).parent_path().string();
  }
  if (signatureFolder.empty()) {
    auto wd = fsys.Getwd();
    if (!wd.ok() || !fsys.PathExists(*wd)) {
      logger.Warn("Failed to read the ", {Field::String("file:", ".")});
      return fail(output::RCGeneralError, "");
    }
    signatureFolder = *wd;
  }
  std::string folderName = tempDirName();
  auto folder = tempDirPath(cacheDir, folderName, fsys);
  if (!folder.ok()) {
    logger.Warn("Failed to resolve path for",
                {Field::String("directory:", folderName), Field::String("cache path:", cacheDir),
                 Field::Err(folder.error())});
    return fail(output::RCGeneralError, folder.error().text());
  }
  helpers::WriteProgressMessage(writer,
                                "Spliting component. Temporary cache directory at " + *folder);
  if (!fsys.PathExists(*folder)) {
    if (auto made = fsys.MkdirAll(*folder, 0755); !made.ok()) {
      logger.Warn("Failed to create ",
                  {Field::String("directory:", *folder), Field::Err(made.error())});
      return fail(output::RCGeneralError, "");
    }
  }
  auto input = fsys.OpenRead(component);
  if (!input.ok()) {
    logger.Warn("Failed to read", {Field::String("file:", component), Field::Err(input.error())});
    return fail(output::RCGeneralError, "");
  }
  std::string stem = fileStem(name);
  for (int part = 1;; ++part) {
    std::string buffer(static_cast<size_t>(kSplitBytes), '\0');
    (*input)->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = (*input)->gcount();
    if ((*input)->bad()) {
      logger.Warn("Failed to read file contents into buffer", {Field::String("file:", component)});
      return fail(output::RCGeneralError, "");
    }
    if (got <= 0) break;
    buffer.resize(static_cast<size_t>(got));
    std::string partName = stem + "_part" + std::to_string(part);
    std::string partPath = (fs::path(*folder) / partName).string();
    if (auto written = fsys.WriteFile(partPath, buffer, 0644); !written.ok()) {
      logger.Warn("Failed to write data to",
                  {Field::String("file:", partPath), Field::Err(written.error())});
      return fail(output::RCGeneralError, "");
    }
    outcome.Chunks.push_back(
        {name, partPath, (fs::path(signatureFolder) / (partName + ".compsig")).string(), part - 1});
    if (got < kSplitBytes) break;
  }
  return outcome;
}

ValidationOutcome componentValidation(bool forceUpload, bool updateTarget, bool& updateRepository,
                                      const std::vector<FileChunk>& chunks,
                                      std::shared_ptr<restclient::RequestData> data,
                                      output::ResponseWriter* writer,
                                      const logging::StructuredLogger& logger,
                                      common::Context waits) {
  ValidationOutcome outcome;
  auto members = fetchRepositoryMembersFunc(std::move(data), logger, std::move(waits));
  if (!members.ok()) {
    logger.Warn("Failed to fetch UpdateService ComponentRepository", {Field::Err(members.error())});
    outcome.Err = members.error();
    outcome.RC = output::RCFailedToUploadComponent;
    return outcome;
  }
  auto stop = [&outcome](int rc) {
    outcome.GoOn = false;
    outcome.RC = rc;
    return outcome;
  };
  std::string previous;
  for (const RepositoryComponent& component : *members) {
    std::string filename = common::text::asciiUpper(component.Filename);
    for (const FileChunk& chunk : chunks) {
      std::string chunkName = common::text::asciiUpper(chunk.UploadName);
      bool matching = filename == chunkName;
      bool fresh = chunkName != previous;
      previous = filename;
      if (!matching || !fresh) continue;
      if (!forceUpload) {
        std::string question = kOverwriteQuestion;
        question.replace(question.find("%s"), 2, chunk.UploadName);
        auto answer = helpers::ReadPrompt(writer, question);
        if (!answer.ok() && answer.error().is(output::ErrEOF())) {
          logger.Warn("Received EOF as input. Exiting from command execution.");
          helpers::WriteProgressMessage(writer, "ERROR:");
          outcome.Err = common::Error("Received EOF as input");
          outcome.RC = output::RCGeneralError;
          return outcome;
        }
        while (true) {
          if (!answer.ok()) {
            logger.Warn("Error while reading interactive prompt from user.",
                        {Field::Err(answer.error())});
            outcome.Err = answer.error();
            outcome.RC = output::RCFailedToUploadComponent;
            return outcome;
          }
          std::string word = common::text::asciiLower(common::text::trimSpace(*answer));
          if (word == "y" || word == "n") break;
          answer = helpers::ReadPrompt(writer, "Please enter valid option (y/n)");
        }
        if (common::text::asciiLower(common::text::trimSpace(*answer)) == "n") {
          helpers::WriteProgressMessage(
              writer,
              "Error: Upload stopped by user due to filename conflict. If you would like to "
              "bypass this check include the \"--forceupload\" flag.");
          return stop(output::RCFailedToUploadComponent);
        }
      } else {
        updateRepository = !component.Locked;
        if (component.Locked && !updateTarget) return stop(output::RCSuccess);
      }
      if (updateRepository && component.Locked) {
        helpers::WriteProgressMessage(
            writer,
            "Error: Component is currently locked by a taskqueue task or installset. Remove any installsets or "
            "taskqueue tasks containing the file and try again OR use taskqueue command to put the component to "
            "installation queue");
        return stop(output::RCFailedToUploadComponent);
      }
    }
  }
  outcome.GoOn = true;
  return outcome;
}

model::CommandOutcome UploadcompCommand::Execute(model::CommandContext context) {
  logging::StructuredLogger logger = context.Logger();
  std::string hostURL = context.Host ? context.Host->URL : std::string();
  logger.Info("Starting Execute() for uploadcomp command.",
              {Field::String("host", security::MaskURLParameters(hostURL))});

  // The session gate reads only the current session, never the host's own token.
  helpers::SessionGate session = helpers::SessionGateCurrent(context);
  if (session.Failure) return *session.Failure;
  if (auto refused = helpers::GenerationGate(context)) return *refused;

  const model::Command& command = *context.Command;
  std::string component = trimmed(command.StringArg("component"));
  std::string compsig = trimmed(command.StringArg("compsig"));
  std::string cacheDir = trimmed(command.StringArg("cache-dir"));
  bool forceUpload = command.BoolArg("forceupload");
  const json::Value* repositoryArg = command.Arg("update_repository");
  UploadFlags flags;
  flags.UpdateRepository =
      repositoryArg == nullptr || !repositoryArg->IsBool() || repositoryArg->IsTrue();
  flags.UpdateTarget = command.BoolArg("update_target");
  flags.UpdateRecoverySet = command.BoolArg("update_srs");
  flags.TPMOverride = command.BoolArg("tpmover");
  flags.Response = command.BoolArg("response");
  flags.Verbose = command.BoolArg("verbose") || command.BoolArg("v");

  auto data = restclient::NewRequestData(helpers::SessionHostFor(context, session.Token));

  auto firmware = helpers::GetMorvaFirmwareVersion(data, logger, context.Waits);
  if (!firmware.Err.ok()) {
    logger.Warn("ERROR: Failed to get Morva version.", {Field::Err(firmware.Err.error())});
    if (firmware.RC == output::RCRisSessionExpired)
      return helpers::FailureOutcome(firmware.RC, firmware.Err.error().text());
    return helpers::FailureOutcome(firmware.RC, "ERROR: Failed to get Morva version.");
  }
  ControllerVersion version = ControllerVersion::From(context.MORVAVersion->Gen, firmware.Version);

  long long waitTime = kDefaultWaitSeconds;
  std::unique_ptr<FolderRemover> prepared;
  if (component.ends_with(".fwpkg") || component.ends_with(".fup") || component.ends_with(".qxb") ||
      component.ends_with(".QXb") || component.ends_with(".pup")) {
    executeDeps deps(data, logger, context.Writer, context.Waits);
    PrepareResult preparation = PrepareFwpkg(component, "uploadcomp", deps, version);
    if (preparation.Err) {
      logger.Warn("PrepareFwpkg failure.", {Field::Err(*preparation.Err)});
      return helpers::FailureOutcome(preparation.RC, preparation.Err->text());
    }
    prepared = std::make_unique<FolderRemover>(preparation.TempDir, logger, "Failed to remove");
    waitTime = preparation.WaitTime;
    if ((preparation.CompType == "C" || preparation.CompType == "BC") &&
        !preparation.ImageFiles.empty()) {
      component = preparation.ImageFiles.front();
    }
  }

  helpers::OsFileSystem fsys;
  SplitOutcome split =
      checkAndSplitFiles(component, compsig, fsys, cacheDir, logger, context.Writer);
  if (split.Err) {
    logger.Warn("checkAndSplitFiles failure.", {Field::Err(*split.Err)});
    return helpers::FailureOutcome(split.RC, split.Err->text());
  }
  std::unique_ptr<FolderRemover> splitFolder;
  if (split.Chunks.size() > 1) {
    splitFolder = std::make_unique<FolderRemover>(
        fs::path(split.Chunks.front().FilePath).parent_path().string(), logger,
        "Failed to clear temporary");
  }

  ValidationOutcome check =
      componentValidation(forceUpload, flags.UpdateTarget, flags.UpdateRepository, split.Chunks,
                          data, context.Writer, logger, context.Waits);
  if (check.Err) {
    logger.Warn("componentValidation failure.", {Field::Err(*check.Err)});
    return helpers::FailureOutcome(check.RC, "");
  }
  int code = output::RCSuccess;
  std::string message;
  StatusMap status;
  if (check.GoOn) {
    auto started = context.Waits.now();
    UploadOutcome upload = uploadFunction(context.Waits, split.Chunks, flags, session.Token,
                                          waitTime, data, context.Writer, logger);
    if (!upload.Err.ok()) {
      logger.Warn("uploadFunction failure.", {Field::Err(upload.Err.error())});
      return helpers::FailureOutcome(upload.RC, "");
    }
    code = upload.RC;
    status = upload.Status;
    if (code == 0 && !flags.UpdateTarget) {
      message = "Uploading took " + helpers::HumanReadableTime(context.Waits.now() - started);
    }
  } else {
    code = forceUpload ? output::RCSuccess : output::RCFailedToUploadComponent;
  }
  if (flags.Response) {
    json::Value shown = json::Value::Object();
    for (const auto& [key, value] : status) shown.Set(key, json::Value::String(value));
    helpers::WriteProgressMessage(context.Writer,
                                  "UpdateService Status:" + json::EncodeIndent(shown.get()));
  }
  logger.Info("uploadcomp command returnCode: " + std::to_string(code));
  if (code != 0) return helpers::FailureOutcome(code, "");
  model::CommandOutcome outcome;
  outcome.result = output::CommandResult::Success({}, message);
  outcome.result.Error = json::Value::Int(0);
  outcome.message = message;
  return outcome;
}

}  // namespace morvarest::commands::uploadcomp
