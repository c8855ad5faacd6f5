#include "cmd/cli/run.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "cmd/cli/parser/command_parse.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"

namespace morvarest::cli {

int ProcessExitStatus(int code) {
  if (code == 0) return 0;
  if (code >= 1 && code <= 255) return code;
  return 255;
}

void printLogoBanner(std::vector<std::string>& args, RunIO& io) {
  bool suppressed = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "--nologo" || arg == "--json" || arg == "-j";
  });
  if (suppressed) {
    args.erase(std::remove(args.begin(), args.end(), "--nologo"), args.end());
    return;
  }
  int width = io.consoleWidth ? io.consoleWidth() : 0;
  if (width <= 0) width = 80;
  io.out << "MorvaRest : Velcrest version " << kToolVersion << "\n"
         << std::string(static_cast<size_t>(width), '-') << "\n";
  io.out.flush();
}

CommandInfo extractCommandInfo(const rapidjson::Value& request) {
  CommandInfo info;
  if (!request.IsObject()) return info;
  auto commands = request.FindMember("commands");
  if (commands == request.MemberEnd() || !commands->value.IsArray()) return info;
  for (const auto& element : commands->value.GetArray()) {
    if (!element.IsObject()) continue;
    if (auto name = element.FindMember("command");
        name != element.MemberEnd() && name->value.IsString()) {
      info.names.emplace_back(name->value.GetString(), name->value.GetStringLength());
    }
    if (auto args = element.FindMember("args");
        args != element.MemberEnd() && args->value.IsObject()) {
      for (const char* key : {"verbose", "v"}) {
        auto flag = args->value.FindMember(key);
        if (flag != args->value.MemberEnd() && flag->value.IsTrue()) info.verbose = true;
      }
    }
  }
  return info;
}

namespace {

common::Result<std::string> readDescriptor(int fd) {
  std::string text;
  char buffer[1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return common::Error(std::string("read: ") + std::strerror(errno));
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxCredentialsBytes) {
      return common::Error("more than " + std::to_string(kMaxCredentialsBytes) + " bytes");
    }
  }
}

}  // namespace

common::Status TakeCredentialsFromDescriptor(std::vector<std::string>& args) {
  const std::string option(kCredentialsFdOption);
  std::optional<std::string> number;
  for (size_t i = 1; i < args.size() && !number; ++i) {
    if (args[i] == "--") break;
    if (args[i] == option) {
      if (i + 1 == args.size()) return common::Error("flag needs an argument: " + option);
      number = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else if (args[i].starts_with(option + "=")) {
      number = args[i].substr(option.size() + 1);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!number) return common::okStatus();
  int fd = -1;
  const char* end = number->data() + number->size();
  auto [stop, failure] = std::from_chars(number->data(), end, fd);
  if (failure != std::errc() || stop != end || fd < 0) {
    return common::Error(option + ": " + common::text::quote(*number) +
                         " is not a descriptor number");
  }
  const std::string shown = option + " " + *number;
  auto text = readDescriptor(fd);
  ::close(fd);
  if (!text.ok()) return common::Error::wrap(shown, text.error());
  const size_t lineEnd = text->find('\n');
  std::string password = lineEnd == std::string::npos ? std::string() : text->substr(lineEnd + 1);
  std::string user = text->substr(0, lineEnd);
  if (password.ends_with('\n')) password.pop_back();
  if (password.ends_with('\r')) password.pop_back();
  if (user.ends_with('\r')) user.pop_back();
  if (user.empty() || password.empty())
    return common::Error(shown + ": expected a user name line and a password");
  args.insert(args.begin() + (args.empty() ? 0 : 1),
              {"--username=" + user, "--password=" + password});
  return common::okStatus();
}

int run(std::vector<std::string> args, RunIO io) {
  if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--version") != args.end()) {
    io.out << "Velcrest " << kToolVersion << "\n";
    io.out.flush();
    return 0;
  }
  if (auto taken = TakeCredentialsFromDescriptor(args); !taken.ok()) {
    io.err << "Error: " << taken.error().text() << "\n";
    io.err.flush();
    return 255;
  }
  printLogoBanner(args, io);
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::string requestText = CommandParse(rest, io.out, io.err);
  if (requestText.empty()) return 0;

  auto request = json::Value::Parse(requestText);
  if (!request.ok()) {
    io.out << "Error parsing command JSON: " << request.error().text() << "\n";
    io.out.flush();
    return 255;
  }
  std::unique_ptr<RedfishLib> library = io.makeLibrary();
  struct ShutdownOnExit {
    RedfishLib& library;
    ~ShutdownOnExit() { library.Shutdown(); }
  } shutdown{*library};

  CommandInfo info = extractCommandInfo(request->get());
  output::Reader reader(&io.out, io.in);
  output::DataWriter text(io.out, &reader);
  output::RawDataWriter raw(text);
  bool useRaw = std::any_of(info.names.begin(), info.names.end(), [](const std::string& name) {
    return name.size() >= 3 && name.compare(0, 3, "raw") == 0;
  });
  output::BaseWriter& writer = useRaw ? static_cast<output::BaseWriter&>(raw) : text;

  common::Status status = library->RunCommand(&request->get(), &writer);
  if (info.verbose) writer.Verbose();
  int code = writer.ExitCode();
  if (!status.ok() && code == 0) return 255;
  return ProcessExitStatus(code);
}

}  // namespace morvarest::cli
