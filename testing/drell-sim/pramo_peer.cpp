#include "pramo_peer.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "settings/native_settings.hpp"

namespace drell_sim {

namespace {

void putU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }
void putU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
uint16_t getU16(const Bytes& p, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= p.size()) std::memcpy(&v, p.data() + at, 2);
  return v;
}
uint32_t getU32(const Bytes& p, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= p.size()) std::memcpy(&v, p.data() + at, 4);
  return v;
}
std::string text(const Bytes& p, size_t at, size_t field) {
  if (at >= p.size()) return {};
  size_t n = std::min(field, p.size() - at);
  const char* start = reinterpret_cast<const char*>(p.data() + at);
  return std::string(start, strnlen(start, n));
}

Bytes reply(const Bytes& request, size_t length) {
  Bytes packet(length, 0);
  std::memcpy(packet.data(), request.data(), std::min<size_t>(8, request.size()));
  putU16(packet.data(), static_cast<uint16_t>(length));
  packet[6] = 0;
  packet[7] = 0;
  return packet;
}

Bytes withError(Bytes packet, uint32_t code) {
  putU32(packet.data() + 8, code);
  return packet;
}

}  // namespace

std::string PramoPeer::Blob::eTag() const {
  return std::string(reinterpret_cast<const char*>(header.data() + 100),
                     strnlen(reinterpret_cast<const char*>(header.data() + 100), 63));
}

PramoPeer::PramoPeer() { settings_.resetMagic = morva::settings::kResetMagicReboot; }

void PramoPeer::Configure(const Settings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  settings_ = settings;
  if (settings_.resetMagic.empty()) settings_.resetMagic = morva::settings::kResetMagicReboot;
}

void PramoPeer::Attach(DrellPeer& peer) {
  peer.SetPacketHandler(
      [this](const Bytes& request) { return std::vector<Bytes>{Handle(request)}; });
}

void PramoPeer::SetRedfishForwarder(Forwarder forwarder) {
  std::lock_guard<std::mutex> guard(lock_);
  forwarder_ = std::move(forwarder);
}

void PramoPeer::SetOverride(std::function<std::optional<Bytes>(const Bytes&)> hook) {
  std::lock_guard<std::mutex> guard(lock_);
  override_ = std::move(hook);
}

void PramoPeer::FailPings(uint32_t count) {
  std::lock_guard<std::mutex> guard(lock_);
  pingFailures_ = count;
}

Bytes PramoPeer::Handle(const Bytes& request) {
  std::lock_guard<std::mutex> guard(lock_);
  if (request.size() < 8) return {};
  uint16_t command = getU16(request, 4);
  ++counts_[command];
  if (override_) {
    if (auto scripted = override_(request)) return *scripted;
  }
  switch (command) {
  case 2: return status(request);
  case 23: return reset(request);
  case 80: return legacyFlash(request);
  case 137: return flash(request);
  case 152: return hostReset(request);
  case 264: return list(request);
  case 284: return blob(request);
  case 292: return reply(request, 24);
  case 297: return repo(request);
  case 4095:
    if (pingFailures_ > 0) {
      --pingFailures_;
      Bytes refused = reply(request, 12);
      putU16(refused.data() + 4, 0xFFFF);
      return withError(refused, 1);
    }
    return request;
  default: return request;
  }
}

Bytes PramoPeer::status(const Bytes& request) {
  Bytes answer = reply(request, 100);
  answer[16] = settings_.minor;
  answer[17] = settings_.major;
  putU32(answer.data() + 18, settings_.date);
  answer[71] = settings_.generation;
  answer[72] = settings_.securityState;
  return answer;
}

Bytes PramoPeer::reset(const Bytes& request) {
  Bytes answer = reply(request, 12);
  std::string type = text(request, 8, 8);
  if (type != settings_.resetMagic) return withError(answer, 1);
  ++reboots_;
  // Sessions and an open device flash do not survive a controller reset.
  flashState_ = 0;
  handlerStatus_ = 0;
  return answer;
}

