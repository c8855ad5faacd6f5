#include "redfishlib/internal/commands/setpassword/setpassword.hpp"

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"

namespace morvarest::commands::setpassword {
namespace {

using logging::Field;
namespace ja = helpers::json_access;
namespace text = common::text;

void wipe(std::string& secret) {
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
  secret.clear();
}

// "none" and "null" stand for an empty password; one pair of matching quotes is removed.
std::string normalisePasswordValue(const std::string& value) {
  std::string word = text::asciiLower(text::trimSpace(value));
  if (word == "none" || word == "null") return {};
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

common::Result<std::string> resolvePassword(const model::Args& args, const char* key) {
  std::string raw = model::StringArg(args, key);
  if (raw.empty()) return common::Error(std::string("required flag --") + key + " is missing");
  std::string password = normalisePasswordValue(raw);
  wipe(raw);
  return password;
}

// The password options do not stay readable in the shared argument map once taken.
void maskPasswordArgs(const model::CommandContext& context) {
  if (!context.Command) return;
  for (const char* key : {"newpassword", "currentpassword"}) {
    auto found = context.Command->args.find(key);
    if (found != context.Command->args.end() && found->second.IsString())
      found->second = json::Value::String("******");
  }
}

model::CommandOutcome failed(int code, const std::string& reason) {
  return helpers::FailureOutcome(code, reason);
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"newpassword", {"string", "New password to set"}},
      {"currentpassword", {"string", "Current (old) password"}},
      {"poweron", {"bool", "Set power-on password instead of admin password"}},
      {"reboot", {"string", "Reboot the server after the operation"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<SetPasswordCommand>()); }

common::Status SetPasswordCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), kName, helpers::AuthVariant::kExplicitOob);
}

model::CommandOutcome SetPasswordCommand::Execute(model::CommandContext context) {
  const auto logger = context.Logger();
  helpers::NormalizeHostInPlace(context);
  const model::Args& args = helpers::ArgsOf(context);
  auto newPassword = resolvePassword(args, "newpassword");
  if (!newPassword.ok()) {
    logger.Warn("setpassword failed: invalid newpassword argument",
                {Field::Err(newPassword.error())});
    return failed(output::RCInvalidCommandLineError, newPassword.error().text());
  }
  auto currentPassword = resolvePassword(args, "currentpassword");
  if (!currentPassword.ok()) {
    wipe(*newPassword);
    logger.Warn("setpassword failed: invalid currentpassword argument",
                {Field::Err(currentPassword.error())});
    return failed(output::RCInvalidCommandLineError, currentPassword.error().text());
  }
  maskPasswordArgs(context);
  struct Wipe {
    std::string& a;
    std::string& b;
    ~Wipe() {
      wipe(a);
      wipe(b);
    }
  } wipeLater{*newPassword, *currentPassword};

  restclient::RequestContext get = restclient::NewRequestContextFromCommand(
      context, kBiosPath, restclient::NewRequestData(context.Host));
  restclient::VerbResult bios = get.DoGet(restclient::Context::Background(context.Waits));
  if (!bios.Response.ResponseBody && !bios.Err.ok()) {
    logger.Warn("setpassword failed: discover change-password action",
                {Field::Err(bios.Err.error())});
    return failed(output::RCCommandNotFound,
                  "unable to fetch BIOS resource: " + bios.Err.error().text());
  }
  std::string path;
  const rapidjson::Value* actions = ja::member(bios.Response.Body(), "Actions");
  if (actions != nullptr && actions->IsObject()) {
    for (auto it = actions->MemberBegin(); it != actions->MemberEnd() && path.empty(); ++it) {
      std::string name(it->name.GetString(), it->name.GetStringLength());
      if (name.find("ChangePassword") != std::string::npos)
        path = ja::textOf(ja::member(&it->value, "target"));
    }
  }
  if (path.empty()) {
    logger.Warn("setpassword failed: discover change-password action",
                {Field::String("error", "ERROR: 'Actions'")});
    return failed(output::RCGeneralError, "ERROR: 'Actions'");
  }

  const bool poweron = model::BoolArg(args, "poweron");
  json::Value body = json::Value::Object();
  body.Set("PasswordName", json::Value::String(poweron ? "User" : "Administrator"));
  body.Set("OldPassword", json::Value::String(*currentPassword));
  body.Set("NewPassword", json::Value::String(*newPassword));
  auto data = restclient::NewRequestData(context.Host, body.get());
  body = json::Value();
  if (!data.ok()) return failed(output::RCCommandNotFound, data.error().text());
  restclient::RequestContext post = restclient::NewRequestContextFromCommand(context, path, *data);
  restclient::VerbResult posted = post.DoPost(restclient::Context::WithTimeout(
      restclient::Context::Background(context.Waits), helpers::kRequestDeadline));
  if ((*data)->Payload) wipe(*(*data)->Payload);
  const int status = posted.Response.ResponseCode;
  const bool verbose = model::BoolArg(args, "verbose") || model::BoolArg(args, "v");
  if (status >= 400) {
    std::string detail =
        helpers::JoinExtendedInfo(posted.Response.Body(), {"MessageId", "Message"});
    if (detail.empty()) detail = "setpassword action failed";
    logger.Warn("setpassword failed: post action",
                {Field::String("path", path), Field::String("error", detail)});
    return failed(output::RCMorvaResponseError,
                  verbose ? "[" + std::to_string(status) + "] " + detail : detail);
  }
  // Any 2xx means the controller took the change, a 204 without a body included.
  if (!posted.Err.ok() && (status < 200 || status > 299)) {
    logger.Warn("setpassword failed: post action",
                {Field::String("path", path), Field::Err(posted.Err.error())});
    return failed(output::RCCommandNotFound, posted.Err.error().text());
  }
  // The reset type goes to the reboot as given, as biosdefaults passes it.
  const std::string reboot = model::StringArg(args, "reboot");
  logger.Debug("setpassword completed successfully",
               {Field::Bool("poweron", poweron), Field::Bool("rebootRequested", !reboot.empty())});
  std::string message = verbose ? helpers::CompletedLine(status) : std::string();
  if (!reboot.empty()) {
    auto [rc, err] = helpers::DispatchRebootWithFlags(reboot, context, message);
    if (!err.ok()) {
      logger.Warn("setpassword failed: reboot after password change",
                  {Field::String("reboot", reboot), Field::Err(err.error())});
      return failed(rc, err.error().text());
    }
  }
  return helpers::SuccessOutcome({}, message);
}

}  // namespace morvarest::commands::setpassword
