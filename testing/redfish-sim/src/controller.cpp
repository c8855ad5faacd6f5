#include "controller.hpp"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <charconv>
#include <ctime>

#include "redfish_errors.hpp"

namespace redfish_sim {
namespace {

constexpr std::string_view kRepositoryFilesKey = "/fwrepo/";

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  RAND_bytes(buffer.data(), static_cast<int>(buffer.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : buffer) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

std::string utcTime(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buffer;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string decodeBase64(std::string_view input) {
  std::string out(input.size(), '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(input.data()),
                               static_cast<int>(input.size()));
  if (length < 0) return {};
  std::size_t padding = 0;
  for (auto it = input.rbegin(); it != input.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(length) -
             std::min<std::size_t>(padding, static_cast<std::size_t>(length)));
  return out;
}

std::string cookieValue(const std::string& cookies, std::string_view name) {
  std::size_t position = 0;
  while (position < cookies.size()) {
    std::size_t end = cookies.find(';', position);
    std::string_view pair(cookies.data() + position,
                          (end == std::string::npos ? cookies.size() : end) - position);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (startsWith(pair, name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (end == std::string::npos) break;
    position = end + 1;
  }
  return {};
}

// A component file name must stay a plain name inside the repository folder.
bool safeFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Parses a request body; an empty body reads as an empty object.
std::optional<Answer> parseBody(const RequestView& request, JsonDocument& out) {
  if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
    out.SetObject();
    return std::nullopt;
  }
  if (auto parsed = parseJson(request.body, out); !parsed) {
    return errorAnswer(400, kMalformedJson, {parsed.error().text()});
  }
  if (!out.IsObject()) return errorAnswer(400, kMalformedJson, {"the body is not a JSON object"});
  return std::nullopt;
}

}  // namespace

Answer jsonAnswer(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

Answer errorAnswer(int status, std::string_view message_id, const std::vector<std::string>& args) {
  return jsonAnswer(status, errorBody(message_id, args));
}

std::string RequestView::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return {};
}

Controller::Controller(Options options, ResourceTree tree, std::filesystem::path state_dir)
    : options_(std::move(options)), tree_(std::move(tree)),
      repository_dir_(state_dir / "repository"), staging_dir_(state_dir / "staging") {
  std::error_code ec;
  std::filesystem::create_directories(repository_dir_, ec);
  std::filesystem::create_directories(staging_dir_, ec);
  applyOverrides();
}

void Controller::applyOverrides() {
  JsonDocument* root = tree_.find(kRootKey);
  JsonDocument* manager = tree_.find(kManagersKey);
  if (options_.generation > 0 && root != nullptr) {
    std::string type = "Morva " + std::to_string(options_.generation);
    Json& oem = ensureObject(*root, {"Oem", "Qvx"}, root->GetAllocator());
    Json* managers = member(oem, "Manager");
    if (managers == nullptr || !managers->IsArray() || managers->Empty() ||
        !(*managers)[0].IsObject()) {
      Json list(rapidjson::kArrayType);
      list.PushBack(Json(rapidjson::kObjectType), root->GetAllocator());
      setMember(oem, "Manager", std::move(list), root->GetAllocator());
      managers = member(oem, "Manager");
    }
    setString((*managers)[0], "ManagerType", type, root->GetAllocator());
    if (Json* moniker = member(oem, "Moniker"); moniker != nullptr && moniker->IsObject()) {
      setString(*moniker, "PRODGEN", type, root->GetAllocator());
    }
    if (manager != nullptr) setString(*manager, "Model", type, manager->GetAllocator());
    if (JsonDocument* inventory = controllerInventory())
      setString(*inventory, "Name", type, inventory->GetAllocator());
  }
  if (!options_.firmware_version.empty()) setControllerFirmware(options_.firmware_version);
}

void Controller::setControllerFirmware(const std::string& version) {
  JsonDocument* root = tree_.find(kRootKey);
  JsonDocument* manager = tree_.find(kManagersKey);
  int major = 0;
  int minor = 0;
  auto dot = version.find('.');
  std::from_chars(version.data(),
                  version.data() + (dot == std::string::npos ? version.size() : dot), major);
  if (dot != std::string::npos)
    std::from_chars(version.data() + dot + 1, version.data() + version.size(), minor);
  if (root != nullptr) {
    Json* managers = member(ensureObject(*root, {"Oem", "Qvx"}, root->GetAllocator()), "Manager");
    if (managers != nullptr && managers->IsArray() && !managers->Empty() &&
        (*managers)[0].IsObject()) {
      setString((*managers)[0], "ManagerFirmwareVersion", version, root->GetAllocator());
    }
  }
  if (manager != nullptr) {
    auto& alloc = manager->GetAllocator();
    std::string model = text(member(*manager, "Model"));
    setString(*manager, "FirmwareVersion",
              (model.empty() ? std::string() : model + " ") + "v" + version, alloc);
    Json& current = ensureObject(*manager, {"Oem", "Qvx", "Firmware", "Current"}, alloc);
    setMember(current, "MajorVersion", Json(major), alloc);
    setMember(current, "MinorVersion", Json(minor), alloc);
    setString(current, "VersionString", version, alloc);
  }
  if (JsonDocument* inventory = controllerInventory())
    setString(*inventory, "Version", version, inventory->GetAllocator());
}

JsonDocument* Controller::controllerInventory() {
  for (const auto& member_path : tree_.members("/redfish/v1/updateservice/firmwareinventory")) {
    JsonDocument* item = tree_.find(member_path);
    if (item != nullptr && text(path(*item, {"Oem", "Qvx", "DeviceClass"})) == "Controller")
      return item;
  }
  return nullptr;
}

// ---- request entry ---------------------------------------------------------------------------

Answer Controller::handle(const RequestView& request) {
  std::lock_guard lock(mutex_);
  auto now = Clock::now();
  const std::string key = ResourceTree::key(request.path);
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (read && key == kUpdateServiceKey && update_run_) ++update_run_->polls;
  if (read && (key == kTaskQueueKey || startsWith(key, std::string(kTaskQueueKey) + "/")))
    ++task_polls_;
  advance(now);

  if (read && key == "/redfish") return jsonAnswer(200, R"({"v1":"/redfish/v1/"})");
  if (read && (key == kRootKey || key == "/redfish/v1/odata" || key == "/redfish/v1/$metadata")) {
    return handleGet(request, key);
  }
  if (request.method == "POST" && key == kSessionsKey) return login(request, now);

  if (auto refused = authenticate(request, now)) return *refused;

  if (startsWith(request.path, "/blob/")) return handleBlob(request);
  // A query on the health-log service asks for the log file itself.
  if (read && request.has_query && key == "/redfish/v1/managers/1/jovsystem") {
    Answer answer;
    answer.body = health_log_;
    answer.content_type = "application/octet-stream";
    return answer;
  }
  if (read) return handleGet(request, key);
  if (request.method == "POST") return handlePost(request, key);
  if (request.method == "PATCH") return handlePatchOrPut(request, key, false);
  if (request.method == "PUT") return handlePatchOrPut(request, key, true);
  if (request.method == "DELETE") return handleDelete(request, key);
  return errorAnswer(405, kOperationNotAllowed);
}

bool Controller::validToken(const std::string& token, Clock::time_point now) {
  auto found = sessions_.find(token);
  if (found == sessions_.end()) return false;
  if (now - found->second.last_used > options_.session_timeout) {
    dropSession(token);
    return false;
  }
  found->second.last_used = now;
  return true;
}

std::optional<Answer> Controller::authenticate(const RequestView& request, Clock::time_point now) {
  std::string token = request.header("X-Auth-Token");
  if (!token.empty()) {
    if (validToken(token, now)) return std::nullopt;
    return errorAnswer(401, kNoValidSession);
  }
  std::string authorization = request.header("Authorization");
  if (startsWith(authorization, "Basic ") || startsWith(authorization, "basic ")) {
    std::string credentials = decodeBase64(std::string_view(authorization).substr(6));
    auto colon = credentials.find(':');
    if (colon != std::string::npos) {
      auto user = options_.users.find(credentials.substr(0, colon));
      if (user != options_.users.end() && user->second == credentials.substr(colon + 1))
        return std::nullopt;
    }
    return errorAnswer(401, kUnauthorized, {request.path, "Unauthorized"});
  }
  std::string cookie_token = cookieValue(request.header("Cookie"), "sessionKey");
  if (!cookie_token.empty() && validToken(cookie_token, now)) return std::nullopt;
  return errorAnswer(401, kNoValidSession);
}

// ---- sessions --------------------------------------------------------------------------------

Answer Controller::login(const RequestView& request, Clock::time_point now) {
  JsonDocument body;
  if (auto refused = parseBody(request, body)) return *refused;
  if (member(body, "AppToken") != nullptr) return appLogin(body, now);
  const Json* user = member(body, "UserName");
  const Json* password = member(body, "Password");
  if (user == nullptr || !user->IsString()) return errorAnswer(400, kPropertyMissing, {"UserName"});
  if (password == nullptr || !password->IsString())
    return errorAnswer(400, kPropertyMissing, {"Password"});
  auto account = options_.users.find(text(user));
  if (account == options_.users.end() || account->second != text(password)) {
    return errorAnswer(401, kUnauthorized, {request.path, "Unauthorized"});
  }
  return openSession(text(user), now);
}

Answer Controller::openSession(const std::string& user_name, Clock::time_point now) {
  // Idle sessions count against the limit until a request finds them expired, as on a controller.
  purgeExpiredSessions(now);
  if (options_.max_sessions != 0 && sessions_.size() >= options_.max_sessions)
    return errorAnswer(503, kSessionLimit);
  std::string token = randomHex(16);
  std::string id = randomHex(8);
  std::string path = tree_.memberPath(kSessionsKey, id);
  JsonDocument session(rapidjson::kObjectType);
  auto& alloc = session.GetAllocator();
  setString(session, "@odata.id", path, alloc);
  setString(session, "@odata.type", "#Session.v1_6_0.Session", alloc);
  setString(session, "Id", id, alloc);
  setString(session, "Name", "User Session", alloc);
  setString(session, "UserName", user_name, alloc);
  // Every simulated user holds every privilege; a test narrows a session with patchResource.
  Json& privileges = ensureObject(session, {"Oem", "Qvx", "Privileges"}, alloc);
  for (const char* name :
       {"LoginPriv", "RemoteConsolePriv", "UserConfigPriv", "MorvaConfigPriv", "VirtualMediaPriv",
        "VirtualPowerAndResetPriv", "HostNICConfigPriv", "HostBIOSConfigPriv",
        "HostStorageConfigPriv", "SystemRecoveryConfigPriv"}) {
    privileges.AddMember(Json(name, alloc), Json(true), alloc);
  }
  std::string rendered;
  if (options_.session_quirks.token_in_body) {
    JsonDocument with_token;
    with_token.CopyFrom(session, with_token.GetAllocator());
    setString(with_token, "token", token, with_token.GetAllocator());
    rendered = toJson(with_token);
  } else {
    rendered = toJson(session);
  }
  if (tree_.find(kSessionsKey) != nullptr) {
    tree_.put(path, std::move(session));
    tree_.addMember(kSessionsKey, path);
  }
  sessions_[token] = Session{path, user_name, now};

  Answer answer = jsonAnswer(201, std::move(rendered));
  const bool lower_case = options_.session_quirks.lower_case_headers;
  if (options_.session_quirks.token_in_header)
    answer.headers.emplace_back(lower_case ? "x-auth-token" : "X-Auth-Token", token);
  if (options_.session_quirks.location_header)
    answer.headers.emplace_back(lower_case ? "location" : "Location", path);
  return answer;
}

namespace {

// The token a computed-token login must send: one feedback-mode KBKDF block (HMAC-SHA-384) keyed
// with the current token's 16 bytes, seeded with their SHA-384, label = name, context = id.
std::string computedToken(const std::string& current, const std::string& name,
                          const std::string& id) {
  if (current.size() != 32) return {};
  unsigned char key[16];
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (std::from_chars(current.data() + 2 * i, current.data() + 2 * i + 2, value, 16).ec !=
        std::errc())
      return {};
    key[i] = static_cast<unsigned char>(value);
  }
  unsigned char seed[48];
  unsigned seed_length = 0;
  EVP_Digest(key, sizeof(key), seed, &seed_length, EVP_sha384(), nullptr);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "KBKDF", nullptr);
  EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (context == nullptr) return {};
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("mode", const_cast<char*>("feedback"), 0),
      OSSL_PARAM_construct_utf8_string("mac", const_cast<char*>("HMAC"), 0),
      OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA384"), 0),
      OSSL_PARAM_construct_octet_string("key", key, sizeof(key)),
      OSSL_PARAM_construct_octet_string("salt", const_cast<char*>(name.data()), name.size()),
      OSSL_PARAM_construct_octet_string("info", const_cast<char*>(id.data()), id.size()),
      OSSL_PARAM_construct_octet_string("seed", seed, seed_length),
      OSSL_PARAM_construct_end()};
  unsigned char out[16];
  int ok = EVP_KDF_derive(context, out, sizeof(out), params);
  EVP_KDF_CTX_free(context);
  if (ok <= 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : out) {
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return text;
}

}  // namespace

// An application account is a member of the app-account collection with "HostAppId" and
// "HostAppName"; "Oem.Qvx.Active" false makes it inactive. The simulator keeps the account's
// current token in "Oem.Qvx.SimulatorToken" and, with "Oem.Qvx.ComputedTokens" false, refuses
// computed-token logins naming "ComputedAT". An accepted computed token replaces the current one.
Answer Controller::appLogin(const JsonDocument& body, Clock::time_point now) {
  const Json* token = member(body, "AppToken");
  const Json* id = member(body, "HostAppId");
  if (!token->IsString()) return errorAnswer(400, kPropertyMissing, {"AppToken"});
  if (id == nullptr || !id->IsString()) return errorAnswer(400, kPropertyMissing, {"HostAppId"});
  const Answer refused =
      errorAnswer(401, kUnauthorized, {std::string(kSessionsKey), "Unauthorized"});
  JsonDocument* account = nullptr;
  for (const std::string& path : tree_.members(kAppAccountsKey)) {
    JsonDocument* candidate = tree_.find(path);
    if (candidate != nullptr && candidate->IsObject() &&
        text(member(*candidate, "HostAppId")) == text(id)) {
      account = candidate;
      break;
    }
  }
  if (account == nullptr) return refused;
  const Json* oem = member(*account, "Oem");
  const Json* qvx = oem != nullptr ? member(*oem, "Qvx") : nullptr;
  const Json* active = qvx != nullptr ? member(*qvx, "Active") : nullptr;
  const Json* computed_tokens = qvx != nullptr ? member(*qvx, "ComputedTokens") : nullptr;
  std::string current = qvx != nullptr ? text(member(*qvx, "SimulatorToken")) : "";
  if (active != nullptr && active->IsBool() && !active->GetBool())
    return errorAnswer(403, kInsufficientPrivilege);
  const Json* computed = member(body, "ComputedAT");
  std::string name = text(member(*account, "HostAppName"));
  if (computed != nullptr && computed->IsBool() && computed->GetBool()) {
    if (computed_tokens != nullptr && computed_tokens->IsBool() && !computed_tokens->GetBool()) {
      return errorAnswer(401, kPropertyUnknown, {"ComputedAT"});
    }
    std::string expected = computedToken(current, name, text(id));
    if (expected.empty() || text(token) != expected) return refused;
    auto& alloc = account->GetAllocator();
    setString(ensureObject(*account, {"Oem", "Qvx"}, alloc), "SimulatorToken", expected, alloc);
  } else if (current.empty() || text(token) != current) {
    return refused;
  }
  return openSession(name, now);
}

void Controller::dropSession(const std::string& token) {
  auto found = sessions_.find(token);
  if (found == sessions_.end()) return;
  tree_.erase(found->second.path);
  sessions_.erase(found);
}

void Controller::purgeExpiredSessions(Clock::time_point now) {
  std::vector<std::string> expired;
  for (const auto& [token, session] : sessions_) {
    if (now - session.last_used > options_.session_timeout) expired.push_back(token);
  }
  for (const auto& token : expired) dropSession(token);
}

// ---- verbs -----------------------------------------------------------------------------------

Answer Controller::handleGet(const RequestView& request, const std::string& key) {
  if (startsWith(key, kRepositoryFilesKey)) return download(key);
  std::string content_type;
  if (const std::string* raw = tree_.rawDocument(key, &content_type)) {
    Answer answer = jsonAnswer(200, *raw);
    answer.content_type = content_type;
    return answer;
  }
  if (key == kUpdateServiceKey) {
    if (JsonDocument* service = tree_.find(key);
        service != nullptr && path(*service, {"Oem", "Qvx"}) != nullptr) {
      setString(ensureObject(*service, {"Oem", "Qvx"}, service->GetAllocator()), "CurrentTime",
                utcTime(std::chrono::system_clock::now()), service->GetAllocator());
    }
  }
  if (tree_.find(key) == nullptr) return errorAnswer(404, kMissingAtUri, {request.path});
  const std::string_view entries = "/entries";
  if (options_.log_page_size > 0 && key.size() > entries.size() &&
      key.compare(key.size() - entries.size(), entries.size(), entries) == 0) {
    return logEntriesPage(request, key);
  }
  return jsonAnswer(200, tree_.render(key, request.expand));
}

// One page of a log's entries, members expanded, numbered from 1 by the "page" query.
Answer Controller::logEntriesPage(const RequestView& request, const std::string& key) {
  JsonDocument page;
  if (!parseJson(tree_.render(key, true), page).ok()) return errorAnswer(500, kInternalError);
  std::size_t number = 1;
  if (auto found = request.params.find("page"); found != request.params.end()) {
    auto [end, ec] =
        std::from_chars(found->second.data(), found->second.data() + found->second.size(), number);
    if (ec != std::errc() || number == 0) return errorAnswer(400, kPropertyMissing, {"page"});
  }
  Json* members = member(page, "Members");
  if (members == nullptr || !members->IsArray()) return jsonAnswer(200, toJson(page));
  auto& alloc = page.GetAllocator();
  const std::size_t total = members->Size();
  const std::size_t first = (number - 1) * options_.log_page_size;
  Json slice(rapidjson::kArrayType);
  for (std::size_t i = first; i < total && i < first + options_.log_page_size; ++i)
    slice.PushBack(Json((*members)[i], alloc), alloc);
  *members = std::move(slice);
  if (first + options_.log_page_size < total) {
    Json next(rapidjson::kObjectType);
    next.AddMember("page", Json(static_cast<std::uint64_t>(number + 1)), alloc);
    setMember(ensureObject(page, {"Links"}, alloc), "NextPage", std::move(next), alloc);
  }
  return jsonAnswer(200, toJson(page));
}

Answer Controller::handlePost(const RequestView& request, const std::string& key) {
  JsonDocument body;
  if (auto refused = parseBody(request, body)) return *refused;
  if (startsWith(key, kAppAccountsKey) &&
      key.find("/actions/qvxmorvaappaccount.recreateaccount") != std::string::npos) {
    return recreateAppAccount(key);
  }
  if (key.find("/actions/") != std::string::npos) return runAction(key, body);
  if (key == kAppAccountsKey) return createAppAccount(std::move(body));
  if (key == kTaskQueueKey) return createTask(std::move(body));
  if (key == kInstallSetsKey) return createInstallSet(std::move(body));
  if (key == kWindowsKey) return createMaintenanceWindow(std::move(body));
  if (tree_.isCollection(key)) return createMember(key, std::move(body));
  if (tree_.find(key) == nullptr) return errorAnswer(404, kMissingAtUri, {request.path});
  // The older action form: the action's name in the body, POSTed to the resource itself.
  if (!text(member(body, "Action")).empty()) return jsonAnswer(200, messageBody(kSuccess));
  return errorAnswer(405, kOperationNotAllowed);
}

Answer Controller::handlePatchOrPut(const RequestView& request, const std::string& key,
                                    bool replace) {
  JsonDocument* target = tree_.find(key);
  if (target == nullptr) return errorAnswer(404, kMissingAtUri, {request.path});
  JsonDocument body;
  if (auto refused = parseBody(request, body)) return *refused;
  std::string self = text(member(*target, "@odata.id"));
  if (replace) {
    target->CopyFrom(body, target->GetAllocator());
  } else {
    mergePatch(*target, body, target->GetAllocator());
  }
  if (!self.empty()) setString(*target, "@odata.id", self, target->GetAllocator());
  refreshLocks();
  return jsonAnswer(200, messageBody(kSuccess));
}

Answer Controller::handleDelete(const RequestView& request, const std::string& key) {
  if (ResourceTree::parentKey(key) == kSessionsKey) {
    for (const auto& [token, session] : sessions_) {
      if (ResourceTree::key(session.path) == key) {
        dropSession(token);
        return jsonAnswer(200, messageBody(kSuccess));
      }
    }
  }
  const JsonDocument* target = tree_.find(key);
  if (target == nullptr) return errorAnswer(404, kMissingAtUri, {request.path});
  if (ResourceTree::parentKey(key) == kRepositoryKey) {
    if (flag(member(*target, "Locked"))) return errorAnswer(400, kResourceInUse);
    std::string file_name = text(member(*target, "Filename"));
    if (safeFileName(file_name)) {
      std::error_code ec;
      std::filesystem::remove(repositoryFile(file_name), ec);
      std::filesystem::remove(repositoryFile(file_name + ".compsig"), ec);
    }
  }
  task_started_.erase(key);
  tree_.erase(key);
  refreshLocks();
  return jsonAnswer(200, messageBody(kSuccess));
}

// Ids count up and are never reused, so a deleted task's path never names a newer one.
std::string Controller::nextId(const std::string& collection) {
  std::string collection_key = ResourceTree::key(collection);
  int highest = last_ids_[collection_key];
  for (const auto& member_path : tree_.members(collection)) {
    std::string k = ResourceTree::key(member_path);
    std::string_view last = std::string_view(k).substr(k.rfind('/') + 1);
    int value = 0;
    auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), value);
    if (ec == std::errc() && end == last.data() + last.size() && value > highest) highest = value;
  }
  last_ids_[collection_key] = highest + 1;
  return std::to_string(highest + 1);
}

