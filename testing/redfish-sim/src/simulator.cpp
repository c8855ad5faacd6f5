/*
 * Runs an HTTPS server on a loopback address that answers from a controller model and can
 * misbehave on request. The server's worker threads bring each request to one serve method, which
 * picks a matching fault rule, reads the body, asks the controller for an answer, logs the request
 * and writes the answer, altered if the rule says so. Test code changes the rules and reads the
 * log from other threads, so each has its own mutex. Start binds the socket before the accept
 * loop's thread exists; stop first wakes paused answers, then ends the loop, joins it and deletes
 * the work folder.
 */
#include "redfish_sim/simulator.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "controller.hpp"
#include "redfish_errors.hpp"
#include "tls_material.hpp"

namespace redfish_sim {
namespace {

constexpr std::string_view kMasked = "******";
// Limits each upload field held in memory; the parts written to disk are not held to it.
constexpr std::size_t kMaxFormField = 1024 * 1024;

// Decides what is masked in the log; the controller still gets the real header values.
bool isSecretHeader(std::string_view name) {
  return iequals(name, "Authorization") || iequals(name, "X-Auth-Token") || iequals(name, "Cookie");
}

// Request bodies go to the log with password values replaced.
std::string maskedBody(const std::string& body) {
  // A cheap test that avoids parsing most bodies; leaving out the first letter covers both
  // "Password" and "password".
  if (body.find("assword") == std::string::npos) return body;
  JsonDocument document;
  if (!parseJson(body, document) || !document.IsObject()) return body;
  // Indexed: comparing member iterators is ambiguous under C++20's reversed operators.
  for (rapidjson::SizeType i = 0; i < document.MemberCount(); ++i) {
    auto& field = *(document.MemberBegin() + i);
    if (iequals(std::string_view(field.name.GetString(), field.name.GetStringLength()),
                "Password")) {
      // Passing the allocator makes the value a copy owned by the document.
      field.value.SetString(kMasked.data(), static_cast<rapidjson::SizeType>(kMasked.size()),
                            document.GetAllocator());
    }
  }
  return toJson(document);
}

bool pathMatches(const std::string& pattern, const std::string& request_key) {
  if (pattern.empty()) return true;
  if (pattern.back() == '*') {
    return request_key.rfind(lower(std::string_view(pattern).substr(0, pattern.size() - 1)), 0) ==
           0;
  }
  return ResourceTree::key(pattern) == request_key;
}

common::Result<std::string> checkLoopback(const std::string& address) {
  if (address == "localhost") return std::string("127.0.0.1");
  unsigned char buffer[16] = {};
  // inet_pton stores the address in network order, so the first byte is the first octet. A valid
  // IPv4 address outside 127 skips the IPv6 branch and falls through to the error.
  if (inet_pton(AF_INET, address.c_str(), buffer) == 1) {
    if (buffer[0] == 127) return address;
  } else if (inet_pton(AF_INET6, address.c_str(), buffer) == 1) {
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::equal(buffer, buffer + 16, kLoopback6)) return address;
  }
  return common::Error("refusing to listen on " + address +
                       ": only loopback addresses (127.0.0.0/8, ::1) are allowed");
}

// Shared by the simulators of one process; together with the process id it keeps the names of
// staged uploads apart.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

std::filesystem::path mockupRoot() { return REDFISH_SIM_MOCKUP_DIR; }
std::filesystem::path qvxMockup() { return mockupRoot() / "qvx-rackmount"; }

// Returns the first header of that name, ignoring case. An absent header and an empty one both
// give an empty string.
std::string ReceivedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

// Lives on the heap at a fixed address, because the server's handlers hold a raw pointer to it.
// The three mutexes guard the stopping flag, the log and the fault rules, and no method here holds
// two of them at once.
struct Simulator::Impl {
  struct ActiveFault {
    int id;
    FaultRule rule;
    // Counts the requests that matched the rule, including those it let pass through skip; hits
    // counts those it was applied to.
    int seen = 0;
    int hits = 0;
  };

