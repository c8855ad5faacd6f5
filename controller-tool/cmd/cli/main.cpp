// morvarest: the controller command-line tool.
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/cli/output/console.hpp"
#include "cmd/cli/run.hpp"
#include "cmd/native/linked_native.hpp"
#include "redfishlib/internal/logging/config.hpp"
#include "redfishlib/internal/logging/setup.hpp"
#include "redfishlib/internal/model/tool_context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace {

// Turns SIGINT and SIGTERM into a stop of the run's context, so the run ends its waits, starts no
// further command and closes the session it opened; a second signal ends the process at once.
class StopOnSignal {
 public:
  StopOnSignal() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Blocked before any other thread starts, so every thread leaves them to the watcher.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    watcher_ = std::thread([this] {
      int count = 0;
      while (true) {
        int received = 0;
        if (sigwait(&signals_, &received) != 0) continue;
        if (done_.load()) return;
        if (++count > 1) std::_Exit(128 + received);
        stoppedBy_.store(received);
        morvarest::model::ToolContext().cancel();
      }
    });
  }
  ~StopOnSignal() {
    done_.store(true);
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
  }
  int stoppedBy() const { return stoppedBy_.load(); }

 private:
  sigset_t signals_{};
  std::atomic<bool> done_{false};
  std::atomic<int> stoppedBy_{0};
  std::thread watcher_;
};

// The program that starts the tool may set a lower or higher cap on controller answers
// (MORVAREST_MAX_ANSWER_BYTES); a value that is not a positive number keeps the default.
void applyAnswerLimit() {
  const char* raw = std::getenv("MORVAREST_MAX_ANSWER_BYTES");
  if (raw == nullptr || *raw == '\0') return;
  const std::string text(raw);
  std::size_t bytes = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (failure != std::errc() || end != text.data() + text.size() || bytes == 0) return;
  auto settings = morvarest::restclient::CurrentTransportSettings();
  settings.maxAnswerBytes = bytes;
  morvarest::restclient::SetTransportSettings(std::move(settings));
}

}  // namespace

int main(int argc, char** argv) {
  StopOnSignal stop;
  std::vector<std::string> args(argv, argv + argc);
  morvarest::nativelink::UseLinkedNativePart();
  applyAnswerLimit();
  if (!args.empty()) morvarest::logging::SetInvocationName(args.front());

  morvarest::cli::RunIO io{std::cout, std::cerr, std::cin, morvarest::cli::ConsoleWidth, [] {
                             auto bundle = morvarest::logging::SetupLoggingFromJSON(
                                 morvarest::logging::DefaultEmbeddedConfig());
                             morvarest::logging::SetGlobalLogger(bundle.logger);
                             return morvarest::RedfishLib::New(std::move(bundle));
                           }};
  int code = morvarest::cli::run(std::move(args), io);
  // A stopped run is not a success, whatever its finished commands gave.
  if (code == 0 && stop.stoppedBy() != 0) code = 128 + stop.stoppedBy();
  return code;
}
