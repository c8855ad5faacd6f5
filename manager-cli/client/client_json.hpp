// The JSON calls of the client, apart from client.hpp so that units which only pass the client on
// do not compile the JSON binding.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "client/client.hpp"
#include "common/json.hpp"

namespace ostrel::client {

template <class T>
Reply Client::DoJSON(std::string_view method, std::string_view path, const std::string* body,
                     T* result, bool quiet) const {
  std::function<common::Status(std::string_view)> decode;
  if (result != nullptr) {
    decode = [result](std::string_view text) { return common::json::decodeInto(text, *result); };
  }
  return Do(method, path, body, decode, quiet);
}

template <class T> common::Status Client::Get(std::string_view path, T& result, bool quiet) const {
  Reply reply = DoJSON("GET", path, nullptr, &result, quiet);
  if (!reply.ok()) return *reply.error;
  return common::okStatus();
}

}  // namespace ostrel::client
