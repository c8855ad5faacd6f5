#include "redfishlib/internal/commands/korblin/korblin.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/files.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/nativebridge/app_account.hpp"

namespace morvarest::commands::korblin {
namespace fs = std::filesystem;
namespace {

constexpr int kInput = output::RCInvalidCommandLineError;
constexpr int kNotFound = output::RCNoContentsFoundForOperation;
constexpr int kGeneral = output::RCGeneralError;

struct Label {
  const char* part;
  const char* label;
};
constexpr std::array<Label, 4> kBlobLabels = {{
    {"qxmbirthcert", "QXM Birth Certificate"},
    {"birthcert", "Birth Certificate"},
    {"quendal", "QUENDAL data"},
    {"ciclicense", "ciclicense"},
}};

bool containsCI(std::string_view text, std::string_view part) {
  return common::text::asciiLower(text).find(common::text::asciiLower(part)) != std::string::npos;
}

model::CommandOutcome fail(int code, const std::string& reason) {
  return helpers::FailureOutcome(code, reason);
}

// 401 means the session or credentials were refused; 404 that the blob is not there.
int codeForStatus(int status) {
  if (status == 401) return output::RCRisSessionExpired;
  if (status == 404) return kNotFound;
  return kGeneral;
}

std::string requestErrorText(const restclient::VerbResult& result) {
  std::string description = result.Response.Description(restclient::ErrResponse);
  if (description.empty()) description = result.Response.Description(restclient::ErrValidation);
  return description.empty() && !result.Err.ok() ? result.Err.error().text() : description;
}

// The tool's application account gives a session when the host has none of its own.
std::string appAccountToken(const nativebridge::NativeFunctions* native) {
  auto provider = nativebridge::NewProvider(native);
  if (!provider) return {};
  std::string token;
  if (provider->DetectMORVA().ok()) {
    auto ready = provider->ReadyToUse();
    auto exists = ready.ok() && *ready ? provider->AppIdExistsInTPM() : common::Result<bool>(false);
    if (exists.ok() && *exists) {
      if (auto session = provider->GetSessionID(); session.ok()) token = session->SessionID;
    }
  }
  (void)provider->Close();
  return token;
}

model::CommandOutcome doRead(const restclient::Context& deadline,
                             std::shared_ptr<restclient::RequestData> data,
                             const model::CommandContext& context, const std::string& path,
                             const std::string& key, const std::string& file) {
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, data);
  request.IsRawDataResponse = true;
  restclient::VerbResult got = request.DoGet(deadline);
  const int status = got.Response.ResponseCode;
  if (!got.Err.ok()) {
    if (status == 404) return fail(kNotFound, std::string(kBlobNotFoundMessage));
    return fail(codeForStatus(status), "GET " + path + " failed (status=" + std::to_string(status) +
                                           "): " + requestErrorText(got));
  }
  if (got.Response.RawBody.empty()) return fail(kNotFound, std::string(kBlobNotFoundMessage));
  auto processed = processForRead(got.Response.RawBody, key);
  if (!processed.ok()) return fail(kGeneral, "decompression failed: " + processed.error().text());
  if (file.empty()) return helpers::SuccessOutcome({}, *processed);
  if (auto written = writeFileAtomic(file, *processed); !written.ok())
    return fail(kGeneral, written.error().text());
  return helpers::SuccessOutcome({}, "Writing data to " + file + "...Done");
}

model::CommandOutcome doWrite(const restclient::Context& deadline,
                              std::shared_ptr<restclient::RequestData> data,
                              const model::CommandContext& context, const std::string& path,
                              const std::string& key, bool binfile, const std::string& file) {
  if (file.empty()) return fail(kInput, "--file is required for --write");
  auto content = common::readWholeFile(file);
  if (!content.ok()) {
    return fail(output::RCInvalidFileInputError,
                "failed to read file " + common::text::quote(file) + ": " + content.error().text());
  }
  std::string bytes = std::move(*content);
  if (!binfile) {
    std::string unixLines;
    unixLines.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
      unixLines.push_back(bytes[i]);
    }
    bytes.swap(unixLines);
  }
  auto processed = processForWrite(bytes, key);
  if (!processed.ok()) return fail(kGeneral, "compression failed: " + processed.error().text());
  auto raw = std::make_shared<restclient::RequestData>(*data);
  raw->Payload.reset();
  raw->RawPayload = std::move(*processed);
  restclient::RequestContext request = restclient::NewRequestContextFromCommand(context, path, raw);
  restclient::VerbResult posted = request.DoPost(deadline);
  if (!posted.Err.ok()) {
    std::string detail = posted.Err.error().text();
    if (std::string description = requestErrorText(posted);
        !description.empty() && description != detail) {
      detail += ": " + description;
    }
    return fail(codeForStatus(posted.Response.ResponseCode), "POST " + path + " failed: " + detail);
  }
  return helpers::SuccessOutcome({}, blobMsg("write", key));
}

