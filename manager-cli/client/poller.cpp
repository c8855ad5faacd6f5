#include "client/poller.hpp"

#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "models/models_json.hpp"
#include "client/client_json.hpp"

namespace ostrel::client {
namespace {

using common::Error;
using common::Result;

constexpr std::chrono::milliseconds kDefaultInterval{5000};
constexpr std::chrono::milliseconds kDefaultMaxWait{2 * 60 * 60 * 1000};

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

Poller NewPoller(const Client& client, Sink* progress) {
  Poller poller;
  poller.client = &client;
  poller.Interval = kDefaultInterval;
  poller.MaxWait = kDefaultMaxWait;
  poller.Progress = progress;
  return poller;
}

std::string resultCodeText(const models::Job& job) {
  const std::string& raw = job.resultCode.text;
  if (raw.empty()) return "";
  Result<common::json::Document> doc = common::json::Document::parse(raw);
  if (doc) {
    if (std::optional<std::string_view> text = doc->root().string()) return std::string(*text);
  }
  return raw;
}

void Poller::lineFeed() {
  if (Progress != nullptr) Progress->write("\n");
}

void Poller::printDot() {
  if (lastMessage_ != ".") {
    Progress->write(".");
    lastMessage_ = ".";
  }
}

Result<models::Job> Poller::Wait(std::string_view jobID) {
  if (client == nullptr) return Error("poller or client is nil");
  const std::chrono::milliseconds maxWait = MaxWait.count() == 0 ? kDefaultMaxWait : MaxWait;
  const std::chrono::milliseconds interval = Interval.count() == 0 ? kDefaultInterval : Interval;
  const auto deadline = clock.get().now() + maxWait;
  const std::string path = "/jobs/" + std::string(jobID);
  while (true) {
    models::Job job;
    Reply read = client->DoJSON("GET", path, nullptr, &job);
    // A token can expire during a long wait: one new login, then a second 401 is the failure.
    if (read.status == 401 && client->relogin) {
      if (common::Status renewed = client->renewToken(); !renewed) {
        return Error::wrap("polling job " + std::string(jobID), renewed.error());
      }
      job = models::Job{};
      read = client->DoJSON("GET", path, nullptr, &job);
    }
    if (!read.ok()) return Error::wrap("polling job " + std::string(jobID), *read.error);
    const std::string state = common::text::asciiUpper(job.state);
    if (state == "COMPLETE" || state == "COMPLETED") {
      lineFeed();
      return job;
    }
    if (state == "FAILED" || state == "ERROR" || state == "STALLED" || state == "ABORTED") {
      return handleFailedState(jobID, job);
    }
    if (state == "CANCELLED") {
      lineFeed();
      return Error("job " + std::string(jobID) + " was cancelled");
    }
    if (clock.get().now() > deadline) {
      lineFeed();
      return Error("timed out waiting for job " + std::string(jobID) + " after " +
                   common::text::formatDuration(maxWait));
    }
    showActivityMessage(jobID);
    clock.get().sleepFor(interval);
  }
}

Error Poller::handleFailedState(std::string_view jobID, const models::Job& job) {
  displayFinalActivityMessage(jobID);
  lineFeed();
  std::string text = "job " + std::string(jobID) + " reached state " + job.state;
  if (!job.errors.empty()) {
    text += ": " + job.errors.front().message;
  } else if (!job.status.empty()) {
    text += ": " + job.status;
  }
  return Error(text);
}

void Poller::showActivityMessage(std::string_view jobID) {
  if (Progress == nullptr) return;
  if (SimpleProgress) {
    Progress->write(".");
    return;
  }
  if (client == nullptr) return;
  std::optional<std::string> candidate;
  if (!ServerIP.empty()) {
    Result<std::vector<std::string>> messages =
        GetActivityMessagesByServerIPAndJobID(*client, ServerIP, jobID);
    if (!messages) {
      handleActivityFetchError(jobID, messages.error());
      return;
    }
    if (!messages->empty()) candidate = messages->front();
  }
  activityFetchError_ = false;
  if (candidate) {
    printMessageIfChanged(*candidate);
  } else {
    printDot();
  }
}

void Poller::handleActivityFetchError(std::string_view jobID, const Error& error) {
  if (!activityFetchError_ && client->verbose != nullptr) {
    if (lastMessage_ == ".") Progress->write("\n");
    std::string text = error.text();
    if (text.size() > 120) text = text.substr(0, 120) + "...";
    Progress->write("Warning: Failed to fetch activity message for job " + std::string(jobID) +
                    ": " + text + "\n");
    activityFetchError_ = true;
  }
  printDot();
}

void Poller::printMessageIfChanged(const std::string& message) {
  if (message == lastMessage_) return;
  std::string out;
  if (lastMessage_ == ".") out += "\n";
  if (!ServerIP.empty()) {
    for (std::string_view line : splitLines(message)) {
      out += "[" + ServerIP + "] " + std::string(line) + "\n";
    }
  } else {
    out += message + "\n";
  }
  Progress->write(out);
  constexpr std::string_view kUploading = "Uploading components:";
  if (size_t at = message.find(kUploading); at != std::string::npos) {
    std::string_view rest =
        common::text::trimSpace(std::string_view(message).substr(at + kUploading.size()));
    size_t start = 0;
    while (start <= rest.size()) {
      size_t comma = rest.find(',', start);
      if (comma == std::string_view::npos) comma = rest.size();
      std::string name(common::text::trimSpace(rest.substr(start, comma - start)));
      if (!name.empty() && std::find(UploadedComponents.begin(), UploadedComponents.end(), name) ==
                               UploadedComponents.end()) {
        UploadedComponents.push_back(name);
      }
      start = comma + 1;
    }
  }
  lastMessage_ = message;
}

void Poller::displayFinalActivityMessage(std::string_view jobID) {
  if (SimpleProgress || Progress == nullptr || client == nullptr || ServerIP.empty()) return;
  Result<std::vector<std::string>> messages =
      GetActivityMessagesByServerIPAndJobID(*client, ServerIP, jobID);
  if (!messages || messages->empty()) return;
  const std::string& newest = messages->front();
  if (newest.empty() || newest == lastMessage_) return;
  std::string out;
  for (std::string_view line : splitLines(newest)) {
    out += "[" + ServerIP + "] " + std::string(line) + "\n";
  }
  Progress->write(out);
  lastMessage_ = newest;
}

Result<std::vector<std::string>> GetActivityMessagesByServerIPAndJobID(const Client& client,
                                                                       std::string_view serverIP,
                                                                       std::string_view jobID) {
  if (common::Status valid = ValidateTargetIP(serverIP); !valid) return valid.error();
  Result<std::optional<models::Server>> server = FindServerByIP(client, serverIP, true);
  if (!server) {
    return Error::wrap("finding server with IP " + std::string(serverIP), server.error());
  }
  if (!server->has_value())
    return Error("no server found with IP address: " + std::string(serverIP));
  const std::string serverURI = "/brantis/v1/servers/" + (*server)->id;
  const std::string jobURI = "/brantis/v1/jobs/" + std::string(jobID);
  models::ActivityList list;
  common::Status read = client.Get(
      "/activities?limit=5&associatedServerUri=" + serverURI + "&sort=createdAt+desc", list, true);
  if (!read) return Error::wrap("fetching activities", read.error());
  return filterActivitiesByJobURI(list.items, jobURI);
}

Result<std::vector<std::string>> GetActivityMessagesByJobID(const Client& client,
                                                            std::string_view jobID) {
  models::ActivityList list;
  common::Status read = client.Get("/activities?limit=10&sort=createdAt+desc", list, true);
  if (!read) return Error::wrap("fetching activities", read.error());
  return filterActivitiesByJobURI(list.items, "/brantis/v1/jobs/" + std::string(jobID));
}

std::vector<std::string> filterActivitiesByJobURI(const std::vector<models::Activity>& activities,
                                                  std::string_view jobURI) {
  std::vector<std::string> messages;
  for (const models::Activity& activity : activities) {
    if (activity.source.resourceUri.value_or("") == jobURI) {
      messages.push_back(normalizeActivityMessage(activity.message));
    }
  }
  return messages;
}

std::string normalizeActivityMessage(std::string_view message) {
  std::string out;
  constexpr std::string_view kFrom = "\n\nNote:";
  size_t start = 0;
  while (true) {
    size_t at = message.find(kFrom, start);
    if (at == std::string_view::npos) break;
    out.append(message.substr(start, at - start));
    out += "\nNote:";
    start = at + kFrom.size();
  }
  out.append(message.substr(start));
  return out;
}

Result<std::string> JobIDFromLocation(std::string_view location) {
  if (location.empty()) return Error("Location header is empty");
  std::string_view path = location;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "/") {
    return Error("cannot extract job ID from location " + common::text::quote(location));
  }
  return std::string(last);
}

}  // namespace ostrel::client
