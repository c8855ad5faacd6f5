/*
 * Drives the Redfish simulator over real HTTPS and compares its answers with what the simulator
 * object itself reports. A typical test starts a simulator, wraps it in a Client, sends requests
 * and reads status, headers and JSON from the Reply. The SimulatorUpdate fixture adds a login and
 * helpers for uploads and the task queue; fixtures derived from it alter the options before the
 * server starts. Direct calls on the simulator set up states, failures and versions that later
 * requests meet. Sessions, resources, tasks and the request log live in the simulator, so the
 * order of requests within a test matters.
 */
#include "redfish_sim/simulator.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.hpp"

namespace redfish_sim {
namespace {

// The outcome of one request. A failed transfer is data here, not a test failure: code holds
// libcurl's result and status stays 0 when no response arrived, which lets tests expect timeouts
// and dropped connections.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names

  // Parses the body anew on each call and hands the document to the caller. Pointers and
  // references into it live only as long as that document, so callers keep it in a local variable
  // before looking inside.
  rapidjson::Document json() const {
    rapidjson::Document document;
    document.Parse(body.c_str());
    return document;
  }
  // A text inside the JSON body, or "" when absent.
  std::string at(const char* pointer) const {
    // A body that is not JSON leaves the document null, so the lookup finds nothing. A value that
    // is not a string also gives "", which is why tests reading numbers or booleans go through
    // json() instead. The text is copied into the result before the local document is destroyed.
    auto document = json();
    const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
    return value != nullptr && value->IsString() ? value->GetString() : "";
  }
};

// One part of a multipart form. The content may hold binary bytes, since it is handed to libcurl
// with its length.
struct UploadPart {
  std::string name;
  std::string content;
  std::string filename;  // empty: a plain form field
};

// libcurl calls this once per received chunk, so the data is appended. Returning less than the
// chunk's size would abort the transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called once per header line. The status line and the closing blank line have no colon and are
// passed over. For example "Location: /a:b\r\n" is stored as "location" with "/a:b": the cut is at
// the first colon and the line ending is trimmed. A repeated header keeps its last value.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n ") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

// A verifying HTTPS client that trusts only the simulator's CA.
class Client {
 public:
  // Takes the URL and the CA path out of the simulator and keeps no reference to it, so a client
  // may outlive its simulator, as happens in tests that reset the simulator first.
  explicit Client(const Simulator& simulator)
      : base_(simulator.url()), ca_(simulator.caCertificatePath()) {}

  // The headers are taken by value because perform may add a Content-Type to them.
  Reply send(const std::string& method, const std::string& path, const std::string& body = {},
             std::vector<std::string> headers = {}) {
    return perform(method, path, body, std::move(headers), nullptr);
  }

  // The session token travels as a header here; a form that also needs it as a field has to list
  // it among the parts.
  Reply upload(const std::string& path, const std::string& token,
               const std::vector<UploadPart>& parts) {
    return perform("POST", path, {}, {"X-Auth-Token: " + token}, &parts);
  }

  // Returns the new session's token, or "" when the login is refused, because looking up the
  // absent header yields an empty string. User and password are pasted into the JSON without
  // escaping, so they must not contain quotes or backslashes.
  std::string login(const std::string& user = "admin",
                    const std::string& password = "admin-password") {
    auto reply = send("POST", "/redfish/v1/SessionService/Sessions",
                      R"({"UserName":")" + user + R"(","Password":")" + password + R"("})");
    return reply.headers["x-auth-token"];
  }

  // While this is set, it replaces the simulator's CA file for each request that follows.
  std::string ca_override;
  // Stays in force for later requests until cleared; a test that wants to go back to tokens or
  // anonymous calls has to clear it.
  std::string basic_auth;  // "user:password"
  // Limits the whole transfer, not just the connecting. Tests of held answers lower it so that
  // they end quickly.
  long timeout_ms = 20000;

 private:
  Reply perform(const std::string& method, const std::string& path, const std::string& body,
                std::vector<std::string> headers, const std::vector<UploadPart>* parts) {
    Reply reply;
    // Each request gets a fresh handle and so a fresh connection. libcurl may repeat a request
    // when a reused connection turns out dead, which would hide a connection dropped on purpose;
    // without reuse one call is one request in the simulator's log.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::string url = base_ + path;
    std::string ca = ca_override.empty() ? ca_.string() : ca_override;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    // Both checks are on: the chain must lead to the given CA, and the certificate must be valid
    // for the host in the URL.
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeout_ms);
    // Turns off proxies for each host, so that proxy variables in the environment cannot divert
    // loopback requests.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
    if (!basic_auth.empty()) {
      curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl.get(), CURLOPT_USERPWD, basic_auth.c_str());
    }
    curl_mime* mime = nullptr;
    // With parts, libcurl builds a multipart POST itself, including the Content-Type with its
    // boundary; the method and body arguments play no role in this branch.
    if (parts != nullptr) {
      mime = curl_mime_init(curl.get());
      for (const auto& part : *parts) {
        curl_mimepart* field = curl_mime_addpart(mime);
        curl_mime_name(field, part.name.c_str());
        // The explicit length keeps content with zero bytes whole, which the ZIP packages built
        // further down need.
        curl_mime_data(field, part.content.data(), part.content.size());
        // A file name is what marks a part as a file in multipart form data; without one it goes
        // out as a plain field.
        if (!part.filename.empty()) {
          curl_mime_filename(field, part.filename.c_str());
          curl_mime_type(field, "application/octet-stream");
        }
      }
      curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime);
    } else if (method == "HEAD") {
      // HEAD needs its own option. Setting it as a custom request would change only the verb, and
      // libcurl would wait for a body that never comes.
      curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
      // GET and DELETE go out without a body, so a body passed with them is dropped. For the other
      // methods the data option turns the request into a POST, while the custom request keeps the
      // verb, such as PATCH.
      if (method != "GET" && method != "DELETE") {
        // libcurl does not copy this text, so the caller's string must live through the transfer.
        // Its length is taken up to the first zero byte. Without the explicit header below, the
        // body would be labelled as a URL-encoded form.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        headers.push_back("Content-Type: application/json");
      }
    }
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    // The result is stored instead of asserted, since several tests want the transfer to fail.
    reply.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    // The header list and the form are used during the transfer and may be released only now.
    // Releasing a null form or list does nothing.
    curl_slist_free_all(list);
    curl_mime_free(mime);
    return reply;
  }

  std::string base_;
  std::filesystem::path ca_;
};

// Returns null after recording a failure. The fatal ASSERT macros need a function returning void,
// so callers follow up with ASSERT_TRUE to stop their test. The inner condition keeps error() from
// being asked for on a successful start.
std::unique_ptr<Simulator> startSimulator(Options options = {}) {
  auto simulator = Simulator::start(std::move(options));
  EXPECT_TRUE(simulator.ok()) << (simulator.ok() ? "" : simulator.error().text());
  return simulator.ok() ? std::move(*simulator) : nullptr;
}

// Reads the first message of a Redfish error body; "" when the answer carries none.
std::string messageId(const Reply& reply) {
  return reply.at("/error/@Message.ExtendedInfo/0/MessageId");
}

TEST(SimulatorStart, ServesThePublicMockupOverTlsWithItsOwnCa) {
  // The mockup is an outside folder named at build time, so its absence skips the test and does
  // not fail it.
  if (!std::filesystem::is_directory(REDFISH_SIM_PUBLIC_MOCKUP)) {
    GTEST_SKIP() << "the public mockup is not at " << REDFISH_SIM_PUBLIC_MOCKUP;
  }
  Options options;
  options.mockup = REDFISH_SIM_PUBLIC_MOCKUP;
  auto simulator = startSimulator(options);
  ASSERT_TRUE(simulator);
  Client client(*simulator);

  auto root = client.send("GET", "/redfish/v1/");
  ASSERT_EQ(root.code, CURLE_OK) << curl_easy_strerror(root.code);
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.at("/UUID"), "92384634-2938-2342-8820-489239905423");

  // Set only after the service root was read, so the first request also shows that the root is
  // served without credentials.
  client.basic_auth = "admin:admin-password";
  auto systems = client.send("GET", "/redfish/v1/Systems?$expand=.");
  EXPECT_EQ(systems.status, 200);
  EXPECT_EQ(systems.at("/Members/0/Id"), "437XR1138R2");  // expanded in place
  auto metadata = client.send("GET", "/redfish/v1/$metadata");
  EXPECT_EQ(metadata.status, 200);
  EXPECT_NE(metadata.body.find("<edmx:Edmx"), std::string::npos);

  // Without the simulator's CA the certificate does not verify.
  client.ca_override = "/etc/ssl/certs/ca-certificates.crt";
  EXPECT_NE(client.send("GET", "/redfish/v1/").code, CURLE_OK);
}

