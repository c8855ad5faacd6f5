// The update service: its state machine, push uploads into the component repository, install sets,
// maintenance windows and the executor of the update task queue.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <ctime>
#include <fstream>

#include "controller.hpp"
#include "redfish_errors.hpp"

namespace redfish_sim {
namespace {

// Lower case, like the other action names runAction compares with the last segment of a resource
// key.
constexpr std::string_view kInvokeAction = "qvxcomponentinstallset.invoke";

constexpr std::string_view kPending = "Pending";
constexpr std::string_view kInProgress = "InProgress";
constexpr std::string_view kComplete = "Complete";
constexpr std::string_view kException = "Exception";

// Whole seconds in UTC; the epoch gives "1970-01-01T00:00:00Z". gmtime_r fills a local struct
// instead of the static buffer that gmtime shares between callers.
std::string utcTime(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

// A missing list, or a value that is not an array, counts as an empty list, so callers can pass
// the result of a lookup unchecked. Items that are not strings are passed over.
bool listHas(const Json* list, std::string_view wanted) {
  if (list == nullptr || !list->IsArray()) return false;
  for (const auto& item : list->GetArray()) {
    if (item.IsString() &&
        iequals(std::string_view(item.GetString(), item.GetStringLength()), wanted))
      return true;
  }
  return false;
}

// The name gets joined to the repository directory, so anything that could lead elsewhere is
// refused: separators of both styles, "." and "..". A NUL is refused because it would end the name
// early in file system calls. Dots inside a name are fine, as in "a..b".
bool safeFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Cuts at the last dot, so "fw.tar.gz" gives "fw.tar". A dot in first place does not start an
// extension: ".hidden" is returned unchanged.
std::string fileStem(std::string_view name) {
  auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// Tasks the system firmware applies: they wait for the next reset or power-off.
bool isFirmwareTask(const Json& task) {
  // "Uefi" must be listed without "Bmc" or "RuntimeAgent". As soon as one of those two is listed
  // as well, or the list is missing, runExecutor handles the task in its normal order.
  const Json* by = member(task, "UpdatableBy");
  return text(member(task, "Command")) == "ApplyUpdate" && listHas(by, "Uefi") &&
         !listHas(by, "Bmc") && !listHas(by, "RuntimeAgent");
}

// A task in one of these states is finished: runExecutor and completeWaitingFirmwareTasks both
// pass over it, which keeps it from being installed twice.
bool isTerminal(std::string_view state) { return state == kComplete || state == kException; }

// An empty `message_id` leaves an earlier MessageId in place and creates no "Result" object.
void setTaskState(JsonDocument& task, std::string_view state, std::string_view message_id) {
  auto& alloc = task.GetAllocator();
  setString(task, "State", state, alloc);
  if (!message_id.empty())
    setString(ensureObject(task, {"Result"}, alloc), "MessageId", message_id, alloc);
}

// 32-bit FNV-1a, so the same file name gives the same id in every run. The empty name yields the
// start value, "811c9dc5". The buffer holds eight hex digits and the terminating NUL.
std::string hashId(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 16777619u;
  }
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08x", hash);
  return buffer;
}

// The identity in a package's payload.json: the target of each device, and the version the devices
// carry (the package's own when they name none). None without a version.
std::optional<ComponentIdentity> payloadIdentity(const Json& payload) {
  ComponentIdentity identity;
  const Json* devices = path(payload, {"Devices"});
  const Json* list = devices != nullptr ? member(*devices, "Device") : nullptr;
  if (list != nullptr && list->IsArray()) {
    for (const auto& device : list->GetArray()) {
      std::string target = text(member(device, "Target"));
      if (!target.empty()) identity.targets.push_back(target);
      // The first version found wins, while targets are collected from all devices. With device A
      // naming no version, device B naming "2.1" and the package "3.0", the result is both targets
      // and "2.1".
      if (identity.version.empty()) identity.version = text(member(device, "Version"));
    }
  }
  if (identity.version.empty()) identity.version = text(member(payload, "Version"));
  if (identity.version.empty()) return std::nullopt;
  return identity;
}

// A package is a ZIP archive with payload.json at its top; anything else says nothing.
std::optional<ComponentIdentity> packageIdentity(const std::filesystem::path& file) {
  constexpr std::size_t kMaxPayload = std::size_t{1024} * 1024;
  archive* in = archive_read_new();
  archive_read_support_format_zip(in);
  std::optional<ComponentIdentity> identity;
  // A file that is not a ZIP archive fails here or at its first header, and `identity` then stays
  // empty.
  if (archive_read_open_filename(in, file.c_str(), std::size_t{64} * 1024) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(in, &entry) == ARCHIVE_OK) {
      const char* raw = archive_entry_pathname(entry);
      std::string_view name = raw != nullptr ? raw : "";
      // Archivers may store top-level names as "./payload.json" or "/payload.json", so such
      // prefixes are stripped, repeatedly if needed. "sub/payload.json" keeps its directory and
      // does not match.
      while (name.starts_with("./") || name.starts_with("/"))
        name.remove_prefix(name[0] == '.' ? 2 : 1);
      if (name != "payload.json") continue;
      std::string bytes;
      std::vector<char> buffer(8192);
      la_ssize_t count = 0;
      // The size is tested after each read, so an oversized payload leaves the loop with `count`
      // still positive.
      while ((count = archive_read_data(in, buffer.data(), buffer.size())) > 0 &&
             bytes.size() <= kMaxPayload) {
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
      }
      JsonDocument payload;
      // Zero means the entry was read to its end. A negative count is a read error and a positive
      // one means the size limit was hit; in both cases the bytes are incomplete and are not
      // parsed.
      if (count == 0 && parseJson(bytes, payload).ok() && payload.IsObject())
        identity = payloadIdentity(payload);
      // The first payload.json decides, even if it could not be used.
      break;
    }
  }
  // Every path through the function ends here; freeing the reader also closes the file.
  archive_read_free(in);
  return identity;
}

// One common GUID is enough. An empty `wanted` matches nothing, which is why installComponent
// treats a component without targets as a case of its own.
bool listsTarget(const Json* targets, const std::vector<std::string>& wanted) {
  for (const auto& target : wanted) {
    if (listHas(targets, target)) return true;
  }
  return false;
}

// An inventory entry is one of the devices a component targets by its GUIDs.
bool isTargeted(const Json& item, const std::vector<std::string>& targets) {
  if (listsTarget(path(item, {"Oem", "Qvx", "Targets"}), targets)) return true;
  // An entry without a matching OEM target list can still be recognised by its SoftwareId. The
  // test for empty keeps an entry that has none from matching an empty target string.
  std::string software_id = text(member(item, "SoftwareId"));
  for (const auto& target : targets) {
    if (!software_id.empty() && iequals(software_id, target)) return true;
  }
  return false;
}

// A task's "Targets" lists inventory entries by path.
bool listsPath(const Json* paths, std::string_view item_path) {
  if (paths == nullptr || !paths->IsArray()) return false;
  // Both sides are turned into tree keys first, so the comparison follows the same rules as
  // resource lookups rather than the exact spelling.
  std::string wanted = ResourceTree::key(item_path);
  for (const auto& entry : paths->GetArray()) {
    if (entry.IsString() &&
        ResourceTree::key(std::string_view(entry.GetString(), entry.GetStringLength())) == wanted)
      return true;
  }
  return false;
}

common::Status appendFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::app);
  if (!in || !out) return common::Error("cannot append " + from.string() + " to " + to.string());
  // Inserting a stream buffer sets the fail bit when no character was copied, so an empty source
  // file is reported as an error too.
  out << in.rdbuf();
  if (!out) return common::Error("cannot append to " + to.string());
  return {};
}

}  // namespace