Bytes PramoPeer::legacyFlash(const Bytes& request) {
  Bytes answer = reply(request, 189);
  uint16_t operation = getU16(request, 8);
  if (operation != 4) return withError(answer, 1);  // only the pass string is still served
  std::string pass = settings_.passString.substr(0, 120);
  std::memcpy(answer.data() + 66, pass.c_str(), pass.size() + 1);
  return answer;
}

Bytes PramoPeer::flash(const Bytes& request) {
  uint32_t maxData = settings_.generation == 4 ? 1024 : 2048;
  size_t length = getU16(request, 0);
  Bytes answer = reply(request, length);
  auto result = [&answer](uint32_t code) {
    putU32(answer.data() + 12, code);
    return answer;
  };
  if (length != maxData + 60 || request.size() < length) return result(9);
  uint32_t op = getU32(request, 16);
  uint32_t argument = getU32(request, 28);
  uint32_t dataLength = getU32(request, 24);
  if (dataLength > maxData) return result(9);
  switch (op) {
  case 0:  // QueryStatus
    putU32(answer.data() + 32, static_cast<uint32_t>(flashState_));
    return result(0);
  case 1:  // Open
    if (settings_.openResult != 0) return result(settings_.openResult);
    if (flashState_ != 0) return result(1);
    flashState_ = 1;
    image_.clear();
    return result(0);
  case 2:  // ResetFlash
    flashState_ = 0;
    image_.clear();
    return result(0);
  case 3: {  // Upload
    if (flashState_ != 1) return result(4);
    uint32_t offset = getU32(request, 20);
    if (offset != image_.size()) return result(5);  // chunks arrive in order
    image_.insert(image_.end(), request.begin() + 60, request.begin() + 60 + dataLength);
    return result(0);
  }
  case 4: {  // Dispatch
    if (flashState_ != 1) return result(4);
    if (settings_.dispatchResult != 0) return result(settings_.dispatchResult);
    static const char kMagic[] = "QXIMAGE";
    auto found = std::search(image_.begin(), image_.end(), kMagic, kMagic + 8);
    if (found == image_.end()) return result(7);
    dispatchFlags_ = argument;
    dispatchedName_ = std::string(reinterpret_cast<const char*>(request.data() + 60), dataLength);
    flashed_ = image_;
    handlerStatus_ = 4;
    percent_ = 0;
    return result(0);
  }
  case 5: {  // QueryHandler
    uint32_t value = 0;
    if (argument == 1) {
      if (handlerStatus_ == 4) {
        uint32_t next = std::min<uint32_t>(percent_ + settings_.percentStep, 100);
        percent_ = std::min(next, settings_.stallAt);
        if (percent_ >= 100) handlerStatus_ = settings_.flashFails ? 3 : 2;
        if (settings_.flashFails && percent_ >= 50) handlerStatus_ = 3;
      }
      value = handlerStatus_;
    } else if (argument == 2) {
      value = percent_;
    } else if (argument == 3) {
      if (handlerStatus_ != 3) return result(6);
      value = settings_.flashErrorCode;
    } else {
      return result(6);
    }
    putU32(answer.data() + 32, value);
    return result(0);
  }
  case 6:  // ResetHandler
    handlerStatus_ = 0;
    percent_ = 0;
    return result(0);
  default: return result(9);
  }
}

Bytes PramoPeer::hostReset(const Bytes& request) {
  Bytes answer = reply(request, 16);
  hostResetMode_ = getU32(request, 12);
  putU32(answer.data() + 12, hostResetMode_);
  return answer;
}

Bytes PramoPeer::list(const Bytes& request) {
  Bytes answer = reply(request, 4096);
  if (request.size() < 36 || request[8] != 7) return withError(answer, kBadRequest);
  std::string nameSpace = text(request, 16, 12);
  char separator = static_cast<char>(getU16(request, 28));
  uint32_t start = getU32(request, 32);
  std::vector<std::string> keys;
  for (const auto& [id, blob] : blobs_)
    if (id.first == nameSpace) keys.push_back(id.second);
  std::string names;
  uint32_t count = 0;
  for (size_t i = start; i < keys.size() && count < settings_.listPageSize; ++i, ++count) {
    if (names.size() + keys[i].size() + 1 >= 4096 - 44) break;
    if (count > 0) names += separator;
    names += keys[i];
  }
  putU32(answer.data() + 40, count);
  std::memcpy(answer.data() + 44, names.c_str(), names.size() + 1);
  bool more = start + count < keys.size();
  return more ? withError(answer, 1) : answer;
}

