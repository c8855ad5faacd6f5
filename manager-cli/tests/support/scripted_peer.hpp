// A scripted HTTPS peer on loopback (the shared scripted peer, routed by method) that answers the
// firmware manager's routes the client uses, with the client's trust set up: OSTREL_HOME points at
// a folder whose data/ca.crt signed the peer's certificate.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "common/scripted_peer.hpp"
#include "common/temp_folder.hpp"

namespace ostrel::testing {

struct Answer {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
};

struct SeenRequest {
  std::string method;
  std::string target;  // path with query
  std::map<std::string, std::string> headers;
  std::string body;
  // Multipart parts as "name;filename;type" and their contents.
  std::vector<std::pair<std::string, std::string>> parts;
};

class ScriptedPeer {
 public:
  // `withCaFile` false leaves data/ca.crt out, so only the system's roots are trusted.
  explicit ScriptedPeer(bool withCaFile = true);
  ~ScriptedPeer();

  // Answers "METHOD /path" (path without query; "/brantis/v1" included). Later answers of the
  // same route replace earlier ones; `sequence` answers in turn, repeating the last.
  void on(const std::string& method, const std::string& path, const Answer& answer);
  void onSequence(const std::string& method, const std::string& path, std::vector<Answer> answers);
  void onHandler(const std::string& method, const std::string& path,
                 std::function<Answer(const SeenRequest&)> handler);

  int port() const { return peer_->port(); }
  std::unique_ptr<client::Client> client(std::string token = "tok") const;
  std::vector<SeenRequest> requests() const;
  // Requests whose target begins with `prefix`.
  size_t count(const std::string& method, const std::string& prefix) const;
  const std::filesystem::path& home() const { return home_.path(); }

 private:
  common::testing::ScriptedAnswer serve(const common::testing::SeenRequest& request);

  common::testing::TempFolder home_{"ostrel-cli-peer"};
  std::string previousHome_;
  bool hadHome_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, std::function<Answer(const SeenRequest&)>> routes_;
  std::vector<SeenRequest> seen_;
  // The shared scripted peer over TLS, every request going through serve().
  std::unique_ptr<common::testing::ScriptedPeer> peer_;
};

// JSON of a job record in the firmware manager's answer shape.
std::string jobJson(const std::string& id, const std::string& state, const std::string& status,
                    const std::string& resultCode = "{}", const std::string& results = "{}");
// JSON of an activity list whose items come from (job id, message) pairs, newest first.
std::string activitiesJson(const std::vector<std::pair<std::string, std::string>>& items);
// JSON of a one-page list of the given item texts.
std::string listJson(const std::vector<std::string>& items);
// JSON of a one-page server list.
std::string serversJson(const std::vector<std::pair<std::string, std::string>>& idAndAddress);

}  // namespace ostrel::testing