// ---- state machine ---------------------------------------------------------------------------

void Controller::advance(Clock::time_point now) {
  purgeExpiredSessions(now);
  if (update_run_) {
    // A step equal to the number of states means all of them have passed. The outcome is copied
    // out before the run is dropped, since currentUpdateState answers from update_state_
    // afterwards. A failed run leaves the inventory versions alone.
    if (updateStep(now) >= update_run_->states.size()) {
      update_state_ = update_run_->final_state;
      update_message_id_ = update_run_->message_id;
      if (update_run_->installs && update_run_->final_state == "Complete")
        installComponent(*update_run_->installs, nullptr);
      update_run_.reset();
    }
  }
  writeUpdateState(currentUpdateState(), update_message_id_);
  runExecutor(now);
  refreshLocks();
}

// Counts the states already passed, and requires update_run_ to be set. Polls take precedence over
// time: 5 polls at 2 per step give step 2, and so do 250 ms at a delay of 100 ms. With neither
// option set the run is over at once.
std::size_t Controller::updateStep(Clock::time_point now) const {
  if (options_.update_step_polls > 0) return update_run_->polls / options_.update_step_polls;
  if (options_.update_step_delay.count() > 0) {
    return static_cast<std::size_t>((now - update_run_->started) / options_.update_step_delay);
  }
  return update_run_->states.size();
}

// An upload hides a run, and a run hides the stored state. The clock is read again here, so a run
// may be past its last state although advance has not settled it yet; the final state is reported
// in that case.
std::string Controller::currentUpdateState() const {
  if (uploading_) return "Uploading";
  if (update_run_) {
    std::size_t step = updateStep(Clock::now());
    if (step < update_run_->states.size()) return update_run_->states[step];
    return update_run_->final_state;
  }
  return update_state_;
}

// Lists the idle states, so any state not named here counts as busy. One set through
// setUpdateServiceState, such as "Verifying", therefore blocks updates until it is replaced.
bool Controller::updateServiceBusy() const {
  std::string state = lower(currentUpdateState());
  return !(state == "idle" || state == "complete" || state == "completed" || state == "error");
}

void Controller::writeUpdateState(const std::string& state, const std::string& message_id) {
  JsonDocument* service = tree_.find(kUpdateServiceKey);
  if (service == nullptr) return;
  // A mockup without the OEM section keeps its shape until something happens to it.
  if (path(*service, {"Oem", "Qvx"}) == nullptr && state == "Idle") return;
  auto& alloc = service->GetAllocator();
  Json& oem = ensureObject(*service, {"Oem", "Qvx"}, alloc);
  setString(oem, "State", state, alloc);
  // An empty id keeps the MessageId of the previous update in the document.
  if (!message_id.empty())
    setString(ensureObject(oem, {"Result"}, alloc), "MessageId", message_id, alloc);
}

// Fixes the course and the outcome of a run in advance; advance and currentUpdateState then just
// walk through `states`. Without `write_target` there is no "Writing" state and `installs` is
// dropped, so such a run cannot change the inventory.
void Controller::startUpdate(bool write_target, std::optional<ComponentIdentity> installs) {
  UpdateRun run;
  if (write_target) run.installs = std::move(installs);
  run.states = {"Progressing", "Verifying"};
  if (write_target) run.states.emplace_back("Writing");
  run.started = Clock::now();
  // A failure armed by failNextUpdate is used up by the first run that starts after it.
  if (pending_update_failure_) {
    run.final_state = "Error";
    run.message_id = *pending_update_failure_;
    pending_update_failure_.reset();
  } else {
    run.final_state = "Complete";
    run.message_id = std::string(kUpdateSuccess);
  }
  update_run_ = std::move(run);
  // Puts the first state into the service document before the caller answers. When no step length
  // is configured, the whole run completes inside this call.
  advance(Clock::now());
}