  Options options;
  std::string bind_address;
  int port = 0;
  std::filesystem::path work_dir;
  TlsMaterial tls;
  std::unique_ptr<Controller> controller;
  std::unique_ptr<httplib::SSLServer> server;
  // Filled by the socket option hook while binding, so that start() can call listen() on it again.
  int listen_socket = -1;
  std::thread listener;
  // Lets stop() give up waiting for a loop that ended before it was seen running.
  std::atomic<bool> loop_ended{false};
  bool stopped = false;
  // Scripted delays end early once stopping, so a test that delays an answer by an hour still
  // stops at once.
  std::mutex pause_mutex;
  std::condition_variable pause_wake;
  // Guarded by pause_mutex; once true, it ends present and later pauses at once.
  bool stopping = false;

  mutable std::mutex log_mutex;
  std::vector<ReceivedRequest> log;
  std::mutex fault_mutex;
  std::vector<ActiveFault> faults;
  // Ids are not reused, even after clearFaults(), so an old id can't remove a newer rule.
  int next_fault_id = 1;

  void pause(std::chrono::milliseconds delay);
  std::optional<FaultRule> takeFault(const std::string& method, const std::string& key);
  void record(ReceivedRequest entry);
  void serve(const httplib::Request& request, httplib::Response& response,
             const httplib::ContentReader* reader);
  Answer receiveUpload(const httplib::Request& request, const httplib::ContentReader& reader,
                       ReceivedRequest& entry);
  void write(const httplib::Request& request, httplib::Response& response, Answer answer);
  static void writeOversized(httplib::Response& response, const Answer& answer, std::size_t size);
  void writeStalled(httplib::Response& response, Answer answer,
                    const std::function<void()>& on_stall);
};

void Simulator::Impl::pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(pause_mutex);
  pause_wake.wait_for(lock, delay, [this] { return stopping; });
}

// The first rule in insertion order that is due wins, and a copy is returned so it can be removed
// while the request is still running. With skip 2 and times 1, requests one and two raise seen to
// 1 and 2 and pass, the third is hit, and the fourth passes because hits has reached times. A
// negative times never runs out.
std::optional<FaultRule> Simulator::Impl::takeFault(const std::string& method,
                                                    const std::string& key) {
  std::lock_guard lock(fault_mutex);
  for (auto& fault : faults) {
    if (!fault.rule.method.empty() && !iequals(fault.rule.method, method)) continue;
    if (!pathMatches(fault.rule.path, key)) continue;
    // A rule that isn't due yet doesn't end the search, so one request can advance several rules.
    // Rules behind the one that fires don't count that request.
    if (++fault.seen <= fault.rule.skip) continue;
    if (fault.rule.times >= 0 && fault.hits >= fault.rule.times) continue;
    ++fault.hits;
    return fault.rule;
  }
  return std::nullopt;
}

void Simulator::Impl::record(ReceivedRequest entry) {
  std::lock_guard lock(log_mutex);
  log.push_back(std::move(entry));
}

