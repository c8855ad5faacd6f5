// A simulated management controller speaking Redfish over HTTPS, started in-process by tests.
//
//   redfish_sim::Options options;                       // 127.0.0.1, any port, the Qvx mockup
//   auto sim = redfish_sim::Simulator::start(options);  // Result<std::unique_ptr<Simulator>>
//   ASSERT_TRUE(sim.ok()) << sim.error().text();
//   (*sim)->url();            // "https://127.0.0.1:40123"
//   (*sim)->caCertificatePath(); // PEM to trust (curl --cacert, CURLOPT_CAINFO)
//
// Faults, sessions, the request log and the resource tree are reachable from the test while the
// simulator runs; every call is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace redfish_sim {

// Folder of the mockups shipped with the simulator; `qvxMockup()` is the default tree.
std::filesystem::path mockupRoot();
std::filesystem::path qvxMockup();

// How the session POST answers; the defaults are the usual controller's.
struct SessionQuirks {
  bool token_in_header = true;      // X-Auth-Token response header
  bool token_in_body = false;       // body member "token"
  bool location_header = true;      // Location response header
  bool lower_case_headers = false;  // "x-auth-token" / "location" spelt in lower case
};

struct Options {
  // Loopback only: 127.0.0.0/8, "localhost" or ::1. Port 0 takes any free port.
  std::string address = "127.0.0.1";
  int port = 0;
  std::filesystem::path mockup = qvxMockup();
  // Folder holding "ca.pem" and "ca.key": used when present, created there when not. Empty: a fresh
  // CA in the simulator's own temporary folder. Several simulators given one folder share one CA.
  std::filesystem::path cert_dir;
  // Where uploaded components and other bytes live. Empty: the simulator's temporary folder.
  std::filesystem::path state_dir;
  // Extra DNS names or IP addresses for the server certificate (the address and localhost are in).
  std::vector<std::string> host_names;
  // Controller generation and firmware "major.minor" written into the service root and Managers/1;
  // 0 / empty keep the mockup's own.
  int generation = 0;
  std::string firmware_version;
  // Accounts accepted by HTTP Basic and the session POST.
  std::map<std::string, std::string> users = {{"admin", "admin-password"}};
  // Idle time after which a session stops being accepted.
  std::chrono::milliseconds session_timeout = std::chrono::minutes(30);
  // Sessions the controller keeps at once (0: no limit); one more login is refused with 503
  // "Base.1.18.SessionLimitExceeded" until one is logged out or expires.
  std::size_t max_sessions = 0;
  // Duration of each busy state of the update service (Uploading is the upload itself).
  std::chrono::milliseconds update_step_delay{0};
  // When set, each busy update-service state lasts this many reads of the update service instead,
  // so a client's polls (not the wall clock) move the update on.
  std::size_t update_step_polls = 0;
  // Time a controller task of the update task queue runs before it completes.
  std::chrono::milliseconds task_step_delay{0};
  // When set, each controller task (Wait included) lasts this many reads of the task queue or of
  // one of its tasks instead, so a client's polls (not the wall clock) move the queue on.
  std::size_t task_step_polls = 0;
  // Simulated length of one second of a queued Wait task.
  std::chrono::milliseconds wait_second{1};
  // Install sets the controller keeps at most (0: no limit); one more is refused with
  // "Base.1.18.CreateLimitReachedForResource".
  std::size_t max_install_sets = 0;
  // Added before every answer.
  std::chrono::milliseconds response_delay{0};
  SessionQuirks session_quirks;
  // Log entry collections (".../Entries") answer this many members per page, naming the next
  // page in Links.NextPage; 0 answers every member at once.
  std::size_t log_page_size = 0;
  // Called as each request arrives, before any fault or delay, with its method and target.
  std::function<void(const std::string& method, const std::string& target)> on_request;
  // Largest JSON request body accepted (multipart uploads stream to disk and are not capped).
  std::size_t max_json_body = 4 * 1024 * 1024;
  // Threads answering requests (0: the HTTP library's default, about one per CPU). A process
  // serving a whole fleet gives each member a few.
  std::size_t worker_threads = 0;
  // Highest TLS version offered, as its wire number (0x0303: TLS 1.2 only); 0: the library's.
  std::uint16_t max_tls_version = 0;
};

enum class FaultKind {
  kStatus,          // answer `status` with a Redfish error body carrying `message_id`
  kNonJson,         // answer `status` with `body` as text/html
  kDelay,           // wait `delay`, then answer normally
  kDropConnection,  // close the connection without any answer
  kJson,            // answer `status` with `body` as application/json
  kAlterHeader,     // handle the request, then answer `header` as `body` (empty: left out)
  // Answer normally but stop in the middle of the body: send the first half, call `on_stall` (a
  // test moves its clock there), send one byte more, then nothing until the simulator stops.
  kStall,
  // Answer normally, with `size` bytes of padding in a "Padding" member before the answer's own,
  // made as they are sent (a controller that answers without end, the simulator holding none).
  kOversized,
};

