#include "app/server/workflows/disk_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "app/server/logger/logger.hpp"

namespace fm::workflows {

common::Result<std::uint64_t> availableDiskSpace(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) {
    return common::Error::wrap(fmt::format("statvfs {}", path),
                               common::Error(std::strerror(errno)));
  }
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

common::Result<std::uint64_t> probeDiskSpace(const WorkflowDeps& deps, const std::string& path) {
  return deps.DiskSpaceProbe ? deps.DiskSpaceProbe(path) : availableDiskSpace(path);
}

std::string insufficientSpaceError::text() const {
  return fmt::format("insufficient disk space: {} MB free, {} MB required", FreeMB, RequiredMB);
}

localization::Args insufficientSpaceError::args() const {
  return {{"freeMB", std::to_string(FreeMB)}, {"requiredMB", std::to_string(RequiredMB)}};
}

double spaceMultiplier(const config::JobsConfig& settings) {
  return settings.BundleUploadSpaceMultiplier > 0 ? settings.BundleUploadSpaceMultiplier : 2.5;
}

std::int64_t reserveBytes(const config::JobsConfig& settings) {
  std::int64_t reserve = settings.BundleUploadMinReserveMB * kBytesPerMB;
  return reserve < 0 ? 0 : reserve;
}

std::optional<insufficientSpaceError> evaluateDiskSpace(const WorkflowDeps& deps,
                                                        const std::string& depotPath,
                                                        std::int64_t estimatedSize,
                                                        const config::JobsConfig& settings) {
  if (estimatedSize <= 0) {
    logger::Warn("upload size unknown; skipping disk space precheck for depot {}", depotPath);
    return std::nullopt;
  }
  auto available = probeDiskSpace(deps, depotPath);
  if (!available) {
    logger::Warn("failed to determine free disk space for {} (skipping precheck): {}", depotPath,
                 available.error().text());
    return std::nullopt;
  }
  const auto required =
      static_cast<std::int64_t>(static_cast<double>(estimatedSize) * spaceMultiplier(settings)) +
      reserveBytes(settings);
  if (*available >= static_cast<std::uint64_t>(required)) return std::nullopt;
  insufficientSpaceError error{static_cast<std::int64_t>(*available / kBytesPerMB),
                               required / kBytesPerMB};
  logger::Error("{} (depotPath={} estimatedSize={})", error.text(), depotPath, estimatedSize);
  return error;
}

std::optional<insufficientSpaceError> evaluateDiskSpace(const WorkflowDeps& deps,
                                                        const std::string& depotPath,
                                                        std::int64_t estimatedSize) {
  return evaluateDiskSpace(deps, depotPath, estimatedSize, deps.Settings.Jobs);
}

void TriggerAutoAddTRESKBaseline(std::stop_token ctx, WorkflowDeps* services,
                                 const MountLocationForwarder& forward,
                                 const std::function<std::string(const char*)>& getenv) {
  if (services == nullptr) {
    logger::Warn("auto-add TRESK skipped: services is nil");
    return;
  }
  std::string path;
  if (getenv) {
    path = getenv("AUTO_ADD_TRESK_PATH");
  } else if (const char* value = std::getenv("AUTO_ADD_TRESK_PATH")) {
    path = value;
  }
  if (path.empty()) return;
  logger::Info("auto-add TRESK from environment: path={}", path);
  auto jobID = forward(std::move(ctx), path, false);
  if (!jobID) {
    logger::Warn("failed to start auto-add TRESK processing: {}", jobID.error().text());
    return;
  }
  logger::Info("auto-add TRESK processing initiated: jobID={} path={}", *jobID, path);
}

}  // namespace fm::workflows