// The queue length of the IPv4 TCP socket listening on the port, as the kernel's socket
// diagnostics report it; nullopt when they cannot be asked.
std::optional<int> listenBacklog(int port) {
  int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) return std::nullopt;
  // The netlink header and the request go out as one message, and the length below covers both.
  // Zeroing the struct leaves the address and port fields of the request empty, so they name no
  // particular socket.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // The dump flag asks for the whole list of matching sockets; the port is picked out of the
  // answers afterwards.
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = 1U << 10;  // listening sockets only
  if (::send(diag, &message, sizeof(message), 0) < 0) {
    ::close(diag);
    return std::nullopt;
  }
  std::optional<int> backlog;
  // The received bytes are read in place as netlink headers, hence the alignment.
  alignas(nlmsghdr) char buffer[16384];
  // A dump can span several datagrams, so reading goes on until an end or error message arrives,
  // or recv gives nothing. Leaving early could miss the wanted socket.
  for (bool done = false; !done;) {
    long got = ::recv(diag, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    // NLMSG_NEXT also lowers the count of bytes left, and NLMSG_OK checks it, so the walk stays
    // within what was received.
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, got);
         header = NLMSG_NEXT(header, got)) {
      if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
        done = true;
        break;
      }
      const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // The port arrives in network byte order. For a listening socket the write queue field holds
      // the backlog limit, while the read queue field holds the connections waiting at that
      // moment.
      if (ntohs(socket->id.idiag_sport) == port) backlog = static_cast<int>(socket->idiag_wqueue);
    }
  }
  ::close(diag);
  return backlog;
}

// Clients that connect at once must not overflow the queue of connections waiting to be accepted:
// one that does waits a second before it tries again.
TEST(SimulatorStart, ListensWithRoomForManyClientsAtOnce) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  auto backlog = listenBacklog(simulator->port());
  ASSERT_TRUE(backlog.has_value()) << "no listening socket on port " << simulator->port();
  EXPECT_GE(*backlog, 64);
}

TEST(SimulatorStart, RefusesAddressesBeyondLoopback) {
  // The list mixes wildcard, private and link-local addresses with a host name. Each one must be
  // refused at start, with a message that says loopback is what is wanted.
  for (const char* address :
       {"0.0.0.0", "10.1.2.3", "192.168.0.1", "::", "fe80::1", "example.test"}) {
    Options options;
    options.address = address;
    auto simulator = Simulator::start(options);
    ASSERT_FALSE(simulator.ok()) << address;
    EXPECT_NE(simulator.error().text().find("loopback"), std::string::npos)
        << simulator.error().text();
  }
}

TEST(SimulatorStart, InstancesShareAGivenCaAndListenOnOtherLoopbackAddresses) {
  // The process id in the folder name keeps test runs going on at the same time from sharing
  // certificates.
  auto folder =
      std::filesystem::temp_directory_path() / ("redfish-sim-ca-" + std::to_string(::getpid()));
  Options first_options;
  first_options.cert_dir = folder;
  // Copied after cert_dir is set, so both instances work from the same folder. Equal CA paths with
  // different fingerprints below mean one CA but a certificate for each server.
  Options second_options = first_options;
  second_options.address = "127.0.0.7";
  second_options.generation = 5;
  second_options.firmware_version = "2.30";
  auto first = startSimulator(first_options);
  auto second = startSimulator(second_options);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->caCertificatePath(), second->caCertificatePath());
  EXPECT_NE(first->certificateFingerprint(), second->certificateFingerprint());
  EXPECT_EQ(first->certificateFingerprint().size(), 95u);

  Client client(*second);
  auto root = client.send("GET", "/redfish/v1/");
  ASSERT_EQ(root.code, CURLE_OK) << curl_easy_strerror(root.code);
  EXPECT_EQ(root.at("/Oem/Qvx/Manager/0/ManagerType"), "Morva 5");
  EXPECT_EQ(root.at("/Oem/Qvx/Manager/0/ManagerFirmwareVersion"), "2.30");
  client.basic_auth = "admin:admin-password";
  auto manager = client.send("GET", "/redfish/v1/Managers/1/");
  rapidjson::Document document = manager.json();
  // The minor version is an integer in the tree, so "2.30" has to appear as the number 30 here,
  // and at() would report it as absent.
  const auto* minor = rapidjson::Pointer("/Oem/Qvx/Firmware/Current/MinorVersion").Get(document);
  ASSERT_TRUE(minor != nullptr && minor->IsInt());
  EXPECT_EQ(minor->GetInt(), 30);
  EXPECT_EQ(client.send("GET", "/redfish/v1/UpdateService/FirmwareInventory/1/").at("/Version"),
            "2.30");
  // Both simulators are stopped before the folder with their certificates is removed.
  first.reset();
  second.reset();
  std::filesystem::remove_all(folder);
}

// The computed token a host sends: one feedback KBKDF block (HMAC-SHA-384) from the current token.
std::string nextToken(const std::string& current, const std::string& name, const std::string& id) {
  // Needs at least 32 hex digits in the current token. Pair i sits at characters 2i and 2i+1, so
  // "0011..." gives the bytes 0x00 and 0x11.
  unsigned char key[16];
  for (int i = 0; i < 16; ++i)
    std::from_chars(current.data() + 2 * i, current.data() + 2 * i + 2, key[i], 16);
  // The feedback mode starts from a seed: the SHA-384 digest of the key, which fills 48 bytes.
  unsigned char seed[48];
  unsigned seed_length = 0;
  EVP_Digest(key, 16, seed, &seed_length, EVP_sha384(), nullptr);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "KBKDF", nullptr);
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be released at once.
  EVP_KDF_free(kdf);
  // The parameters point at the buffers without copying them. Key, seed, name and id must
  // therefore stay unchanged until the derivation has run. The name goes in as the salt and the id
  // as the info, so a token derived for one application does not fit another.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("mode", const_cast<char*>("feedback"), 0),
      OSSL_PARAM_construct_utf8_string("mac", const_cast<char*>("HMAC"), 0),
      OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA384"), 0),
      OSSL_PARAM_construct_octet_string("key", key, 16),
      OSSL_PARAM_construct_octet_string("salt", const_cast<char*>(name.data()), name.size()),
      OSSL_PARAM_construct_octet_string("info", const_cast<char*>(id.data()), id.size()),
      OSSL_PARAM_construct_octet_string("seed", seed, seed_length),
      OSSL_PARAM_construct_end()};
  // Only 16 bytes are asked for, fewer than the 48 of one SHA-384 block, and they become the next
  // 32-digit token.
  unsigned char out[16];
  EVP_KDF_derive(context, out, 16, params);
  EVP_KDF_CTX_free(context);
  // 32 digits and the final zero. Each snprintf writes two digits and a zero, which the next round
  // overwrites; the last zero ends the string.
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", out[i]);
  return text;
}

// An app account as the simulator keeps it: a member of the collection with its current token.
std::string appAccountJson(const std::string& id, const std::string& name, const std::string& token,
                           bool active, bool computed) {
  // The Id is always "7", so the result belongs at the collection path followed by 7. The values
  // are pasted in without escaping.
  return R"({"Id":"7","HostAppId":")" + id + R"(","HostAppName":")" + name +
         R"(","Oem":{"Qvx":{"Active":)" + (active ? "true" : "false") + R"(,"ComputedTokens":)" +
         (computed ? "true" : "false") + R"(,"SimulatorToken":")" + token + R"("}}})";
}

