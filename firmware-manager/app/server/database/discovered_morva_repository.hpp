// What discovery found at each controller address (table `discovered_morvas`).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"

namespace fm::database {

struct DiscoveredMORVA {
  std::string IPAddress;
  std::optional<std::string> MORVAType;
  std::optional<std::string> MORVAVersion;
  std::optional<std::string> HostName;
  std::optional<std::string> Model;
  std::optional<std::string> FQDN;
  std::optional<std::string> Vendor;
  std::optional<std::string> CertificateFingerprint;
  std::optional<std::string> ExternalManager;
  std::optional<std::string> ExternalManagerURI;
  int64_t Hide = 0;
  std::optional<std::string> LastDiscoveredTime;
  int64_t Onboard = 0;
  std::optional<std::string> DiscoveryType;
  std::optional<std::string> Error;
  std::string CreatedAt;
  std::string UpdatedAt;
  int64_t Generation = 1;
};

class DiscoveredMORVARepository {
 public:
  virtual ~DiscoveredMORVARepository() = default;
  // Upserts every record in one transaction (or inside the caller's); the time stamps set are
  // written back into the records.
  virtual common::Status BulkUpsert(Context ctx, std::vector<DiscoveredMORVA>& records) = 0;
  virtual common::Status Delete(Context ctx, const std::string& address) = 0;
  virtual common::Status DeleteAll(Context ctx) = 0;
  // No row gives kErrNoRows itself, unwrapped.
  virtual common::Result<DiscoveredMORVA> GetByIP(Context ctx, const std::string& address) = 0;
  virtual common::Result<PaginatedResult<DiscoveredMORVA>>
  List(Context ctx, const std::string& search, int64_t limit, int64_t offset) = 0;
  virtual common::Status Update(Context ctx, const std::string& address,
                                const Changes& changes) = 0;
  virtual common::Status Upsert(Context ctx, DiscoveredMORVA& record) = 0;
  virtual std::unique_ptr<DiscoveredMORVARepository> WithTx(Tx& tx) = 0;
};

std::unique_ptr<DiscoveredMORVARepository> NewDiscoveredMORVARepository(DBTX& db);

}  // namespace fm::database
