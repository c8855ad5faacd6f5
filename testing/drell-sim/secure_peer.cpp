#include "secure_peer.hpp"

#include <cstring>
#include <map>

#include "crypto/crypto.hpp"
#include "crypto/public_key.hpp"

namespace drell_sim {

namespace {

using namespace qxsrv::crypto;

Bytes readFile(const std::string& path) {
  Bytes bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
  }
  return bytes;
}

void putU16(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }
void putU32(uint8_t* at, uint32_t value) { std::memcpy(at, &value, 4); }
uint16_t getU16(const uint8_t* at) {
  uint16_t value = 0;
  std::memcpy(&value, at, 2);
  return value;
}
uint32_t getU32(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

void incrementIv(uint8_t* iv) { putU32(iv + 8, getU32(iv + 8) + 1); }

Bytes reply(const Bytes& request, uint16_t length) {
  Bytes packet(length, 0);
  std::memcpy(packet.data(), request.data(), 8);
  putU16(packet.data(), length);
  packet[7] = 0;
  return packet;
}

Bytes errorReply(const Bytes& request, uint32_t code) {
  Bytes packet = reply(request, 12);
  putU16(packet.data() + 4, 0xFFFF);
  putU32(packet.data() + 8, code);
  return packet;
}

}  // namespace

struct Session {
  std::unique_ptr<ECDH> ecdh;
  SymmetricKey key{Algorithm::AES_256_GCM};
  SymmetricCipher cipher{&key};
  bool keyed = false;
  uint8_t hostIv[16] = {};
  uint8_t ownIv[16] = {};
  uint8_t session[32] = {};
  uint8_t digest[48] = {};
};

struct SecurePeer::State {
  Settings settings;
  PublicKeyContext identity;
  std::map<int, std::unique_ptr<Session>> sessions;
  uint32_t logins = 0;
  uint32_t certificateLogins = 0;
  uint32_t logouts = 0;
  uint32_t encrypted = 0;
  std::string lastUser;
};

SecurePeer::SecurePeer(const std::string& certificateFile, const std::string& keyFile)
    : state_(std::make_unique<State>()) {
  Initialize();
  Bytes certificate = readFile(certificateFile);
  Bytes key = readFile(keyFile);
  state_->identity->ImportCertificate(certificate.data(), certificate.size(), Encoding::Detect);
  state_->identity->ImportPrivateKey(key.data(), key.size(), nullptr, Encoding::Detect);
}

SecurePeer::~SecurePeer() = default;

void SecurePeer::Attach(DrellPeer& peer) {
  peer.SetConnectionHandler(
      [this](int connection, const Bytes& request) { return Handle(connection, request); });
}

void SecurePeer::Configure(const Settings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  state_->settings = settings;
}

uint32_t SecurePeer::Logins() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_->logins;
}
uint32_t SecurePeer::CertificateLogins() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_->certificateLogins;
}
uint32_t SecurePeer::Logouts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_->logouts;
}
uint32_t SecurePeer::EncryptedPackets() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_->encrypted;
}
std::string SecurePeer::LastUser() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_->lastUser;
}