bool Controller::isPushUri(std::string_view request_path) const {
  std::lock_guard lock(mutex_);
  const JsonDocument* service = tree_.find(kUpdateServiceKey);
  if (service == nullptr) return false;
  std::string key = ResourceTree::key(request_path);
  std::string oem_uri = text(path(*service, {"Oem", "Qvx", "PushUpdateUri"}));
  std::string http_uri = text(member(*service, "HttpPushUri"));
  // Each address is tested for empty first, so a service that offers only one of the two cannot
  // match through the other.
  return (!oem_uri.empty() && ResourceTree::key(oem_uri) == key) ||
         (!http_uri.empty() && ResourceTree::key(http_uri) == key);
}

// Leaves everything unchanged when the service is busy. The client is not refused at this point;
// finishUpload does that once the parts have arrived.
void Controller::beginUpload() {
  std::lock_guard lock(mutex_);
  if (!updateServiceBusy()) {
    uploading_ = true;
    writeUpdateState(currentUpdateState(), update_message_id_);
  }
}

void Controller::cancelUpload() {
  std::lock_guard lock(mutex_);
  // The document may still say "Uploading" after this; the next advance rewrites it.
  uploading_ = false;
}

Answer Controller::finishUpload(UploadedParts parts) {
  std::lock_guard lock(mutex_);
  auto now = Clock::now();
  // Must be cleared before the busy test below, which would otherwise see this very upload and
  // refuse it.
  uploading_ = false;
  advance(now);

  RequestView request;
  request.method = "POST";
  request.headers = parts.headers;
  // A push client may send its session key as a form part instead of a header. The part is
  // consulted only when the headers do not authenticate the request.
  if (auto refused = authenticate(request, now)) {
    if (parts.session_key.empty() || !validToken(parts.session_key, now)) return *refused;
  }
  if (updateServiceBusy()) return errorAnswer(400, kUpdateInProgress);

  // Stays an empty object when no parameters were sent, which selects the defaults below: store in
  // the repository, do not write to the target.
  JsonDocument parameters(rapidjson::kObjectType);
  if (parts.parameters) {
    if (auto parsed = parseJson(*parts.parameters, parameters); !parsed || !parameters.IsObject()) {
      return errorAnswer(400, kMalformedJson,
                         {parsed ? "parameters is not a JSON object" : parsed.error().text()});
    }
  }
  if (!parts.file) return errorAnswer(400, kPropertyMissing, {"file"});
  if (!safeFileName(parts.file_name))
    return errorAnswer(400, kPropertyValueNotInList, {parts.file_name, "filename"});

  const Json* repository_flag = member(parameters, "UpdateRepository");
  const bool update_repository = repository_flag == nullptr || flag(repository_flag);
  const bool update_target = flag(member(parameters, "UpdateTarget"));
  const std::string etag = text(member(parameters, "ETag"));
  // A file may arrive in pieces numbered from zero. Without "Section" the upload is piece 0, which
  // is also how a complete file is sent.
  int section = 0;
  if (const Json* value = member(parameters, "Section")) {
    if (!value->IsInt() || value->GetInt() < 0)
      return errorAnswer(400, kPropertyValueNotInList, {"Section", "Section"});
    section = value->GetInt();
  }

  std::optional<ComponentIdentity> identity;
  if (update_repository) {
    // "Locked" was refreshed by the advance above. A locked component is named by an install set
    // or a task, and replacing its file would change what those install.
    if (auto existing = componentMemberKey(parts.file_name)) {
      const JsonDocument* component = tree_.find(*existing);
      if (component != nullptr && flag(member(*component, "Locked")))
        return errorAnswer(400, kResourceInUse);
    }
    std::filesystem::path target = repositoryFile(parts.file_name);
    std::error_code ec;
    // Piece 0 replaces any file of that name and restarts the assembly for this ETag, with piece 1
    // expected next.
    if (section == 0) {
      std::filesystem::rename(*parts.file, target, ec);
      if (ec) return errorAnswer(500, kInternalError);
      assemblies_[etag] = Assembly{parts.file_name, 1};
    } else {
      // A later piece must carry the ETag and file name of its assembly and come exactly in turn.
      // After pieces 0 and 1 only 2 is accepted; a repeated 1 or an early 3 is refused before the
      // file is touched.
      auto assembly = assemblies_.find(etag);
      if (etag.empty() || assembly == assemblies_.end() ||
          assembly->second.file_name != parts.file_name ||
          assembly->second.next_section != section) {
        return errorAnswer(400, kPropertyValueNotInList, {std::to_string(section), "Section"});
      }
      if (auto appended = appendFile(*parts.file, target); !appended)
        return errorAnswer(500, kInternalError);
      ++assembly->second.next_section;
    }
    if (parts.compsig_file) {
      std::filesystem::rename(*parts.compsig_file, repositoryFile(parts.file_name + ".compsig"),
                              ec);
    }
    // The size and the signature flag are taken from the files on disk, so after a later piece the
    // entry shows the size assembled so far.
    JsonDocument& component =
        upsertComponent(parts.file_name, std::filesystem::file_size(target, ec),
                        std::filesystem::exists(repositoryFile(parts.file_name + ".compsig")));
    // Read from the stored file rather than from the piece just received, because payload.json may
    // have arrived in another piece. If no identity is found, the entry keeps the Version and
    // Targets it had.
    identity = uploadedIdentity(parts.file_name, target);
    if (identity) {
      auto& alloc = component.GetAllocator();
      setString(component, "Version", identity->version, alloc);
      Json targets(rapidjson::kArrayType);
      for (const auto& guid : identity->targets) targets.PushBack(Json(guid.c_str(), alloc), alloc);
      setMember(component, "Targets", std::move(targets), alloc);
    }
  } else if (update_target) {
    // Nothing is stored in this case, so the identity has to come from the uploaded file itself.
    identity = uploadedIdentity(parts.file_name, *parts.file);
  }
  // Each accepted piece starts a run of its own, so the next piece is refused as busy until that
  // run has ended.
  startUpdate(update_target, std::move(identity));
  return jsonAnswer(200, messageBody(kSuccess));
}

