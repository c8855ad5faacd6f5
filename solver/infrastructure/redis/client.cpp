/*
 * Sends Redis commands to the node that should hold the key and copes with a cluster whose layout
 * changes meanwhile. The public calls build an argument list and pass it to run, which picks a
 * node, lets runOn execute the command on a pooled connection, and then follows redirects or
 * reloads the slot table. Pools, slot table and node list are shared between threads under mutex_,
 * which is released before a command goes out, because runOn takes it again through poolFor.
 * NewClient hands out a client only after a ping has succeeded.
 */
#include "infrastructure/redis/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "common/text.hpp"
#include "lib/logger/logger.hpp"

namespace solver::redis {
namespace {

// With ask set, the redirect holds for the current command alone; otherwise the slot has a new
// owner and run records it in slots_.
struct Redirect {
  bool ask = false;
  uint16_t slot = 0;
  Endpoint target;
};

// "host:port", "[v6]:port" or "v6:port" (the last colon separates the port).
std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  // Searching from the right keeps an unbracketed IPv6 host whole: "::1:6379" splits into "::1"
  // and 6379.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = common::text::parseInt64(text.substr(colon + 1));
  if (!port || *port <= 0 || *port > 65535) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  // The brackets are dropped here and put back by Endpoint::text, so "[::1]:6379" survives the
  // round trip and still matches its key in pools_ and nodes_.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return Endpoint{std::string(host), static_cast<int>(*port)};
}

// "MOVED 3999 127.0.0.1:6381" or "ASK 3999 127.0.0.1:6381".
std::optional<Redirect> ParseRedirect(const Reply& reply) {
  if (!reply.isError()) return std::nullopt;
  std::string_view text = reply.text;
  Redirect redirect;
  if (text.starts_with("MOVED ")) {
    text.remove_prefix(6);
  } else if (text.starts_with("ASK ")) {
    redirect.ask = true;
    text.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto slot = common::text::parseInt64(text.substr(0, space));
  auto target = ParseEndpoint(text.substr(space + 1));
  // A cluster has 16384 slots, so 16383 is the highest accepted. A malformed redirect yields
  // nothing, and run then returns the server's error reply unchanged.
  if (!slot || *slot < 0 || *slot >= 16384 || !target) return std::nullopt;
  redirect.slot = static_cast<uint16_t>(*slot);
  redirect.target = std::move(*target);
  return redirect;
}

// A pooled connection the server has closed: worth one more try on a fresh one.
bool IsRetryableTransportFailure(const common::Error& error) {
  const TransportFailure* failure = error.as<TransportFailure>();
  // A timeout is excluded because the command may already have run, and a dial failure because no
  // pooled connection was involved.
  return failure != nullptr && !failure->timeout && !failure->dial;
}

// The node could not be reached or dropped the connection: the cluster's layout may have changed
// under us (a fail-over). A reply that timed out is not one: the node may have run the command.
bool IsConnectionFailure(const common::Error& error) {
  const TransportFailure* failure = error.as<TransportFailure>();
  return failure != nullptr && (failure->dial || !failure->timeout);
}

// Folds both kinds of failure into one status: a transport error is passed on with its details,
// while an error reply from the server becomes an error carrying its text.
common::Status ReplyStatus(const common::Result<Reply>& reply) {
  if (!reply.ok()) return reply.error();
  if (reply->isError()) return common::Error(reply->text);
  return common::okStatus();
}

}  // namespace

// nodes_ starts with the seed so that the first loadSlots has a node to ask. It reads options_,
// not the moved-from parameter, which relies on options_ being declared first.
PooledRedisClient::PooledRedisClient(ClientOptions options)
    : options_(std::move(options)), nodes_{options_.seed.text()} {}

PooledRedisClient::~PooledRedisClient() { Close(); }

// The pools are swapped out under the lock and closed after it is released, so other threads are
// not held up meanwhile. With closed_ set, poolFor creates no further pools, and a second call
// finds an empty map.
void PooledRedisClient::Close() {
  std::map<std::string, std::shared_ptr<ConnectionPool>> pools;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    pools.swap(pools_);
  }
  for (auto& [name, pool] : pools) pool->Close();
}

