/*
 * Fills an empty host list with one host built from a stored session. The cache-dir of the first
 * command picks the record if it is given; otherwise the store's last host key does. Either way
 * the record's token becomes session authentication on the new host. Failures end in the same
 * detection error, and the logger gets details only on the cache-dir path.
 */
#include "redfishlib/internal/sessionresolver/session_resolver.hpp"

#include "common/text.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"

namespace morvarest::sessionresolver {
namespace {

using logging::Field;

std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

common::Error notDetected() { return common::Error(std::string(helpers::kDetectFailedMessage)); }

}  // namespace

logging::StructuredLogger Resolver::logger() const {
  // A logger that discards its output counts as not set.
  if (logger_ && !logger_->discards()) return *logger_;
  return logging::Logger();
}

common::Result<std::vector<model::Host>>
Resolver::ResolveHosts(const std::vector<model::Command>& commands, std::vector<model::Host> hosts,
                       sessionstore::SessionStore* store) const {
  // Tested before the store, so a null store is accepted when no lookup is needed.
  if (!hosts.empty() || helpers::AllCommandsAllowHostlessExecution(commands)) return hosts;
  if (store == nullptr) return notDetected();
  std::string identifier =
      commands.empty() ? std::string() : trimmed(commands.front().StringArg("cache-dir"));
  sessionstore::SessionRecord record;
  std::string hostURL;
  if (!identifier.empty()) {
    logger().Info("Resolving session record from cache-dir",
                  {Field::String("cacheDir", identifier)});
    std::string key = identifier;
    // The encrypted-file store takes the identifier as it stands and derives a file path from it;
    // other backends are asked for its normalised form.
    if (store->Backend() != "encrypted-file") {
      auto normalized = sessionstore::NormalizeIdentifier(identifier);
      if (!normalized.ok()) return notDetected();
      key = *normalized;
    }
    auto loaded = store->Load(key);
    if (!loaded.ok() || trimmed(loaded->HostURL).empty()) {
      if (!loaded.ok()) {
        logger().Warn("Failed to load session record from cache-dir",
                      {Field::String("cacheDir", identifier), Field::Err(loaded.error())});
      } else {
        logger().Warn("Failed to load session record from cache-dir",
                      {Field::String("cacheDir", identifier)});
      }
      return notDetected();
    }
    record = std::move(loaded).value();
    // The identifier need not be a URL, so the address comes from the record. In the other branch
    // the key itself is the address.
    hostURL = record.HostURL;
  } else {
    auto last = store->GetLastHostKey();
    if (!last.ok()) return notDetected();
    auto loaded = store->Load(*last);
    if (!loaded.ok()) return notDetected();
    record = std::move(loaded).value();
    hostURL = *last;
  }
  model::Host host;
  host.URL = hostURL;
  host.auth = model::Auth{model::kAuthSession, model::SessionAuth{record.Token}};
  return std::vector<model::Host>{std::move(host)};
}

}  // namespace morvarest::sessionresolver
