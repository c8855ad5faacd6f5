#include "cmd/cli/run.hpp"

#include <algorithm>

#include "cmd/cli/parser/command_parse.hpp"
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

int run(std::vector<std::string> args, RunIO io) {
  if (std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--version") != args.end()) {
    io.out << "Velcrest " << kToolVersion << "\n";
    io.out.flush();
    return 0;
  }
  auto exact = TakeCredentialsFromDescriptor(args);
  if (!exact.ok()) {
    io.err << "Error: " << exact.error().text() << "\n";
    io.err.flush();
    return 255;
  }
  printLogoBanner(args, io);
  std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  std::string requestText = CommandParse(rest, io.out, io.err, *exact);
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