// Looks the pool up under a shared lock first and takes the exclusive lock only to create one.
// Returns null once the client is closed, which runOn turns into an error.
std::shared_ptr<ConnectionPool> PooledRedisClient::poolFor(const Endpoint& endpoint) {
  const std::string name = endpoint.text();
  {
    std::shared_lock lock(mutex_);
    auto found = pools_.find(name);
    if (found != pools_.end()) return found->second;
    if (closed_) return nullptr;
  }
  ConnectionOptions connection{options_.dialTimeout, options_.readTimeout, options_.writeTimeout,
                               options_.tls};
  ConnectionPool::Prepare prepare;
  if (options_.cluster && !options_.password.empty()) {
    // The password is captured by value, so the callback does not depend on the client's lifetime.
    prepare = [password = options_.password](Connection& c) {
      return ReplyStatus(c.Command({"AUTH", password}));
    };
  } else if (!options_.cluster && options_.db != 0) {
    // A new connection starts in database 0, so SELECT is needed only for another one.
    prepare = [db = options_.db](Connection& c) {
      return ReplyStatus(c.Command({"SELECT", std::to_string(db)}));
    };
  }
  // A caller waits at most a little longer than one read for a free connection.
  const auto waitTimeout = options_.readTimeout + std::chrono::seconds(1);
  std::unique_lock lock(mutex_);
  // Between the two locks another thread may have closed the client or added the same pool, so
  // both are checked again; try_emplace keeps an existing pool.
  if (closed_) return nullptr;
  auto [it, inserted] = pools_.try_emplace(name, nullptr);
  if (inserted)
    it->second = std::make_shared<ConnectionPool>(endpoint, connection, options_.poolSize,
                                                  waitTimeout, prepare);
  return it->second;
}

// Runs the command on one given node, at most twice. An error reply from the server counts as a
// successful exchange here, which is how redirects reach run.
common::Result<Reply> PooledRedisClient::runOn(const Endpoint& endpoint,
                                               const std::vector<std::string>& args, bool asking) {
  std::shared_ptr<ConnectionPool> pool = poolFor(endpoint);
  if (!pool) return common::Error("redis: client is closed");
  // One more try on a fresh connection when a pooled one turns out dead (closed by the server).
  for (int attempt = 0;; ++attempt) {
    auto lease = pool->Acquire();
    if (!lease.ok()) return std::move(lease).error();
    common::Result<Reply> reply = common::Error("unreachable");
    if (asking) {
      // ASKING applies to the next command on the same connection, so the two travel together in
      // one pipeline. The last reply is the command's own; the one to ASKING is dropped.
      auto replies = (*lease)->Pipeline({{"ASKING"}, args});
      reply = replies.ok() ? common::Result<Reply>(std::move(replies->back()))
                           : common::Result<Reply>(replies.error());
    } else {
      reply = (*lease)->Command(args);
    }
    if (reply.ok() || attempt > 0 || !IsRetryableTransportFailure(reply.error())) return reply;
  }
}

// Remembers a redirect target so that loadSlots can ask it later; the search keeps the names
// unique.
void PooledRedisClient::learnNode(const Endpoint& node) {
  const std::string name = node.text();
  std::unique_lock lock(mutex_);
  if (std::find(nodes_.begin(), nodes_.end(), name) == nodes_.end()) nodes_.push_back(name);
}

common::Result<std::vector<PooledRedisClient::SlotRange>>
PooledRedisClient::readSlots(const Endpoint& node, std::vector<std::string>& seen) {
  auto reply = runOn(node, {"CLUSTER", "SLOTS"}, false);
  if (!reply.ok()) return std::move(reply).error();
  if (reply->isError()) return common::Error(reply->text);
  if (reply->type != Reply::Type::kArray)
    return common::Error("redis: unexpected CLUSTER SLOTS reply");
  std::vector<SlotRange> ranges;
  for (const Reply& entry : reply->elements) {
    // An entry holds the first slot, the last slot and then the nodes, master first; with fewer
    // than three elements it names no owner.
    if (entry.type != Reply::Type::kArray || entry.elements.size() < 3) continue;
    const Reply& first = entry.elements[0];
    const Reply& last = entry.elements[1];
    if (first.type != Reply::Type::kInteger || last.type != Reply::Type::kInteger) continue;
    // Together the three tests keep both ends within 0 to 16383, so the narrowing to uint16_t
    // below loses nothing.
    if (first.integer < 0 || last.integer >= 16384 || first.integer > last.integer) continue;
    // The master, then its replicas: every one of them can answer a later CLUSTER SLOTS.
    std::vector<std::string> owners;
    for (size_t i = 2; i < entry.elements.size(); ++i) {
      const Reply& member = entry.elements[i];
      if (member.type != Reply::Type::kArray || member.elements.size() < 2 ||
          member.elements[1].type != Reply::Type::kInteger) {
        // The empty placeholder keeps the positions intact: if the master is unreadable, front()
        // must be empty and not the first replica.
        owners.emplace_back();
        continue;
      }
      // An empty host means "the node you asked".
      std::string host = member.elements[0].text.empty() ? node.host : member.elements[0].text;
      owners.push_back(
          Endpoint{std::move(host), static_cast<int>(member.elements[1].integer)}.text());
    }
    // Without a readable master the whole entry is skipped, and its replicas are not added to seen
    // either.
    if (owners.front().empty()) continue;
    for (const std::string& owner : owners) {
      if (!owner.empty()) seen.push_back(owner);
    }
    ranges.push_back({static_cast<uint16_t>(first.integer), static_cast<uint16_t>(last.integer),
                      owners.front()});
  }
  return ranges;
}