Bytes PramoPeer::blob(const Bytes& request) {
  Bytes answer = reply(request, 4096);
  if (request.size() < 60) return withError(answer, kBadRequest);
  uint8_t op = request[8];
  if (op == 7) return redfish(request, answer);
  auto id = std::make_pair(text(request, 12, 16), text(request, 28, 32));
  auto found = blobs_.find(id);
  std::string ifMatch = op == 2 || op == 5 || op == 6 ? text(request, 60, 64)
                        : op == 4                     ? text(request, 68, 64)
                                                      : "";
  if (op != 1) {
    if (found == blobs_.end()) return withError(answer, kNotFound);
    if (!ifMatch.empty() && ifMatch != found->second.eTag())
      return withError(answer, kPreconditionFailed);
  }
  switch (op) {
  case 1: {
    if (found != blobs_.end()) return withError(answer, kExists);
    Blob& created = blobs_[id];
    created.header.assign(request.begin() + 60, request.begin() + 428);
    return answer;
  }
  case 2: {
    Blob& b = found->second;
    if (b.finalized) return withError(answer, kFinalized);
    uint32_t offset = getU32(request, 124);
    uint32_t length = getU32(request, 128);
    if (length > 3820 || offset > b.data.size() || request.size() < 196 + length)
      return withError(answer, kBadRequest);
    if (offset + length > b.data.size()) b.data.resize(offset + length);
    std::memcpy(b.data.data() + offset, request.data() + 196, length);
    if (request[132] != 0xFF) {
      std::string eTag = text(request, 132, 64);
      std::memset(b.header.data() + 100, 0, 64);
      std::memcpy(b.header.data() + 100, eTag.data(), eTag.size());
    }
    return answer;
  }
  case 3:
    putU32(answer.data() + 12, static_cast<uint32_t>(found->second.data.size()));
    std::memcpy(answer.data() + 16, found->second.header.data(), 368);
    return answer;
  case 4: {
    const Bytes& data = found->second.data;
    uint32_t offset = getU32(request, 60);
    uint32_t length = std::min<uint32_t>(getU32(request, 64), 3820);
    if (offset > data.size()) return withError(answer, kBadRequest);
    uint32_t count = std::min<uint32_t>(length, static_cast<uint32_t>(data.size() - offset));
    putU32(answer.data() + 12, count);
    if (count != 0) std::memcpy(answer.data() + 16, data.data() + offset, count);
    return answer;
  }
  case 5: blobs_.erase(found); return answer;
  case 6: found->second.finalized = true; return answer;
  default: return withError(answer, kBadRequest);
  }
}

