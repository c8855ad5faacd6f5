#include "support/software_tpm.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tss2/tss2_esys.h>
#include <tss2/tss2_tctildr.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "apptoken/constants.hpp"
#include "apptoken/tpm_logger.hpp"

extern char** environ;

namespace native_testing {

namespace {

// Spawns argv with extra environment entries; output to `log`. Returns the pid or -1.
pid_t spawn(const std::vector<std::string>& arguments,
            const std::vector<std::string>& extraEnvironment, const std::string& log,
            const std::string& folder) {
  std::vector<std::string> argv = arguments;
  std::vector<char*> rawArgs;
  for (auto& arg : argv) rawArgs.push_back(arg.data());
  rawArgs.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  std::vector<char*> rawEnvironment;
  for (auto& entry : environment) rawEnvironment.push_back(entry.data());
  rawEnvironment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = -1;
  int rc = posix_spawnp(&child, argv[0].c_str(), &actions, nullptr, rawArgs.data(),
                        rawEnvironment.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? child : -1;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A listening TCP socket on the loopback port (0: any free one); -1 when it cannot be had.
int listenOn(uint16_t wanted, uint16_t& port) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(wanted);
  socklen_t length = sizeof(address);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return -1;
  }
  port = ntohs(address.sin_port);
  return listener;
}

// Asks swtpm's control channel for its capabilities (command 1) and waits for the answer.
bool controlAnswers(uint16_t port) {
  int connection = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connection < 0) return false;
  timeval limit{30, 0};  // a loaded machine may start swtpm slowly
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const uint8_t request[4] = {0, 0, 0, 1};
  uint8_t answer[8];
  bool ok = ::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::send(connection, request, sizeof(request), MSG_NOSIGNAL) == sizeof(request) &&
            ::recv(connection, answer, sizeof(answer), MSG_WAITALL) == sizeof(answer);
  ::close(connection);
  return ok;
}

}  // namespace

SoftwareTpm::SoftwareTpm() {
  lockFile_ = folder_.file("tpm.lock");
  std::string state = folder_.file("state");
  ::mkdir(state.c_str(), 0700);
  // The TCTI finds the control channel on the port after the command port. The control socket
  // is bound here and handed to swtpm; the command port is one just seen free, so a parallel test
  // may take it before swtpm binds it: then swtpm exits, and another pair of ports is tried.
  uint16_t port = 0;
  for (int start = 0; start < 5 && pid_ <= 0; ++start) {
    int control = -1;
    for (int attempt = 0; attempt < 50 && control < 0; ++attempt) {
      int probe = listenOn(0, port);
      if (probe < 0) return;
      uint16_t next = 0;
      control = port < 65535 ? listenOn(static_cast<uint16_t>(port + 1), next) : -1;
      ::close(probe);
    }
    if (control < 0) return;
    pid_ =
        spawn({"swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + state, "--server",
               "type=tcp,port=" + std::to_string(port), "--ctrl",
               "type=tcp,fd=" + std::to_string(control), "--flags", "not-need-init,startup-clear"},
              {}, folder_.file("swtpm.log"), folder_.path().string());
    ::close(control);
    // swtpm answers on its control channel once its command port is open.
    if (pid_ > 0 && !controlAnswers(static_cast<uint16_t>(port + 1))) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  tcti_ = "swtpm:host=127.0.0.1,port=" + std::to_string(port);
}

SoftwareTpm::~SoftwareTpm() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

ToolResult SoftwareTpm::tool(const std::string& program,
                             const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string log = folder_.file("tool.log");
  pid_t child =
      spawn(argv, {"TPM2TOOLS_TCTI=" + tcti_, "TSS2_LOG=all+NONE"}, log, folder_.path().string());
  ToolResult result;
  if (child < 0) return result;
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  result.output = readText(log);
  return result;
}

bool SoftwareTpm::ok(const std::string& program, const std::vector<std::string>& arguments) const {
  ToolResult result = tool(program, arguments);
  if (result.status != 0)
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), result.output.c_str());
  return result.status == 0;
}

std::vector<uint32_t> SoftwareTpm::nvIndexes() const {
  ToolResult result = tool("tpm2_getcap", {"handles-nv-index"});
  std::vector<uint32_t> indexes;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    auto at = line.find("0x");
    if (at == std::string::npos) continue;
    uint32_t value = static_cast<uint32_t>(std::strtoul(line.c_str() + at, nullptr, 16));
    if (value >= 0x01000835 && value < 0x01000BB8) indexes.push_back(value);
  }
  return indexes;
}