model::CommandOutcome doDelete(const restclient::Context& deadline,
                               std::shared_ptr<restclient::RequestData> data,
                               const model::CommandContext& context, const std::string& path,
                               const std::string& key) {
  restclient::RequestContext request =
      restclient::NewRequestContextFromCommand(context, path, data);
  restclient::VerbResult deleted = request.DoDelete(deadline);
  if (!deleted.Err.ok()) {
    std::string detail = deleted.Err.error().text();
    if (std::string description = requestErrorText(deleted);
        !description.empty() && description != detail) {
      detail += ": " + description;
    }
    return fail(codeForStatus(deleted.Response.ResponseCode),
                "DELETE " + path + " failed: " + detail);
  }
  return helpers::SuccessOutcome({}, blobMsg("delete", key));
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"read", {"bool", "Read a blob from the blobstore"}},
      {"write", {"bool", "Write a blob to the blobstore"}},
      {"delete", {"bool", "Delete a blob from the blobstore"}},
      {"list", {"bool", "List blobs in a namespace"}},
      {"mounttmbr", {"bool", "Mount the TMBR volume"}},
      {"mountcuvel", {"bool", "Mount the Cuvel volume"}},
      {"mountvid", {"bool", "Mount the VID volume"}},
      {"mountflat", {"bool", "Mount the flat volume"}},
      {"unmounttmbr", {"bool", "Unmount the TMBR volume"}},
      {"unmountvid", {"bool", "Unmount the VID volume"}},
      {"unmountcuvel", {"bool", "Unmount the Cuvel volume"}},
      {"unmountmedia", {"bool", "Unmount the media volume"}},
      {"namespace", {"string", "Blobstore namespace (e.g. factory, tmp, perm, dropbox)"}},
      {"key", {"string", "Blobstore key name"}},
      {"file", {"string", "File path: output for --read, input for --write"}},
      {"binfile", {"bool", "Treat the file as binary (write only)"}},
      {"no_auth", {"bool", "Send the request without authentication"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<KorblinCommand>()); }

common::Result<std::string> decompressGzip(std::string_view data, std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
    return common::Error("gzip reader: cannot start decompressor");
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 64 * 1024> buffer{};
  bool headerSeen = false;
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc == Z_DATA_ERROR && !headerSeen && stream.total_out == 0 && stream.total_in <= 10) {
      return common::Error(std::string("gzip reader: ") +
                           (stream.msg != nullptr ? stream.msg : "invalid header"));
    }
    headerSeen = true;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && stream.avail_in > 0)) {
      if (rc == Z_BUF_ERROR) return common::Error("gzip decompress: unexpected EOF");
      return common::Error(std::string("gzip decompress: ") +
                           (stream.msg != nullptr ? stream.msg : "corrupt data"));
    }
    size_t produced = buffer.size() - stream.avail_out;
    if (out.size() + produced > limit) {
      return common::Error("gzip decompress: output exceeds " + std::to_string(limit) + " bytes");
    }
    out.append(buffer.data(), produced);
    if (rc == Z_STREAM_END) {
      // Concatenated members make one stream (as gzip itself reads them): go on with the next.
      if (stream.avail_in == 0) return out;
      if (inflateReset(&stream) != Z_OK)
        return common::Error("gzip reader: cannot restart decompressor");
      headerSeen = false;
      continue;
    }
    if (stream.avail_in == 0 && produced == 0)
      return common::Error("gzip decompress: unexpected EOF");
  }
}

common::Result<std::string> compressGzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return common::Error("gzip compress: cannot start compressor");
  }
  std::string out;
  out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  size_t written = out.size() - stream.avail_out;
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return common::Error("gzip compress close: stream did not finish");
  out.resize(written);
  return out;
}

