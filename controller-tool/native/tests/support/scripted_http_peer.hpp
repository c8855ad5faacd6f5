// A plain-TCP HTTP peer on loopback that answers each request with the next scripted raw answer,
// for the client's handling of malformed and unusual responses.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace native_testing {

class ScriptedHttpPeer {
 public:
  struct Answer {
    std::string raw;
    bool close = false;  // close the connection after writing it
  };
  ScriptedHttpPeer();
  ~ScriptedHttpPeer();
  ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
  ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

  uint16_t port() const { return port_; }
  void Script(std::vector<Answer> answers);
  std::vector<std::string> Requests() const;  // each request's head and body as received
  int Connections() const;

 private:
  void serve();
  void handle(int connection);

  int listener_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex lock_;
  std::vector<Answer> answers_;
  size_t next_ = 0;
  std::vector<std::string> requests_;
  int connections_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace native_testing
