// The native HTTP/1.1 client: one persistent connection to one server, opened on the first
// request and kept while the server answers with keep-alive.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "drell/credentials.hpp"
#include "http/http_messages.hpp"
#include "http/net_socket.hpp"
#include "http/url.hpp"

namespace qxsrv {

class HttpClient {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int UseCredentials(const QXSRV_CREDENTIALS* credentials) = 0;
    virtual int Connect(const URL& url) = 0;
    virtual void Close() = 0;
    virtual void AddRequestHeader(const std::string& name, const std::string& value) = 0;
    virtual int SendRequest(const HttpRequest& request) = 0;
    virtual int ReceiveResponse(HttpResponse& response) = 0;
  };

  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  int UseCredentials(const QXSRV_CREDENTIALS* credentials) {
    return status_ = impl_->UseCredentials(credentials);
  }
  int Connect(const URL& url) { return status_ = impl_->Connect(url); }
  void Close() { impl_->Close(); }
  void AddRequestHeader(const std::string& name, const std::string& value) {
    impl_->AddRequestHeader(name, value);
  }
  int SendRequest(const HttpRequest& request) { return status_ = impl_->SendRequest(request); }
  int ReceiveResponse(HttpResponse& response) { return status_ = impl_->ReceiveResponse(response); }
  // SendRequest then ReceiveResponse.
  int Exchange(const HttpRequest& request, HttpResponse& response);
  int status() const { return status_; }

  // Bodies larger than this are refused (-3).
  void SetMaximumBodySize(size_t bytes);

 private:
  std::unique_ptr<ImplBase> impl_;
  int status_ = 0;
};

}  // namespace qxsrv