// A null reader means the library has already put the body in request.body; otherwise the body
// must be read here. The fault is chosen before reading, because it decides whether an upload
// reaches the controller.
void Simulator::Impl::serve(const httplib::Request& request, httplib::Response& response,
                            const httplib::ContentReader* reader) {
  if (options.on_request) options.on_request(request.method, request.target);
  ReceivedRequest entry;
  entry.method = request.method;
  entry.path = request.path;
  entry.target = request.target;
  entry.client_port = request.remote_port;
  RequestView view;
  view.method = request.method;
  view.path = request.path;
  view.has_query = request.target.find('?') != std::string::npos;
  for (const auto& [name, value] : request.params) view.params.emplace(name, value);
  if (request.has_param("$expand")) {
    std::string level = request.get_param_value("$expand");
    // The levels "." and "*" count, alone or with options, as in ".($levels=1)". Other values
    // leave the answer unexpanded.
    view.expand =
        level == "." || level == "*" || level.rfind(".(", 0) == 0 || level.rfind("*(", 0) == 0;
  }
  for (const auto& [name, value] : request.headers) {
    view.headers.emplace_back(name, value);
    // The view gets the real value and the log the masked one, so a token can't be read back from
    // the log.
    entry.headers.emplace_back(name, isSecretHeader(name) ? std::string(kMasked) : value);
  }
  const std::string key = ResourceTree::key(request.path);
  auto fault = takeFault(request.method, key);
  const bool push = request.method == "POST" && request.is_multipart_form_data() &&
                    controller->isPushUri(request.path);

  Answer answer;
  bool answered = false;
  if (reader != nullptr) {
    if (push && !fault) {
      answer = receiveUpload(request, *reader, entry);
      answered = true;
    } else if (push) {
      // A faulted upload is read and dropped; a multipart body only reads part by part.
      std::size_t received = 0;
      (*reader)([](const httplib::MultipartFormData&) { return true; },
                [&](const char*, std::size_t length) {
                  received += length;
                  return true;
                });
      entry.parts.push_back(ReceivedPart{"", "", "multipart/form-data", received, ""});
    } else {
      bool too_large = false;
      (*reader)([&](const char* data, std::size_t length) {
        // Tested before appending, so the buffer never grows past the limit; a body of exactly
        // max_json_body bytes is accepted.
        if (view.body.size() + length > options.max_json_body) {
          too_large = true;
          return false;
        }
        view.body.append(data, length);
        return true;
      });
      if (too_large) {
        answer.status = 413;
        answer.body = errorBody(kPayloadTooLarge);
        // The rest of the body is still unread, and on a reused connection it would be taken for
        // the next request.
        answer.close_connection = true;
        answered = true;
      }
    }
  } else {
    view.body = request.body;
  }
  entry.body = maskedBody(view.body);

  // Kinds that set answered replace the controller's answer, so the request changes nothing in the
  // model. The stall, header and oversize kinds need a real answer first and are applied further
  // down.
  if (fault) {
    switch (fault->kind) {
    // Waits before the controller sees the request, unlike response_delay, which waits after its
    // work is done.
    case FaultKind::kDelay: pause(fault->delay); break;
    case FaultKind::kStall: break;
    case FaultKind::kStatus:
      answer = Answer{};
      answer.status = fault->status;
      answer.body = errorBody(fault->message_id);
      answered = true;
      break;
    case FaultKind::kNonJson:
      answer = Answer{};
      answer.status = fault->status;
      answer.body = fault->body;
      answer.content_type = "text/html";
      answered = true;
      break;
    case FaultKind::kJson:
      answer = Answer{};
      answer.status = fault->status;
      answer.body = fault->body;
      answered = true;
      break;
    case FaultKind::kAlterHeader: break;
    case FaultKind::kOversized: break;
    case FaultKind::kDropConnection:
      // Logged before the hang-up, so a client that sees the drop also sees it in the log.
      entry.status = 0;
      record(std::move(entry));
      // Shutting down the socket beneath TLS makes the client see the connection end with no
      // answer. The status set next is for the library, which still finishes its own handling.
      if (request.ssl != nullptr) ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
      response.status = 500;
      response.set_header("Connection", "close");
      return;
    }
  }
  if (!answered) answer = controller->handle(view);
  if (fault && fault->kind == FaultKind::kAlterHeader) {
    // Removes each header of that name, whatever its case. A rule with header "Location" and an
    // empty body therefore drops it, while a non-empty body takes its place.
    std::erase_if(answer.headers, [&](const auto& header) {
      return strcasecmp(header.first.c_str(), fault->header.c_str()) == 0;
    });
    if (!fault->body.empty()) answer.headers.emplace_back(fault->header, fault->body);
  }
  if (options.response_delay.count() > 0) pause(options.response_delay);
  entry.status = answer.status;
  // Logged before the answer is written, so a client that has its answer can count on finding the
  // request in the log.
  record(std::move(entry));
  // Two bytes are the least that can be split, one before the stall and one after. Shorter answers
  // and files go out normally.
  if (fault && fault->kind == FaultKind::kStall && answer.file.empty() && answer.body.size() > 1) {
    writeStalled(response, std::move(answer), fault->on_stall);
    return;
  }
  // The padding is spliced in after the opening brace, so the answer has to be a JSON object.
  if (fault && fault->kind == FaultKind::kOversized && answer.file.empty() &&
      answer.body.starts_with('{')) {
    writeOversized(response, answer, fault->size);
    return;
  }
  write(request, response, std::move(answer));
}