Answer Controller::createMember(const std::string& collection, JsonDocument body) {
  std::string id = text(member(body, "Id"));
  if (id.empty() || !safeFileName(id) || tree_.find(tree_.memberPath(collection, id)) != nullptr)
    id = nextId(collection);
  std::string member_path = tree_.memberPath(collection, id);
  setString(body, "Id", id, body.GetAllocator());
  setString(body, "@odata.id", member_path, body.GetAllocator());
  std::string rendered = toJson(body);
  tree_.put(member_path, std::move(body));
  tree_.addMember(collection, member_path);
  Answer answer = jsonAnswer(201, std::move(rendered));
  answer.headers.emplace_back("Location", member_path);
  return answer;
}

// A new app account gets a fresh token, handed over once in the "X-Auth-AppToken" header. The
// body is taken as given (tests add accounts with missing or repeated members).
Answer Controller::createAppAccount(JsonDocument body) {
  if (!body.IsObject()) return createMember(std::string(kAppAccountsKey), std::move(body));
  std::string token = randomHex(16);
  auto& alloc = body.GetAllocator();
  setString(body, "@odata.type", "#QvxAppAccount.v1_0_0.QvxAppAccount", alloc);
  Json& qvx = ensureObject(body, {"Oem", "Qvx"}, alloc);
  qvx.RemoveMember("Active");
  qvx.AddMember("Active", Json(true), alloc);
  setString(qvx, "SimulatorToken", token, alloc);
  Answer answer = createMember(std::string(kAppAccountsKey), std::move(body));
  answer.headers.emplace_back("X-Auth-AppToken", token);
  return answer;
}

