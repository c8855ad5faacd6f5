#include "driver.hpp"

#include <openssl/crypto.h>

#include "common/files.hpp"
#include "common/text.hpp"

namespace setwick::driver {

const char kUsage[] =
    "usage: setwick-run <action> [NAME=VALUE...] [--properties FILE] [--cancel] [--library PATH]\n"
    "  Runs one installer action with the given installer properties and prints its log, the\n"
    "  properties it set and its status. Give passwords in a properties file (NAME=VALUE lines),\n"
    "  not on the command line.\n";

namespace {

common::Status addProperty(std::string_view text, Options& options) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0)
    return common::Error("expected NAME=VALUE, got " + common::text::quote(text.substr(0, equals)));
  std::string_view name = text.substr(0, equals);
  for (char c : name) {
    if (c == ' ' || c == '\t')
      return common::Error("property name " + common::text::quote(name) + " holds a blank");
  }
  options.properties.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
  return {};
}

}  // namespace

common::Result<Options> ParseArguments(const std::vector<std::string>& arguments) {
  Options options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--cancel") {
      options.cancel = true;
    } else if (argument == "--properties" || argument == "--library") {
      if (i + 1 == arguments.size()) return common::Error(argument + " needs a value");
      const std::string& value = arguments[++i];
      if (argument == "--library") {
        options.library = value;
      } else if (auto status = ReadPropertiesFile(value, options); !status) {
        return status.error();
      }
    } else if (argument.starts_with("--")) {
      return common::Error("unknown option " + argument);
    } else if (options.action.empty()) {
      options.action = argument;
    } else if (auto status = addProperty(argument, options); !status) {
      return status.error();
    }
  }
  if (options.action.empty()) return common::Error("no action named");
  return options;
}

common::Status ReadPropertiesFile(const std::string& path, Options& options) {
  auto text = common::readWholeFile(path);
  if (!text) return text.error().wrap("read properties " + path);
  std::string_view rest = *text;
  int number = 0;
  common::Status status;
  while (!rest.empty() && status) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (common::text::trimSpace(line).empty() || line.front() == '#') continue;
    if (auto added = addProperty(line, options); !added)
      status = added.error().wrap(path + " line " + std::to_string(number));
  }
  OPENSSL_cleanse(text->data(), text->size());
  return status;
}

Session::Session(const Options& options) : cancel_(options.cancel) {
  for (const auto& [name, value] : options.properties) properties_[name] = value;
}

Session::~Session() {
  for (auto& entry : properties_) OPENSSL_cleanse(entry.second.data(), entry.second.size());
}

bool Session::getProperty(const std::string& name, std::string& value) {
  auto found = properties_.find(name);
  value = found == properties_.end() ? std::string() : found->second;
  return true;
}

bool Session::setProperty(const std::string& name, const std::string& value) {
  properties_[name] = value;
  changed_.insert(name);
  return true;
}

MessageAnswer Session::logMessage(MessageKind, const std::string& text) {
  log_.push_back(text);
  return cancel_ ? MessageAnswer::kCancel : MessageAnswer::kOk;
}

bool IsSecretProperty(const std::string& name) {
  return name == "MORVA_PASSWORD" || name == "PASSWORD" || name == "TPM_OWNERAUTH";
}

uint32_t RunAction(EntryPoint entry, Session& session) { return entry(toInstallHandle(&session)); }

void Report(const Session& session, uint32_t status, std::ostream& out) {
  for (const auto& line : session.log()) out << line << '\n';
  for (const auto& name : session.changed()) {
    out << name << '=' << (IsSecretProperty(name) ? "********" : session.properties().at(name))
        << '\n';
  }
  out << "status: " << status << '\n';
}

}  // namespace setwick::driver
