// Front end of the TPM token store for the application-token operations and the token login:
// one handler per request, plain texts in and out.
#pragma once

#include <memory>
#include <vector>

#include "apptoken/tpm_utility.hpp"

namespace Morva::VNIC {

class TPMRequestHandler {
 public:
  TPMRequestHandler() : utility(CreateTPMUtilityInstance()) {}
  TPMRequestHandler(const TPMRequestHandler&) = delete;
  TPMRequestHandler& operator=(const TPMRequestHandler&) = delete;

  int SaveAppToken(const ustl::string& hostAppId, const ustl::string& appToken,
                   const ustl::string& salt, const ustl::string& ownerAuth);
  int RetrieveAppToken(const ustl::string& hostAppId, const ustl::string& salt,
                       ustl::string& appToken);
  int RemoveAppToken(const ustl::string& hostAppId);
  int GetAppIdsInBlob(const ustl::string& hostAppId, std::vector<ustl::string>& ids);
  int Sign(const ustl::string& hostAppId, const ustl::string& data, ustl::string& signature,
           bool& keyPresent);

  static std::unique_ptr<TPMUtility> CreateTPMUtilityInstance();

 private:
  std::unique_ptr<TPMUtility> utility;
};

}  // namespace Morva::VNIC
