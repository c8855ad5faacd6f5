// Many simulated controllers in one process, each on its own loopback address with its own
// inventory, sessions and update state, for tests and benchmarks of a whole fleet.
//
//   auto members = redfish_sim::parseFleetList("127.0.1.1 QSIM0001\n127.0.1.2 QSIM0002\n");
//   auto fleet = redfish_sim::Fleet::start(options, *members);  // options.address is ignored
//   (*fleet)->member(0).liveSessionCount();
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "redfish_sim/simulator.hpp"

namespace redfish_sim {

// One controller of a fleet: where it listens and the serial number its system reports (empty:
// the mockup's own). The hub tells servers apart by serial number, so a fleet gives each its own.
struct FleetMember {
  std::string address;
  std::string serial_number;
};

// A fleet list: one "ADDRESS [SERIAL]" a line; blank lines and lines starting with '#' are skipped.
// An address given twice, a line with more than two fields or a list without members is refused,
// naming the line.
common::Result<std::vector<FleetMember>> parseFleetList(std::string_view text);

class Fleet {
 public:
  // Starts one simulator per member with `options` (all but the address), one after the other, so
  // members sharing `options.cert_dir` share one CA. A member that cannot start stops the ones
  // already started and fails the whole fleet, naming the member.
  static common::Result<std::unique_ptr<Fleet>> start(const Options& options,
                                                      const std::vector<FleetMember>& members);
  ~Fleet();
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  std::size_t size() const { return simulators_.size(); }
  Simulator& member(std::size_t index) { return *simulators_.at(index); }
  // Stops every member; called by the destructor too.
  void stop();

 private:
  explicit Fleet(std::vector<std::unique_ptr<Simulator>> simulators)
      : simulators_(std::move(simulators)) {}
  std::vector<std::unique_ptr<Simulator>> simulators_;
};

}  // namespace redfish_sim