// Searches by exact, case-sensitive file name and returns the tree key of the first match. Upload,
// queue and install set checks use it to tell whether a component exists.
std::optional<std::string> Controller::componentMemberKey(std::string_view file_name) const {
  for (const auto& member_path : tree_.members(kRepositoryKey)) {
    const JsonDocument* component = tree_.find(member_path);
    if (component != nullptr && text(member(*component, "Filename")) == file_name) {
      return ResourceTree::key(member_path);
    }
  }
  return std::nullopt;
}

// Keeps one entry per file name. The descriptive fields are filled in on the first upload only; a
// repeated upload keeps its id, path and Version and renews size, signature flag and time. The
// reference returned points at the document held by the tree, so changes made through it are
// visible to readers.
JsonDocument& Controller::upsertComponent(const std::string& file_name, std::uintmax_t size,
                                          bool signed_component) {
  JsonDocument* component = nullptr;
  if (auto existing = componentMemberKey(file_name)) component = tree_.find(*existing);
  if (component == nullptr) {
    std::string id = hashId(file_name);
    std::string member_path = tree_.memberPath(kRepositoryKey, id);
    JsonDocument created(rapidjson::kObjectType);
    auto& alloc = created.GetAllocator();
    setString(created, "@odata.id", member_path, alloc);
    setString(created, "@odata.type", "#QvxComponent.v1_0_0.QvxComponent", alloc);
    setString(created, "Id", id, alloc);
    setString(created, "Name", fileStem(file_name), alloc);
    setString(created, "Version", "", alloc);
    setString(created, "Filename", file_name, alloc);
    setString(created, "Filepath", "/fwrepo/" + file_name, alloc);
    setString(created, "ComponentUri", "/fwrepo/" + file_name, alloc);
    Json by(rapidjson::kArrayType);
    by.PushBack(Json("Bmc"), alloc);
    setMember(created, "UpdatableBy", std::move(by), alloc);
    setMember(created, "Locked", Json(false), alloc);
    setString(created, "ExecutionParameters", "", alloc);
    setString(created, "Configuration", "", alloc);
    // `created` has been moved from, so the work continues on the stored document and its
    // allocator.
    component = &tree_.put(member_path, std::move(created));
    tree_.addMember(kRepositoryKey, member_path);
  }
  auto& alloc = component->GetAllocator();
  setMember(*component, "SizeBytes", Json(static_cast<uint64_t>(size)), alloc);
  setMember(*component, "ComponentSignatureAvailable", Json(signed_component), alloc);
  setString(*component, "Created", utcTime(std::chrono::system_clock::now()), alloc);
  return *component;
}

std::optional<ComponentIdentity>
Controller::uploadedIdentity(const std::string& file_name,
                             const std::filesystem::path& file) const {
  // A description given through describeComponent outranks the package contents, which lets a test
  // upload arbitrary bytes under a known identity.
  if (auto described = described_components_.find(file_name);
      described != described_components_.end()) {
    return described->second;
  }
  return packageIdentity(file);
}

// Uses the repository entry instead of opening the package again, so a task installs the version
// that clients see listed. An empty Version, as a new entry has before it is identified, means
// there is nothing to install.
std::optional<ComponentIdentity> Controller::storedIdentity(std::string_view file_name) const {
  auto key = componentMemberKey(file_name);
  const JsonDocument* component = key ? tree_.find(*key) : nullptr;
  if (component == nullptr) return std::nullopt;
  ComponentIdentity identity;
  identity.version = text(member(*component, "Version"));
  if (identity.version.empty()) return std::nullopt;
  if (const Json* targets = member(*component, "Targets");
      targets != nullptr && targets->IsArray()) {
    for (const auto& target : targets->GetArray()) {
      if (target.IsString())
        identity.targets.emplace_back(target.GetString(), target.GetStringLength());
    }
  }
  return identity;
}

// The entries the component targets take its version; a task naming entries by path ("Targets")
// updates only those of them (or, for a component naming no devices, exactly those).
void Controller::installComponent(const ComponentIdentity& identity, const Json* task_targets) {
  // An empty "Targets" array means the same as none: no restriction by path.
  const bool listed = task_targets != nullptr && task_targets->IsArray() && !task_targets->Empty();
  JsonDocument* own = controllerInventory();
  for (const auto& item_path : tree_.members(kInventoryKey)) {
    JsonDocument* item = tree_.find(item_path);
    if (item == nullptr) continue;
    // A component with GUIDs reaches all matching entries, or only the listed ones among them when
    // the task lists paths. A component without GUIDs needs the list; with neither, no entry
    // changes.
    bool chosen = identity.targets.empty() ? listed && listsPath(task_targets, item_path)
                                           : isTargeted(*item, identity.targets) &&
                                                 (!listed || listsPath(task_targets, item_path));
    if (!chosen) continue;
    if (item == own) {
      setControllerFirmware(identity.version);
    } else {
      setString(*item, "Version", identity.version, item->GetAllocator());
    }
  }
}

