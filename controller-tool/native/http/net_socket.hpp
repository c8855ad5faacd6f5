// A TCP connection with optional TLS over OpenSSL, read and written through OpenSSL's buffering
// layer. The server's certificate is not verified: the controller on the virtual NIC presents its
// own, often self-signed, certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "drell/credentials.hpp"

namespace qxsrv {

class NetSocket {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual bool IsOpen() const = 0;
    virtual int Close() = 0;
    virtual int Connect(const char* host, uint16_t port, bool tls,
                        const QXSRV_CREDENTIALS* credentials) = 0;
    virtual int Read(void* buffer, size_t size, size_t* count) = 0;
    virtual int ReadLine(char* buffer, size_t size, size_t* count) = 0;
    virtual int ReadLine(std::string& line) = 0;
    virtual int Write(const void* data, size_t length) = 0;
    virtual int WriteString(const std::string& text) = 0;
    virtual int Flush() = 0;
  };

  NetSocket();
  ~NetSocket();
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  bool IsOpen() const { return impl_->IsOpen(); }
  int Close() { return status_ = impl_->Close(); }
  int Connect(const char* host, uint16_t port, bool tls, const QXSRV_CREDENTIALS* credentials) {
    return status_ = impl_->Connect(host, port, tls, credentials);
  }
  int Read(void* buffer, size_t size, size_t* count) {
    return status_ = impl_->Read(buffer, size, count);
  }
  int ReadLine(char* buffer, size_t size, size_t* count) {
    return status_ = impl_->ReadLine(buffer, size, count);
  }
  // One line of at most 4095 bytes, its line feed included.
  int ReadLine(std::string& line) { return status_ = impl_->ReadLine(line); }
  int Write(const void* data, size_t length) { return status_ = impl_->Write(data, length); }
  int WriteString(const std::string& text) { return status_ = impl_->WriteString(text); }
  int Flush() { return status_ = impl_->Flush(); }
  int status() const { return status_; }

 private:
  std::unique_ptr<ImplBase> impl_;
  int status_ = 0;
};

}  // namespace qxsrv
