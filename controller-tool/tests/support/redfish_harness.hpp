// Test harness for code that talks to a controller: a simulator on loopback whose CA the client
// trusts, a retry clock that records waits instead of sleeping, and a logger that keeps entries.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "redfish_sim/simulator.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/model/request.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::testing {

// Runs client code against a simulator and lets the test see what the client logged and how long
// it waited. startSimulator installs transport settings that name the simulator's CA file and the
// clock held in `waits`. basicHost supplies a host for that simulator, and request wraps a host in
// a context carrying the captured logger, so entries logged there can be read back from
// `log.sink`. `sim` must be set before basicHost is called, because it is dereferenced unchecked.
// ScratchDir stands apart and ties a folder to a scope.
class CaptureSink : public logging::Sink {
 public:
  common::Status Write(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(entry);
    return common::okStatus();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Entries holding `text`.
  size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    size_t found = 0;
    // Counts entries, not occurrences: an entry holding the text twice adds 1.
    for (const auto& entry : entries_) found += entry.find(text) != std::string::npos ? 1 : 0;
    return found;
  }
  std::string all() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& entry : entries_) out += entry;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct CapturedLogger {
  logging::StructuredLogger logger;
  std::shared_ptr<CaptureSink> sink;
};

// The same sink goes to the logger's output and into the result, so the test reads what the logger
// writes. The level is debug and entries are encoded as JSON, so searches must match JSON text.
inline CapturedLogger NewCapturedLogger() {
  auto sink = std::make_shared<CaptureSink>();
  logging::EncoderSettings settings;
  settings.json = true;
  logging::Output output{std::make_shared<logging::AtomicLevel>(logging::Level::kDebug), sink};
  return {logging::StructuredLogger(settings, {output}), sink};
}

// Waits asked of the retry layer, on a clock that moves only when slept on.
struct RecordedWaits {
  common::ManualClock clock{common::ManualClock::Mode::kAdvanceOnSleep};
  std::vector<std::chrono::seconds> taken() const {
    std::vector<std::chrono::seconds> waits;
    for (auto sleep : clock.sleeps()) {
      // The cast drops fractions: a sleep of 1500 ms is reported as 1 s.
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(sleep));
    }
    return waits;
  }
};

// Starts a simulator per test and points the client's trust and retry waits at the test.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { startSimulator(redfish_sim::Options{}); }
  void TearDown() override {
    // Puts default settings back first, so the client no longer holds a pointer to the clock owned
    // by this fixture.
    restclient::SetTransportSettings(restclient::TransportSettings{});
    if (sim) sim->stop();
  }

  void startSimulator(redfish_sim::Options options) {
    // A test may call this again with other options; the running simulator is stopped before its
    // successor starts.
    if (sim) sim->stop();
    auto started = redfish_sim::Simulator::start(std::move(options));
    // A failed assertion returns from this function alone, leaving the transport settings as they
    // were.
    ASSERT_TRUE(started.ok()) << started.error().text();
    sim = std::move(started).value();
    restclient::TransportSettings settings;
    settings.caFile = sim->caCertificatePath();
    // A raw pointer: `waits` must stay alive while these settings are installed.
    settings.retryClock = &waits->clock;
    restclient::SetTransportSettings(settings);
  }

  std::shared_ptr<model::Host> basicHost(std::string user = "admin",
                                         std::string password = "admin-password") const {
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    host->auth =
        model::Auth{model::kAuthBasic, model::BasicAuth{std::move(user), std::move(password)}};
    return host;
  }

  restclient::RequestContext request(std::shared_ptr<model::Host> host, std::string path) const {
    restclient::RequestContext context;
    context.RedfishUrl = std::move(path);
    context.RequestData = restclient::NewRequestData(std::move(host));
    context.ContextLogger = log.logger;
    return context;
  }

  std::unique_ptr<redfish_sim::Simulator> sim;
  std::shared_ptr<RecordedWaits> waits = std::make_shared<RecordedWaits>();
  CapturedLogger log = NewCapturedLogger();
};

}  // namespace morvarest::testing

namespace morvarest::testing {

// A private folder removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "morvarest-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
    // the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~ScratchDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace morvarest::testing