// "ResetServer" and "Wait" install nothing, so callers may pass any completed task.
void Controller::installTaskComponent(const Json& task) {
  if (text(member(task, "Command")) != "ApplyUpdate") return;
  if (auto identity = storedIdentity(text(member(task, "Filename"))))
    installComponent(*identity, member(task, "Targets"));
}

// ---- task queue ------------------------------------------------------------------------------

bool Controller::tpmEnabled() const {
  const JsonDocument* bios = tree_.find(kBiosKey);
  if (bios == nullptr) return false;
  // Matches a part of the value, so "PresentEnabled" counts as enabled and "PresentDisabled" does
  // not.
  return lower(text(path(*bios, {"Attributes", "TpmState"}))).find("enabled") != std::string::npos;
}

// An empty result means the entry may be queued. It changes nothing, so a whole sequence can be
// checked before its first task is queued. "ResetServer" and "Wait" need no more than their name.
std::optional<Answer> Controller::checkTaskEntry(const Json& entry, bool tpm_override) const {
  if (!entry.IsObject()) return errorAnswer(400, kMalformedJson, {"a task is not a JSON object"});
  std::string command = text(member(entry, "Command"));
  if (command != "ApplyUpdate" && command != "ResetServer" && command != "Wait") {
    return errorAnswer(400, kPropertyValueNotInList, {command, "Command"});
  }
  if (command == "ApplyUpdate") {
    std::string file_name = text(member(entry, "Filename"));
    if (!file_name.empty() && !componentMemberKey(file_name)) {
      return errorAnswer(400, kPropertyValueNotInList, {file_name, "Filename"});
    }
    // The override may come from the request as a whole or from the single entry; either is
    // enough.
    if (tpmEnabled() && !tpm_override && !flag(member(entry, "TPMOverride"))) {
      return errorAnswer(400, kTpmOverrideRequired);
    }
  }
  return std::nullopt;
}

// Expects an entry that checkTaskEntry has accepted. The fields set here replace any values the
// client supplied for them, such as "Id" or "State".
std::string Controller::queueTask(const Json& entry, bool tpm_override, bool recovery) {
  std::string id = nextId(std::string(kTaskQueueKey));
  std::string member_path = tree_.memberPath(kTaskQueueKey, id);
  JsonDocument task;
  // A RapidJSON value lives in the allocator of its document, so the entry is copied into the
  // allocator of the new task, which then outlives the request.
  task.CopyFrom(entry, task.GetAllocator());
  auto& alloc = task.GetAllocator();
  setString(task, "@odata.id", member_path, alloc);
  setString(task, "@odata.type", "#QvxUpdateTaskQueue.v1_0_0.QvxUpdateTaskQueue", alloc);
  setString(task, "Id", id, alloc);
  // An unnamed task gets a name made of command and id, such as "ApplyUpdate-3".
  if (text(member(task, "Name")).empty())
    setString(task, "Name", text(member(entry, "Command")) + "-" + id, alloc);
  // Written only when true, so an override set in the entry itself is not lost.
  if (tpm_override) setMember(task, "TPMOverride", Json(true), alloc);
  if (member(task, "UpdatableBy") == nullptr)
    setMember(task, "UpdatableBy", Json(rapidjson::kArrayType), alloc);
  setMember(task, "RecoveryPrivilege", Json(recovery), alloc);
  setString(task, "State", kPending, alloc);
  setString(task, "Created", utcTime(std::chrono::system_clock::now()), alloc);
  tree_.put(member_path, std::move(task));
  tree_.addMember(kTaskQueueKey, member_path);
  return member_path;
}

Answer Controller::createTask(JsonDocument body) {
  // The false means that no request-wide override exists here; only a "TPMOverride" in the body
  // itself counts.
  if (auto refused = checkTaskEntry(body, false)) return *refused;
  std::string member_path = queueTask(body, false, false);
  Answer answer = jsonAnswer(201, tree_.render(member_path, false));
  answer.headers.emplace_back("Location", member_path);
  refreshLocks();
  return answer;
}

