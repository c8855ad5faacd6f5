#include "client/servers.hpp"

#include "common/text.hpp"

namespace ostrel::client {
namespace {

using common::Error;
using common::Result;

}  // namespace

Result<std::optional<models::Server>> FindServerByIP(const Client& client, std::string_view address,
                                                     bool quiet) {
  int64_t offset = 0;
  while (true) {
    models::ServerListResponse page;
    common::Status read =
        client.Get("/servers?limit=100&offset=" + std::to_string(offset), page, quiet);
    if (!read) return Error::wrap("listing servers", read.error());
    for (const models::Server& server : page.items) {
      if (server.ipAddress == address) return std::optional<models::Server>(server);
    }
    offset += static_cast<int64_t>(page.items.size());
    if (page.items.empty() || offset >= page.total) return std::optional<models::Server>();
  }
}

}  // namespace ostrel::client
