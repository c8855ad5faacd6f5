// redfish-sim: runs one simulated controller, or a fleet of them, until interrupted.
#include <csignal>
#include <charconv>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "redfish_sim/fleet.hpp"
#include "redfish_sim/simulator.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: redfish-sim [--address A] [--port N] [--mockup DIR] [--cert-dir DIR] [--state-dir DIR]\n"
    "                   [--generation N] [--firmware X.YY] [--user NAME:PASSWORD]\n"
    "                   [--update-step-ms N] [--task-step-ms N] [--task-step-polls N]\n"
    "                   [--component FILE=VERSION:DEVICE[,DEVICE...]]...\n"
    "                   [--fleet LIST] [--workers N]\n"
    "  --component: what an uploaded component installs when its task runs (repeatable)\n"
    "  --fleet: one controller per line \"ADDRESS [SERIAL]\" of LIST, all on --port, in place of\n"
    "           --address\n"
    "  --workers: threads answering each controller's requests (default: about one per CPU)\n"
    "  --request-log: \"METHOD TARGET\" appended to FILE as each request arrives\n"
    "  --commands: lines read from FILE (a FIFO) while running, each answered \"done LINE\" on\n"
    "              stdout: \"delay METHOD PATH MS [TIMES]\" (METHOD - for any), \"fail-tasks FILE\",\n"
    "              \"task-state FILE [STATE]\" (its tasks end in STATE; none: as usual),\n"
    "              \"oversize METHOD PATH MB [TIMES]\" (answers padded by MB MiB),\n"
    "              \"clear\" (every fault)\n";

bool parseNumber(std::string_view text, int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// FILE=VERSION:DEVICE[,DEVICE...]
bool parseComponent(std::string_view text,
                    std::vector<std::pair<std::string, redfish_sim::ComponentIdentity>>& out) {
  const size_t equals = text.find('=');
  const size_t colon = text.find(':', equals == std::string_view::npos ? 0 : equals);
  if (equals == 0 || equals == std::string_view::npos || colon == std::string_view::npos ||
      colon == equals + 1 || colon + 1 >= text.size()) {
    return false;
  }
  redfish_sim::ComponentIdentity identity;
  identity.version = std::string(text.substr(equals + 1, colon - equals - 1));
  std::string_view devices = text.substr(colon + 1);
  while (!devices.empty()) {
    const size_t comma = devices.find(',');
    std::string_view device = devices.substr(0, comma);
    if (device.empty()) return false;
    identity.targets.emplace_back(device);
    if (comma == std::string_view::npos) break;
    devices.remove_prefix(comma + 1);
    if (devices.empty()) return false;
  }
  out.emplace_back(std::string(text.substr(0, equals)), std::move(identity));
  return true;
}

// Every member of the list on one port, each printed as "url ..." once listening, then "ca ..." and
// "ready <count>" once all are.
int runFleet(const redfish_sim::Options& options, const std::string& list_path,
             const std::vector<std::pair<std::string, redfish_sim::ComponentIdentity>>& components,
             sigset_t& signals) {
  if (options.cert_dir.empty()) {
    std::cerr << "redfish-sim: --fleet needs --cert-dir, so that one CA signs every member\n";
    return 2;
  }
  std::ifstream file(list_path);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    std::cerr << "redfish-sim: cannot read the fleet list " << list_path << "\n";
    return 2;
  }
  auto members = redfish_sim::parseFleetList(text.str());
  if (!members) {
    std::cerr << "redfish-sim: " << list_path << ": " << members.error().text() << "\n";
    return 2;
  }
  auto fleet = redfish_sim::Fleet::start(options, *members);
  if (!fleet) {
    std::cerr << "redfish-sim: " << fleet.error().text() << "\n";
    return 1;
  }
  for (std::size_t i = 0; i < (*fleet)->size(); ++i) {
    auto& member = (*fleet)->member(i);
    for (const auto& [filename, identity] : components)
      member.describeComponent(filename, identity);
    std::cout << "url " << member.url() << "\n";
  }
  std::cout << "ca " << (*fleet)->member(0).caCertificatePath().string() << "\n"
            << "ready " << (*fleet)->size() << std::endl;
  std::signal(SIGPIPE, SIG_IGN);
  int received = 0;
  sigwait(&signals, &received);
  (*fleet)->stop();
  return 0;
}