void Controller::runExecutor(Clock::time_point now) {
  // Tasks run one after the other; a task that starts later than it could have (nobody asked in
  // between) still starts when its predecessor finished, so answers do not depend on polling.
  std::optional<TaskStart> free_at;
  for (const auto& member_path : tree_.members(kTaskQueueKey)) {
    JsonDocument* task = tree_.find(member_path);
    if (task == nullptr) continue;
    std::string state = text(member(*task, "State"));
    std::string key = ResourceTree::key(member_path);
    // Firmware tasks are passed over without blocking those behind them. A task given an end state
    // by a test may not look finished, so ended_tasks_ is consulted as well.
    if (isTerminal(state) || isFirmwareTask(*task) || ended_tasks_.count(key) > 0) continue;
    auto started = task_started_.find(key);
    // With a delay of 10 s and tasks A and B, a call at 0 s starts A. If the next call comes at 25
    // s, A ends at 10 s, B is given the start time 10 s and ends at 20 s, and both complete in
    // this one pass.
    if (started == task_started_.end()) {
      started = task_started_.emplace(key, free_at.value_or(TaskStart{now, task_polls_})).first;
      setTaskState(*task, kInProgress, {});
    }
    std::string command = text(member(*task, "Command"));
    if (options_.task_step_polls > 0) {
      // Counted in reads of the queue, Wait tasks too, so a client's polls move the queue on.
      if (task_polls_ - started->second.polls < options_.task_step_polls) break;
      free_at = TaskStart{now, started->second.polls + options_.task_step_polls};
    } else {
      auto duration = options_.task_step_delay;
      if (command == "Wait") {
        // wait_second is the real time that stands for one second: at 100 ms, a WaitTimeSeconds of
        // 2.5 lasts 250 ms. A missing or non-numeric value waits for no time.
        const Json* seconds = member(*task, "WaitTimeSeconds");
        double count = seconds != nullptr && seconds->IsNumber() ? seconds->GetDouble() : 0.0;
        duration = std::chrono::milliseconds(
            static_cast<long long>(count * static_cast<double>(options_.wait_second.count())));
      }
      if (now - started->second.at < duration) break;
      free_at = TaskStart{started->second.at + duration, 0};
    }
    std::string file_name = text(member(*task, "Filename"));
    auto end_state = component_end_states_.find(file_name);
    // Tested before the failure set, so a fixed end state wins over it. The state can be any text,
    // hence the note in ended_tasks_ that keeps the task from being run again on the next pass.
    if (command == "ApplyUpdate" && end_state != component_end_states_.end()) {
      setTaskState(*task, end_state->second, {});
      ended_tasks_.insert(key);
    } else if (command == "ApplyUpdate" &&
               (failing_components_.count(file_name) > 0 || !componentMemberKey(file_name))) {
      setTaskState(*task, kException,
                   failing_components_.count(file_name) > 0 ? "QvxUpdate.1.0.VerificationFailed"
                                                            : "Base.1.18.ResourceMissingAtURI");
    } else {
      setTaskState(*task, kComplete, kUpdateSuccess);
      // The versions change only once the task is complete, so a client never sees a new version
      // while its task is still running.
      installTaskComponent(*task);
    }
    // This is also the reset that firmware tasks wait for, including those that stand behind this
    // task in the queue.
    if (command == "ResetServer") {
      completeWaitingFirmwareTasks();
      if (JsonDocument* system = tree_.find(kSystemKey))
        setString(*system, "PowerState", "On", system->GetAllocator());
    }
  }
}

// Called wherever the simulated server restarts or powers off. It walks the whole queue without
// regard to order or delays: at that moment every waiting firmware task ends, either complete or
// with an exception.
void Controller::completeWaitingFirmwareTasks() {
  for (const auto& member_path : tree_.members(kTaskQueueKey)) {
    JsonDocument* task = tree_.find(member_path);
    if (task == nullptr || !isFirmwareTask(*task) || isTerminal(text(member(*task, "State"))))
      continue;
    std::string file_name = text(member(*task, "Filename"));
    if (failing_components_.count(file_name) > 0 || !componentMemberKey(file_name)) {
      setTaskState(*task, kException, "QvxUpdate.1.0.VerificationFailed");
    } else {
      setTaskState(*task, kComplete, kUpdateSuccess);
      installTaskComponent(*task);
    }
  }
}

// Works the locks out from scratch, so a deleted set or task releases its components without any
// bookkeeping. Finished tasks count too: a component stays locked for as long as a task naming it
// is in the queue.
void Controller::refreshLocks() {
  std::set<std::string> in_use;
  auto collect = [&in_use](const Json& entry) {
    std::string file_name = text(member(entry, "Filename"));
    if (!file_name.empty()) in_use.insert(file_name);
  };
  for (const auto& set_path : tree_.members(kInstallSetsKey)) {
    const JsonDocument* set = tree_.find(set_path);
    const Json* sequence = set != nullptr ? member(*set, "Sequence") : nullptr;
    if (sequence == nullptr || !sequence->IsArray()) continue;
    for (const auto& entry : sequence->GetArray()) collect(entry);
  }
  for (const auto& task_path : tree_.members(kTaskQueueKey)) {
    if (const JsonDocument* task = tree_.find(task_path)) collect(*task);
  }
  for (const auto& component_path : tree_.members(kRepositoryKey)) {
    JsonDocument* component = tree_.find(component_path);
    if (component == nullptr) continue;
    bool locked = in_use.count(text(member(*component, "Filename"))) > 0;
    const Json* current = member(*component, "Locked");
    // Written only when the value differs or is not a boolean, so an unchanged component is left
    // untouched.
    if (current == nullptr || !current->IsBool() || current->GetBool() != locked) {
      setMember(*component, "Locked", Json(locked), component->GetAllocator());
    }
  }
}

// ---- install sets and actions ----------------------------------------------------------------