// Recreating an account makes it active with a new token, carried in the reply's message
// arguments inside an "error" object as the controller words it.
Answer Controller::recreateAppAccount(const std::string& action_key) {
  std::string account_key = action_key.substr(0, action_key.find("/actions/"));
  JsonDocument* account = tree_.find(account_key);
  if (account == nullptr) return errorAnswer(404, kMissingAtUri, {account_key});
  std::string token = randomHex(16);
  auto& alloc = account->GetAllocator();
  Json& qvx = ensureObject(*account, {"Oem", "Qvx"}, alloc);
  qvx.RemoveMember("Active");
  qvx.AddMember("Active", Json(true), alloc);
  setString(qvx, "SimulatorToken", token, alloc);
  return jsonAnswer(200, errorBody(kAppAccountRecreated, {token}));
}

Answer Controller::createMaintenanceWindow(JsonDocument body) {
  std::string name = text(member(body, "Name"));
  if (name.empty()) return errorAnswer(400, kPropertyMissing, {"Name"});
  if (text(member(body, "StartAfter")).empty())
    return errorAnswer(400, kPropertyMissing, {"StartAfter"});
  for (const auto& member_path : tree_.members(kWindowsKey)) {
    const JsonDocument* window = tree_.find(member_path);
    if (window != nullptr && text(member(*window, "Name")) == name) {
      return errorAnswer(400, kAlreadyExists, {"MaintenanceWindow", "Name", name});
    }
  }
  setString(body, "@odata.type", "#QvxMaintenanceWindow.v1_0_0.QvxMaintenanceWindow",
            body.GetAllocator());
  removeMember(body, "Id");
  return createMember(std::string(kWindowsKey), std::move(body));
}

