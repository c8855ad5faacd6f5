// The controller operations beyond connect and disconnect: raw Redfish requests, uploads, install
// sets, the task queue, component deletion and detection.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "app/server/morvaadapter/cli/cli_adapter.hpp"
#include "app/server/morvaadapter/cli/output_parsing.hpp"
#include "common/crypto.hpp"
#include "common/json_dom.hpp"

namespace fm::morvaadapter::cli {

namespace {

using models::retCode;
using models::toInt;

// A payload file of one operation: created new (never an existing file), readable by this user
// only, and removed on every way out.
class PayloadFile {
 public:
  PayloadFile(std::string folder, models::Logger* logger)
      : folder_(std::move(folder)), logger_(logger) {}
  ~PayloadFile() { remove(); }

  common::Status create(std::string_view body, const std::string& path) {
    auto parsed = common::json::Document::parse(body);
    if (!parsed)
      return common::Error::wrap("failed to marshal payload body", std::move(parsed).error());
    models::RawPayload payload{path, common::json::RawJson{std::string(body)}};
    const std::string text = common::json::encode(
        payload, common::json::EncodeOptions{.indent = "  ", .escapeHtml = true});
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
      auto random = common::randomBytes(8);
      uint64_t number = 0;
      if (random) {
        for (uint8_t byte : *random) number = (number << 8) | byte;
      }
      std::string candidate =
          (std::filesystem::path(folder_) / ("JsonPayload_" + std::to_string(number) + ".txt"))
              .string();
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        path_ = candidate;
      } else if (errno != EEXIST) {
        return common::Error::wrap("failed to create payload file",
                                   common::Error(std::strerror(errno)));
      }
    }
    if (fd < 0)
      return common::Error::wrap("failed to create payload file", common::Error("no free name"));
    size_t written = 0;
    while (written < text.size()) {
      ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::string reason = std::strerror(errno);
        ::close(fd);
        remove();
        return common::Error::wrap("failed to write payload file", common::Error(reason));
      }
      written += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
      std::string reason = std::strerror(errno);
      remove();
      return common::Error::wrap("failed to close payload file", common::Error(reason));
    }
    return common::okStatus();
  }

  const std::string& path() const { return path_; }

 private:
  void remove() {
    if (path_.empty()) return;
    std::error_code error;
    if (!std::filesystem::remove(path_, error) && error &&
        error != std::errc::no_such_file_or_directory && logger_) {
      logger_->Warn("failed to delete payload file", {"path", path_, "error", error.message()});
    }
    path_.clear();
  }

  std::string folder_;
  models::Logger* logger_;
  std::string path_;
};

}  // namespace

OperationResult CLIAdapter::fromOutcome(std::string_view operation, std::string_view command,
                                        const CliOutcome& outcome, bool textOnError) const {
  if (outcome.err) {
    OperationResult out = failure(operation, outcome.code, outcome.err->text());
    if (textOnError) out.Text = outcome.output;
    out.Permanent = outcome.permanent;
    return out;
  }
  if (outcome.code == 0) {
    OperationResult out = result(operation);
    out.Status = "success";
    if (auto json = ExtractJSON(outcome.output)) {
      out.Payload.text = std::string(*json);
    } else {
      out.Text = outcome.output;
    }
    return out;
  }
  OperationResult out = failure(operation, outcome.code,
                                std::string(command) + " returned non-success code " +
                                    std::to_string(outcome.code) + ": " + outcome.output);
  out.Permanent = outcome.permanent;
  return out;
}

OperationResult CLIAdapter::ExecuteRawGetCommand(const Context& ctx, const std::string& path,
                                                 bool expand) {
  if (auto bad = checkArgumentValue("resource path", path))
    return failure("rawget", 1, bad->text());
  std::vector<std::string> args{EnsureTrailingSlash(path)};
  if (expand) args.emplace_back("--expand");
  CliOutcome outcome = runMorvaadapterCli(ctx, "rawget", args);
  if (outcome.err) return fromOutcome("rawget", "rawget", outcome, false);
  if (outcome.code == 0) {
    auto json = ExtractJSON(outcome.output);
    if (!json) {
      OperationResult out =
          failure("rawget", toInt(RetCode::kNoJSONData), models::ErrNoJSONData.text());
      out.StatusCode = 1;
      return out;
    }
    OperationResult out = result("rawget");
    out.Status = "success";
    out.Payload.text = std::string(*json);
    return out;
  }
  return failure("rawget", outcome.code, models::Message(retCode(outcome.code)));
}

OperationResult CLIAdapter::rawWithPayload(const Context& ctx, std::string_view operation,
                                           std::string_view body, const std::string& path) {
  PayloadFile payload(config_.CacheDir, log());
  if (auto status = payload.create(body, path); !status)
    return failure(operation, 1, status.error().text());
  std::vector<std::string> args{payload.path()};
  if (operation == "rawpost") args.emplace_back("--response");
  CliOutcome outcome = runMorvaadapterCli(ctx, operation, args);
  if (operation == "rawpost" && !outcome.err)
    outcome.code = parsePostResponse(outcome.output, outcome.code);
  return fromOutcome(operation, operation, outcome, false);
}

OperationResult CLIAdapter::ExecuteRawPostCommand(const Context& ctx, std::string_view body,
                                                  const std::string& path) {
  return rawWithPayload(ctx, "rawpost", body, path);
}

OperationResult CLIAdapter::ExecuteRawPatchCommand(const Context& ctx, std::string_view body,
                                                   const std::string& path) {
  return rawWithPayload(ctx, "rawpatch", body, path);
}

