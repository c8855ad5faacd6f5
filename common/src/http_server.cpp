#include "common/http_server.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace common::http {

namespace {

// A request body still on the socket, read through httplib's content reader.
class SocketBody : public BodySource {
 public:
  SocketBody(const httplib::ContentReader& reader, bool multipart, std::size_t limit)
      : reader_(reader), multipart_(multipart), limit_(limit) {}

  bool isMultipart() const override { return multipart_; }
  bool consumed() const { return consumed_; }

  Status read(const DataSink& sink) override {
    if (multipart_) return badBodyError().withMessage("multipart body must be read part by part");
    if (used_) return badBodyError().withMessage("request body already read");
    used_ = true;
    bool ok = reader_([this, &sink](const char* data, size_t size) {
      if (!count(size)) return false;
      return sink(std::string_view(data, size));
    });
    return finish(ok);
  }

  Status readMultipart(const PartStart& onPart, const DataSink& onData) override {
    if (!multipart_) return badBodyError().withMessage("body is not multipart/form-data");
    if (used_) return badBodyError().withMessage("request body already read");
    used_ = true;
    bool ok = reader_(
        [&onPart](const httplib::MultipartFormData& header) {
          return onPart(FormPart{header.name, header.filename, header.content_type, {}});
        },
        [this, &onData](const char* data, size_t size) {
          if (!count(size)) return false;
          return onData(std::string_view(data, size));
        });
    return finish(ok);
  }

 private:
  bool count(size_t size) {
    total_ += size;
    if (limit_ != 0 && total_ > limit_) tooLarge_ = true;
    return !tooLarge_;
  }
  Status finish(bool ok) {
    if (tooLarge_) return bodyTooLargeError();
    if (!ok) return badBodyError().withMessage("request body read failed or was stopped");
    consumed_ = true;
    return okStatus();
  }