// The blob store keeps bytes under "<namespace>/<key>" as written, letter case included.
Answer Controller::handleBlob(const RequestView& request) {
  const std::string name = request.path.substr(std::string_view("/blob/").size());
  if (name.find('/') == std::string::npos || name.find("..") != std::string::npos) {
    return errorAnswer(400, kPropertyMissing, {"key"});
  }
  auto found = blobs_.find(name);
  if (request.method == "GET") {
    if (found == blobs_.end()) return errorAnswer(404, kMissingAtUri, {request.path});
    Answer answer;
    answer.body = found->second;
    answer.content_type = "application/octet-stream";
    return answer;
  }
  if (request.method == "POST" || request.method == "PUT") {
    blobs_[name] = request.body;
    return jsonAnswer(200, messageBody(kSuccess));
  }
  if (request.method == "DELETE") {
    if (found == blobs_.end()) return errorAnswer(404, kMissingAtUri, {request.path});
    blobs_.erase(found);
    return jsonAnswer(200, messageBody(kSuccess));
  }
  return errorAnswer(405, kOperationNotAllowed);
}

std::optional<std::string> Controller::blob(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto found = blobs_.find(name);
  if (found == blobs_.end()) return std::nullopt;
  return found->second;
}

void Controller::putBlob(const std::string& name, std::string bytes) {
  std::lock_guard lock(mutex_);
  blobs_[name] = std::move(bytes);
}