// Works on copies of the node list because readSlots goes through runOn, which locks mutex_
// itself. Candidates are asked in turn until one answers; if none does, the last failure is
// returned.
common::Status PooledRedisClient::loadSlots(const std::string& unreachable) {
  std::vector<std::string> candidates;
  std::string answered;
  {
    std::shared_lock lock(mutex_);
    candidates = nodes_;
    answered = lastAnswered_;
  }
  // The node that answered last time first; the one that just failed last.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](const std::string& name) { return name == answered; });
  // This step must come second so that the failed node ends up last even if it also answered last.
  // With nodes A, B, C, answered B and unreachable A, the order becomes B, A, C and then B, C, A.
  std::stable_partition(candidates.begin(), candidates.end(),
                        [&](const std::string& name) { return name != unreachable; });
  common::Status failure = common::Error("redis: no known cluster node");
  for (const std::string& name : candidates) {
    auto node = ParseEndpoint(name);
    if (!node) continue;
    std::vector<std::string> seen;
    auto ranges = readSlots(*node, seen);
    if (!ranges.ok()) {
      failure = std::move(ranges).error();
      continue;
    }
    std::unique_lock lock(mutex_);
    // The new table replaces the old one completely, including the single-slot entries run has put
    // in front.
    slots_ = std::move(ranges).value();
    slotsLoaded_ = true;
    lastAnswered_ = name;
    for (std::string& owner : seen) {
      if (std::find(nodes_.begin(), nodes_.end(), owner) == nodes_.end())
        nodes_.push_back(std::move(owner));
    }
    return common::okStatus();
  }
  return failure;
}

// Loads the table on first use, with no lock held because loadSlots locks for itself. Two threads
// may both load it; the later result simply replaces the earlier one.
common::Result<Endpoint> PooledRedisClient::nodeForSlot(uint16_t slot) {
  bool loaded = false;
  {
    std::shared_lock lock(mutex_);
    loaded = slotsLoaded_;
  }
  if (!loaded) {
    common::Status status = loadSlots("");
    if (!status.ok()) return std::move(status).error();
  }
  std::shared_lock lock(mutex_);
  // The first match wins, so a single-slot entry for 3999 at the front overrides a wider range
  // such as 0 to 5460 behind it.
  for (const SlotRange& range : slots_) {
    if (slot >= range.first && slot <= range.last) {
      if (auto endpoint = ParseEndpoint(range.node)) return *endpoint;
    }
  }
  return options_.seed;  // slots not yet assigned: ask the seed and follow its redirect
}

// Drives one command to its final reply. A single node is asked directly and its reply returned as
// it is; in a cluster, a command without a key uses slot 0.
common::Result<Reply> PooledRedisClient::run(const std::vector<std::string>& args,
                                             const std::string* key) {
  if (!options_.cluster) return runOn(options_.seed, args, false);
  const uint16_t slot = key != nullptr ? KeySlot(*key) : 0;
  auto target = nodeForSlot(slot);
  if (!target.ok()) return std::move(target).error();
  Endpoint node = std::move(target).value();
  bool asking = false;
  bool reread = false;
  for (int redirects = 0;;) {
    auto reply = runOn(node, args, asking);
    if (!reply.ok()) {
      // Once per command: the layout is read again from a node that answers, and the command
      // goes to the slot's owner as that node sees it.
      if (reread || !IsConnectionFailure(reply.error())) return reply;
      reread = true;
      // If the layout cannot be read, the caller gets the failure of its own command, not that of
      // the reload.
      if (!loadSlots(node.text()).ok()) return reply;
      auto owner = nodeForSlot(slot);
      if (!owner.ok()) return reply;
      node = std::move(owner).value();
      // The new target comes from the slot table and not from an ASK reply, so the ASKING prefix
      // must not be carried over.
      asking = false;
      continue;
    }
    std::optional<Redirect> redirect = ParseRedirect(*reply);
    // With maxRedirects at 3, a fourth redirect is no longer followed and reaches the caller as an
    // error reply. The reload above does not count towards this limit.
    if (!redirect || redirects >= options_.maxRedirects) return reply;
    ++redirects;
    asking = redirect->ask;
    learnNode(redirect->target);
    if (!redirect->ask) {
      // The slot moved for good: later commands for it go straight to its new owner.
      std::unique_lock lock(mutex_);
      // Placed in front so that nodeForSlot finds it before the older range. An ASK leaves the
      // table alone, since the slot still belongs to its old owner during the migration.
      slots_.insert(slots_.begin(),
                    SlotRange{redirect->slot, redirect->slot, redirect->target.text()});
    }
    node = std::move(redirect->target);
  }
}