// One line of --commands against the running simulator; false for a line it does not know.
bool runCommand(redfish_sim::Simulator& simulator, const std::string& line) {
  std::istringstream words(line);
  std::string verb, method, path;
  words >> verb;
  if (verb == "clear") {
    simulator.clearFaults();
    return true;
  }
  if (verb == "fail-tasks" && (words >> path)) {
    simulator.failComponentTasks(path);
    return true;
  }
  if (verb == "task-state" && (words >> path)) {
    std::string state;
    words >> state;
    simulator.endComponentTasksIn(path, state);
    return true;
  }
  int ms = 0, times = -1;
  if (verb == "oversize" && (words >> method >> path >> ms) && ms > 0) {
    if (!(words >> times)) times = -1;
    simulator.oversizeAnswers(method == "-" ? "" : method, path, std::size_t(ms) << 20, times);
    return true;
  }
  if (verb == "delay" && (words >> method >> path >> ms) && ms >= 0) {
    if (!(words >> times)) times = -1;
    simulator.delayAnswers(method == "-" ? "" : method, path, std::chrono::milliseconds(ms), times);
    return true;
  }
  return false;
}

// Reads commands until the file ends; a test keeps its FIFO open for as long as it sends them.
void readCommands(redfish_sim::Simulator& simulator, std::string file) {
  std::thread([&simulator, file = std::move(file)] {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      const bool known = runCommand(simulator, line);
      std::cout << (known ? "done " : "unknown command ") << line << std::endl;
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  redfish_sim::Options options;
  bool users_given = false;
  std::vector<std::pair<std::string, redfish_sim::ComponentIdentity>> components;
  std::string fleet_list;
  std::string request_log, commands;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << "redfish-sim: " << flag << " needs a value\n" << kUsage;
      return 2;
    }
    std::string_view value = argv[++i];
    int number = 0;
    if (flag == "--address") {
      options.address = value;
    } else if (flag == "--port" && parseNumber(value, number)) {
      options.port = number;
    } else if (flag == "--mockup") {
      options.mockup = value;
    } else if (flag == "--cert-dir") {
      options.cert_dir = value;
    } else if (flag == "--state-dir") {
      options.state_dir = value;
    } else if (flag == "--generation" && parseNumber(value, number)) {
      options.generation = number;
    } else if (flag == "--firmware") {
      options.firmware_version = value;
    } else if (flag == "--user" && value.find(':') != std::string_view::npos) {
      if (!users_given) options.users.clear();
      users_given = true;
      auto colon = value.find(':');
      options.users[std::string(value.substr(0, colon))] = std::string(value.substr(colon + 1));
    } else if (flag == "--update-step-ms" && parseNumber(value, number)) {
      options.update_step_delay = std::chrono::milliseconds(number);
    } else if (flag == "--task-step-ms" && parseNumber(value, number)) {
      options.task_step_delay = std::chrono::milliseconds(number);
    } else if (flag == "--task-step-polls" && parseNumber(value, number) && number >= 0) {
      options.task_step_polls = static_cast<std::size_t>(number);
    } else if (flag == "--component" && parseComponent(value, components)) {
    } else if (flag == "--fleet") {
      fleet_list = value;
    } else if (flag == "--workers" && parseNumber(value, number) && number > 0) {
      options.worker_threads = static_cast<std::size_t>(number);
    } else if (flag == "--max-sessions" && parseNumber(value, number) && number >= 0) {
      options.max_sessions = static_cast<std::size_t>(number);
    } else if (flag == "--request-log") {
      request_log = value;
    } else if (flag == "--commands") {
      commands = value;
    } else {
      std::cerr << "redfish-sim: bad option " << flag << " " << value << "\n" << kUsage;
      return 2;
    }
  }

  // Block the stop signals before any thread starts so that only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (!request_log.empty()) {
    auto log = std::make_shared<std::ofstream>(request_log, std::ios::app);
    auto guard = std::make_shared<std::mutex>();
    options.on_request = [log, guard](const std::string& method, const std::string& target) {
      std::lock_guard lock(*guard);
      *log << method << " " << target << std::endl;
    };
  }
  if (!fleet_list.empty()) return runFleet(options, fleet_list, components, signals);
  auto simulator = redfish_sim::Simulator::start(options);
  if (!simulator) {
    std::cerr << "redfish-sim: " << simulator.error().text() << "\n";
    return 1;
  }
  for (auto& [filename, identity] : components) {
    (*simulator)->describeComponent(filename, std::move(identity));
  }
  std::cout << "url " << (*simulator)->url() << "\n"
            << "ca " << (*simulator)->caCertificatePath().string() << "\n"
            << "fingerprint " << (*simulator)->certificateFingerprint() << std::endl;
  if (!commands.empty()) readCommands(**simulator, commands);
  std::signal(SIGPIPE, SIG_IGN);
  int received = 0;
  sigwait(&signals, &received);
  (*simulator)->stop();
  return 0;
}