void Controller::setHealthLog(std::string bytes) {
  std::lock_guard lock(mutex_);
  health_log_ = std::move(bytes);
}

Answer Controller::download(const std::string& key) {
  // The repository serves files by their exact name; the key is lower case, so look names up.
  std::string wanted = key.substr(kRepositoryFilesKey.size());
  for (const auto& member_path : tree_.members(kRepositoryKey)) {
    const JsonDocument* component = tree_.find(member_path);
    if (component == nullptr) continue;
    std::string file_name = text(member(*component, "Filename"));
    if (lower(file_name) == wanted && safeFileName(file_name) &&
        std::filesystem::exists(repositoryFile(file_name))) {
      Answer answer;
      answer.file = repositoryFile(file_name);
      answer.content_type = "application/octet-stream";
      return answer;
    }
  }
  return errorAnswer(404, kMissingAtUri, {key});
}

std::filesystem::path Controller::repositoryFile(std::string_view file_name) const {
  return repository_dir_ / std::string(file_name);
}

// ---- inspection ------------------------------------------------------------------------------

std::optional<std::string> Controller::resource(const std::string& path, bool expand) {
  std::lock_guard lock(mutex_);
  advance(Clock::now());
  if (tree_.find(path) == nullptr) return std::nullopt;
  return tree_.render(path, expand);
}

