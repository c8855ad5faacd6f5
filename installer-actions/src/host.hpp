// What the actions take from the host beyond the installer: environment variables, the pause
// between environment reads and the event log. The defaults are the real ones; tests replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"

namespace setwick {

enum class EventType { kInformation, kWarning };

// One registered event source; unregistered when destroyed.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual bool report(EventType type, const std::string& text) = 0;
};

// The event source the actions write under.
inline constexpr char kEventSourceName[] = "MorvaRest Installer";

struct HostSettings {
  // The variable's value; nullopt when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> environment;
  const common::Clock* clock = &common::systemClock();  // the pauses between looks
  // Registers the source; null when registration fails.
  std::function<std::unique_ptr<EventSource>(const std::string& source)> registerEventSource;
};

HostSettings DefaultHostSettings();
// Replaces the settings process-wide; the actions run one at a time.
void SetHostSettings(HostSettings settings);
const HostSettings& CurrentHostSettings();

// The system log under the source's name.
std::unique_ptr<EventSource> RegisterSyslogSource(const std::string& source);
// Lines "<source>: <INFORMATION|WARNING>: <text>" appended to a file; null when it cannot be
// opened.
std::unique_ptr<EventSource> RegisterFileSource(const std::string& path, const std::string& source);

}  // namespace setwick
