/*
 * Turns plain-text requests into forms, runs them on the TPM utility and hands back the form's
 * result code. Secrets are copied into a form that lives for one call and whose destructor wipes
 * its token and salt. Exceptions derived from std::exception are logged by caught() and become
 * QXSRV_RC_Exception, so callers see a code instead.
 */
#include "apptoken/tpm_request_handler.hpp"

#include <exception>

#include "apptoken/constants.hpp"
#include "serverlib/debug_log.hpp"

namespace Morva::VNIC {

namespace {

int caught(const ustl::string& hostAppId, const char* operation, const std::exception& error) {
  ustl::string message("Generic Exception ");
  message += error.what();
  TPMLogger(hostAppId, TPM_REQUEST_HANDLER, operation).LogMessage(TPM_ERROR, message);
  return QXSRV_RC_Exception;
}

}  // namespace

// The one place that chooses the implementation behind the TPMUtility interface.
std::unique_ptr<TPMUtility> TPMRequestHandler::CreateTPMUtilityInstance() {
  return std::make_unique<TPMUtilityNVImpl>();
}

// The result may be positive: QXSRV_RC_AutoProvisioning means that the token was saved although
// the owner authorisation was not used. So just negative codes are logged as failures.
int TPMRequestHandler::SaveAppToken(const ustl::string& hostAppId, const ustl::string& appToken,
                                    const ustl::string& salt, const ustl::string& ownerAuth) {
  try {
    SaveAppTokenRespForm form;
    form.hostAppId = hostAppId;
    form.ownerAuth = ownerAuth;
    form.appToken = TPMStringUtil::CStrAToVector(appToken);
    form.salt = TPMStringUtil::CStrAToVector(salt);
    utility->SaveAppToken(form);
    ustl::string masked = TPMStringUtil::MaskString(hostAppId, 4);
    if (_DebugPrintEnabled(qxsrv::kDebugInfo)) {
      _DebugPrint(
          L"TPMRequestHandler::SaveAppToken %hs ownerauth for hostAppId:%hs; create path requires owner "
          L"auth for TPM_NVDefineSpace\n",
          ownerAuth.empty() ? "notset" : "set", masked.c_str());
    }
    if (form.tpmRc < 0 && _DebugPrintEnabled(qxsrv::kDebugError)) {
      _DebugPrint(L"TPMRequestHandler::SaveAppToken failed hostAppId:%hs tpmRc:%d\n",
                  masked.c_str(), form.tpmRc);
    }
    return form.tpmRc;
  } catch (const std::exception& error) {
    return caught(hostAppId, "SaveAppToken", error);
  }
}

// A result of 0 with an empty appToken means that the TPM holds no record, so callers must look at
// the text as well as the code.
int TPMRequestHandler::RetrieveAppToken(const ustl::string& hostAppId, const ustl::string& salt,
                                        ustl::string& appToken) {
  try {
    RetrieveAppTokenRespForm form;
    form.hostAppId = hostAppId;
    form.salt = TPMStringUtil::CStrAToVector(salt);
    utility->RetrieveAppToken(form);
    if (form.tpmRc != 0 || !form.tokenFound) {
      // Clears what the caller passed in, so an old token cannot be taken for the one asked for.
      WipeText(appToken);
      return form.tpmRc;
    }
    appToken = TPMStringUtil::VectorToCStrA(form.appToken);
    return form.tpmRc;
  } catch (const std::exception& error) {
    return caught(hostAppId, "RetrieveAppToken", error);
  }
}

int TPMRequestHandler::RemoveAppToken(const ustl::string& hostAppId) {
  try {
    RemoveAppTokenRespForm form;
    form.hostAppId = hostAppId;
    utility->RemoveAppToken(form);
    return form.tpmRc;
  } catch (const std::exception& error) {
    return caught(hostAppId, "RemoveAppToken", error);
  }
}

// Works on a copy of the list. A failure code empties ids, an exception leaves them as they were,
// and without a record they keep their content with the result 0.
int TPMRequestHandler::GetAppIdsInBlob(const ustl::string& hostAppId,
                                       std::vector<ustl::string>& ids) {
  try {
    TPMResponseForm form;
    form.hostAppId = hostAppId;
    std::vector<ustl::string> listed = ids;
    utility->GetAppIdsInBlob(form, listed);
    if (form.tpmRc != 0) {
      ids.clear();
    } else {
      ids = std::move(listed);
    }
    return form.tpmRc;
  } catch (const std::exception& error) {
    return caught(hostAppId, "GetAppIdsInBlob", error);
  }
}

// The outputs are set whatever the code. A result of 0 with keyPresent false and an empty
// signature means that the TPM has no signing key; after an exception both outputs are untouched.
int TPMRequestHandler::Sign(const ustl::string& hostAppId, const ustl::string& data,
                            ustl::string& signature, bool& keyPresent) {
  try {
    SignResponseForm form;
    form.hostAppId = hostAppId;
    form.dataToSign = TPMStringUtil::CStrAToVector(data);
    utility->Sign(form);
    keyPresent = form.keyPresent;
    signature = TPMStringUtil::VectorToCStrA(form.signatureBase64);
    return form.tpmRc;
  } catch (const std::exception& error) {
    return caught(hostAppId, "Sign", error);
  }
}

}  // namespace Morva::VNIC
