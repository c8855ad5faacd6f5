/*
 * Checks operating-system accounts for the login through PAM and decides whether they are
 * administrators. Authenticate and CheckAccount both end in logon, which runs PAM with or without
 * a password and then asks AdminGroup, so an account that PAM accepts is still refused outside the
 * group. PasswordStamp reads the shadow file on a path of its own, so that a later comparison can
 * notice a changed password. ProcNetPeerCheck finds the owner of a local client socket.
 */
#include <fmt/format.h>
#include <grp.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "app/server/api/auth/login.hpp"
#include "app/server/logger/logger.hpp"
#include "common/crypto.hpp"
#include "common/socket_owner.hpp"
#include "common/text.hpp"

namespace fm::auth {
namespace {

// Carries the password to converse through PAM's untyped data pointer. It borrows the string,
// which must outlive the PAM handle that uses it.
struct Conversation {
  const std::string* password;
};

// Answers a batch of PAM messages: each prompt for input, echoed or not, gets a copy of the same
// password. PAM frees the array and the strings, so both must come from malloc's family.
int converse(int count, const struct pam_message** messages, struct pam_response** responses,
             void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // calloc leaves resp null, the proper reply to the informational and error messages that the
  // loop passes over.
  auto* replies =
      static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
  for (int i = 0; i < count; ++i) {
    const int style = messages[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
      replies[i].resp = ::strdup(conversation->password->c_str());
      if (replies[i].resp == nullptr) {
        for (int j = 0; j < i; ++j) std::free(replies[j].resp);
        std::free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<Account> accountByName(const std::string& name) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return std::nullopt;
  }
  return Account{found->pw_name, found->pw_uid, found->pw_gid};
}

std::optional<Account> accountByUid(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return Account{found->pw_name, found->pw_uid, found->pw_gid};
}

// Uid 0 passes without a group lookup; for others a missing group means no. getgrouplist includes
// the primary group it is given, so members by primary group count though the group's own entry
// need not list them.
bool inGroup(const Account& account, const std::string& groupName) {
  if (account.uid == 0) return true;
  std::vector<char> buffer(65536);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(groupName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  const gid_t admins = found->gr_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // Room for 64 groups is tried first. For an account in 70 groups the call returns -1 and sets
  // count to 70, and the second call runs with that size; a second failure denies.
  if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) return false;
  }
  // Cuts the unused slots, whose value 0 would otherwise match a group with gid 0.
  groups.resize(static_cast<size_t>(count));
  return std::find(groups.begin(), groups.end(), admins) != groups.end();
}

}  // namespace

std::pair<std::string, std::string> splitDomainUser(std::string_view user) {
  size_t backslash = user.find('\\');
  if (backslash != std::string_view::npos) {
    return {std::string(user.substr(0, backslash)), std::string(user.substr(backslash + 1))};
  }
  if (user.find('@') != std::string_view::npos) return {"", std::string(user)};
  return {".", std::string(user)};
}

bool AdminGroup::isMember(uid_t uid) const {
  if (uid == 0) return true;
  auto account = accountByUid(uid);
  return account && inGroup(*account, group_);
}

bool AdminGroup::isMemberByName(const std::string& name) const {
  auto account = accountByName(name);
  return account && inGroup(*account, group_);
}

PamAuthenticator::PamAuthenticator(std::string service, AdminGroup admins,
                                   std::filesystem::path shadow)
    : service_(std::move(service)), admins_(std::move(admins)), shadow_(std::move(shadow)) {
  // Each object draws its own key, so a stamp can be compared only with stamps from the same
  // object.
  if (auto key = common::randomBytes(32)) stampKey_ = std::move(*key);
}

std::string PamAuthenticator::PasswordStamp(const std::string& user) {
  const std::string account = splitDomainUser(user).second;
  std::ifstream in(shadow_);
  std::string line;
  std::string stamp;
  while (std::getline(in, line)) {
    // name:hash:last change day:...
    const size_t first = line.find(':');
    if (first == std::string::npos || std::string_view(line).substr(0, first) != account) continue;
    // For "al:H:19000:0" first is 2 and third is 10, so record is "H:19000". With the change day
    // in it, the stamp covers more than the hash alone.
    const size_t third = line.find(':', line.find(':', first + 1) + 1);
    const std::string_view record = std::string_view(line).substr(first + 1, third - first - 1);
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t size = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, stampKey_.data(), stampKey_.size(),
                  reinterpret_cast<const unsigned char*>(record.data()), record.size(), mac,
                  sizeof mac, &size) != nullptr) {
      stamp = common::hexLower(mac, size);
    }
    break;
  }
  common::wipe(line);
  return stamp;
}