std::vector<Bytes> SecurePeer::Handle(int connection, const Bytes& wire) {
  std::lock_guard<std::mutex> guard(lock_);
  State& st = *state_;
  if (wire.size() < 8) return {};
  auto& slot = st.sessions[connection];
  if (!slot) slot = std::make_unique<Session>();
  Session& s = *slot;
  Bytes request = wire;
  bool sealed = (wire[7] & 1) != 0 && wire[6] == 0 && getU16(wire.data() + 4) != 321 &&
                getU16(wire.data() + 4) != 320 && getU16(wire.data() + 4) != 2;
  uint8_t embeddedSession[32] = {};
  if (sealed) {
    if (!s.keyed || wire.size() < 8 + 48) return {errorReply(wire, 0xFFFF0004)};
    size_t body = wire.size() - 8 - 16;
    size_t written = body;
    Bytes plain(wire.size() - 16);
    std::memcpy(plain.data(), wire.data(), 8);
    int rc = s.cipher.DecryptAndVerifyTag(wire.data() + 8, body, plain.data() + 8, &written,
                                          s.hostIv, 12, wire.data() + 8 + body, 16);
    incrementIv(s.hostIv);
    if (rc != 0) return {errorReply(wire, 0xFFFF0004)};
    ++st.encrypted;
    std::memcpy(embeddedSession, plain.data() + plain.size() - 32, 32);
    plain.resize(plain.size() - 32);
    putU16(plain.data(), static_cast<uint16_t>(plain.size()));
    plain[7] = 0;
    request = std::move(plain);
  }
  uint16_t command = getU16(request.data() + 4);
  Bytes answer;
  switch (command) {
  case 2: {
    answer = reply(request, 100);
    answer[16] = st.settings.firmwareMinor;
    answer[17] = st.settings.firmwareMajor;
    answer[68] = 6;
    answer[71] = st.settings.generation;
    answer[72] = st.settings.securityState;
    break;
  }
  case 320: {
    answer = reply(request, 3602);
    s.ecdh = std::make_unique<ECDH>();
    s.ecdh->SetCurve(Algorithm::ECDH_P384);
    s.ecdh->GenerateKeyPair();
    size_t keyLength = 256;
    s.ecdh->ExportOurPublicKey(answer.data() + 3088, &keyLength);
    putU16(answer.data() + 3086, static_cast<uint16_t>(keyLength));
    size_t certLength = 3072;
    st.identity->ExportCertificate(answer.data() + 14, &certLength, Encoding::DER);
    putU16(answer.data() + 12, static_cast<uint16_t>(certLength));
    uint8_t keyDigest[64];
    _CreateMsgDigest(Algorithm::SHA512, answer.data() + 3088, keyLength, keyDigest, 64, nullptr, 0);
    size_t signatureLength = 256;
    st.identity->SignMsgDigest(Algorithm::SHA512, keyDigest, 64, answer.data() + 3346,
                               &signatureLength);
    if (st.settings.corruptSignature) answer[3346 + 10] ^= 0x55;
    putU16(answer.data() + 3344, static_cast<uint16_t>(signatureLength));
    s.keyed = false;
    break;
  }
  case 321: {
    answer = reply(request, 28);
    if (st.settings.agreementStatus != 0 || !s.ecdh || request.size() < 901) {
      putU32(answer.data() + 8, st.settings.agreementStatus != 0 ? st.settings.agreementStatus : 1);
      break;
    }
    uint16_t hostKeyLength = getU16(request.data() + 8);
    if (s.ecdh->ImportPeerPublicKey(request.data() + 10, hostKeyLength) != 0 ||
        s.ecdh->ComputeSharedSecret() != 0 ||
        s.ecdh->DeriveKey(Algorithm::KDF_PRAMO, &s.key) != 0) {
      putU32(answer.data() + 8, 2);
      break;
    }
    s.cipher.SetKey(&s.key);
    std::memcpy(s.hostIv, request.data() + 884, 16);
    std::memset(s.ownIv, 0, 16);
    GenerateRandomBytes(s.ownIv, 12);
    std::memcpy(answer.data() + 12, s.ownIv, 16);
    MsgDigest digest(Algorithm::SHA384);
    digest.Update(request.data() + 8, 893);
    digest.Update(answer.data() + 8, 20);
    digest.Finish(s.digest, 48);
    std::memset(s.session, 0, 32);
    s.keyed = true;
    s.ecdh.reset();
    break;
  }
  case 120: {
    answer = reply(request, 56);
    if (request.size() < 268) {
      putU32(answer.data() + 8, 1);
    } else if (getU32(request.data() + 8) == 1) {
      ++st.logouts;
      std::memset(s.session, 0, 32);
    } else {
      std::string user(reinterpret_cast<const char*>(request.data() + 12),
                       strnlen(reinterpret_cast<const char*>(request.data() + 12), 128));
      std::string password(reinterpret_cast<const char*>(request.data() + 140),
                           strnlen(reinterpret_cast<const char*>(request.data() + 140), 128));
      st.lastUser = user;
      if (user == st.settings.user && password == st.settings.password) {
        ++st.logins;
        GenerateRandomBytes(s.session, 32);
        s.session[0] |= 1;
        putU32(answer.data() + 20, st.settings.privileges);
        std::memcpy(answer.data() + 24, s.session, 32);
      } else {
        putU32(answer.data() + 8, 0x80000005);
      }
    }
    break;
  }
  case 330: {
    answer = reply(request, 44);
    uint32_t certLength = request.size() >= 3600 ? getU32(request.data() + 16) : 0;
    uint32_t signatureLength = request.size() >= 3600 ? getU32(request.data() + 20) : 0;
    PublicKeyContext client;
    bool ok = certLength > 0 && certLength <= 3064 && signatureLength <= 512 &&
              client->ImportCertificate(request.data() + 536, certLength, Encoding::DER) == 0 &&
              client->VerifyMsgDigest(Algorithm::SHA384, s.digest, 48, request.data() + 24,
                                      signatureLength) == 0;
    if (ok) {
      ++st.certificateLogins;
      GenerateRandomBytes(s.session, 32);
      s.session[0] |= 1;
      std::memcpy(answer.data() + 12, s.session, 32);
    } else {
      putU32(answer.data() + 8, 0x80000005);
    }
    break;
  }
  case 292: {
    // Valid only on a session whose key the host carries in its packets.
    if (s.session[0] == 0 || std::memcmp(embeddedSession, s.session, 32) != 0)
      return {errorReply(request, 0xFFFF0004)};
    answer = reply(request, 24);
    break;
  }
  default: answer = request; break;
  }
  if (!sealed) return {answer};
  // Encrypted replies carry the payload and the tag.
  Bytes out(answer.size() + 16);
  std::memcpy(out.data(), answer.data(), 8);
  putU16(out.data(), static_cast<uint16_t>(out.size()));
  out[7] = 1;
  size_t written = answer.size() - 8;
  s.cipher.EncryptAndCreateTag(answer.data() + 8, answer.size() - 8, out.data() + 8, &written,
                               s.ownIv, 12, out.data() + answer.size(), 16);
  incrementIv(s.ownIv);
  if (st.settings.corruptNextTag) {
    out.back() ^= 0x01;
    st.settings.corruptNextTag = false;
  }
  return {out};
}

}  // namespace drell_sim