TEST(SimulatorSessions, ApplicationTokenLogins) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  Client client(*simulator);
  const std::string id = "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4", name = "MorvaRest";
  const std::string seed = "00112233445566778899aabbccddeeff";
  const std::string collection = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";
  // Stores account 7 again with the starting token, which also undoes any ratchet steps made so
  // far. The phases below rely on that when they derive from the seed once more.
  auto put = [&](bool active, bool computed) {
    ASSERT_TRUE(
        simulator->putResource(collection + "7", appAccountJson(id, name, seed, active, computed))
            .ok());
  };
  put(true, true);
  // Builds an application login. Without an app argument it uses the id of account 7; the host
  // name is the same in each call.
  auto post = [&](const std::string& token, bool computed, const std::string& app = "") {
    std::string body = "{" + std::string(computed ? "\"ComputedAT\":true," : "") +
                       "\"AppToken\":\"" + token +
                       "\",\"Signature\":\"\",\"DigestType\":\"None\",\"HostAppName\":\"" + name +
                       "\",\"HostAppId\":\"" + (app.empty() ? id : app) + "\"}";
    return client.send("POST", "/redfish/v1/SessionService/Sessions/", body);
  };
  // Reads the token from the simulator's own tree, without a request, to see what the account
  // holds after a login.
  auto current = [&] {
    auto document = simulator->resource(collection + "7");
    rapidjson::Document parsed;
    parsed.Parse(document->c_str());
    return std::string(parsed["Oem"]["Qvx"]["SimulatorToken"].GetString());
  };
  EXPECT_EQ(post(seed, false).status, 201);  // the stored token as it is
  EXPECT_EQ(post(seed, true).status, 401);   // a computed login must derive
  std::string first = nextToken(seed, name, id);
  // A computed login sends the token derived from the stored one. When it is accepted, the stored
  // token becomes the derived one, so the following login has to derive from first and no longer
  // from seed.
  auto accepted = post(first, true);
  EXPECT_EQ(accepted.status, 201);
  EXPECT_FALSE(accepted.headers["x-auth-token"].empty());
  EXPECT_EQ(current(), first);               // the ratchet moved
  EXPECT_EQ(post(first, true).status, 401);  // the same value is not taken twice
  EXPECT_EQ(post(nextToken(first, name, id), true).status, 201);
  EXPECT_EQ(post(seed, false, "unknown-id").status, 401);

  // With computed tokens switched off, even a correctly derived token gets 401, and the answer
  // names the field that was not accepted.
  put(true, false);
  auto unknown = post(nextToken(seed, name, id), true);
  EXPECT_EQ(unknown.status, 401);
  EXPECT_NE(unknown.body.find("ComputedAT"), std::string::npos);
  // An inactive account answers 403 and not 401, though the derived token itself is right.
  put(false, true);
  EXPECT_EQ(post(nextToken(seed, name, id), true).status, 403);

  // Creating an account hands its token over once; recreating one activates it with a new token.
  std::string admin = client.login();
  const std::string other = "9a4e6b20-1c7f-4e83-a5d2-6b8c3f0e2a95";
  auto created =
      client.send("POST", collection, R"({"HostAppName":"Ostrel","HostAppId":")" + other + R"("})",
                  {"X-Auth-Token: " + admin});
  ASSERT_EQ(created.status, 201);
  // The new token comes in a response header; 32 hex digits match the 16-byte tokens that
  // nextToken handles.
  std::string issued = created.headers["x-auth-apptoken"];
  ASSERT_EQ(issued.size(), 32u);
  // The account was created under another host name than the one post sends, and the login is
  // still expected to succeed: here the id and the token decide.
  EXPECT_EQ(post(issued, false, other).status, 201);
  // Account 7 was last stored as inactive. Recreating it returns a fresh token as a message
  // argument, and the plain login at the end shows that the account is active once more.
  auto recreated = client.send("POST", collection + "7/Actions/QvxMorvaAppAccount.RecreateAccount/",
                               R"({"HostAppName":"MorvaRest","HostAppId":")" + id + R"("})",
                               {"X-Auth-Token: " + admin});
  ASSERT_EQ(recreated.status, 200);
  std::string fresh = recreated.at("/error/@Message.ExtendedInfo/0/MessageArgs/0");
  ASSERT_EQ(fresh.size(), 32u);
  EXPECT_EQ(current(), fresh);
  EXPECT_EQ(post(fresh, false).status, 201);  // active again
}

TEST(SimulatorSessions, LoginCountsLogoutAndExpiry) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  Client client(*simulator);

  auto refused = client.send("POST", "/redfish/v1/SessionService/Sessions",
                             R"({"UserName":"admin","Password":"bad"})");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(simulator->liveSessionCount(), 0u);

  auto login = client.send("POST", "/redfish/v1/SessionService/Sessions/",
                           R"({"UserName":"admin","Password":"admin-password"})");
  ASSERT_EQ(login.status, 201);
  std::string token = login.headers["x-auth-token"];
  std::string location = login.headers["location"];
  ASSERT_FALSE(token.empty());
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  ASSERT_EQ(location.rfind("/redfish/v1/SessionService/Sessions/", 0), 0u) << location;
  EXPECT_EQ(simulator->liveSessionCount(), 1u);
  EXPECT_EQ(client.send("GET", "/redfish/v1/Systems/1/", {}, {"X-Auth-Token: " + token}).status,
            200);

  // Missing credentials and wrong ones both give 401 but with different message ids, so a client
  // can tell that it needs a login from a login that was wrong.
  auto anonymous = client.send("GET", "/redfish/v1/Systems/1/");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(messageId(anonymous), "Base.1.18.NoValidSession");
  client.basic_auth = "admin:wrong";
  auto bad_basic = client.send("GET", "/redfish/v1/Systems/1/");
  EXPECT_EQ(bad_basic.status, 401);
  EXPECT_EQ(messageId(bad_basic), "Base.1.18.ResourceAtUriUnauthorized");
  // Cleared so that the requests below carry the session token alone.
  client.basic_auth.clear();

  EXPECT_EQ(client.send("DELETE", location, {}, {"X-Auth-Token: " + token}).status, 200);
  EXPECT_EQ(simulator->liveSessionCount(), 0u);
  auto after = client.send("GET", "/redfish/v1/Systems/1/", {}, {"X-Auth-Token: " + token});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(messageId(after), "Base.1.18.NoValidSession");

  std::string second = client.login();
  // Ends the session without a logout, as an idle timeout would. The service root still answers
  // with the dead token, while a resource that needs a session does not.
  simulator->expireSession(second);
  EXPECT_EQ(client.send("GET", "/redfish/v1/", {}, {"X-Auth-Token: " + second}).status,
            200);  // root needs none
  EXPECT_EQ(client.send("GET", "/redfish/v1/Managers/1", {}, {"X-Auth-Token: " + second}).status,
            401);

  // The log keeps no secret.
  for (const auto& request : simulator->requests()) {
    EXPECT_EQ(request.body.find("admin-password"), std::string::npos) << request.body;
    // The log keeps the header but masks its value, so a test can still see that a token was sent.
    std::string token_header = request.header("X-Auth-Token");
    EXPECT_TRUE(token_header.empty() || token_header == "******");
  }
}

TEST(SimulatorSessions, IdleTimeoutEndsSessionsAndQuirksMoveTheToken) {
  Options options;
  // With no idle time allowed, the login succeeds but its session is already over at the next
  // request.
  options.session_timeout = std::chrono::milliseconds(0);
  options.session_quirks.token_in_header = false;
  options.session_quirks.token_in_body = true;
  options.session_quirks.location_header = false;
  auto simulator = startSimulator(options);
  ASSERT_TRUE(simulator);
  Client client(*simulator);
  auto login = client.send("POST", "/redfish/v1/SessionService/Sessions",
                           R"({"UserName":"admin","Password":"admin-password"})");
  ASSERT_EQ(login.status, 201);
  // With both header switches off, the token and the session's address must be found in the body
  // instead.
  EXPECT_EQ(login.headers.count("x-auth-token"), 0u);
  EXPECT_EQ(login.headers.count("location"), 0u);
  std::string token = login.at("/token");
  ASSERT_FALSE(token.empty());
  EXPECT_FALSE(login.at("/@odata.id").empty());
  EXPECT_EQ(client.send("GET", "/redfish/v1/Systems/1/", {}, {"X-Auth-Token: " + token}).status,
            401);
  EXPECT_EQ(simulator->liveSessionCount(), 0u);
}