  const httplib::ContentReader& reader_;
  bool multipart_;
  std::size_t limit_;
  std::size_t total_ = 0;
  bool used_ = false;
  bool consumed_ = false;
  bool tooLarge_ = false;
};

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string_view key = item.substr(0, eq);
      std::string_view val =
          eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      auto decodedKey = percentDecode(key, true);
      auto decodedVal = percentDecode(val, true);
      out.emplace_back(decodedKey ? *decodedKey : std::string(key),
                       decodedVal ? *decodedVal : std::string(val));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string loadTlsFiles(SSL_CTX& context, const TlsFiles& files) {
  if (SSL_CTX_use_certificate_chain_file(&context, files.certificateFile.c_str()) != 1) {
    return "cannot load certificate " + files.certificateFile.string();
  }
  if (SSL_CTX_use_PrivateKey_file(&context, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return "cannot load private key " + files.keyFile.string();
  }
  if (SSL_CTX_check_private_key(&context) != 1) {
    return "private key does not match certificate " + files.certificateFile.string();
  }
  return {};
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::string loadTlsPem(SSL_CTX& context, const TlsPem& pem) {
  std::unique_ptr<BIO, BioFree> certs(
      BIO_new_mem_buf(pem.certificatePem.data(), static_cast<int>(pem.certificatePem.size())));
  if (!certs) return "cannot read certificate";
  std::unique_ptr<X509, X509Free> leaf(PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
  if (!leaf || SSL_CTX_use_certificate(&context, leaf.get()) != 1) return "cannot load certificate";
  while (true) {
    std::unique_ptr<X509, X509Free> extra(
        PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
    if (!extra) break;
    if (SSL_CTX_add_extra_chain_cert(&context, extra.get()) != 1)
      return "cannot load certificate chain";
    extra.release();  // owned by the context now
  }
  ERR_clear_error();  // the loop ends on a "no start line" error
  std::unique_ptr<BIO, BioFree> keyBio(
      BIO_new_mem_buf(pem.privateKeyPem.data(), static_cast<int>(pem.privateKeyPem.size())));
  if (!keyBio) return "cannot read private key";
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key || SSL_CTX_use_PrivateKey(&context, key.get()) != 1) return "cannot load private key";
  if (SSL_CTX_check_private_key(&context) != 1) return "private key does not match certificate";
  return {};
}

bool hasRequestBody(const httplib::Request& in) {
  if (in.has_header("Transfer-Encoding")) return true;
  std::string length = in.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
  if (server_) {
    stopping_ = true;
    server_->stop();
  }
  if (listener_.joinable()) listener_.join();
}

std::string Server::baseUrl() const {
  std::string host = options_.address.find(':') != std::string::npos ? "[" + options_.address + "]"
                                                                     : options_.address;
  return fmt::format("{}://{}:{}", tls() ? "https" : "http", host, port_);
}

Status Server::start() {
  if (started_) return Error("server already started");
  std::string where = fmt::format("listen on {}:{}", options_.address, options_.port);
  if (tls()) {
    std::string tlsError;
    auto setup = [this, &tlsError](SSL_CTX& context) {
      SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
      SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
      tlsError = options_.tls ? loadTlsFiles(context, *options_.tls)
                              : loadTlsPem(context, *options_.tlsPem);
      return tlsError.empty();
    };
    auto server = std::make_unique<httplib::SSLServer>(setup);
    if (!server->is_valid())
      return Error::wrap(where, Error(tlsError.empty() ? "TLS set-up failed" : tlsError));
    server_ = std::move(server);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }

  std::size_t payloadCap = std::numeric_limits<std::size_t>::max();
  if (options_.maxStreamBytes != 0 && options_.maxBodyBytes != 0) {
    payloadCap = std::max(options_.maxStreamBytes, options_.maxBodyBytes);
  }
  server_->set_payload_max_length(payloadCap);
  server_->set_read_timeout(options_.readTimeout);
  server_->set_write_timeout(options_.writeTimeout);
  server_->set_keep_alive_timeout(options_.idleTimeout.count());
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which lets a second server take a
  // port that is already in use and silently split its connections.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof(yes));
  });
  server_->set_tcp_nodelay(true);  // headers and body go out in separate writes
  if (!options_.alwaysHeaders.empty()) {
    httplib::Headers always;
    for (const auto& [name, value] : options_.alwaysHeaders) always.emplace(name, value);
    server_->set_default_headers(std::move(always));
  }
  int workers = options_.workerThreads > 0 ? options_.workerThreads : 1;
  server_->new_task_queue = [this, workers] {
    {
      std::lock_guard lock(mutex_);
      listening_ = true;
    }
    changed_.notify_all();
    return new httplib::ThreadPool(static_cast<size_t>(workers));
  };

  auto plain = [this](const httplib::Request& in, httplib::Response& out) {
    dispatch(in, out, nullptr);
  };
  auto streamed = [this](const httplib::Request& in, httplib::Response& out,
                         const httplib::ContentReader& reader) { dispatch(in, out, &reader); };
  server_->Get(".*", plain);
  server_->Options(".*", plain);
  server_->Post(".*", streamed);
  server_->Put(".*", streamed);
  server_->Patch(".*", streamed);
  server_->Delete(".*", streamed);
  server_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        out.status = 500;
        out.set_content("internal server error", "text/plain; charset=utf-8");
      });

  errno = 0;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(options_.address);
    if (port_ < 0) port_ = 0;
  } else if (server_->bind_to_port(options_.address, options_.port)) {
    port_ = options_.port;
  }
  if (port_ == 0) {
    int saved = errno;
    server_.reset();
    return Error::wrap(where, Error(saved != 0 ? std::strerror(saved) : "cannot bind"));
  }

  listener_ = std::thread([this] {
    server_->listen_after_bind();
    bool wasListening = false;
    {
      std::lock_guard lock(mutex_);
      wasListening = listening_;
    }
    if (!stopping_ && wasListening && options_.onServingFailed) options_.onServingFailed();
    {
      std::lock_guard lock(mutex_);
      listenerDone_ = true;
    }
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return listening_ || listenerDone_; });
  started_ = true;
  if (!listening_) return Error::wrap(where, Error("server loop ended at start"));
  return okStatus();
}