common::Result<std::string> processForRead(std::string_view data, const std::string& key) {
  if (key == "qxmbirthcert" || containsCI(key, "quendal")) return decompressGzip(data);
  if (key == "birthcert") {
    auto inflated = decompressGzip(data);
    return inflated.ok() ? std::move(*inflated) : std::string(data);
  }
  return std::string(data);
}

common::Result<std::string> processForWrite(std::string_view data, const std::string& key) {
  if (key == "qxmbirthcert" || key == "birthcert") return compressGzip(data);
  return std::string(data);
}

std::string blobMsg(std::string_view operation, const std::string& key) {
  std::string label = "blob(" + key + ")";
  std::string lowered = common::text::asciiLower(key);
  for (const Label& row : kBlobLabels) {
    if (lowered.find(row.part) != std::string::npos) {
      label = row.label;
      break;
    }
  }
  const char* verb = operation == "write" ? "written" : operation == "delete" ? "deleted" : nullptr;
  return verb != nullptr ? std::string("Successfully ") + verb + " " + label + "." : label;
}

common::Status checkBlobName(std::string_view what, std::string_view name) {
  bool bad = name.find("..") != std::string_view::npos;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == '?' || c == '#' || c == '%' || c <= 0x20 || c == 0x7f)
      bad = true;
  }
  if (!bad) return common::okStatus();
  return common::Error(
      "Error: The blob " + std::string(what) +
      " must not hold '/', '\\', '..', '?', '#', '%', blanks or control characters.");
}

common::Status writeFileAtomic(const std::string& path, std::string_view data) {
  fs::path target(path);
  std::error_code ec;
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return common::Error("mkdir: " + ec.message());
  }
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return common::Error(std::string("write temp file: ") + std::strerror(errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      ::close(fd);
      fs::remove(temp, ec);
      return common::Error(std::string("write temp file: ") + std::strerror(saved));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    fs::remove(temp, ec);
    return common::Error(std::string("write temp file: ") + std::strerror(saved));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return common::Error("rename temp file: " + ec.message());
  }
  return common::okStatus();
}

common::Status KorblinCommand::Validate(model::CommandContext context) {
  return helpers::StandardValidate(context, ValidArgs(), kName, helpers::AuthVariant::kAppAccount);
}

model::CommandOutcome KorblinCommand::Execute(model::CommandContext context) {
  std::shared_ptr<model::Host> host = context.Host;
  if (!host || host->URL.empty()) {
    host = std::make_shared<model::Host>();
    host->URL = helpers::VnicHostURL(context);
  }
  std::string token;
  if (host->auth) {
    if (const model::SessionAuth* session = host->auth->session()) token = session->Token;
  }
  const std::string type = host->AuthType();
  if (token.empty() && type == model::kAuthSession) {
    token = appAccountToken(context.Native);
    if (token.empty()) return fail(kInput, std::string(helpers::kAppAccountUnavailableMessage));
  }
  if (!token.empty()) host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
  auto data = restclient::NewRequestData(host);
  auto deadline = restclient::Context::WithTimeout(restclient::Context::Background(context.Waits),
                                                   helpers::kRequestDeadline);

  const model::Args& args = helpers::ArgsOf(context);
  const std::string ns = model::StringArg(args, "namespace");
  const std::string key = model::StringArg(args, "key");
  const std::string file = model::StringArg(args, "file");
  if (ns.empty() || key.empty())
    return fail(kInput, "Error: Key and namespace are required for qxblob operations.");
  if (auto checked = checkBlobName("namespace", ns); !checked.ok())
    return fail(kInput, checked.error().text());
  if (auto checked = checkBlobName("key", key); !checked.ok())
    return fail(kInput, checked.error().text());
  const std::string path = "/blob/" + ns + "/" + key;
  if (model::BoolArg(args, "read")) return doRead(deadline, data, context, path, key, file);
  if (model::BoolArg(args, "write"))
    return doWrite(deadline, data, context, path, key, model::BoolArg(args, "binfile"), file);
  if (model::BoolArg(args, "delete")) return doDelete(deadline, data, context, path, key);
  return fail(kInput, "No command entered");
}

}  // namespace morvarest::commands::korblin
