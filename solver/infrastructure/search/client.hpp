// A thin client of the catalogue's search service: get a document's source by id, run a search on
// one index. It only reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json_dom.hpp"
#include "common/url.hpp"

namespace solver::opensearch {

// Test with is(); both are wrapped with the id or index concerned.
inline const common::Error ErrDocumentNotFound =
    common::Error::sentinel("opensearch: document not found");
inline const common::Error ErrIndexNotFound =
    common::Error::sentinel("opensearch: index not found");

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  // The document's "_source" as JSON text.
  virtual common::Result<std::string> GetDocument(const std::string& index,
                                                  const std::string& id) = 0;
  virtual common::Status Ping() = 0;
  // The search response as JSON text.
  virtual common::Result<std::string> SearchIndex(const std::string& index,
                                                  const common::json::View& query) = 0;
};

struct ClientSettings {
  std::vector<std::string> addresses;
  std::string username;
  std::string password;
  bool verify = true;
  bool haveCredentials = false;
  std::string authMethod;
};

class HttpSearchClient : public Client {
 public:
  HttpSearchClient(std::vector<common::Url> addresses, std::string authorization,
                   common::http::ClientOptions options);

  void Close() override {}
  common::Result<std::string> GetDocument(const std::string& index, const std::string& id) override;
  common::Status Ping() override;
  common::Result<std::string> SearchIndex(const std::string& index,
                                          const common::json::View& query) override;

 private:
  // Sends to each address in turn until one answers; the answer may have any status.
  common::Result<common::http::ClientResponse> send(std::string method, std::string_view path,
                                                    std::string body) const;

  std::vector<common::Url> addresses_;
  std::string authorization_;  // "Basic ..." or empty; never logged
  common::http::Client http_;
};

// Contacts nothing. Basic credentials are sent only with the method "http_auth" and both parts
// set; an https address verifies the server unless `verify` is off.
common::Result<std::unique_ptr<HttpSearchClient>> NewClient(const ClientSettings& settings);

// One path segment with everything but unreserved characters percent-escaped.
std::string EscapePathSegment(std::string_view segment);

}  // namespace solver::opensearch