Status Server::stop(std::chrono::milliseconds deadline) {
  if (!started_) return okStatus();
  auto end = std::chrono::steady_clock::now() + deadline;
  if (!stopping_.exchange(true)) server_->stop();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, end, [this] { return inFlight_ == 0; })) {
    return Error(
        fmt::format("stop: {} request(s) still running after {}ms", inFlight_, deadline.count()));
  }
  // Idle keep-alive connections may hold the loop a little longer; they run no handler.
  bool done = changed_.wait_until(lock, end, [this] { return listenerDone_; });
  lock.unlock();
  if (done && listener_.joinable()) listener_.join();
  return okStatus();
}

void Server::dispatch(const httplib::Request& in, httplib::Response& out,
                      const httplib::ContentReader* reader) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      out.status = 503;
      out.set_header("Connection", "close");
      out.set_content("server is stopping", "text/plain; charset=utf-8");
      return;
    }
    ++inFlight_;
  }
  struct Done {
    Server* server;
    ~Done() {
      {
        std::lock_guard lock(server->mutex_);
        --server->inFlight_;
      }
      server->changed_.notify_all();
    }
  } done{this};

  Request request;
  request.method = in.method;
  request.path = in.path;
  request.target = in.target;
  request.query = parseQuery(in.target);
  for (const auto& [name, value] : in.headers) request.headers.add(name, value);
  request.remoteAddress = in.remote_addr;
  request.remotePort = in.remote_port;
  request.localAddress = in.local_addr;
  request.localPort = in.local_port;
  request.maxBufferedBody = options_.maxBodyBytes;

  Response response;
  std::shared_ptr<SocketBody> body;
  // A request without Content-Length or Transfer-Encoding has an empty body, nothing to read.
  if (reader != nullptr && hasRequestBody(in)) {
    body =
        std::make_shared<SocketBody>(*reader, in.is_multipart_form_data(), options_.maxStreamBytes);
    request.bodySource = body;
  } else {
    request.body = in.body;
  }
  if (reader == nullptr && options_.maxBodyBytes != 0 &&
      request.body.size() > options_.maxBodyBytes) {
    response.setText(413, "request body too large");
  } else {
    router_.handle(request, response);
  }
  // An unread body is still on the socket: the connection cannot carry another request.
  if (body && !body->consumed() && hasRequestBody(in)) response.headers.set("Connection", "close");

  // Byte ranges are the handlers' business (serveContent); httplib would otherwise cut any
  // buffered answer, error bodies included, to the requested range.
  const_cast<httplib::Request&>(in).ranges.clear();
  out.status = response.status;
  if (response.bodyWriter) {
    std::string contentType = response.headers.value("Content-Type", "application/octet-stream");
    response.headers.remove("Content-Type");
    response.headers.remove("Content-Length");
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    if (response.streamLength) {
      // httplib asks again while bytes are missing; the writer runs once, so a short body fails.
      out.set_content_provider(static_cast<size_t>(*response.streamLength), contentType,
                               [writer = std::move(response.bodyWriter),
                                called = false](size_t, size_t, httplib::DataSink& sink) mutable {
                                 if (called) return false;
                                 called = true;
                                 return writer([&sink](std::string_view chunk) {
                                   return sink.write(chunk.data(), chunk.size());
                                 });
                               });
      return;
    }
    out.set_chunked_content_provider(
        contentType, [writer = std::move(response.bodyWriter)](size_t, httplib::DataSink& sink) {
          bool ok = writer(
              [&sink](std::string_view chunk) { return sink.write(chunk.data(), chunk.size()); });
          if (ok) sink.done();
          return ok;
        });
    return;
  }
  for (const auto& [name, value] : response.headers) out.set_header(name, value);
  out.body = std::move(response.body);
}

}  // namespace common::http
