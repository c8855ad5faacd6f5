// A small stand-in for the catalogue search service, served on loopback for tests. It keeps
// indices of JSON documents in memory, answers document GETs and _search POSTs (match_all, term,
// terms, match, bool/must, sort, size, _source), answers a missing index with
// index_not_found_exception, and records every request so tests can assert the exact bodies.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"

namespace search_sim {

struct RecordedRequest {
  std::string method;
  std::string path;  // decoded
  std::string body;
  std::string authorization;
};

struct Options {
  std::optional<common::http::TlsFiles> tls;
};

class SearchSim {
 public:
  SearchSim();
  ~SearchSim();

  common::Status start(const Options& options = {});
  void stop();
  std::string baseUrl() const;

  // Creates the index when missing; an invalid document fails.
  common::Status putDocument(const std::string& index, const std::string& id,
                             const std::string& json);
  void createIndex(const std::string& index);
  // Every request on the index is answered with this status and an error body.
  void failIndex(const std::string& index, int status);

  std::vector<RecordedRequest> requests() const;
  // Requests whose path starts with "/<index>/".
  std::vector<RecordedRequest> requestsFor(const std::string& index) const;
  void clearRequests();

 private:
  struct Index {
    std::map<std::string, std::shared_ptr<common::json::Document>> documents;  // by id
    int failure = 0;
  };
  void handleGet(common::http::Request& request, common::http::Response& response);
  void handleSearch(common::http::Request& request, common::http::Response& response);
  void record(const common::http::Request& request);

  mutable std::mutex mutex_;
  std::map<std::string, Index> indices_;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<common::http::Server> server_;
};

}  // namespace search_sim