TEST(SimulatorSessions, LoginsBeyondTheLimitAreRefusedUntilASessionEnds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds timeout;
    bool freed_without_logout;  // an idle session expires and gives up its place
  };
  const Case cases[] = {
      {"live sessions hold their places", std::chrono::minutes(30), false},
      {"expired sessions give theirs up", std::chrono::milliseconds(0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.max_sessions = 2;
    options.session_timeout = c.timeout;
    // Each case starts its own simulator, so sessions left over from one case cannot fill the
    // places of the next.
    auto simulator = startSimulator(options);
    ASSERT_TRUE(simulator);
    Client client(*simulator);
    auto first = client.send("POST", "/redfish/v1/SessionService/Sessions",
                             R"({"UserName":"admin","Password":"admin-password"})");
    ASSERT_EQ(first.status, 201);
    ASSERT_FALSE(client.login().empty());
    auto third = client.send("POST", "/redfish/v1/SessionService/Sessions",
                             R"({"UserName":"admin","Password":"admin-password"})");
    // With a zero timeout the two earlier sessions have expired by now, so the third login finds
    // room.
    if (c.freed_without_logout) {
      EXPECT_EQ(third.status, 201);
      continue;
    }
    EXPECT_EQ(third.status, 503);
    EXPECT_EQ(messageId(third), "Base.1.18.SessionLimitExceeded");
    EXPECT_EQ(simulator->liveSessionCount(), 2u);
    // Ending the first session by its own address and token frees one of the two places, and the
    // login after it succeeds.
    EXPECT_EQ(client
                  .send("DELETE", first.headers["location"], {},
                        {"X-Auth-Token: " + first.headers["x-auth-token"]})
                  .status,
              200);
    EXPECT_FALSE(client.login().empty());
  }
}

TEST(SimulatorTree, KeepsStateAcrossCallsWithLooseAddressing) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  Client client(*simulator);
  client.basic_auth = "admin:admin-password";

  EXPECT_EQ(client
                .send("PATCH", "/redfish/v1/UpdateService/",
                      R"({"Oem":{"Qvx":{"Accept3rdPartyFirmware":true}}})")
                .status,
            200);
  auto service = client.send("GET", "/REDFISH/v1/updateservice");  // any case, no trailing slash
  auto document = service.json();
  const auto* accepted = rapidjson::Pointer("/Oem/Qvx/Accept3rdPartyFirmware").Get(document);
  ASSERT_TRUE(accepted != nullptr && accepted->IsBool());
  EXPECT_TRUE(accepted->GetBool());
  // The change touched another member of the same nested object. That State is still there shows
  // that PATCH merges deeply and does not replace the object.
  EXPECT_EQ(service.at("/Oem/Qvx/State"), "Idle");

  auto created =
      client.send("POST", "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/",
                  R"({"HostAppId":"00000000-0000-0000-0000-00000000abcd","HostAppName":"tool"})");
  ASSERT_EQ(created.status, 201);
  std::string member = created.headers["location"];
  auto listed = client.send("GET", "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/?$expand=.");
  EXPECT_EQ(listed.at("/Members/0/HostAppName"), "tool");
  EXPECT_EQ(client.send("DELETE", member).status, 200);
  EXPECT_EQ(client.send("GET", member).status, 404);
  // at() gives "" for an entry that is not there, so this checks that the list is empty after the
  // delete.
  EXPECT_EQ(client.send("GET", "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/")
                .at("/Members/0/@odata.id"),
            "");
  // PUT replaces the whole resource.
  EXPECT_EQ(client
                .send("PUT", "/redfish/v1/Systems/1/Bios/Settings",
                      R"({"Attributes":{"BootMode":"Legacy"}})")
                .status,
            200);
  auto settings = client.send("GET", "/redfish/v1/Systems/1/Bios/Settings/");
  EXPECT_EQ(settings.at("/Attributes/BootMode"), "Legacy");
  // Neither attribute was in the PUT body, so both must be gone; a merge would have kept them.
  EXPECT_EQ(settings.at("/Attributes/TpmState"), "");
  EXPECT_EQ(settings.at("/Name"), "");

  auto missing = client.send("GET", "/redfish/v1/NoSuchThing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(messageId(missing), "Base.1.18.ResourceMissingAtURI");
  EXPECT_EQ(client.send("POST", "/redfish/v1/Systems/1/", "{not json").status, 400);
}

// Gives each test its own simulator, a client and a logged-in session. SetUp runs after the
// constructors, which lets a derived fixture change options_ in its constructor and still have it
// take effect. The client is declared after the simulator and so is destroyed before it.
class SimulatorUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator_ = startSimulator(options_);
    ASSERT_TRUE(simulator_);
    client_ = std::make_unique<Client>(*simulator_);
    token_ = client_->login();
    ASSERT_FALSE(token_.empty());
  }

  // Sends one section of a file. The session token goes out twice, as a header and as the
  // sessionKey field. Sections of one file share the file name and the etag; a file with a
  // different etag counts as another upload.
  Reply upload(const std::string& name, const std::string& content, int section = 0,
               const std::string& etag = "ostrelfw", bool update_target = false) {
    std::string parameters =
        R"({"ETag":")" + etag + R"(","Section":)" + std::to_string(section) +
        R"(,"TPMOverride":false,"UpdateRecoverySet":false,"UpdateRepository":true,"UpdateTarget":)" +
        (update_target ? "true" : "false") + "}";
    return client_->upload("/redfish/v1/UpdateService/upload/", token_,
                           {{"sessionKey", token_, ""},
                            {"parameters", parameters, ""},
                            {"compsig", "signature", name.substr(0, name.rfind('.')) + ".compsig"},
                            {"file", content, name}});
  }
  Reply send(const std::string& method, const std::string& path, const std::string& body = {}) {
    return client_->send(method, path, body, {"X-Auth-Token: " + token_});
  }
  // Reads the states in queue order over HTTP. Where options_.task_step_polls is set, each call is
  // also a poll that moves the queue on, so calling it twice is not the same as calling it once.
  std::vector<std::string> taskStates() {
    auto queue = send("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/?$expand=.").json();
    std::vector<std::string> states;
    for (const auto& task : queue["Members"].GetArray())
      states.emplace_back(task["State"].GetString());
    return states;
  }

  Options options_;
  std::unique_ptr<Simulator> simulator_;
  std::unique_ptr<Client> client_;
  std::string token_;
};

TEST_F(SimulatorUpdate, MultipartUploadLandsInTheRepositoryAndDownloads) {
  auto first = upload("fw-1.2_3.fwpkg", "first-half|");
  ASSERT_EQ(first.status, 200) << first.body;
  // Section 1 is appended to section 0: 11 bytes and 11 bytes make the 22 checked below. A jump
  // from 1 to 3 is refused and leaves the stored file as it was.
  EXPECT_EQ(upload("fw-1.2_3.fwpkg", "second-half", 1).status, 200);
  EXPECT_EQ(upload("fw-1.2_3.fwpkg", "out of order", 3).status, 400);
  EXPECT_EQ(upload("../escape.bin", "x").status, 400);

  auto repository = send("GET", "/redfish/v1/UpdateService/ComponentRepository/?$expand=.");
  EXPECT_EQ(repository.at("/Members/0/Filename"), "fw-1.2_3.fwpkg");
  auto document = repository.json();
  // One member shows that neither the repeated name nor the refused path left an entry of its own.
  EXPECT_EQ(document["Members"].Size(), 1u);
  EXPECT_EQ(document["Members"][0]["SizeBytes"].GetUint64(), 22u);
  EXPECT_FALSE(document["Members"][0]["Locked"].GetBool());

  auto download = send("GET", "/fwrepo/fw-1.2_3.fwpkg");
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, "first-half|second-half");
  EXPECT_EQ(send("GET", "/fwrepo/absent.bin").status, 404);
  EXPECT_EQ(simulator_->updateServiceState(), "Complete");

  // The log shows the parts in order, the session key masked.
  std::vector<std::string> names;
  for (const auto& request : simulator_->requests()) {
    // The names are collected from the first upload alone, since the vector is no longer empty
    // afterwards. That request held the first section, hence the size of 11 and not 22.
    if (request.method == "POST" && request.path == "/redfish/v1/UpdateService/upload/" &&
        names.empty()) {
      for (const auto& part : request.parts) names.push_back(part.name);
      EXPECT_EQ(request.parts[0].text, "******");
      EXPECT_EQ(request.parts[3].filename, "fw-1.2_3.fwpkg");
      EXPECT_EQ(request.parts[3].size, 11u);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"sessionKey", "parameters", "compsig", "file"}));
}

