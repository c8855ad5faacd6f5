#include "redfishlib/internal/commands/downloadcomp/downloadcomp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::downloadcomp {
namespace {

constexpr auto kDownloadDeadline = std::chrono::seconds(4800);
constexpr const char* kGenerationMessage =
    "Morva Repository commands are only available on Morva 5 and above.";

std::string localFileName(const std::string& component) {
  size_t slash = component.find_last_of("/\\");
  return slash == std::string::npos ? component : component.substr(slash + 1);
}

std::string parentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

common::Status downloadComponent(const std::string& component, const std::string& destination,
                                 model::CommandContext& context) {
  std::string path = repositoryPath(component);
  if (!context.Host) context.Host = std::make_shared<model::Host>();
  if (!context.Host->URL.empty()) context.Host->URL = helpers::NormalizeHostURL(context.Host->URL);
  auto data = restclient::NewRequestData(context.Host);

  // The body goes to a file of its own beside the destination, which it replaces only once
  // complete: a failed transfer leaves an existing file as it was.
  static std::atomic<unsigned> counter{0};
  std::string partial =
      destination + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return common::Error(std::string("failed to create file: ") + std::strerror(errno));
  ::close(fd);
  std::ofstream file(partial, std::ios::binary | std::ios::trunc);
  if (!file) {
    ::unlink(partial.c_str());
    return common::Error(std::string("failed to create file: ") + std::strerror(errno));
  }

  restclient::RequestContext request = restclient::NewRequestContext(path, data, context.Logger());
  restclient::Context ctx = restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), kDownloadDeadline);
  auto [status, error] = request.DoGetBinary(ctx, file);
  ctx.Cancel();
  file.close();
  if (error.ok() && !file) error = common::Error("failed to write response: " + partial);
  if (error.ok()) {
    if (::rename(partial.c_str(), destination.c_str()) == 0) return common::okStatus();
    error = common::Error(std::string("rename ") + partial + ": " + std::strerror(errno));
  }
  ::unlink(partial.c_str());
  if (status == 404) {
    return common::Error(
        "downloading of component " + path +
        " failed, please check the component name and check if the component exists in the "
        "repository");
  }
  return common::Error::wrap("download failed", error.error());
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"component",
       {"string", "Component name or path (e.g., '/fwrepo/<comp name>' or 'filename.exe')."}},
      {"outdir",
       {"string", "Optional output directory for saving the file. Defaults to current directory."}},
      {"logout",
       {"bool",
        "Whether to log out of the session after the operation completes. Defaults to false."}},
  };
  return kArgs;
}

std::string repositoryPath(const std::string& component) {
  std::string path = component;
  if (path.empty() || path.front() != '/') path = "/" + path;
  if (path.find("fwrepo") == std::string::npos) path = "/fwrepo" + path;
  return path;
}

common::Status validateDestination(const std::string& destination) {
  std::error_code ignored;
  if (!std::filesystem::exists(parentFolder(destination), ignored)) {
    return common::Error("Invalid output file location.");
  }
  std::string probe = joinPath(parentFolder(destination), ".write_test");
  int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return common::Error("File location is not writable.");
  ::close(fd);
  ::unlink(probe.c_str());
  if (std::filesystem::exists(destination, ignored)) {
    int existing = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
    if (existing < 0) return common::Error("Existing File cannot be overwritten.");
    ::close(existing);
  }
  return common::okStatus();
}

common::Status DownloadCompCommand::Validate(model::CommandContext context) {
  static const model::Args kNoArgs;
  const model::Args& args = context.Command ? context.Command->args : kNoArgs;
  if (auto checked = helpers::ValidateArgsAgainst(args, ValidArgs(), kCommandName); !checked.ok())
    return checked;
  if (!context.Command || context.Command->StringArg("component").empty()) {
    return common::Error("the following arguments are required: path");
  }
  return common::okStatus();
}

model::CommandOutcome DownloadCompCommand::Execute(model::CommandContext context) {
  const model::Command empty;
  const model::Command& command = context.Command ? *context.Command : empty;
  std::string component = command.StringArg("component");
  std::string folder = command.StringArg("outdir");
  std::string name = localFileName(component);
  auto started = std::chrono::steady_clock::now();
  helpers::WriteProgressMessage(context.Writer, "Downloading component, this may take a while...");

  // Failures carry return codes so that the exit status shows them.
  if (!model::GenAtLeast(context.MORVAVersion, 5)) {
    return helpers::FailureOutcome(output::RCIncompatibleMORVAVersion, kGenerationMessage);
  }
  if (folder.empty()) {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    if (error) return helpers::FailureOutcome(output::RCInvalidFileInputError, error.message());
    folder = cwd.string();
  }
  std::string destination = joinPath(folder, name);
  if (auto valid = validateDestination(destination); !valid.ok()) {
    return helpers::FailureOutcome(output::RCInvalidFileInputError, valid.error().text());
  }
  if (auto downloaded = downloadComponent(component, destination, context); !downloaded.ok()) {
    bool missing = downloaded.error().text().rfind("downloading of component", 0) == 0;
    return helpers::FailureOutcome(missing ? output::RCNoContentsFoundForOperation
                                           : output::RCGeneralError,
                                   downloaded.error().text());
  }
  helpers::WriteProgressMessage(context.Writer, "[200] The operation completed successfully.");
  helpers::WriteProgressMessage(context.Writer, "Download complete");
  helpers::WriteProgressMessage(
      context.Writer, helpers::HumanReadableTime(std::chrono::steady_clock::now() - started));
  return helpers::SuccessOutcome();
}

void Register(Registry& registry) { registry.Register(std::make_shared<DownloadCompCommand>()); }

}  // namespace morvarest::commands::downloadcomp
