// Managed servers (table `servers`) and the login-name to user-id map (table `users`).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server/database/db.hpp"
#include "app/server/database/record.hpp"

namespace fm::database {

struct Server {
  std::string ID;
  std::optional<std::string> MorvaIP;
  std::optional<std::string> MorvaUname;
  std::optional<std::string> MorvaPassword;
  std::optional<std::string> CertificateFingerprint;
  std::optional<std::string> MorvaType;
  std::string Name;
  std::string Type;
  std::string ResourceURI;
  std::optional<int64_t> Generation;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::optional<std::string> PlatformFamily;
  std::optional<std::string> ServerGeneration;
  std::optional<std::string> FirmwareBundleURI;
  std::optional<std::string> ProcessorVendor;
  std::optional<int64_t> AutoMorvaFwUpdate;
  std::optional<std::string> HwSerialNumber;
  std::optional<std::string> HwModel;
  std::optional<std::string> HwProductID;
  std::optional<std::string> HwPowerState;
  std::optional<std::string> HwIndicatorLed;
  std::optional<std::string> HwUuid;
  std::optional<std::string> BMCHostname;
  std::optional<std::string> HostOsName;
  std::optional<std::string> HostOsVersion;
  std::optional<std::string> HostHostname;
  std::optional<std::string> HostOsDescription;
  std::optional<int64_t> HostOsType;
  std::optional<std::string> LastFwStatus;
  std::optional<std::string> LastFwAttemptedAt;
  std::optional<std::string> AnalyzeResults;
  std::optional<std::string> LastAnalysisStatus;
  std::optional<std::string> LastAnalysisAttemptedAt;
  std::optional<std::string> LastAnalysisCompletedAt;
  std::optional<std::string> LastAnalysisBaselineURI;
  std::optional<std::string> LastAnalysisBaselineName;
  std::optional<std::string> LastAnalysisReport;
  std::optional<std::string> ConnectedModifiedAt;
  std::optional<int64_t> Connected;
  std::optional<std::string> FwBundleDisplayName;
  std::optional<std::string> SecurityState;
  std::optional<int64_t> CredentialsRequired;
  std::optional<std::string> LastFirmwareUpdate;
};

// Server resource property to column; the servers list endpoint accepts exactly these sort keys.
const std::vector<std::pair<std::string_view, std::string_view>>& ServerSortFields();
// The column of a sort property, or nullopt when the property is not in the table.
std::optional<std::string_view> ServerSortColumn(std::string_view property);

class ServerRepository {
 public:
  virtual ~ServerRepository() = default;
  // `condition` is one SQL boolean expression built from fixed column names with a `?` per value in
  // `args` (the filter parser's output or a fixed internal condition), never request text.
  virtual common::Result<int64_t> Count(Context ctx, const std::string& condition,
                                        const Args& args) = 0;
  virtual common::Status Create(Context ctx, const Server& server) = 0;
  virtual common::Status Delete(Context ctx, const std::string& id) = 0;
  virtual common::Result<std::vector<std::string>>
  FindActiveJobsForServer(Context ctx, const std::string& id) = 0;
  virtual common::Result<Server> FindByMorvaIP(Context ctx, const std::string& address) = 0;
  virtual common::Result<Server> GetByID(Context ctx, const std::string& id) = 0;
  virtual common::Result<std::set<std::string>>
  GetExistingIPs(Context ctx, const std::vector<std::string>& addresses) = 0;
  virtual common::Result<PaginatedResult<Server>>
  List(Context ctx, const std::string& condition, const Args& args, std::string_view sortProperty,
       std::string_view sortDirection, int64_t limit, int64_t offset) = 0;
  virtual common::Status Update(Context ctx, const std::string& id, const Changes& changes) = 0;
  // The store's version while nothing writes to it (none inside a transaction): what a caller
  // built from reads between two equal versions still holds while the version stays the same.
  virtual std::optional<StoreVersion> Version() = 0;
  virtual std::unique_ptr<ServerRepository> WithTx(Tx& tx) = 0;
};

std::unique_ptr<ServerRepository> NewServerRepository(DBTX& db);

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // The stable id of a login name ("U" and 16 digits), made on first use.
  virtual common::Result<std::string> GetOrCreateUser(Context ctx, const std::string& name) = 0;
  virtual std::unique_ptr<UserRepository> WithTx(Tx& tx) = 0;
};

std::unique_ptr<UserRepository> NewUserRepository(DBTX& db);

}  // namespace fm::database