// A delay holds a multipart upload's answer rather than failing it at once.
TEST_F(SimulatorUpdate, ADelayedUploadIsHeld) {
  // The rule is given without the closing slash that the upload uses, and has to match all the
  // same.
  simulator_->delayAnswers("POST", "/redfish/v1/UpdateService/upload", std::chrono::hours(1));
  client_->timeout_ms = 300;
  const Reply held = upload("fw-1.2_3.fwpkg", "content");
  EXPECT_EQ(held.code, CURLE_OPERATION_TIMEDOUT) << held.status << " " << held.body;
  simulator_.reset();  // the held answer does not keep it running
}

TEST_F(SimulatorUpdate, BusyUpdateServiceRefusesAnotherUploadAndErrorsAreReported) {
  simulator_->setUpdateServiceState("Writing");
  // While the service is writing, an upload is refused; returning it to Idle below is what lets
  // the next one through.
  auto busy = upload("a.bin", "x");
  EXPECT_EQ(busy.status, 400);
  EXPECT_EQ(messageId(busy), "QvxUpdate.1.0.UpdateInProgress");

  simulator_->setUpdateServiceState("Idle");
  // Counts for one update. The upload request itself still answers 200, and the failure shows only
  // in the state of the service, where a client has to look for it.
  simulator_->failNextUpdate("QvxUpdate.1.0.VerificationFailed");
  EXPECT_EQ(upload("a.bin", "x").status, 200);
  auto service = send("GET", "/redfish/v1/UpdateService/");
  EXPECT_EQ(service.at("/Oem/Qvx/State"), "Error");
  EXPECT_EQ(service.at("/Oem/Qvx/Result/MessageId"), "QvxUpdate.1.0.VerificationFailed");
  EXPECT_EQ(upload("b.bin", "y").status, 200);  // Error allows the next upload
  EXPECT_EQ(simulator_->updateServiceState(), "Complete");
}

class SimulatorSlowUpdate : public SimulatorUpdate {
 protected:
  // An hour per step keeps the service in its first step for the whole test, so nothing here
  // depends on timing.
  SimulatorSlowUpdate() { options_.update_step_delay = std::chrono::hours(1); }
};

TEST_F(SimulatorSlowUpdate, UploadLeavesTheServiceBusyUntilItsStepsPass) {
  // Success here means the file was received, not that the update is finished. The service stays
  // busy and refuses the second file.
  ASSERT_EQ(upload("slow.bin", "x").status, 200);
  EXPECT_EQ(send("GET", "/redfish/v1/UpdateService").at("/Oem/Qvx/State"), "Progressing");
  EXPECT_EQ(upload("other.bin", "y").status, 400);
}

// A file part whose second half waits until the test releases it.
struct HeldFile {
  // 64 KiB, so the transfer pauses after 32768 bytes.
  std::string content = std::string(64 * 1024, 'f');
  std::size_t offset = 0;
  // The promise must stay above the future, because members are initialised in order of
  // declaration and the future is taken from the promise. A shared future can be waited on more
  // than once.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

// Hands out the file in reads that never cross the middle. With a buffer of 20000 bytes the reads
// are 20000 and then 12768, which lands exactly on 32768, where the next call blocks until the
// release. Without that cut the offset could jump past the middle and never wait. At the end the
// length is 0, which tells libcurl that the data is complete.
std::size_t readHeld(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto* held = static_cast<HeldFile*>(arg);
  const std::size_t half = held->content.size() / 2;
  if (held->offset == half) held->released.wait();
  const std::size_t end = held->offset < half ? half : held->content.size();
  const std::size_t length = std::min(size * count, end - held->offset);
  std::memcpy(buffer, held->content.data() + held->offset, length);
  held->offset += length;
  return length;
}

TEST_F(SimulatorUpdate, AnUploadStillStreamingShowsUploading) {
  // Declared before the future of the upload, so it is destroyed after it. The upload thread uses
  // it by reference, and the future's destructor waits for that thread.
  HeldFile held;
  const std::string url = simulator_->url() + "/redfish/v1/UpdateService/upload/";
  const std::string ca = simulator_->caCertificatePath().string();
  const std::string token = token_;
  // The launch policy forces a thread; a deferred task would start only at get(), and the wait for
  // Uploading would never be met. The client of the fixture stays free for requests from the test
  // thread meanwhile.
  auto sent = std::async(std::launch::async, [&held, url, ca, token] {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_mime* mime = curl_mime_init(curl.get());
    curl_mimepart* key = curl_mime_addpart(mime);
    curl_mime_name(key, "sessionKey");
    curl_mime_data(key, token.c_str(), CURL_ZERO_TERMINATED);
    curl_mimepart* parameters = curl_mime_addpart(mime);
    curl_mime_name(parameters, "parameters");
    curl_mime_data(parameters,
                   R"({"ETag":"held","Section":0,"UpdateRepository":true,"UpdateTarget":false})",
                   CURL_ZERO_TERMINATED);
    curl_mimepart* file = curl_mime_addpart(mime);
    curl_mime_name(file, "file");
    curl_mime_filename(file, "held.bin");
    // The size is announced up front while the bytes come from readHeld. The form does not own the
    // held file, so no function for freeing it is given.
    curl_mime_data_cb(file, static_cast<curl_off_t>(held.content.size()), readHeld, nullptr,
                      nullptr, &held);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collectBody);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(curl.get()) == CURLE_OK)
      curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_mime_free(mime);
    return status;
  });
  // The service says Uploading while the file is half sent (waiting on a condition, not a clock).
  std::string state;
  // Bounded: 2000 rounds of 5 ms are about ten seconds, within the 20 that the upload is allowed.
  for (int i = 0; i < 2000 && state != "Uploading"; ++i) {
    state = simulator_->updateServiceState();
    // The upload thread reaches its state in its own time.
    if (state != "Uploading") common::systemClock().sleepFor(std::chrono::milliseconds(5));
  }
  // A non-fatal check on purpose of the release below: returning from here would leave the upload
  // blocked in readHeld, and the future's destructor would wait for it without end.
  EXPECT_EQ(state, "Uploading");
  EXPECT_EQ(send("GET", "/redfish/v1/UpdateService/").at("/Oem/Qvx/State"), "Uploading");
  held.release.set_value();
  // Waits for the answer to the upload, so the checks after it see the finished file.
  EXPECT_EQ(sent.get(), 200);
  EXPECT_EQ(simulator_->updateServiceState(), "Complete");
  ASSERT_EQ(simulator_->components().size(), 1u);
  EXPECT_EQ(simulator_->components()[0].size, held.content.size());
}