// One scripted fault. A request matches when its method (empty: any) and path (case-insensitive,
// trailing slash and query ignored; empty: any; a final "*" matches a prefix) fit. The first `skip`
// matching requests pass untouched, the next `times` (negative: all) get the fault.
struct FaultRule {
  std::string method;
  std::string path;
  FaultKind kind = FaultKind::kStatus;
  int status = 500;
  std::string message_id = "Base.1.18.InternalError";
  std::string body;
  std::string header;
  std::chrono::milliseconds delay{0};
  std::function<void()> on_stall;
  std::size_t size = 0;
  int skip = 0;
  int times = -1;
};

struct ReceivedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::size_t size = 0;
  std::string text;  // content of small form fields; secrets masked
};

// One request as received; Authorization, X-Auth-Token and Cookie values and passwords are masked.
struct ReceivedRequest {
  std::string method;
  std::string path;    // as sent, without the query
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // JSON or text bodies; empty for multipart (see `parts`)
  std::vector<ReceivedPart> parts;
  int status = 0;       // 0 when the connection was dropped
  int client_port = 0;  // the sender's port: requests on one connection share it
  std::string header(const std::string& name) const;  // first value, case-insensitive name
};

// What a component image says about itself: the version it installs and the devices it updates,
// as GUIDs matched against the firmware inventory's "Oem.Qvx.Targets" (or "SoftwareId").
struct ComponentIdentity {
  std::string version;
  std::vector<std::string> targets;
};

struct StoredComponent {
  std::string filename;
  std::uintmax_t size = 0;
  std::filesystem::path path;
  bool has_signature = false;
};

class Simulator {
 public:
  // Binds, then serves on a thread of its own. Ignores SIGPIPE for the process: a client that hangs
  // up mid-answer must not end the test.
  static common::Result<std::unique_ptr<Simulator>> start(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Stops listening and closes connections; called by the destructor too.
  void stop();

  std::string url() const;  // "https://127.0.0.1:PORT", "https://[::1]:PORT"
  std::string address() const;
  int port() const;
  std::filesystem::path caCertificatePath() const;
  std::filesystem::path caKeyPath() const;
  // SHA-256 of the server certificate's DER as upper-case hex pairs joined by ":".
  std::string certificateFingerprint() const;

  // Sessions.
  std::size_t liveSessionCount() const;
  std::vector<std::string> liveSessionTokens() const;
  void expireSession(const std::string& token);  // the token stops working, as after a time-out
  void expireAllSessions();

  // Request log.
  std::vector<ReceivedRequest> requests() const;
  std::size_t countRequests(const std::string& method, const std::string& path) const;
  void clearRequests();

  // Faults.
  int addFault(FaultRule rule);  // returns an id for removeFault
  void removeFault(int id);
  void clearFaults();
  int failWith(const std::string& method, const std::string& path, int status,
               const std::string& message_id = "Base.1.18.InternalError", int times = -1);
  int answerNonJson(const std::string& method, const std::string& path, int status = 200,
                    std::string body = "<html><body>Service unavailable</body></html>");
  int unavailableFor(const std::string& method, const std::string& path, int first_calls);
  int delayAnswers(const std::string& method, const std::string& path,
                   std::chrono::milliseconds delay, int times = -1);
  int dropConnection(const std::string& method, const std::string& path, int times = 1);
  int stallAnswers(const std::string& method, const std::string& path,
                   std::function<void()> on_stall = {}, int times = 1);
  int oversizeAnswers(const std::string& method, const std::string& path, std::size_t size,
                      int times = -1);
  int failNth(const std::string& method, const std::string& path, int nth, int status = 500);
  // The next update (upload, flash or image update) ends in Error with this message id.
  void failNextUpdate(const std::string& message_id = "QvxUpdate.1.0.VerificationFailed");
  // Queued ApplyUpdate tasks of this component end in "Exception".
  void failComponentTasks(const std::string& filename);
  // Queued ApplyUpdate tasks of this component end in `state`, a state outside the controller's
  // usual ones (such as "Unknown"), and stay there; an empty state lets them run normally again
  // (failing ones too).
  void endComponentTasksIn(const std::string& filename, const std::string& state);
  // A component uploaded under this name carries this identity. The simulator reads a package's own
  // payload.json; this stands in for images whose bytes say nothing it can read.
  void describeComponent(const std::string& filename, ComponentIdentity identity);

  // State inspection and set-up. Paths are Redfish paths as a client would send them.
  // Returns the resource as JSON (expanded one level when `expand`), or nothing when missing.
  std::optional<std::string> resource(const std::string& path, bool expand = false) const;
  common::Status putResource(const std::string& path, const std::string& json);
  common::Status patchResource(const std::string& path, const std::string& json);
  bool removeResource(const std::string& path);
  // The blob store at /blob/<namespace>/<key>: bytes as stored, or nothing.
  std::optional<std::string> blob(const std::string& ns, const std::string& key) const;
  void putBlob(const std::string& ns, const std::string& key, std::string bytes);
  // Bytes served for a download of the health log (a GET of JovSystem with a query).
  void setHealthLog(std::string bytes);
  std::string updateServiceState() const;
  void setUpdateServiceState(const std::string& state, const std::string& message_id = {});
  std::vector<StoredComponent> components() const;
  std::string powerState() const;
  // A server reset applies waiting firmware tasks, as the system firmware would on reboot.
  void resetServer();
  void setPowerState(const std::string& state);  // "On" or "Off"; "Off" applies waiting tasks

 private:
  struct Impl;
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace redfish_sim
