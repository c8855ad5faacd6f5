// Logins with the application token kept in the TPM: the stored token as it is (id and salt), or
// a token computed from it that is stored back once the controller accepts it.
#include <cstdarg>
#include <exception>
#include <mutex>
#include <string>

#include "apptoken/constants.hpp"
#include "apptoken/tpm_forms.hpp"
#include "apptoken/tpm_logger.hpp"
#include "apptoken/tpm_request_handler.hpp"
#include "redfish/client.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/status_codes.hpp"
#include "vnic/readiness.hpp"

namespace redfish {

namespace {

inline constexpr int kInactiveAccount = -62;

std::string masked(const std::string& appId) {
  return Morva::VNIC::TPMStringUtil::MaskString(ustl::string(appId.c_str()), 4).c_str();
}

bool sessionStatus(int status) { return status >= 200 && status <= 206; }

void wipe(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// The steps both application logins share; every result also becomes the client's last result.
class AppTokenLogin {
 public:
  AppTokenLogin(Client& client, const std::string& appId, const char* what)
      : client_(client), appId_(appId),
        logger_(ustl::string(appId.c_str()), ustl::string(what), ustl::string("Login")) {
    logger_.LogMessage(Morva::VNIC::TPM_INFO, "Start");
  }

  int fail(const char* message, int code) {
    logger_.LogMessage(Morva::VNIC::TPM_ERROR, message);
    return client_.result(code);
  }

  // Transport, session, arguments and the virtual NIC, in that order.
  int check(const std::string& salt, bool nameGiven) {
    if (!client_.pTransport)
      return fail("pTransport is not initialized, SetServerName before login", -11);
    if (!client_.sessionAuthToken_.empty()) return fail("Already logged in", QXSRV_RC_NotSupported);
    if (appId_.size() != 36 || salt.empty() || !nameGiven)
      return fail("Invalid input parameter", -2);
    if (!client_.vnic_) return fail("Only vnic login allowed", QXSRV_RC_NotSupported);
    return 0;
  }

  int retrieve(Morva::VNIC::TPMRequestHandler& handler, const std::string& salt,
               std::string& token) {
    ustl::string stored;
    int rc =
        handler.RetrieveAppToken(ustl::string(appId_.c_str()), ustl::string(salt.c_str()), stored);
    // An empty record answers 0 without a token: there is nothing to log in with.
    if (rc == 0 && stored.empty()) rc = -37;
    if (rc != 0) {
      Morva::VNIC::WipeText(stored);
      return fail("RetrieveAppToken failed", rc);
    }
    token.assign(stored.c_str(), stored.length());
    Morva::VNIC::WipeText(stored);
    return 0;
  }

  void postFailed(int rc) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"Redfish::Client::Login : ERROR: hostAppId:%hs Post %hs failed: %hs (%d)\n",
                     masked(appId_).c_str(), kSessionsPath, GetErrorMessage(rc), rc);
  }

  // A 200-206 JSON answer with a token holds the session; anything else that passed the
  // transport is refused with a code rather than a success without a session.
  int takeSession(const Response& response) {
    std::string token = response.headers.GetHeader("X-Auth-Token");
    if (!sessionStatus(response.status) || token.empty()) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"Redfish::Client::Login : ERROR: hostAppId:%hs Response not OK, %d\n",
                       masked(appId_).c_str(), response.status);
      return fail("Response not OK", QXSRV_RC_HttpErrorStatus);
    }
    client_.sessionAuthToken_ = token;
    client_.sessionLocation_ = response.headers.GetHeader("Location");
    logger_.LogMessage(Morva::VNIC::TPM_INFO, "End");
    return client_.result(0);
  }

  Client& client_;
  std::string appId_;
  Morva::VNIC::TPMLogger logger_;
};

int Client::Login(const std::string& appIdAndSalt) {
  size_t colon = appIdAndSalt.find(':');
  if (appIdAndSalt.empty() || colon == std::string::npos) return result(QXSRV_RC_InvalidParameter);
  std::string id = appIdAndSalt.substr(0, colon), salt = appIdAndSalt.substr(colon + 1);
  int rc = Login(id, salt);
  wipe(salt);
  return rc;
}