TEST_F(SimulatorUpdate, InstallSetsFeedTheQueueAndFirmwareTasksWaitForAReset) {
  ASSERT_EQ(upload("controller.fwpkg", "c").status, 200);
  ASSERT_EQ(upload("rom.fwpkg", "r", 0, "ostrelrom").status, 200);
  // The document is kept in a variable because the loop walks through its members. The paths are
  // assigned by the simulator, so a component is looked up by its file name.
  auto rom = send("GET", "/redfish/v1/UpdateService/ComponentRepository/?$expand=.").json();
  std::string rom_path;
  for (const auto& item : rom["Members"].GetArray()) {
    if (std::string(item["Filename"].GetString()) == "rom.fwpkg")
      rom_path = item["@odata.id"].GetString();
  }
  ASSERT_TRUE(simulator_->patchResource(rom_path, R"({"UpdatableBy":["Uefi"]})").ok());

  const std::string set =
      R"({"Name":"job-1","Sequence":[)"
      R"({"Name":"c","Command":"ApplyUpdate","Filename":"controller.fwpkg","UpdatableBy":["Bmc"]},)"
      R"({"Name":"r","Command":"ApplyUpdate","Filename":"rom.fwpkg","UpdatableBy":["Uefi"]},)"
      R"({"Name":"w","Command":"Wait","WaitTimeSeconds":0,"UpdatableBy":["Bmc"]}]})";
  // The file names are checked when the set is created, not when it is invoked.
  auto missing =
      send("POST", "/redfish/v1/UpdateService/InstallSets/",
           R"({"Name":"bad","Sequence":[{"Command":"ApplyUpdate","Filename":"nope.bin"}]})");
  EXPECT_EQ(missing.status, 400);
  auto created = send("POST", "/redfish/v1/UpdateService/InstallSets/", set);
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(send("POST", "/redfish/v1/UpdateService/InstallSets/", set).status,
            400);  // name in use
  // The hash sign belongs to the name of the action. Because the pointer starts with a slash, it
  // is read as plain text and not as a URI fragment.
  std::string target = created.at("/Actions/#QvxComponentInstallSet.Invoke/target");
  ASSERT_FALSE(target.empty());

  auto lookup = send("GET", "/redfish/v1/UpdateService/ComponentRepository/?$expand=.").json();
  std::string controller_path;
  for (const auto& item : lookup["Members"].GetArray()) {
    // The stored set names both files, which locks them; deleting a locked component is refused
    // below.
    EXPECT_TRUE(item["Locked"].GetBool()) << item["Filename"].GetString();
    if (std::string(item["Filename"].GetString()) == "controller.fwpkg")
      controller_path = item["@odata.id"].GetString();
  }
  EXPECT_EQ(send("DELETE", controller_path).status, 400);

  ASSERT_EQ(send("POST", target, R"({"ClearTaskQueue":true})").status, 200);
  // The middle task needs the system firmware and waits for a reset. The Wait behind it completes
  // anyway, so a pending firmware task does not hold up tasks that the controller runs.
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"Complete", "Pending", "Complete"}));
  auto reset = send("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/",
                    R"({"ResetType":"ForceRestart"})");
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"Complete", "Complete", "Complete"}));

  // Removing the set and the tasks unlocks the components.
  EXPECT_EQ(send("DELETE", created.headers["location"]).status, 200);
  auto queue = send("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/").json();
  for (const auto& task : queue["Members"].GetArray())
    EXPECT_EQ(send("DELETE", task["@odata.id"].GetString()).status, 200);
  EXPECT_EQ(send("DELETE", controller_path).status, 200);
  // The controller file could be deleted once nothing referred to it any more; the ROM file is the
  // one left.
  EXPECT_EQ(simulator_->components().size(), 1u);
}

TEST_F(SimulatorUpdate, PowerOffAppliesWaitingFirmwareTasks) {
  ASSERT_EQ(upload("rom.fwpkg", "r").status, 200);
  ASSERT_EQ(
      send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
           R"({"Name":"r","Command":"ApplyUpdate","Filename":"rom.fwpkg","UpdatableBy":["Uefi"]})")
          .status,
      201);
  // Accepted but not applied: a task for the system firmware stays pending while the server runs.
  // Powering off is enough to complete it, with no restart.
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"Pending"}));
  EXPECT_EQ(send("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset",
                 R"({"ResetType":"ForceOff"})")
                .status,
            200);
  EXPECT_EQ(simulator_->powerState(), "Off");
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"Complete"}));
}

TEST_F(SimulatorUpdate, QueuedTasksRunInOrderAndFailingComponentsRaiseExceptions) {
  ASSERT_EQ(upload("good.bin", "g").status, 200);
  ASSERT_EQ(upload("bad.bin", "b", 0, "ostrelbad").status, 200);
  // Affects the tasks of this file, not its upload, which has already succeeded.
  simulator_->failComponentTasks("bad.bin");
  EXPECT_EQ(
      send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
           R"({"Name":"x","Command":"ApplyUpdate","Filename":"absent.bin","UpdatableBy":["Bmc"]})")
          .status,
      400);
  EXPECT_EQ(send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
                 R"({"Name":"w","Command":"Wait","WaitTimeSeconds":3600000,"UpdatableBy":["Bmc"]})")
                .status,
            201);
  EXPECT_EQ(
      send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
           R"({"Name":"g","Command":"ApplyUpdate","Filename":"good.bin","UpdatableBy":["Bmc"]})")
          .status,
      201);
  // An hour-long wait (3600000 simulated seconds of 1 ms) holds the queue.
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"InProgress", "Pending"}));

  // Done only after the task for good.bin was queued, since with the TPM enabled a task that
  // applies an update is refused unless it carries the override, as the next request shows.
  ASSERT_TRUE(simulator_
                  ->patchResource("/redfish/v1/Systems/1/Bios/",
                                  R"({"Attributes":{"TpmState":"PresentEnabled"}})")
                  .ok());
  auto refused =
      send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
           R"({"Name":"b","Command":"ApplyUpdate","Filename":"bad.bin","UpdatableBy":["Bmc"]})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(messageId(refused), "QvxUpdate.1.0.TPMOverrideRequired");
  auto queue = send("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/").json();
  // Removing the endless wait at the head frees the queue. The good component then completes, and
  // the bad one, accepted with the override, ends in an exception; the refused request left no
  // task behind.
  EXPECT_EQ(send("DELETE", queue["Members"][0]["@odata.id"].GetString()).status, 200);
  EXPECT_EQ(
      send(
          "POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
          R"({"Name":"b","Command":"ApplyUpdate","Filename":"bad.bin","UpdatableBy":["Bmc"],"TPMOverride":true})")
          .status,
      201);
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"Complete", "Exception"}));
}

// A firmware package as shipped: a ZIP archive of payload.json and the image.
std::string packageBytes(const std::string& payload) {
  std::string bytes;
  // The archive is written to memory: libarchive passes its output to the callback, which appends
  // it to bytes and reports the full size as taken.
  archive* out = archive_write_new();
  archive_write_set_format_zip(out);
  archive_write_open(
      out, &bytes, nullptr,
      [](archive*, void* sink, const void* data, std::size_t size) -> la_ssize_t {
        static_cast<std::string*>(sink)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"payload.json", payload}, {"image.bin", "image"}}) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size belongs to the header, so it is set before the header is written, and the data that
    // follows has to match it.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(out, entry);
    archive_write_data(out, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing writes the directory at the end of the ZIP into bytes, so the text is complete only
  // after this call.
  archive_write_close(out);
  archive_write_free(out);
  return bytes;
}

constexpr const char* kInventory = "/redfish/v1/UpdateService/FirmwareInventory/";
// Updates for this target change inventory entry 4 in the tests below.
constexpr const char* kNicTarget = "a1d4e2f0-0000-4000-8000-000000000001";
// Updates for this target change inventory entry 5.
constexpr const char* kStorageTarget = "b2c5f3a1-0000-4000-8000-000000000002";

