// Two loopback servers with the same routes, one reading plain GETs itself and one sending every
// request through httplib: the same bytes sent to both must get the same bytes back. The routes
// show what a handler saw and answer in each shape the writers frame differently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_server.hpp"

namespace common::testing {

struct QuickGetPair {
  QuickGetPair();
  bool started() const { return started_; }
  std::unique_ptr<http::Server> quick;  // quickGets on
  std::unique_ptr<http::Server> plain;  // every request through httplib

 private:
  bool started_ = true;
};

// Sends `request`, ends the sending side, and returns every byte until the server closes; nothing
// when no connection could be made or the request could not be sent.
std::optional<std::string> tryExchange(int port, std::string_view request);
// The same, with "" for nothing.
std::string exchange(int port, std::string_view request);

}  // namespace common::testing