// Puts a long first member into the object and keeps it valid JSON. With size 3, {"Id":"1"}
// becomes {"Padding":"xxx","Id":"1"}, which is 12 bytes of head, 3 of padding and 11 of tail. An
// empty {} gets a tail without the comma.
void Simulator::Impl::writeOversized(httplib::Response& response, const Answer& answer,
                                     std::size_t size) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  // Shared pointers, because the provider runs after this function has returned and the answer is
  // gone.
  auto head = std::make_shared<const std::string>(R"({"Padding":")");
  auto tail = std::make_shared<const std::string>(
      answer.body.size() > 2 ? "\"," + answer.body.substr(1) : std::string("\"}"));
  response.set_content_provider(
      head->size() + size + tail->size(), answer.content_type,
      [head, tail, size](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // One 64 KiB block is sent repeatedly, so a huge size costs no matching memory.
        static const std::string kPadding(64 * 1024, 'x');
        // Each call sends from a single section; the library calls again with the offset moved on
        // by what was written.
        if (offset < head->size()) return sink.write(head->data() + offset, head->size() - offset);
        const std::size_t padded = head->size() + size;
        if (offset < padded)
          return sink.write(kPadding.data(), std::min({length, kPadding.size(), padded - offset}));
        return sink.write(tail->data() + (offset - padded), tail->size() - (offset - padded));
      });
}

// Announces the full length but never delivers it. For a 10-byte body the first call sends bytes 0
// to 4, the second runs on_stall, sends byte 5 and waits, so the client holds 6 of 10 bytes until
// the simulator stops.
void Simulator::Impl::writeStalled(httplib::Response& response, Answer answer,
                                   const std::function<void()>& on_stall) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  auto body = std::make_shared<std::string>(std::move(answer.body));
  const std::size_t half = body->size() / 2;
  response.set_content_provider(
      body->size(), answer.content_type,
      [this, body, half, on_stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset < half) return sink.write(body->data() + offset, half - offset);
        if (on_stall) on_stall();
        // The byte after the pause wakes the client at once to see what the pause did.
        (void)sink.write(body->data() + half, 1);
        // Taken after on_stall, so the callback runs without the lock. The wait has no time limit
        // and keeps its worker thread until stop().
        std::unique_lock lock(pause_mutex);
        pause_wake.wait(lock, [this] { return stopping; });
        // Tells the library that the body can't be completed.
        return false;
      });
}