// A completed update shows in the firmware inventory: the entries the component targets report its
// version, whether the component was described or carries a payload.json; failures change nothing.
TEST_F(SimulatorUpdate, ComponentTasksCanEndInAStateNoClientKnows) {
  struct Case {
    const char* name;
    const char* end_state;  // given to endComponentTasksIn; empty: as usual again
    bool failing_first;
    std::vector<std::string> states;  // of the queue, the named task then a later one
  };
  const Case cases[] = {
      {"unknown state, then the queue goes on", "Unknown", false, {"Unknown", "Complete"}},
      {"a failing component as usual again", "", true, {"Complete", "Complete"}},
  };
  ASSERT_EQ(upload("odd.bin", "o").status, 200);
  ASSERT_EQ(upload("next.bin", "n").status, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is emptied first, so the states compared below belong to this case alone. The two
    // uploaded files are shared by both cases.
    auto queue = send("GET", "/redfish/v1/UpdateService/UpdateTaskQueue/").json();
    for (const auto& task : queue["Members"].GetArray())
      ASSERT_EQ(send("DELETE", task["@odata.id"].GetString()).status, 200);
    // The order matters: the end state given next must lift the failure, and the task then
    // completes as usual.
    if (c.failing_first) simulator_->failComponentTasks("odd.bin");
    simulator_->endComponentTasksIn("odd.bin", c.end_state);
    for (const char* file : {"odd.bin", "next.bin"}) {
      ASSERT_EQ(send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
                     std::string(R"({"Name":"t","Command":"ApplyUpdate","Filename":")") + file +
                         R"(","UpdatableBy":["Bmc"]})")
                    .status,
                201);
    }
    EXPECT_EQ(taskStates(), c.states);
    EXPECT_EQ(taskStates(), c.states);  // a task left in an unknown state stays there
  }
}

TEST_F(SimulatorUpdate, CompletedUpdatesShowTheirVersionInTheInventory) {
  auto version = [&](const std::string& id) { return send("GET", kInventory + id).at("/Version"); };
  // Remembered before anything runs, to compare with after the failing update of the same entry.
  const std::string storage = version("5");
  simulator_->describeComponent("nic.bin", {"22.40.1000", {kNicTarget}});
  simulator_->describeComponent("storage.bin", {"04.00.00.001", {kStorageTarget}});
  simulator_->failComponentTasks("storage.bin");
  ASSERT_EQ(upload("nic.bin", "n").status, 200);
  ASSERT_EQ(upload("storage.bin", "s", 0, "ostrelstorage").status, 200);
  // The version comes from the package this time: payload.json gives one for the whole package
  // here, and one per device in the ROM package below.
  ASSERT_EQ(upload("controller.fwpkg",
                   packageBytes(R"({"Version":"1.70","Devices":{"Device":[)"
                                R"({"Target":"4764a662-b342-4fc7-9ce9-258c5d99e815"}]}})"),
                   0, "ostrelcontroller")
                .status,
            200);
  // The second literal needs its own delimiter, because the version text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string.
  ASSERT_EQ(upload("rom.fwpkg",
                   packageBytes(R"({"Devices":{"Device":[{"Target":"00000000-0000-0000-0000-)"
                                R"json(00000000A046","Version":"R31 v2.20 (06/01/2026)"}]}})json"),
                   0, "ostrelrom")
                .status,
            200);
  auto repository = send("GET", "/redfish/v1/UpdateService/ComponentRepository/?$expand=.").json();
  std::map<std::string, std::string> component_versions;
  for (const auto& item : repository["Members"].GetArray())
    component_versions[item["Filename"].GetString()] = item["Version"].GetString();
  EXPECT_EQ(component_versions["nic.bin"], "22.40.1000");
  EXPECT_EQ(component_versions["controller.fwpkg"], "1.70");
  // Uploading alone changes nothing.
  EXPECT_EQ(version("4"), "22.31.1014");

  ASSERT_EQ(
      send(
          "POST", "/redfish/v1/UpdateService/InstallSets/",
          R"({"Name":"all","Sequence":[)"
          R"({"Name":"n","Command":"ApplyUpdate","Filename":"nic.bin","UpdatableBy":["Bmc"]},)"
          R"({"Name":"s","Command":"ApplyUpdate","Filename":"storage.bin","UpdatableBy":["Bmc"]},)"
          R"({"Name":"c","Command":"ApplyUpdate","Filename":"controller.fwpkg","UpdatableBy":["Bmc"]},)"
          R"({"Name":"r","Command":"ApplyUpdate","Filename":"rom.fwpkg","UpdatableBy":["Uefi"]}]})")
          .status,
      201);
  // The simulator is fresh for this test, so the first set created is number 1.
  ASSERT_EQ(send("POST",
                 "/redfish/v1/UpdateService/InstallSets/1/Actions/QvxComponentInstallSet.Invoke/",
                 "{}")
                .status,
            200);
  // The exception of the second task does not stop the third, and the fourth waits for a reset
  // because the system firmware applies it.
  EXPECT_EQ(taskStates(),
            (std::vector<std::string>{"Complete", "Exception", "Complete", "Pending"}));
  EXPECT_EQ(version("4"), "22.40.1000");
  // A failed task leaves the version as it was.
  EXPECT_EQ(version("5"), storage);
  // The controller's own firmware shows wherever the controller reports it.
  EXPECT_EQ(version("1"), "1.70");
  auto manager = send("GET", "/redfish/v1/Managers/1/");
  EXPECT_EQ(manager.at("/Oem/Qvx/Firmware/Current/VersionString"), "1.70");
  EXPECT_NE(manager.at("/FirmwareVersion").find("v1.70"), std::string::npos);
  // The system ROM waits for the reset, and is matched by any of its GUIDs, in any letter case.
  EXPECT_EQ(version("2"), "R31 v2.10 (01/15/2024)");
  // Called on the simulator directly; it has the effect on waiting firmware tasks that a reset
  // over HTTP has.
  simulator_->resetServer();
  EXPECT_EQ(version("2"), "R31 v2.20 (06/01/2026)");
  EXPECT_EQ(version("3"), "1.0.2");
}

TEST_F(SimulatorUpdate, ATaskNamingInventoryEntriesUpdatesOnlyThose) {
  simulator_->describeComponent("pair.bin", {"2.0", {kNicTarget, kStorageTarget}});
  ASSERT_EQ(upload("pair.bin", "p").status, 200);
  // The component fits entries 4 and 5, but the task lists only 5, and that narrows the update.
  ASSERT_EQ(
      send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
           R"({"Name":"p","Command":"ApplyUpdate","Filename":"pair.bin","UpdatableBy":["Bmc"],)"
           R"("Targets":["/redfish/v1/UpdateService/FirmwareInventory/5/"]})")
          .status,
      201);
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"Complete"}));
  EXPECT_EQ(send("GET", std::string(kInventory) + "5").at("/Version"), "2.0");
  EXPECT_EQ(send("GET", std::string(kInventory) + "4").at("/Version"), "22.31.1014");
}

// Flashing straight from the upload applies the image once the update service completes.
TEST_F(SimulatorUpdate, AFlashingUploadUpdatesTheInventoryOnlyWhenItSucceeds) {
  simulator_->describeComponent("nic.bin", {"22.40.1000", {kNicTarget}});
  // Fails the first flash alone. Sending the same file again afterwards is accepted and brings the
  // new version into the inventory, without any task in the queue.
  simulator_->failNextUpdate("QvxUpdate.1.0.VerificationFailed");
  ASSERT_EQ(upload("nic.bin", "n", 0, "ostrelfw", true).status, 200);
  EXPECT_EQ(simulator_->updateServiceState(), "Error");
  EXPECT_EQ(send("GET", std::string(kInventory) + "4").at("/Version"), "22.31.1014");
  ASSERT_EQ(upload("nic.bin", "n", 0, "ostrelfw", true).status, 200);
  EXPECT_EQ(simulator_->updateServiceState(), "Complete");
  EXPECT_EQ(send("GET", std::string(kInventory) + "4").at("/Version"), "22.40.1000");
}

class SimulatorPolledTasks : public SimulatorUpdate {
 protected:
  // Tasks now advance by reads and not by time, which makes each state predictable without
  // sleeping.
  SimulatorPolledTasks() { options_.task_step_polls = 2; }
};