common::Status PooledRedisClient::Ping() { return ReplyStatus(run({"PING"}, nullptr)); }

common::Result<std::string> PooledRedisClient::Get(const std::string& key) {
  auto reply = run({"GET", key}, &key);
  if (!reply.ok()) return std::move(reply).error();
  if (reply->isError()) return common::Error(reply->text);
  // A missing key and a stored empty value look the same to the caller.
  if (reply->type == Reply::Type::kNil) return std::string();
  if (reply->type != Reply::Type::kBulk && reply->type != Reply::Type::kSimple) {
    return common::Error("redis: unexpected reply to GET");
  }
  return std::move(reply->text);
}

common::Status PooledRedisClient::Set(const std::string& key, const std::string& value,
                                      std::chrono::milliseconds ttl) {
  std::vector<std::string> args = {"SET", key, value};
  // PX takes milliseconds, so a ttl of 1500 is sent as "PX" "1500"; zero or a negative ttl sends
  // no expiry.
  if (ttl.count() > 0) {
    args.push_back("PX");
    args.push_back(std::to_string(ttl.count()));
  }
  return ReplyStatus(run(args, &key));
}

// The number of removed keys in the reply is ignored, so deleting a missing key succeeds.
common::Status PooledRedisClient::Del(const std::string& key) {
  return ReplyStatus(run({"DEL", key}, &key));
}

common::Result<std::unique_ptr<PooledRedisClient>> NewClient(const RedisSettings& settings) {
  const Endpoint seed{settings.host, static_cast<int>(settings.port)};
  const std::string addr = fmt::format("{}:{}", settings.host, settings.port);
  logger::Info("Initializing Redis client", "addr", addr, "isCluster", settings.cluster,
               "tlsEnable", settings.tlsEnabled, "db", settings.db, "maxConnections",
               settings.maxConnections);

  ClientOptions options;
  options.seed = seed;
  if (settings.cluster) {
    options.cluster = true;
    options.password = settings.password;
    // Zero or negative settings fall back to defaults: 100 connections, 5 seconds to connect and 3
    // seconds for the socket.
    options.poolSize =
        settings.maxConnections > 0 ? static_cast<size_t>(settings.maxConnections) : 100;
    options.dialTimeout = std::chrono::seconds(
        settings.connectTimeoutSeconds > 0 ? settings.connectTimeoutSeconds : 5);
    options.readTimeout =
        std::chrono::seconds(settings.socketTimeoutSeconds > 0 ? settings.socketTimeoutSeconds : 3);
    options.writeTimeout = options.readTimeout;
    options.maxRedirects = 3;
    if (settings.tlsEnabled) {
      auto tls = TlsContext::Create(settings.caFile);
      if (!tls.ok()) {
        logger::Error("Failed to build Redis TLS config", "error", tls.error());
        return std::move(tls).error();
      }
      options.tls = std::move(tls).value();
    }
    logger::Debug("Creating Redis cluster client", "dialTimeout",
                  common::text::formatDuration(options.dialTimeout), "readTimeout",
                  common::text::formatDuration(options.readTimeout), "tlsConfigured",
                  options.tls != nullptr);
  } else {
    logger::Debug("Creating Redis single-node client", "addr", addr, "db", settings.db);
    options.db = settings.db;
    // hardware_concurrency may return 0 when the count is unknown; max then still gives a pool of
    // 10, while 8 threads give 80.
    options.poolSize = 10 * std::max(1U, std::thread::hardware_concurrency());
  }

  auto client = std::make_unique<PooledRedisClient>(std::move(options));
  // In a cluster this also loads the slot table, so a node that cannot answer CLUSTER SLOTS is
  // noticed here and not at the first real command.
  common::Status ping = client->Ping();
  if (!ping.ok()) {
    logger::Error("Redis ping failed", "addr", addr, "isCluster", settings.cluster, "error",
                  ping.error());
    return common::Error::wrap("redis: ping failed", std::move(ping).error());
  }
  logger::Info("Redis client connected", "addr", addr, "isCluster", settings.cluster);
  return client;
}

}  // namespace solver::redis