int Client::Login(const std::string& appId, const std::string& salt) {
  std::lock_guard<std::recursive_mutex> guard(Morva::VNIC::ServiceLock());
  const std::string& id = appId;
  AppTokenLogin login(*this, id, "Client app id & salt");
  try {
    const std::string& saltText = salt;
    if (int rc = login.check(saltText, true); rc != 0) return rc;
    Morva::VNIC::TPMRequestHandler handler;
    std::string token;
    if (int rc = login.retrieve(handler, saltText, token); rc != 0) return rc;
    std::string body = std::string("{\"AppToken\":") + JsonString(token) +
                       ",\"Signature\":" + JsonString(Morva::VNIC::EMPTY_SIGNATURE) +
                       ",\"DigestType\":" + JsonString(Morva::VNIC::DIGEST_HASH_NONE) +
                       ",\"HostAppId\":" + JsonString(id) + "}";
    wipe(token);
    Response response;
    int rc = Post(kSessionsPath, body, response);
    wipe(body);
    if (rc != 0) {
      login.postFailed(rc);
      return result(rc);
    }
    if (!response.IsJSON())
      return login.fail("Response is not JSON Format", QXSRV_RC_InvalidDataFormat);
    return login.takeSession(response);
  } catch (const std::exception& e) {
    return login.fail((std::string("Generic Exception ") + e.what()).c_str(), QXSRV_RC_Exception);
  } catch (...) {
    return login.fail("Unknown Exception", QXSRV_RC_Exception);
  }
}

int Client::Login(const std::string& appId, const std::string& appName, const std::string& salt,
                  const std::string& ownerAuth) {
  std::lock_guard<std::recursive_mutex> guard(Morva::VNIC::ServiceLock());
  const std::string& id = appId;
  AppTokenLogin login(*this, id, "Client with app id, app name & salt");
  try {
    const std::string& name = appName;
    const std::string& saltText = salt;
    if (int rc = login.check(saltText, !name.empty()); rc != 0) return rc;
    Morva::VNIC::TPMRequestHandler handler;
    std::string seed;
    if (int rc = login.retrieve(handler, saltText, seed); rc != 0) return rc;
    std::string sent;
    if (KeyBasedKeyDeriveAppToken(seed.c_str(), seed.size(), name.c_str(), name.size(), id.c_str(),
                                  id.size(), sent) != 0) {
      int rc = lastResult_;
      wipe(seed);
      return login.fail("KeyBasedKeyDeriveAppToken failed", rc);
    }
    bool computed = true;
    bool retried = false;
    int rc = 0;
    for (;;) {
      std::string body = std::string("{") + (computed ? "\"ComputedAT\":true," : "") +
                         "\"AppToken\":" + JsonString(sent) +
                         ",\"Signature\":" + JsonString(Morva::VNIC::EMPTY_SIGNATURE) +
                         ",\"DigestType\":" + JsonString(Morva::VNIC::DIGEST_HASH_NONE) +
                         ",\"HostAppName\":" + JsonString(name) +
                         ",\"HostAppId\":" + JsonString(id) + "}";
      Response response;
      rc = Post(kSessionsPath, body, response);
      wipe(body);
      if (rc == 0) {
        if (!response.IsJSON()) {
          rc = login.fail("Response is not JSON Format", QXSRV_RC_InvalidDataFormat);
          break;
        }
        rc = login.takeSession(response);
        if (rc != 0 || sent == seed) break;
        // Accepted: the token sent is the one to derive from next time.
        Morva::VNIC::TPMRequestHandler store;
        int saved =
            store.SaveAppToken(ustl::string(id.c_str()), ustl::string(sent.c_str()),
                               ustl::string(saltText.c_str()), ustl::string(ownerAuth.c_str()));
        if (saved < 0) {
          // The session is closed again: a failed store must not leave it open behind the caller.
          Logout();
          rc = login.fail("SaveAppToken Failed for recreated app account", saved);
          break;
        }
        _DebugPrintLevel(qxsrv::kDebugInfo,
                         L"Redfish::Client::Login new appToken saved successfully\n");
        rc = result(0);
        break;
      }
      login.postFailed(rc);
      if (response.status == 403) {
        rc = login.fail("Inactive app account", kInactiveAccount);
        break;
      }
      if (retried) break;
      retried = true;
      if (response.body.find("ComputedAT") != std::string::npos) {
        _DebugPrintLevel(
            qxsrv::kDebugInfo,
            L"Redfish::Client::Login try to create session using seed app token and without the 'ComputedAT' "
            L"property\n");
        sent = seed;
        computed = false;
        continue;
      }
      if (response.status == 401) {
        _DebugPrintLevel(
            qxsrv::kDebugInfo,
            L"Redfish::Client::Login retry to create session with the second computed token with the 'ComputedAT' "
            L"property\n");
        std::string second;
        if (KeyBasedKeyDeriveAppToken(sent.c_str(), sent.size(), name.c_str(), name.size(),
                                      id.c_str(), id.size(), second) != 0) {
          rc = login.fail("KeyBasedKeyDeriveAppToken failed", lastResult_);
          break;
        }
        wipe(sent);
        sent = std::move(second);
        continue;
      }
      break;
    }
    wipe(seed);
    wipe(sent);
    return result(rc);
  } catch (const std::exception& e) {
    return login.fail((std::string("Generic Exception ") + e.what()).c_str(), QXSRV_RC_Exception);
  } catch (...) {
    return login.fail("Unknown Exception", QXSRV_RC_Exception);
  }
}

}  // namespace redfish