TEST_F(SimulatorPolledTasks, EachTaskLastsItsReadsOfTheQueueWhateverItsWait) {
  ASSERT_EQ(upload("good.bin", "g").status, 200);
  ASSERT_EQ(send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
                 R"({"Name":"w","Command":"Wait","WaitTimeSeconds":3600000,"UpdatableBy":["Bmc"]})")
                .status,
            201);
  auto posted =
      send("POST", "/redfish/v1/UpdateService/UpdateTaskQueue/",
           R"({"Name":"g","Command":"ApplyUpdate","Filename":"good.bin","UpdatableBy":["Bmc"]})");
  ASSERT_EQ(posted.status, 201);
  // Other reads do not move the queue.
  for (int i = 0; i < 3; ++i) send("GET", "/redfish/v1/UpdateService");
  // With two reads per task, the first read shows the Wait running and the second shows it
  // complete and the next task started. The two reads of that task below then end it. The huge
  // wait time is never waited for.
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"InProgress", "Pending"}));
  EXPECT_EQ(taskStates(), (std::vector<std::string>{"Complete", "InProgress"}));
  // Reading one task counts as a poll too.
  const std::string task = posted.headers["location"];
  EXPECT_EQ(send("GET", task).at("/State"), "InProgress");
  EXPECT_EQ(send("GET", task).at("/State"), "Complete");
}

TEST(SimulatorLimits, InstallSetsBeyondTheLimitAreRefused) {
  Options options;
  options.max_install_sets = 1;
  auto simulator = startSimulator(options);
  ASSERT_TRUE(simulator);
  Client client(*simulator);
  client.basic_auth = "admin:admin-password";
  // Starts with a comma and closes the object, so it completes a text that opened with the name.
  const std::string sequence =
      R"(,"Sequence":[{"Name":"w","Command":"Wait","WaitTimeSeconds":5}]})";
  EXPECT_EQ(
      client
          .send("POST", "/redfish/v1/UpdateService/InstallSets", R"({"Name":"TRESK-1")" + sequence)
          .status,
      201);
  auto refused = client.send("POST", "/redfish/v1/UpdateService/InstallSets",
                             R"({"Name":"OSTREL-1")" + sequence);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(messageId(refused), "Base.1.18.CreateLimitReachedForResource");
}

// One row of the fault tests: the rule to install and what four equal requests must see.
struct FaultCase {
  const char* name;
  FaultRule rule;
  std::vector<long> statuses;  // of four GETs in a row; 0 = no answer at all
  std::string body_start;      // of the first faulted answer
};

class SimulatorFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimulatorFaults, EachSwitchShapesTheAnswers) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  // The path of the requests below differs from the rule's in letter case and in the closing slash
  // and must still match.
  simulator->addFault(GetParam().rule);
  Client client(*simulator);
  client.basic_auth = "admin:admin-password";
  std::vector<long> statuses;
  std::string faulted_body;
  for (int i = 0; i < 4; ++i) {
    auto reply = client.send("GET", "/redfish/v1/systems/1/");
    statuses.push_back(reply.code == CURLE_OK ? reply.status : 0);
    // Keeps the first answer that went wrong by its code or status. A fault that still answers 200
    // is not noticed here, so its row expects four plain successes.
    if (faulted_body.empty() && (reply.code != CURLE_OK || reply.status != 200))
      faulted_body = reply.body;
  }
  EXPECT_EQ(statuses, GetParam().statuses);
  EXPECT_EQ(faulted_body.rfind(GetParam().body_start, 0), 0u) << faulted_body;
  // Other paths and methods are untouched.
  EXPECT_EQ(client.send("GET", "/redfish/v1/Managers/1/").status, 200);
  auto log = simulator->requests();
  // Four faulted requests and the one for the manager. A dropped request is logged too, so the
  // count is the same for each row.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].header("Authorization"), "******");
}

// Builds a rule for GETs of one system. It skips the first matches and then acts on the given
// number of them, -1 meaning no limit. Skip 2 with times 1 gives 200, 200, 500, 200. Body, message
// and delay are filled in for each kind, so the rows differ only in these four arguments.
FaultRule rule(FaultKind kind, int status, int skip, int times) {
  FaultRule fault;
  fault.method = "GET";
  fault.path = "/redfish/v1/Systems/1";
  fault.kind = kind;
  fault.status = status;
  fault.skip = skip;
  fault.times = times;
  fault.body = "<html>busy</html>";
  fault.message_id = "Base.1.18.InternalError";
  fault.delay = std::chrono::milliseconds(20);
  return fault;
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SimulatorFaults,
    ::testing::Values(
        FaultCase{
            "status", rule(FaultKind::kStatus, 500, 0, -1), {500, 500, 500, 500}, R"({"error":)"},
        FaultCase{"unavailableFirstTwo",
                  rule(FaultKind::kStatus, 503, 0, 2),
                  {503, 503, 200, 200},
                  R"({"error":)"},
        FaultCase{"thirdFails",
                  rule(FaultKind::kStatus, 500, 2, 1),
                  {200, 200, 500, 200},
                  R"({"error":)"},
        FaultCase{"nonJson", rule(FaultKind::kNonJson, 200, 0, 1), {200, 200, 200, 200}, ""},
        FaultCase{"delay", rule(FaultKind::kDelay, 0, 0, 1), {200, 200, 200, 200}, ""},
        FaultCase{"drop", rule(FaultKind::kDropConnection, 0, 1, 1), {200, 0, 200, 200}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorFaultHelpers, AnOversizedAnswerIsTheAnswerWithPaddingFirst) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  simulator->oversizeAnswers("GET", "/redfish/v1/Systems/1", 300000, 1);
  Client client(*simulator);
  client.basic_auth = "admin:admin-password";
  // The rule counts for one answer, so the second request returns the ordinary body to compare
  // with.
  auto padded = client.send("GET", "/redfish/v1/Systems/1/");
  auto plain = client.send("GET", "/redfish/v1/Systems/1/");
  ASSERT_EQ(plain.status, 200);
  // The comparison below cuts off the first character and puts the padding member in its place:
  // {"a":1} would become {"Padding":"xxx","a":1}.
  ASSERT_TRUE(plain.body.starts_with('{'));
  EXPECT_EQ(padded.status, 200);
  // A plain truth check, so a mismatch reports the size and does not print some 300000 characters.
  EXPECT_TRUE(padded.body ==
              R"({"Padding":")" + std::string(300000, 'x') + "\"," + plain.body.substr(1))
      << padded.body.size() << " bytes";
}

TEST(SimulatorFaultHelpers, NonJsonAnswerCarriesTheGivenBody) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  simulator->answerNonJson("GET", "/redfish/v1/", 200, "<html>maintenance</html>");
  simulator->dropConnection("POST", "/redfish/v1/SessionService/Sessions");
  Client client(*simulator);
  // The rule was set with a closing slash and the request has none; both name the service root.
  auto root = client.send("GET", "/redfish/v1");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<html>maintenance</html>");
  EXPECT_EQ(root.headers["content-type"].rfind("text/html", 0), 0u);
  auto dropped = client.send("POST", "/redfish/v1/SessionService/Sessions",
                             R"({"UserName":"admin","Password":"admin-password"})");
  EXPECT_NE(dropped.code, CURLE_OK);
  // The connection is dropped before a session is made, yet the request is counted and logged,
  // with 0 in place of a status.
  EXPECT_EQ(simulator->liveSessionCount(), 0u);
  EXPECT_EQ(simulator->countRequests("POST", "/redfish/v1/SessionService/Sessions"), 1u);
  EXPECT_EQ(simulator->requests().back().status, 0);
}

TEST(SimulatorFaultHelpers, AnHourLongDelayHoldsTheAnswerButNotTheStop) {
  auto simulator = startSimulator();
  ASSERT_TRUE(simulator);
  simulator->delayAnswers("GET", "/redfish/v1/", std::chrono::hours(1));
  Client client(*simulator);
  // The client gives up after 300 ms; the answer itself is still being held when the simulator is
  // stopped below.
  client.timeout_ms = 300;
  EXPECT_EQ(client.send("GET", "/redfish/v1/").code, CURLE_OPERATION_TIMEDOUT);
  simulator.reset();  // would wait out the hour if the held answer kept the simulator running
}

}  // namespace
}  // namespace redfish_sim