OperationResult
CLIAdapter::ExecuteRawDeleteCommand(const Context& ctx, const std::string& path,
                                    const std::map<std::string, std::string>& headers) {
  if (auto bad = checkArgumentValue("resource path", path))
    return failure("rawdelete", 1, bad->text());
  std::vector<std::string> args{path};
  if (!headers.empty()) {
    std::string joined;
    for (const auto& [key, value] : headers) {  // the map keeps them sorted by key
      if (!joined.empty()) joined += ',';
      joined += key + ":" + value;
    }
    args.push_back("--headers=" + joined);
  }
  CliOutcome outcome = runMorvaadapterCli(ctx, "rawdelete", args);
  if (!outcome.err && (outcome.code == 0 || outcome.code == toInt(RetCode::kNoContent))) {
    OperationResult out = result("rawdelete");
    out.Status = "success";
    out.Text = outcome.output;
    out.LegacyCode = outcome.code;
    return out;
  }
  return fromOutcome("rawdelete", "rawdelete", outcome, false);
}

OperationResult CLIAdapter::upload(const Context& ctx, const std::string& file,
                                   const std::vector<std::string>& args) {
  CliOutcome outcome = runMorvaadapterCli(ctx, "uploadcomp", args);
  if (componentAlreadyExists(outcome.output)) {
    if (log())
      log()->Info("component already exists in Morva repository, skipping upload",
                  {"component", file});
    OperationResult out = result("uploadcomp");
    out.Status = "success";
    out.Text =
        "upload skipped because component already exists in Morva repository: " + outcome.output;
    out.LegacyCode = outcome.code;
    return out;
  }
  return fromOutcome("uploadcomp", "uploadcomp", outcome, true);
}

OperationResult CLIAdapter::ExecuteUploadComp(const Context& ctx, const std::string& file) {
  if (auto bad = checkArgumentValue("component file", file))
    return failure("uploadcomp", 1, bad->text());
  return upload(ctx, file, {"--component", file});
}

OperationResult CLIAdapter::ExecuteUploadCompWithCompsig(const Context& ctx,
                                                         const std::string& file,
                                                         const std::string& signature) {
  if (auto bad = checkArgumentValue("component file", file))
    return failure("uploadcomp", 1, bad->text());
  if (auto bad = checkArgumentValue("signature file", signature))
    return failure("uploadcomp", 1, bad->text());
  return upload(ctx, file, {"--component", file, "--compsig", signature});
}

OperationResult CLIAdapter::ExecuteInstallSetAdd(const Context& ctx, const std::string& file) {
  if (auto bad = checkArgumentValue("install set file", file))
    return failure("installset-add", 1, bad->text());
  // Verbose: a refusal then names the controller's message id, so a full controller
  // (CreateLimitReachedForResource) is recognised whatever its message says.
  CliOutcome outcome = runMorvaadapterCli(ctx, "installset", {"add", file, "--verbose"});
  return fromOutcome("installset-add", "installset add", outcome, true);
}

OperationResult CLIAdapter::ExecuteInstallSetInvoke(const Context& ctx, const std::string& name) {
  if (auto bad = checkArgumentValue("install set name", name))
    return failure("installset-invoke", 1, bad->text());
  std::vector<std::string> args{"invoke", "--name", name, "--cleartaskqueue"};
  if (isTPMEnabled(ctx)) args.emplace_back("--tpmover");
  CliOutcome outcome = runMorvaadapterCli(ctx, "installset", args);
  return fromOutcome("installset-invoke", "installset invoke", outcome, true);
}

OperationResult CLIAdapter::ExecuteInstallSetDelete(const Context& ctx, const std::string& name) {
  if (auto bad = checkArgumentValue("install set name", name))
    return failure("installset-delete", 1, bad->text());
  CliOutcome outcome = runMorvaadapterCli(ctx, "installset", {"delete", "--name=" + name});
  return fromOutcome("installset-delete", "installset delete", outcome, false);
}

OperationResult CLIAdapter::ExecuteTaskQueue(const Context& ctx) {
  CliOutcome outcome = runMorvaadapterCli(ctx, "taskqueue", {});
  if (!outcome.err && outcome.code == 0) {
    OperationResult out = result("taskqueue");
    out.Status = "success";
    out.Text = outcome.output;
    return out;
  }
  return fromOutcome("taskqueue", "taskqueue", outcome, false);
}

OperationResult CLIAdapter::ExecuteInstallSetClearTaskQueue(const Context& ctx) {
  CliOutcome outcome = runMorvaadapterCli(ctx, "taskqueue", {"--cleanqueue"});
  return fromOutcome("taskqueue-cleanqueue", "taskqueue --cleanqueue", outcome, false);
}

OperationResult CLIAdapter::ExecuteDeleteAllComponents(const Context& ctx) {
  CliOutcome outcome = runMorvaadapterCli(ctx, "deletecomp", {"--all"});
  return fromOutcome("deletecomp-all", "deletecomp --all", outcome, false);
}

OperationResult CLIAdapter::ExecuteDetectMORVA(const Context& ctx) {
  std::vector<std::string> args;
  if (isRemote()) {
    if (auto bad = checkArgumentValue("address", config_.MORVAIPAddress))
      return failure("detectmorva", 1, bad->text());
    args.push_back("--url=" + config_.MORVAIPAddress);
  }
  args.emplace_back("-j");
  CliOutcome outcome = runMorvaadapterCli(ctx, "detectmorva", args);
  if (!outcome.err && outcome.code == 0 && !ExtractJSON(outcome.output)) {
    OperationResult out =
        failure("detectmorva", toInt(RetCode::kNoJSONData), models::ErrNoJSONData.text());
    out.StatusCode = 1;
    return out;
  }
  return fromOutcome("detectmorva", "detectmorva", outcome, false);
}

}  // namespace fm::morvaadapter::cli