Answer Controller::createInstallSet(JsonDocument body) {
  std::string name = text(member(body, "Name"));
  if (name.empty()) return errorAnswer(400, kPropertyMissing, {"Name"});
  const Json* sequence = member(body, "Sequence");
  if (sequence == nullptr || !sequence->IsArray())
    return errorAnswer(400, kPropertyMissing, {"Sequence"});
  for (const auto& set_path : tree_.members(kInstallSetsKey)) {
    const JsonDocument* set = tree_.find(set_path);
    if (set != nullptr && text(member(*set, "Name")) == name) {
      return errorAnswer(400, kAlreadyExists, {"InstallSet", "Name", name});
    }
  }
  // A limit of zero means no limit.
  if (options_.max_install_sets > 0 &&
      tree_.members(kInstallSetsKey).size() >= options_.max_install_sets) {
    return errorAnswer(400, kCreateLimitReached);
  }
  // Checks only that the files named for "ApplyUpdate" exist. An unknown command is accepted here
  // and refused by checkTaskEntry when the set is invoked.
  for (const auto& entry : sequence->GetArray()) {
    if (!entry.IsObject())
      return errorAnswer(400, kMalformedJson, {"a sequence entry is not a JSON object"});
    std::string file_name = text(member(entry, "Filename"));
    if (text(member(entry, "Command")) == "ApplyUpdate" && !file_name.empty() &&
        !componentMemberKey(file_name)) {
      return errorAnswer(400, kPropertyValueNotInList, {file_name, "Filename"});
    }
  }
  std::string id = nextId(std::string(kInstallSetsKey));
  std::string member_path = tree_.memberPath(kInstallSetsKey, id);
  auto& alloc = body.GetAllocator();
  setString(body, "@odata.id", member_path, alloc);
  setString(body, "@odata.type", "#QvxComponentInstallSet.v1_0_0.QvxComponentInstallSet", alloc);
  setString(body, "Id", id, alloc);
  if (member(body, "IsRecovery") == nullptr) setMember(body, "IsRecovery", Json(false), alloc);
  // The action target follows the slash style of the member path: "/sets/1/" gives a target that
  // ends in ".Invoke/", while "/sets/1" gives one without the final slash.
  std::string target = member_path + (member_path.back() == '/' ? "" : "/") +
                       "Actions/QvxComponentInstallSet.Invoke";
  if (member_path.back() == '/') target += "/";
  setString(ensureObject(body, {"Actions", "#QvxComponentInstallSet.Invoke"}, alloc), "target",
            target, alloc);
  setString(body, "Created", utcTime(std::chrono::system_clock::now()), alloc);
  // Rendered now because the body is moved into the tree on the next step.
  std::string rendered = toJson(body);
  tree_.put(member_path, std::move(body));
  tree_.addMember(kInstallSetsKey, member_path);
  refreshLocks();
  Answer answer = jsonAnswer(201, std::move(rendered));
  answer.headers.emplace_back("Location", member_path);
  return answer;
}

// Queues a copy of the set's sequence and leaves the set itself as it is, so it can be invoked
// again. A set without a sequence array succeeds and queues nothing.
Answer Controller::invokeInstallSet(const std::string& set_key, const JsonDocument& body) {
  const JsonDocument* set = tree_.find(set_key);
  if (set == nullptr) return errorAnswer(404, kMissingAtUri, {set_key});
  const Json* sequence = member(*set, "Sequence");
  const bool tpm_override = flag(member(body, "TPMOverride"));
  const bool recovery = flag(member(*set, "IsRecovery")) || flag(member(body, "UpdateRecoverySet"));
  // All entries are checked before the queue is cleared or extended, so one bad entry means that
  // nothing happens at all.
  if (sequence != nullptr && sequence->IsArray()) {
    for (const auto& entry : sequence->GetArray()) {
      if (auto refused = checkTaskEntry(entry, tpm_override)) return *refused;
    }
  }
  if (flag(member(body, "ClearTaskQueue"))) {
    for (const auto& task_path : tree_.members(kTaskQueueKey)) {
      // Start times are stored by key; a leftover one would make a later task under the same path
      // look as if it had been running since then.
      task_started_.erase(ResourceTree::key(task_path));
      tree_.erase(task_path);
    }
  }
  // queueTask adds to the tree the sequence lives in: work on a copy.
  JsonDocument entries;
  if (sequence != nullptr && sequence->IsArray())
    entries.CopyFrom(*sequence, entries.GetAllocator());
  if (entries.IsArray()) {
    // One override and one recovery flag apply to the whole sequence.
    for (const auto& entry : entries.GetArray()) queueTask(entry, tpm_override, recovery);
  }
  refreshLocks();
  return jsonAnswer(200, messageBody(kSuccess));
}

// Splits the key into the resource and the action: "/x/systems/1/actions/computersystem.reset"
// gives "/x/systems/1" and "computersystem.reset".
Answer Controller::runAction(const std::string& key, const JsonDocument& body) {
  const auto marker = key.find("/actions/");
  const std::string owner = key.substr(0, marker);
  const std::string action = key.substr(key.rfind('/') + 1);
  if (action == kInvokeAction) return invokeInstallSet(owner, body);
  if (action == "computersystem.reset") {
    std::string type = text(member(body, "ResetType"));
    if (type.empty()) return errorAnswer(400, kPropertyMissing, {"ResetType"});
    JsonDocument* system = tree_.find(owner);
    if (system == nullptr) return errorAnswer(404, kMissingAtUri, {owner});
    std::string power = text(member(*system, "PowerState"));
    // Switching on is not a restart, so waiting firmware tasks stay pending.
    if (type == "On" || type == "ForceOn") {
      // The power button toggles: from "On" it takes the power-off branch below, and from any
      // other state it switches on.
      power = "On";
    } else if (type == "ForceOff" || type == "GracefulShutdown" ||
               (type == "PushPowerButton" && power == "On")) {
      power = "Off";
      completeWaitingFirmwareTasks();
    } else if (type == "PushPowerButton") {
      power = "On";
    } else {
      // Every type not named above is treated as a restart: the server ends up "On" and the
      // firmware tasks are applied.
      power = "On";
      completeWaitingFirmwareTasks();
    }
    setString(*system, "PowerState", power, system->GetAllocator());
    return jsonAnswer(200, messageBody(kSuccess));
  }
  if (action == "manager.reset") {
    // The controller restarts: every session ends.
    while (!sessions_.empty()) dropSession(sessions_.begin()->first);
    return jsonAnswer(200, messageBody(kSuccess));
  }
  // Matched by a part of the name, so vendor-specific variants of these actions take the same
  // path.
  if (action.find("simpleupdate") != std::string::npos ||
      action.find("addfromuri") != std::string::npos) {
    if (text(member(body, "ImageURI")).empty())
      return errorAnswer(400, kPropertyMissing, {"ImageURI"});
    if (updateServiceBusy()) return errorAnswer(400, kUpdateInProgress);
    // The image is not fetched; the address only has to be present. No identity is passed along,
    // and the run still goes through "Writing".
    startUpdate(true);
    return jsonAnswer(202, messageBody(kSuccess));
  }
  if (action.find("startfirmwareintegritycheck") != std::string::npos) {
    // An owner below an OEM section has no document of its own, so the result goes into the update
    // service, which is also the fallback for an owner that is not found.
    JsonDocument* service = tree_.find(
        owner.find("/oem") != std::string::npos ? std::string(kUpdateServiceKey) : owner);
    if (service == nullptr) service = tree_.find(kUpdateServiceKey);
    if (service == nullptr) return errorAnswer(404, kMissingAtUri, {owner});
    auto& alloc = service->GetAllocator();
    // The scan ends a second after it starts, so its time is always later than the clock read
    // before.
    Json& integrity = ensureObject(*service, {"Oem", "Qvx", "FirmwareIntegrity"}, alloc);
    setString(integrity, "LastScanTime",
              utcTime(std::chrono::system_clock::now() + std::chrono::seconds(1)), alloc);
    setString(integrity, "LastScanResult", "OK", alloc);
    return jsonAnswer(200, messageBody(kSuccess));
  }
  if (action == "secureboot.resetkeys") {
    const std::string type = text(member(body, "ResetKeysType"));
    if (type != "ResetAllKeysToDefault" && type != "DeleteAllKeys" && type != "DeletePK") {
      return errorAnswer(400, kPropertyMissing, {"ResetKeysType"});
    }
    JsonDocument* secure = tree_.find(owner);
    if (secure == nullptr) return errorAnswer(404, kMissingAtUri, {owner});
    // Without a platform key the firmware is back in setup mode.
    setString(*secure, "SecureBootMode", type == "ResetAllKeysToDefault" ? "UserMode" : "SetupMode",
              secure->GetAllocator());
    return jsonAnswer(200, messageBody(kSuccess));
  }
  // Any other action reports success and changes nothing.
  return jsonAnswer(200, messageBody(kSuccess));
}

