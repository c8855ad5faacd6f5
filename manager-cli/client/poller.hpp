// Following a job of the firmware manager until it ends, with progress on the console: a dot, or
// the newest activity message the server recorded for the job.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.hpp"
#include "client/clock.hpp"
#include "client/servers.hpp"
#include "models/models.hpp"

namespace ostrel::client {

class Poller {
 public:
  const Client* client = nullptr;
  std::chrono::milliseconds Interval{0};  // 0: 5 seconds
  std::chrono::milliseconds MaxWait{0};   // 0: 2 hours
  Sink* Progress = nullptr;
  bool SimpleProgress = false;
  std::string ServerIP;
  std::vector<std::string> UploadedComponents;
  std::reference_wrapper<const Clock> clock = common::systemClock();

  common::Result<models::Job> Wait(std::string_view jobID);

  const std::string& lastMessage() const { return lastMessage_; }

 private:
  common::Error handleFailedState(std::string_view jobID, const models::Job& job);
  void showActivityMessage(std::string_view jobID);
  void handleActivityFetchError(std::string_view jobID, const common::Error& error);
  void printMessageIfChanged(const std::string& message);
  void displayFinalActivityMessage(std::string_view jobID);
  void printDot();
  void lineFeed();

  std::string lastMessage_;
  bool activityFetchError_ = false;
};

Poller NewPoller(const Client& client, Sink* progress);

common::Result<std::vector<std::string>>
GetActivityMessagesByServerIPAndJobID(const Client& client, std::string_view serverIP,
                                      std::string_view jobID);
common::Result<std::vector<std::string>> GetActivityMessagesByJobID(const Client& client,
                                                                    std::string_view jobID);
std::vector<std::string> filterActivitiesByJobURI(const std::vector<models::Activity>& activities,
                                                  std::string_view jobURI);
std::string normalizeActivityMessage(std::string_view message);
common::Result<std::string> JobIDFromLocation(std::string_view location);

// The result code rendered as text ("" when absent; a JSON text without its quotes).
std::string resultCodeText(const models::Job& job);

}  // namespace ostrel::client
