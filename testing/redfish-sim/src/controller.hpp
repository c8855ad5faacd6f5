// The simulated controller's behaviour, free of any HTTP library: sessions, the resource tree's
// verbs, the update service, the component repository, install sets and the update task queue.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "redfish_sim/simulator.hpp"
#include "resource_tree.hpp"

namespace redfish_sim {

// Resource keys: the lower-cased paths under which the resource tree files its resources.
inline constexpr std::string_view kRootKey = "/redfish/v1";
inline constexpr std::string_view kSessionsKey = "/redfish/v1/sessionservice/sessions";
inline constexpr std::string_view kAppAccountsKey =
    "/redfish/v1/accountservice/oem/qvx/appaccounts";
inline constexpr std::string_view kSystemKey = "/redfish/v1/systems/1";
inline constexpr std::string_view kBiosKey = "/redfish/v1/systems/1/bios";
inline constexpr std::string_view kManagersKey = "/redfish/v1/managers/1";
inline constexpr std::string_view kUpdateServiceKey = "/redfish/v1/updateservice";
inline constexpr std::string_view kRepositoryKey = "/redfish/v1/updateservice/componentrepository";
inline constexpr std::string_view kInstallSetsKey = "/redfish/v1/updateservice/installsets";
inline constexpr std::string_view kTaskQueueKey = "/redfish/v1/updateservice/updatetaskqueue";
inline constexpr std::string_view kInventoryKey = "/redfish/v1/updateservice/firmwareinventory";
inline constexpr std::string_view kWindowsKey = "/redfish/v1/updateservice/maintenancewindows";

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestView {
  std::string method;
  std::string path;
  bool expand = false;
  bool has_query = false;
  std::map<std::string, std::string> params;
  Headers headers;
  std::string body;
  std::string header(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  Headers headers;
  std::filesystem::path file;  // streamed instead of `body` when set
  bool close_connection = false;
};

// A JSON answer with the given status, and one carrying a Redfish error body.
Answer jsonAnswer(int status, std::string body);
Answer errorAnswer(int status, std::string_view message_id,
                   const std::vector<std::string>& args = {});

// One finished multipart push upload, its parts already on disk or in memory.
struct UploadedParts {
  Headers headers;
  std::string session_key;
  std::optional<std::string> parameters;
  std::optional<std::filesystem::path> compsig_file;
  std::optional<std::filesystem::path> file;
  std::string file_name;
};

class Controller {
 public:
  Controller(Options options, ResourceTree tree, std::filesystem::path state_dir);

  Answer handle(const RequestView& request);
  bool isPushUri(std::string_view path) const;
  // A push upload starts: the update service shows Uploading until `finishUpload`.
  void beginUpload();
  void cancelUpload();
  Answer finishUpload(UploadedParts parts);
  std::filesystem::path stagingDir() const { return staging_dir_; }

  // Inspection and set-up for the test.
  std::optional<std::string> resource(const std::string& path, bool expand);
  common::Status putResource(const std::string& path, const std::string& json);
  common::Status patchResource(const std::string& path, const std::string& json);
  bool removeResource(const std::string& path);
  std::optional<std::string> blob(const std::string& name);
  void putBlob(const std::string& name, std::string bytes);
  void setHealthLog(std::string bytes);
  std::string updateServiceState();
  void setUpdateServiceState(const std::string& state, const std::string& message_id);
  std::vector<StoredComponent> components();
  std::string powerState();
  void resetServer();
  void setPowerState(const std::string& state);
  std::size_t liveSessionCount();
  std::vector<std::string> liveSessionTokens();
  void expireSession(const std::string& token);
  void expireAllSessions();
  void failNextUpdate(const std::string& message_id);
  void failComponentTasks(const std::string& filename);
  void endComponentTasksIn(const std::string& filename, const std::string& state);
  void describeComponent(const std::string& filename, ComponentIdentity identity);

 private:
  struct Session {
    std::string path;
    std::string user;
    Clock::time_point last_used;
  };
  struct UpdateRun {
    std::vector<std::string> states;
    Clock::time_point started;
    std::size_t polls = 0;  // reads of the update service since the start
    std::string final_state;
    std::string message_id;
    std::optional<ComponentIdentity> installs;  // a flashed component, applied on success
  };
  struct TaskStart {
    Clock::time_point at;
    std::size_t polls = 0;  // reads of the task queue when the task started
  };
  struct Assembly {
    std::string file_name;
    int next_section = 0;
  };

  // All private members run with mutex_ held.
  void applyOverrides();
  JsonDocument* controllerInventory();  // the firmware inventory entry of the controller itself
  // The controller runs this firmware: the service root, Managers/1 and its inventory entry say so.
  void setControllerFirmware(const std::string& version);
  void advance(Clock::time_point now);
  void purgeExpiredSessions(Clock::time_point now);
  void dropSession(const std::string& token);
  std::optional<Answer> authenticate(const RequestView& request, Clock::time_point now);
  bool validToken(const std::string& token, Clock::time_point now);

  Answer handleGet(const RequestView& request, const std::string& key);
  Answer handlePost(const RequestView& request, const std::string& key);
  Answer handlePatchOrPut(const RequestView& request, const std::string& key, bool replace);
  Answer handleDelete(const RequestView& request, const std::string& key);
  Answer login(const RequestView& request, Clock::time_point now);
  // Application accounts are members of the app-account collection; see appLogin.
  Answer appLogin(const JsonDocument& body, Clock::time_point now);
  Answer openSession(const std::string& user, Clock::time_point now);
  Answer createMember(const std::string& collection, JsonDocument body);
  Answer createTask(JsonDocument body);
  Answer createInstallSet(JsonDocument body);
  Answer createMaintenanceWindow(JsonDocument body);
  Answer createAppAccount(JsonDocument body);
  Answer recreateAppAccount(const std::string& action_key);
  Answer runAction(const std::string& key, const JsonDocument& body);
  Answer invokeInstallSet(const std::string& set_key, const JsonDocument& body);
  Answer download(const std::string& key);
  Answer handleBlob(const RequestView& request);
  Answer logEntriesPage(const RequestView& request, const std::string& key);

  // Update service.
  void startUpdate(bool write_target, std::optional<ComponentIdentity> installs = std::nullopt);
  void writeUpdateState(const std::string& state, const std::string& message_id);
  std::string currentUpdateState() const;
  // The index of the update's current busy state (past the last: finished).
  std::size_t updateStep(Clock::time_point now) const;
  bool updateServiceBusy() const;
  // Task queue.
  std::optional<Answer> checkTaskEntry(const Json& entry, bool tpm_override) const;
  std::string queueTask(const Json& entry, bool tpm_override, bool recovery);
  void runExecutor(Clock::time_point now);
  void completeWaitingFirmwareTasks();
  void refreshLocks();
  bool tpmEnabled() const;
  std::optional<std::string> componentMemberKey(std::string_view file_name) const;
  JsonDocument& upsertComponent(const std::string& file_name, std::uintmax_t size,
                                bool signed_component);
  // What an uploaded image holds: as described by the test, else its package's payload.json.
  std::optional<ComponentIdentity> uploadedIdentity(const std::string& file_name,
                                                    const std::filesystem::path& file) const;
  // What a repository component holds, from its "Version" and "Targets".
  std::optional<ComponentIdentity> storedIdentity(std::string_view file_name) const;
  // A successful update: the inventory entries the component targets report its version.
  void installComponent(const ComponentIdentity& identity, const Json* task_targets);
  void installTaskComponent(const Json& task);

  std::string nextId(const std::string& collection);
  std::filesystem::path repositoryFile(std::string_view file_name) const;

  mutable std::mutex mutex_;
  Options options_;
  ResourceTree tree_;
  std::filesystem::path repository_dir_;
  std::filesystem::path staging_dir_;
  std::map<std::string, Session> sessions_;  // by token
  std::optional<UpdateRun> update_run_;
  std::string update_state_ = "Idle";  // when no run is active
  std::string update_message_id_;
  bool uploading_ = false;
  std::optional<std::string> pending_update_failure_;
  std::set<std::string> failing_components_;
  // Component file name -> the state its ApplyUpdate tasks end in, one no client knows.
  std::map<std::string, std::string> component_end_states_;
  std::set<std::string> ended_tasks_;  // task keys left in such a state, never run again
  std::map<std::string, ComponentIdentity> described_components_;  // by file name
  std::map<std::string, TaskStart> task_started_;                  // by task key
  std::size_t task_polls_ = 0;                  // reads of the task queue or one of its tasks
  std::map<std::string, Assembly> assemblies_;  // by ETag
  std::map<std::string, int> last_ids_;         // by collection key
  std::map<std::string, std::string> blobs_;    // "<namespace>/<key>", case kept
  std::string health_log_ = "JOV health log\n";
};

}  // namespace redfish_sim