// ---- inspection ------------------------------------------------------------------------------

std::string Controller::updateServiceState() {
  std::lock_guard lock(mutex_);
  advance(Clock::now());
  return currentUpdateState();
}

// Forces a state. A run in progress is dropped without installing anything, and an open upload no
// longer counts.
void Controller::setUpdateServiceState(const std::string& state, const std::string& message_id) {
  std::lock_guard lock(mutex_);
  update_run_.reset();
  uploading_ = false;
  update_state_ = state;
  update_message_id_ = message_id;
  writeUpdateState(state, message_id);
}

std::vector<StoredComponent> Controller::components() {
  std::lock_guard lock(mutex_);
  std::vector<StoredComponent> out;
  for (const auto& member_path : tree_.members(kRepositoryKey)) {
    const JsonDocument* component = tree_.find(member_path);
    if (component == nullptr) continue;
    StoredComponent stored;
    stored.filename = text(member(*component, "Filename"));
    // Entries can be in the tree without having passed the upload checks, so the name is tested
    // before it is used to build a path.
    if (!safeFileName(stored.filename)) continue;
    stored.path = repositoryFile(stored.filename);
    std::error_code ec;
    stored.size = std::filesystem::file_size(stored.path, ec);
    // On failure file_size returns the largest possible value; an entry without a file reports
    // zero instead.
    if (ec) stored.size = 0;
    stored.has_signature = std::filesystem::exists(repositoryFile(stored.filename + ".compsig"));
    out.push_back(std::move(stored));
  }
  return out;
}

std::string Controller::powerState() {
  std::lock_guard lock(mutex_);
  const JsonDocument* system = tree_.find(kSystemKey);
  return system != nullptr ? text(member(*system, "PowerState")) : std::string();
}

void Controller::resetServer() {
  std::lock_guard lock(mutex_);
  // Tasks that are due by now run first, as they would have before the reset.
  advance(Clock::now());
  completeWaitingFirmwareTasks();
  if (JsonDocument* system = tree_.find(kSystemKey))
    setString(*system, "PowerState", "On", system->GetAllocator());
}

void Controller::setPowerState(const std::string& state) {
  std::lock_guard lock(mutex_);
  advance(Clock::now());
  // Only "Off" applies waiting firmware tasks; setting "On" leaves them pending.
  if (state == "Off") completeWaitingFirmwareTasks();
  if (JsonDocument* system = tree_.find(kSystemKey))
    setString(*system, "PowerState", state, system->GetAllocator());
}

void Controller::failNextUpdate(const std::string& message_id) {
  std::lock_guard lock(mutex_);
  // One failure is held at a time: a second call replaces the first. A run already under way keeps
  // its outcome.
  pending_update_failure_ = message_id;
}

void Controller::failComponentTasks(const std::string& filename) {
  std::lock_guard lock(mutex_);
  failing_components_.insert(filename);
}

void Controller::endComponentTasksIn(const std::string& filename, const std::string& state) {
  std::lock_guard lock(mutex_);
  // The latest instruction counts: a fixed end state replaces an earlier request to fail, and an
  // empty state clears both, so tasks for this file succeed again.
  failing_components_.erase(filename);
  if (state.empty()) {
    component_end_states_.erase(filename);
  } else {
    component_end_states_[filename] = state;
  }
}

// Takes effect at the next upload of this file name; an existing repository entry is not changed.
void Controller::describeComponent(const std::string& filename, ComponentIdentity identity) {
  std::lock_guard lock(mutex_);
  described_components_[filename] = std::move(identity);
}

}  // namespace redfish_sim