Bytes PramoPeer::redfish(const Bytes& request, Bytes& answer) {
  Bytes message;
  if (getU32(request, 12) == 0) {
    uint32_t length = getU32(request, 64);
    if (length > 3820 || request.size() < 68 + length) return withError(answer, kBadRequest);
    message.assign(request.begin() + 68, request.begin() + 68 + length);
  } else {
    auto found = blobs_.find({text(request, 68, 16), text(request, 84, 32)});
    if (found == blobs_.end()) return withError(answer, kNotFound);
    message = found->second.data;
  }
  forwarded_.emplace_back(message.begin(), message.end());
  Bytes response;
  if (forwarder_) {
    response = forwarder_(message);
  } else {
    static const char kNoService[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    response.assign(kNoService, kNoService + sizeof(kNoService) - 1);
  }
  if (response.size() <= 3820) {
    putU32(answer.data() + 12, 0);
    putU32(answer.data() + 16, static_cast<uint32_t>(response.size()));
    if (!response.empty()) std::memcpy(answer.data() + 20, response.data(), response.size());
    return answer;
  }
  auto id = std::make_pair(text(request, 16, 16), text(request, 32, 32));
  Blob& out = blobs_[id];
  out.header.assign(368, 0);
  out.data = std::move(response);
  putU32(answer.data() + 12, 1);
  return answer;
}

Bytes PramoPeer::repo(const Bytes& request) {
  Bytes answer = reply(request, 2088);
  if (getU32(request, 8) != 7) return withError(answer, kBadRequest);
  std::string name = text(request, 24, 128);
  if (name.empty()) return answer;  // the reset of a transfer
  auto found = repo_.find(name);
  if (found == repo_.end()) return withError(answer, kNotFound);
  uint32_t offset = getU32(request, 16);
  if (offset > found->second.size()) return withError(answer, kBadRequest);
  uint32_t count = std::min<uint32_t>(2048, static_cast<uint32_t>(found->second.size() - offset));
  putU32(answer.data() + 24, count);
  if (count != 0) std::memcpy(answer.data() + 40, found->second.data() + offset, count);
  return answer;
}

void PramoPeer::PutBlob(const std::string& nameSpace, const std::string& key, const Bytes& data) {
  std::lock_guard<std::mutex> guard(lock_);
  Blob& b = blobs_[{nameSpace, key}];
  b.header.assign(368, 0);
  b.data = data;
}

std::optional<Bytes> PramoPeer::BlobData(const std::string& nameSpace,
                                         const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = blobs_.find({nameSpace, key});
  if (found == blobs_.end()) return std::nullopt;
  return found->second.data;
}

std::vector<std::string> PramoPeer::BlobKeys(const std::string& nameSpace) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> keys;
  for (const auto& [id, blob] : blobs_)
    if (id.first == nameSpace) keys.push_back(id.second);
  return keys;
}

void PramoPeer::PutRepoFile(const std::string& name, const Bytes& data) {
  std::lock_guard<std::mutex> guard(lock_);
  repo_[name] = data;
}

Bytes PramoPeer::FlashedImage() const {
  std::lock_guard<std::mutex> guard(lock_);
  return flashed_;
}
std::string PramoPeer::DispatchedName() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dispatchedName_;
}
uint32_t PramoPeer::DispatchFlags() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dispatchFlags_;
}
uint32_t PramoPeer::Reboots() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reboots_;
}
uint32_t PramoPeer::HostResetMode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return hostResetMode_;
}
uint32_t PramoPeer::CommandCount(uint16_t command) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = counts_.find(command);
  return found == counts_.end() ? 0 : found->second;
}
std::vector<std::string> PramoPeer::Forwarded() const {
  std::lock_guard<std::mutex> guard(lock_);
  return forwarded_;
}

PramoPeer::Forwarder PramoPeer::HttpsForwarder(const std::string& host, uint16_t port) {
  return [host, port](const Bytes& message) -> Bytes {
    static const char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    Bytes failed(kBadGateway, kBadGateway + sizeof(kBadGateway) - 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
      return failed;
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
      if (fd >= 0) ::close(fd);
      return failed;
    }
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    SSL_set_fd(tls.get(), fd);
    Bytes response;
    if (SSL_connect(tls.get()) == 1 &&
        SSL_write(tls.get(), message.data(), static_cast<int>(message.size())) > 0) {
      // Read until the message is complete: by Content-Length, the chunked end, or the close.
      uint8_t buffer[16384];
      for (;;) {
        int n = SSL_read(tls.get(), buffer, sizeof(buffer));
        if (n <= 0) break;
        response.insert(response.end(), buffer, buffer + n);
        std::string head(response.begin(), response.end());
        size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string lower = head.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        size_t at = lower.find("\r\ncontent-length:");
        if (at != std::string::npos) {
          const char* digits = lower.c_str() + at + 17;
          while (*digits == ' ') ++digits;
          size_t length = 0;
          std::from_chars(digits, lower.c_str() + lower.size(), length);
          if (response.size() >= end + 4 + length) break;
        } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
          if (head.size() >= 5 && head.compare(head.size() - 5, 5, "0\r\n\r\n") == 0) break;
        } else if (lower.rfind("http/1.1 204", 0) == 0 || lower.rfind("http/1.1 304", 0) == 0) {
          break;
        }
      }
      SSL_shutdown(tls.get());
    }
    ::close(fd);
    return response.empty() ? failed : response;
  };
}

}  // namespace drell_sim
