#include "redfish_sim/fleet.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include <fmt/format.h>

namespace redfish_sim {

namespace {

std::string_view trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) break;
    line.remove_prefix(begin);
    const size_t end = line.find_first_of(" \t");
    out.push_back(line.substr(0, end));
    if (end == std::string_view::npos) break;
    line.remove_prefix(end);
  }
  return out;
}

// Serial numbers go into the system's JSON as they are.
bool serialCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
}

}  // namespace

common::Result<std::vector<FleetMember>> parseFleetList(std::string_view text) {
  std::vector<FleetMember> members;
  std::set<std::string, std::less<>> seen;
  size_t number = 0;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = trimmed(text.substr(0, newline));
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto parts = fields(line);
    if (parts.size() > 2) {
      return common::Error(
          fmt::format("fleet list line {}: expected ADDRESS [SERIAL], got \"{}\"", number, line));
    }
    if (parts.size() == 2 && !std::all_of(parts[1].begin(), parts[1].end(), serialCharacter)) {
      return common::Error(fmt::format(
          "fleet list line {}: serial number \"{}\" may hold letters, digits, '.', '-' and '_' only",
          number, parts[1]));
    }
    if (!seen.emplace(parts[0]).second) {
      return common::Error(
          fmt::format("fleet list line {}: address {} is listed twice", number, parts[0]));
    }
    members.push_back({std::string(parts[0]), parts.size() == 2 ? std::string(parts[1]) : ""});
  }
  if (members.empty()) return common::Error("fleet list names no controller");
  return members;
}

common::Result<std::unique_ptr<Fleet>> Fleet::start(const Options& options,
                                                    const std::vector<FleetMember>& members) {
  std::vector<std::unique_ptr<Simulator>> simulators;
  simulators.reserve(members.size());
  for (size_t index = 0; index < members.size(); ++index) {
    const FleetMember& member = members[index];
    Options own = options;
    own.address = member.address;
    auto started = Simulator::start(std::move(own));
    if (!started) return std::move(started).error().wrap("fleet member " + member.address);
    if (!member.serial_number.empty()) {
      // The system's UUID follows the member's place in the list, so no two members share one.
      auto patch =
          fmt::format(R"({{"SerialNumber":"{}","UUID":"30373237-3132-4d32-3230-{:012x}"}})",
                      member.serial_number, index + 1);
      if (auto status = (*started)->patchResource("/redfish/v1/Systems/1", patch); !status) {
        return std::move(status).error().wrap("fleet member " + member.address);
      }
    }
    simulators.push_back(std::move(*started));
  }
  return std::unique_ptr<Fleet>(new Fleet(std::move(simulators)));
}

Fleet::~Fleet() { stop(); }

void Fleet::stop() {
  for (auto& simulator : simulators_) simulator->stop();
}

}  // namespace redfish_sim