// The reader announces the start of a part but not its end, so a part is closed when the next
// begins or the read is over. beginUpload() is matched by either finishUpload() or cancelUpload().
Answer Simulator::Impl::receiveUpload(const httplib::Request& request,
                                      const httplib::ContentReader& reader,
                                      ReceivedRequest& entry) {
  controller->beginUpload();
  UploadedParts parts;
  for (const auto& [name, value] : request.headers) parts.headers.emplace_back(name, value);
  std::vector<std::filesystem::path> temp_files;
  std::ofstream out;
  ReceivedPart current;
  std::string field;
  bool in_part = false;
  bool failed = false;

  // Does nothing before the first part. An open stream marks a part that went to disk; the others
  // were gathered in field.
  auto finishPart = [&]() {
    if (!in_part) return;
    if (out.is_open()) {
      out.close();
      // Closing flushes the last buffered bytes, so a full disk may show up only here.
      if (!out) failed = true;
    } else if (current.name == "sessionKey") {
      parts.session_key = field;
      // The log keeps the mask, while the controller gets the real key.
      current.text = std::string(kMasked);
    } else {
      if (current.name == "parameters") parts.parameters = field;
      current.text = field;
    }
    entry.parts.push_back(current);
    in_part = false;
  };

  bool read = reader(
      [&](const httplib::MultipartFormData& header) {
        finishPart();
        current = ReceivedPart{header.name, header.filename, header.content_type, 0, ""};
        field.clear();
        in_part = true;
        if (header.name == "file" || header.name == "compsig") {
          auto temp = controller->stagingDir() / ("upload-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(g_temp_counter++) + ".part");
          // Listed before opening, so the clean-up below covers it even if opening fails.
          temp_files.push_back(temp);
          out.open(temp, std::ios::binary | std::ios::trunc);
          // False aborts the read, which leads to the 400 answer below.
          if (!out) return false;
          if (header.name == "file") {
            parts.file = temp;
            parts.file_name = header.filename;
          } else {
            parts.compsig_file = temp;
          }
        }
        return true;
      },
      [&](const char* data, std::size_t length) {
        // Counts the bytes of both kinds of part, so the log shows a file's size without its
        // content.
        current.size += length;
        if (out.is_open()) {
          out.write(data, static_cast<std::streamsize>(length));
          return static_cast<bool>(out);
        }
        if (field.size() + length > kMaxFormField) return false;
        field.append(data, length);
        return true;
      });
  // The last part has no following header to close it, and finishUpload() needs its file flushed
  // and its field stored.
  finishPart();

  Answer answer;
  if (!read || failed) {
    controller->cancelUpload();
    answer.status = 400;
    answer.body = errorBody(kMalformedJson, {"the multipart body could not be read"});
    answer.close_connection = true;
  } else {
    answer = controller->finishUpload(std::move(parts));
  }
  std::error_code ec;
  // Runs after the controller has finished with the upload. A file it has moved away is no
  // problem, since removing a missing path is not an error.
  for (const auto& temp : temp_files) std::filesystem::remove(temp, ec);
  return answer;
}

void Simulator::Impl::write(const httplib::Request& request, httplib::Response& response,
                            Answer answer) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (answer.close_connection) response.set_header("Connection", "close");
  if (!answer.file.empty()) {
    std::error_code ec;
    auto size = std::filesystem::file_size(answer.file, ec);
    // A file that vanished since the answer was made becomes a 404 instead of a broken stream.
    if (ec) {
      response.status = 404;
      response.set_content(errorBody(kMissingAtUri, {request.path}),
                           "application/json; charset=utf-8");
      return;
    }
    // Shared with the provider, which keeps the stream open until the body is sent.
    auto stream = std::make_shared<std::ifstream>(answer.file, std::ios::binary);
    response.set_content_provider(
        static_cast<std::size_t>(size), answer.content_type,
        [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> buffer(std::min<std::size_t>(length, 64 * 1024));
          stream->seekg(static_cast<std::streamoff>(offset));
          stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          auto got = stream->gcount();
          // If the file has shrunk below the announced size, nothing more can be read, and false
          // ends the answer instead of repeating the call.
          if (got <= 0) return false;
          return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
    return;
  }
  if (answer.content_type.rfind("application/json", 0) == 0)
    response.set_header("OData-Version", "4.0");
  response.set_content(answer.body, answer.content_type);
}

// ---- life cycle ------------------------------------------------------------------------------

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Does nothing more if stop() was already called.
Simulator::~Simulator() { stop(); }

// Address and port are checked before anything is created. After the work folder exists, each
// failure must remove it, because no Simulator exists yet whose stop() would do so.
common::Result<std::unique_ptr<Simulator>> Simulator::start(Options options) {
  auto address = checkLoopback(options.address);
  if (!address) return std::move(address).error();
  if (options.port < 0 || options.port > 65535)
    return common::Error("port out of range: " + std::to_string(options.port));

  // Applies to the whole process: writing to a connection the client has closed must return an
  // error, not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  auto impl = std::make_unique<Impl>();
  impl->bind_address = *address;
  std::string pattern = (std::filesystem::temp_directory_path() / "redfish-sim-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so pattern holds the real path
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    return common::Error("cannot create a temporary folder");
  impl->work_dir = pattern;
  auto cleanup_on_error = [&impl]() {
    std::error_code ec;
    std::filesystem::remove_all(impl->work_dir, ec);
  };

  auto tree = ResourceTree::load(options.mockup);
  if (!tree) {
    cleanup_on_error();
    return std::move(tree).error();
  }
  std::vector<std::string> names = {impl->bind_address, "localhost", "127.0.0.1"};
  for (const auto& name : options.host_names) names.push_back(name);
  auto tls =
      prepareTls(options.cert_dir.empty() ? impl->work_dir / "tls" : options.cert_dir, names);
  if (!tls) {
    cleanup_on_error();
    return std::move(tls).error();
  }
  impl->tls = std::move(*tls);
  impl->controller = std::make_unique<Controller>(
      options, std::move(*tree),
      options.state_dir.empty() ? impl->work_dir / "state" : options.state_dir);
  // Moved last, since the steps above still read options; from here on use impl->options.
  impl->options = std::move(options);

  // Borrowed from impl->tls, which must hold them while the server is being set up.
  X509* certificate = impl->tls.server_certificate.get();
  EVP_PKEY* key = impl->tls.server_key.get();
  const int highest = impl->options.max_tls_version;
  impl->server =
      std::make_unique<httplib::SSLServer>([certificate, key, highest](SSL_CTX& context) {
        SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
        // Zero leaves the highest version to the library.
        if (highest != 0) SSL_CTX_set_max_proto_version(&context, highest);
        return SSL_CTX_use_certificate(&context, certificate) == 1 &&
               SSL_CTX_use_PrivateKey(&context, key) == 1 &&
               SSL_CTX_check_private_key(&context) == 1;
      });
  if (!impl->server->is_valid()) {
    cleanup_on_error();
    return common::Error("TLS set-up failed");
  }
  // Stays valid when the unique_ptr is moved into the Simulator, since the object itself doesn't
  // move.
  Impl* raw = impl.get();
  auto plain = [raw](const httplib::Request& request, httplib::Response& response) {
    raw->serve(request, response, nullptr);
  };
  auto streamed = [raw](const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
    raw->serve(request, response, &reader);
  };
  auto& server = *impl->server;
  server.Get(".*", plain);
  server.Post(".*", plain);
  server.Put(".*", plain);
  server.Patch(".*", plain);
  server.Delete(".*", plain);
  // The reader form lets serve() stop an overlong body while it arrives and send uploads straight
  // to disk.
  server.Post(".*", streamed);
  server.Put(".*", streamed);
  server.Patch(".*", streamed);
  server.Delete(".*", streamed);
  // Without a record() call before the exception, such a request is missing from the log.
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        response.status = 500;
        response.set_content(errorBody(kInternalError), "application/json; charset=utf-8");
      });
  // Headers and body go out as separate writes: without this, every answer waits about 40 ms for
  // the client's delayed acknowledgement, a stall of the simulator's own making.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(1000);  // a client's run of requests can stay on one connection
  // Zero keeps the library's own pool. Delayed and stalled answers each hold a worker, so a small
  // pool can be used up by faults.
  if (const std::size_t threads = impl->options.worker_threads; threads > 0) {
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
  server.set_socket_options([raw](socket_t socket) {
    // The hook replaces the library's default, so the default options have to be set here.
    httplib::default_socket_options(socket);
    raw->listen_socket = socket;
  });

  if (impl->options.port == 0) {
    // The system picks a free port, which is kept for url() and port().
    impl->port = server.bind_to_any_port(impl->bind_address);
    if (impl->port < 0) {
      cleanup_on_error();
      return common::Error("cannot listen on " + impl->bind_address);
    }
  } else {
    if (!server.bind_to_port(impl->bind_address, impl->options.port)) {
      cleanup_on_error();
      return common::Error("cannot listen on " + impl->bind_address + ":" +
                           std::to_string(impl->options.port));
    }
    impl->port = impl->options.port;
  }
  // The library listens with a backlog of 5. Ten clients connecting at once overflow it while the
  // accepting thread waits for a CPU, and each dropped client stalls a second before it tries
  // again.
  if (::listen(impl->listen_socket, SOMAXCONN) != 0) {
    cleanup_on_error();
    return common::Error("cannot listen on " + impl->bind_address);
  }
  // The socket is bound already: clients can connect before the loop runs.
  impl->listener = std::thread([raw]() {
    // Blocks until the server is stopped.
    raw->server->listen_after_bind();
    raw->loop_ended = true;
  });
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

// The order matters: sleeping answers must wake first, or the join would wait for them, and the
// work folder goes last because handlers may still use it until then.
void Simulator::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  {
    // Set under the mutex so that a thread between testing the flag and going to sleep can't miss
    // the wake-up.
    std::lock_guard lock(impl_->pause_mutex);
    impl_->stopping = true;
  }
  impl_->pause_wake.notify_all();
  // stop() only acts on a running loop, so let a loop that is still starting get going first.
  while (!impl_->server->is_running() && !impl_->loop_ended) std::this_thread::yield();
  impl_->server->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  std::error_code ec;
  std::filesystem::remove_all(impl_->work_dir, ec);
}

std::string Simulator::url() const {
  bool v6 = impl_->bind_address.find(':') != std::string::npos;
  return "https://" + (v6 ? "[" + impl_->bind_address + "]" : impl_->bind_address) + ":" +
         std::to_string(impl_->port);
}
std::string Simulator::address() const { return impl_->bind_address; }
int Simulator::port() const { return impl_->port; }
std::filesystem::path Simulator::caCertificatePath() const {
  return impl_->tls.ca_certificate_path;
}
std::filesystem::path Simulator::caKeyPath() const { return impl_->tls.ca_key_path; }
std::string Simulator::certificateFingerprint() const { return impl_->tls.fingerprint; }

// The calls passed on to the controller take none of the locks here, although worker threads use
// the same controller; guarding its state is its own task.
std::size_t Simulator::liveSessionCount() const { return impl_->controller->liveSessionCount(); }
std::vector<std::string> Simulator::liveSessionTokens() const {
  return impl_->controller->liveSessionTokens();
}
void Simulator::expireSession(const std::string& token) { impl_->controller->expireSession(token); }
void Simulator::expireAllSessions() { impl_->controller->expireAllSessions(); }

// Returns a copy, which stays unchanged while further requests arrive.
std::vector<ReceivedRequest> Simulator::requests() const {
  std::lock_guard lock(impl_->log_mutex);
  return impl_->log;
}

// An empty method or path matches anything. Logged paths are normalised first, so
// "/redfish/v1/Systems/" is counted for "/redfish/v1/Systems".
std::size_t Simulator::countRequests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(impl_->log_mutex);
  std::size_t count = 0;
  for (const auto& entry : impl_->log) {
    if ((method.empty() || iequals(entry.method, method)) &&
        pathMatches(path, ResourceTree::key(entry.path)))
      ++count;
  }
  return count;
}

void Simulator::clearRequests() {
  std::lock_guard lock(impl_->log_mutex);
  impl_->log.clear();
}

// Appended at the end, so an older matching rule goes first while it is still due.
int Simulator::addFault(FaultRule rule) {
  std::lock_guard lock(impl_->fault_mutex);
  int id = impl_->next_fault_id++;
  impl_->faults.push_back(Impl::ActiveFault{id, std::move(rule)});
  return id;
}

// An unknown id changes nothing, and a request that already holds its copy of the rule carries on
// with it.
void Simulator::removeFault(int id) {
  std::lock_guard lock(impl_->fault_mutex);
  std::erase_if(impl_->faults, [id](const Impl::ActiveFault& fault) { return fault.id == id; });
}

void Simulator::clearFaults() {
  std::lock_guard lock(impl_->fault_mutex);
  impl_->faults.clear();
}

// Sets no kind and so relies on the default of FaultRule.
int Simulator::failWith(const std::string& method, const std::string& path, int status,
                        const std::string& message_id, int times) {
  FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.message_id = message_id;
  rule.times = times;
  return addFault(std::move(rule));
}

int Simulator::answerNonJson(const std::string& method, const std::string& path, int status,
                             std::string body) {
  FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.kind = FaultKind::kNonJson;
  rule.status = status;
  rule.body = std::move(body);
  return addFault(std::move(rule));
}

// With first_calls 2, two matching requests get 503 and the third reaches the controller.
int Simulator::unavailableFor(const std::string& method, const std::string& path, int first_calls) {
  return failWith(method, path, 503, std::string(kUnavailable), first_calls);
}

int Simulator::delayAnswers(const std::string& method, const std::string& path,
                            std::chrono::milliseconds delay, int times) {
  FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.kind = FaultKind::kDelay;
  rule.delay = delay;
  rule.times = times;
  return addFault(std::move(rule));
}

// The client gets no answer, and the log shows the request with status 0.
int Simulator::dropConnection(const std::string& method, const std::string& path, int times) {
  FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.kind = FaultKind::kDropConnection;
  rule.times = times;
  return addFault(std::move(rule));
}

// on_stall runs on a server thread after the first half was sent; it may be empty.
int Simulator::stallAnswers(const std::string& method, const std::string& path,
                            std::function<void()> on_stall, int times) {
  FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.kind = FaultKind::kStall;
  rule.on_stall = std::move(on_stall);
  rule.times = times;
  return addFault(std::move(rule));
}

// size is the length of the padding alone; the rest of the answer comes on top.
int Simulator::oversizeAnswers(const std::string& method, const std::string& path, std::size_t size,
                               int times) {
  FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.kind = FaultKind::kOversized;
  rule.size = size;
  rule.times = times;
  return addFault(std::move(rule));
}

// Counts matching requests from the moment the rule is added. For nth 3, skip is 2 and the third
// request fails once; zero or less acts like 1.
int Simulator::failNth(const std::string& method, const std::string& path, int nth, int status) {
  FaultRule rule;
  rule.method = method;
  rule.path = path;
  rule.status = status;
  rule.skip = nth > 0 ? nth - 1 : 0;
  rule.times = 1;
  return addFault(std::move(rule));
}

// Kept in the controller and not in the fault list, so clearFaults() doesn't undo it.
void Simulator::failNextUpdate(const std::string& message_id) {
  impl_->controller->failNextUpdate(message_id);
}
void Simulator::failComponentTasks(const std::string& filename) {
  impl_->controller->failComponentTasks(filename);
}

void Simulator::endComponentTasksIn(const std::string& filename, const std::string& state) {
  impl_->controller->endComponentTasksIn(filename, state);
}
void Simulator::describeComponent(const std::string& filename, ComponentIdentity identity) {
  impl_->controller->describeComponent(filename, std::move(identity));
}

// The two names are joined with a slash, the same way putBlob() does, so both reach the same
// entry.
std::optional<std::string> Simulator::blob(const std::string& ns, const std::string& key) const {
  return impl_->controller->blob(ns + "/" + key);
}
void Simulator::putBlob(const std::string& ns, const std::string& key, std::string bytes) {
  impl_->controller->putBlob(ns + "/" + key, std::move(bytes));
}
void Simulator::setHealthLog(std::string bytes) {
  impl_->controller->setHealthLog(std::move(bytes));
}
std::optional<std::string> Simulator::resource(const std::string& path, bool expand) const {
  return impl_->controller->resource(path, expand);
}
common::Status Simulator::putResource(const std::string& path, const std::string& json) {
  return impl_->controller->putResource(path, json);
}
common::Status Simulator::patchResource(const std::string& path, const std::string& json) {
  return impl_->controller->patchResource(path, json);
}
bool Simulator::removeResource(const std::string& path) {
  return impl_->controller->removeResource(path);
}
std::string Simulator::updateServiceState() const {
  return impl_->controller->updateServiceState();
}
void Simulator::setUpdateServiceState(const std::string& state, const std::string& message_id) {
  impl_->controller->setUpdateServiceState(state, message_id);
}
std::vector<StoredComponent> Simulator::components() const {
  return impl_->controller->components();
}
std::string Simulator::powerState() const { return impl_->controller->powerState(); }
void Simulator::resetServer() { impl_->controller->resetServer(); }
void Simulator::setPowerState(const std::string& state) { impl_->controller->setPowerState(state); }

}  // namespace redfish_sim