Bytes SoftwareTpm::nvRead(uint32_t index, uint32_t size, uint32_t offset) const {
  char handle[16];
  std::snprintf(handle, sizeof(handle), "0x%08X", index);
  std::string out = folder_.file("nvread.bin");
  std::remove(out.c_str());
  if (!ok("tpm2_nvread",
          {handle, "-C", handle, "-P", std::string("str:") + Morva::VNIC::NV_AUTH, "-s",
           std::to_string(size), "--offset", std::to_string(offset), "-o", out})) {
    return {};
  }
  return readBytes(out);
}

bool SoftwareTpm::provision(const std::string& ownerAuth) const {
  return ok("tpm2_changeauth", {"-c", "owner", ownerAuth}) &&
         ok("tpm2_changeauth", {"-c", "endorsement", ownerAuth}) &&
         ok("tpm2_changeauth", {"-c", "lockout", ownerAuth});
}

bool SoftwareTpm::createAttestationKey(const std::string& ownerAuth) const {
  std::string context = folder_.file("key.ctx");
  std::vector<std::string> create = {
      "-C", "o",
      "-G", "rsa2048:rsassa-sha384:null",
      "-a", "fixedtpm|fixedparent|sensitivedataorigin|userwithauth|restricted|sign",
      "-c", context};
  std::vector<std::string> evict = {"-C", "o", "-c", context, "0x81010002"};
  if (!ownerAuth.empty()) {
    create.insert(create.begin() + 2, {"-P", ownerAuth});
    evict.insert(evict.begin() + 2, {"-P", ownerAuth});
  }
  return ok("tpm2_createprimary", create) && ok("tpm2_evictcontrol", evict) &&
         ok("tpm2_flushcontext", {"-t"});
}

bool SoftwareTpm::defineMany(uint32_t first, uint32_t count, uint16_t size) const {
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  ESYS_CONTEXT* context = nullptr;
  if (Tss2_TctiLdr_Initialize(tcti_.c_str(), &tcti) != TSS2_RC_SUCCESS) return false;
  bool ok = Esys_Initialize(&context, tcti, nullptr) == TSS2_RC_SUCCESS;
  TPM2B_AUTH auth{};
  auth.size = 5;
  std::memcpy(auth.buffer, "other", 5);
  for (uint32_t index = first; ok && index < first + count; ++index) {
    TPM2B_NV_PUBLIC publicInfo{};
    publicInfo.nvPublic.nvIndex = index;
    publicInfo.nvPublic.nameAlg = TPM2_ALG_SHA256;
    publicInfo.nvPublic.attributes = TPMA_NV_AUTHREAD | TPMA_NV_AUTHWRITE;
    publicInfo.nvPublic.dataSize = size;
    ESYS_TR defined = ESYS_TR_NONE;
    ok = Esys_NV_DefineSpace(context, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE,
                             ESYS_TR_NONE, &auth, &publicInfo, &defined) == TSS2_RC_SUCCESS;
    if (defined != ESYS_TR_NONE) Esys_TR_Close(context, &defined);
    if (!ok) std::fprintf(stderr, "define of 0x%08X failed\n", index);
  }
  if (context != nullptr) Esys_Finalize(&context);
  Tss2_TctiLdr_Finalize(&tcti);
  return ok;
}

TpmStoreScope::TpmStoreScope(const SoftwareTpm& tpm, Morva::VNIC::AutoProvisioning provisioning) {
  Morva::VNIC::TpmSettings settings;
  settings.tcti = tpm.tcti();
  settings.lockFile = tpm.lockFile();
  settings.semaphoreWait = std::chrono::milliseconds(10000);
  settings.autoProvisioning = [provisioning](const Morva::VNIC::TPMLogger&) {
    return provisioning;
  };
  previous_ = Morva::VNIC::SetTpmSettings(std::move(settings));
  previousLog_ = Logger::getInstance().fileName;
  Logger::getInstance().fileName = tpm.folder().file("TSSCPP_Log.txt");
  // Each test's TPM is new: a handle remembered from another test's TPM means nothing here.
  Morva::VNIC::TPMCache::GetInstance().Forget();
}

TpmStoreScope::~TpmStoreScope() {
  Morva::VNIC::SetTpmSettings(std::move(previous_));
  Logger::getInstance().fileName = previousLog_;
  Morva::VNIC::TPMCache::GetInstance().Forget();
}

}  // namespace native_testing