common::Status Controller::putResource(const std::string& path, const std::string& json) {
  JsonDocument document;
  if (auto parsed = parseJson(json, document); !parsed) return parsed.error();
  std::lock_guard lock(mutex_);
  bool existed = tree_.find(path) != nullptr;
  tree_.put(path, std::move(document));
  std::string parent = ResourceTree::parentKey(ResourceTree::key(path));
  if (!existed && tree_.isCollection(parent)) tree_.addMember(parent, path);
  refreshLocks();
  return {};
}

common::Status Controller::patchResource(const std::string& path, const std::string& json) {
  JsonDocument patch;
  if (auto parsed = parseJson(json, patch); !parsed) return parsed.error();
  std::lock_guard lock(mutex_);
  JsonDocument* target = tree_.find(path);
  if (target == nullptr) return common::Error("no resource at " + path);
  mergePatch(*target, patch, target->GetAllocator());
  refreshLocks();
  return {};
}

bool Controller::removeResource(const std::string& path) {
  std::lock_guard lock(mutex_);
  bool removed = tree_.erase(path);
  refreshLocks();
  return removed;
}

std::size_t Controller::liveSessionCount() {
  std::lock_guard lock(mutex_);
  purgeExpiredSessions(Clock::now());
  return sessions_.size();
}

std::vector<std::string> Controller::liveSessionTokens() {
  std::lock_guard lock(mutex_);
  purgeExpiredSessions(Clock::now());
  std::vector<std::string> tokens;
  for (const auto& entry : sessions_) tokens.push_back(entry.first);
  return tokens;
}

void Controller::expireSession(const std::string& token) {
  std::lock_guard lock(mutex_);
  dropSession(token);
}

void Controller::expireAllSessions() {
  std::lock_guard lock(mutex_);
  while (!sessions_.empty()) dropSession(sessions_.begin()->first);
}

}  // namespace redfish_sim