Status PamAuthenticator::Authenticate(const std::string& user, std::string& password) {
  // PAM takes C strings: without this check a password with a NUL inside would be tested only up
  // to it.
  if (password.find('\0') != std::string::npos) {
    common::wipe(password);
    return common::Error("encode password: invalid NUL character");
  }
  Status status = logon(user, &password);
  common::wipe(password);
  return status;
}

Status PamAuthenticator::CheckAccount(const std::string& user) { return logon(user, nullptr); }

// A null password asks for the account check alone and skips pam_authenticate. The domain is only
// logged: "X\ann" and "ann" both reach PAM as "ann".
Status PamAuthenticator::logon(const std::string& user, const std::string* password) {
  auto [domain, account] = splitDomainUser(user);
  logger::Debug("auth: PAM {} user={} domain={}", password != nullptr ? "logon" : "account check",
                common::text::quote(account), common::text::quote(domain));
  if (account.find('\0') != std::string::npos)
    return common::Error("encode username: invalid NUL character");
  // Gives converse a valid string to copy if a module prompts during the account check, where
  // password is null.
  const std::string none;
  Conversation conversation{password != nullptr ? password : &none};
  const pam_conv conv{converse, &conversation};
  pam_handle_t* handle = nullptr;
  int status = ::pam_start(service_.c_str(), account.c_str(), &conv, &handle);
  if (status == PAM_SUCCESS && password != nullptr)
    status = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS)
    status = ::pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // Copies the text while the handle is still open, since pam_strerror takes the handle and
  // pam_end destroys it.
  const std::string detail =
      handle != nullptr ? ::pam_strerror(handle, status) : "PAM could not start";
  if (handle != nullptr) ::pam_end(handle, status);
  if (status != PAM_SUCCESS) {
    return common::Error::wrap(password != nullptr ? "logon failed" : "account check failed",
                               common::Error(detail));
  }
  if (!admins_.isMemberByName(account)) {
    return common::Error(
        fmt::format("user is not a member of the administrators group {}", admins_.name()));
  }
  return common::okStatus();
}

Result<std::string> PamAuthenticator::GetCurrentUser() {
  auto account = accountByUid(::geteuid());
  if (!account)
    return common::Error::wrap("current user", common::Error("no account for the running uid"));
  return account->name;
}

ProcNetPeerCheck::ProcNetPeerCheck(std::filesystem::path proc) : proc_(std::move(proc)) {}

std::optional<uid_t> ProcNetPeerCheck::socketOwner(const std::string& clientAddress, int clientPort,
                                                   const std::string& serverAddress,
                                                   int serverPort) const {
  return common::net::socketOwner({clientAddress, clientPort}, {serverAddress, serverPort}, proc_);
}

std::optional<uid_t> ProcNetPeerCheck::peerOwner(const common::http::Request& request) {
  // The request's remote side is the client socket's local end, hence the remote pair goes first;
  // swapped, the search would be for the server's own socket.
  auto owner = socketOwner(request.remoteAddress, request.remotePort, request.localAddress,
                           request.localPort);
  if (!owner) {
    logger::Warn("auth: no local socket found for peer {}:{}", request.remoteAddress,
                 request.remotePort);
  }
  return owner;
}

}  // namespace fm::auth
