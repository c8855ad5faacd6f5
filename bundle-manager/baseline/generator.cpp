// The two outside programs: tresk-metagen writes a missing catalogue, the solver writes
// pkg_details.json. Also the ZIP signature peek of uploads.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <thread>

#include "baseline/bundle.hpp"
#include "common/child_process.hpp"
#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/platform_paths.hpp"
#include "common/service_credential.hpp"
#include "common/text.hpp"
#include "output.hpp"

namespace baseline {
namespace fs = std::filesystem;

namespace {
// True only when the path is surely absent. Other stat failures, such as a denied folder, give
// false, so the step that uses the file reports the real cause. A dangling link counts as absent,
// because stat follows links.
bool notExist(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}
}  // namespace
// A configured path wins, and if it cannot be examined the call fails instead of falling back to
// the program beside the executable.
common::Result<std::string> BaselineManager::resolveMetadataGeneratorPath() const {
  if (!cfg_.MetadataGeneratorPath.empty()) {
    struct stat st {};
    if (::stat(cfg_.MetadataGeneratorPath.c_str(), &st) != 0) {
      return common::Error::wrap(fmt::format("configured metadata generator binary not found at {}",
                                             cfg_.MetadataGeneratorPath),
                                 common::Error(std::strerror(errno)));
    }
    return cfg_.MetadataGeneratorPath;
  }
  auto folder = common::executableFolder();
  if (!folder.ok()) return folder.error().wrap("resolve executable path");
  const std::string path = (*folder / "tresk-metagen").string();
  if (notExist(path)) {
    return common::Error(fmt::format(
        "metadata generator binary not found at {} - set Config.MetadataGeneratorPath or ship it alongside the executable",
        path));
  }
  return path;
}

// Works on an unpacked bundle at root and returns the path of metadata.json in a new private
// folder. On success that folder outlives the call and passes to the caller; on failure it is
// removed. With deferChecksums the catalogue is returned without its checksums filled in, which is
// then left to the caller.
common::Result<std::string> BaselineManager::generateMetadata(const Context& ctx,
                                                              const std::string& root,
                                                              bool deferChecksums) {
  auto program = resolveMetadataGeneratorPath();
  if (!program.ok()) return program.error();
  auto bpxml = findBundleXML(root);
  if (!bpxml.ok()) return bpxml.error().wrap("find bundle XML");
  const std::string file = baseName(*bpxml);
  auto info = parseBundleXMLVersionAndGeneration(*bpxml);
  if (!info.ok()) return info.error().wrap("parse bundle XML for version/gen");
  // The version inside the XML is only the fallback; a file name of the form bp-<id>.xml takes
  // precedence.
  std::string id = info->version;
  const std::string lower = common::text::asciiLower(file);
  if (lower.rfind("bp-", 0) == 0 && lower.size() >= 7 &&
      lower.compare(lower.size() - 4, 4, ".xml") == 0) {
    // The 7 characters dropped are "bp-" and ".xml": bp-1.2.3.xml has 12, so 5 are kept from
    // position 3, giving 1.2.3. The test uses the lowercase name but the id keeps its original
    // case. A bare bp-.xml gives an empty id, which the next check refuses.
    id = file.substr(3, file.size() - 7);
  }
  // Has to come before BundleDir and the folder template below, which both put the id into a path.
  if (auto valid = checkBundleID(id); !valid.ok()) return valid.error();
  const std::string metaxml = bundlePath(root, {"manifest", "meta.xml"});
  const std::string mdxml = bundlePath(root, {"packages", "masterdependency.xml"});
  const std::string prereq = bundlePath(root, {"manifest", "prerequisite_meta.xml"});
  // The required inputs are checked before anything is created, so a refused bundle leaves no
  // folder behind.
  if (notExist(metaxml)) return common::Error("meta.xml not found in ISO manifest/ directory");
  if (notExist(mdxml))
    return common::Error("masterdependency.xml not found in ISO packages/ directory");
  struct stat st {};
  // The prerequisite file is optional: without it the program runs without that argument.
  const bool withPrereq = ::stat(prereq.c_str(), &st) == 0;
  // A private folder beside the bundles, not the bundle's own: a bundle of that id may already be
  // stored, and this upload may yet be refused as its duplicate.
  const std::string parent = fs::path(depot_->BundleDir(id)).parent_path().string();
  if (auto made = common::createFolders(parent, 0755); !made.ok())
    return made.error().wrap("create manifest directory");
  // mkdtemp replaces the six X characters in place, so after the call this string holds the real
  // folder name. Its parent must already exist, hence the createFolders call above.
  std::string folderTemplate = parent + "/.catalogue-" + id + "-XXXXXX";
  if (::mkdtemp(folderTemplate.data()) == nullptr) {
    return common::Error::wrap("create manifest directory", common::Error(std::strerror(errno)));
  }
  const std::string manifest = folderTemplate;
  // Covers each return from here on, so the error paths need not remove the folder themselves.
  // keep is set only once the catalogue is complete.
  struct RemoveOnFailure {
    std::string folder;
    bool keep = false;
    ~RemoveOnFailure() {
      std::error_code ec;
      if (!keep) fs::remove_all(folder, ec);
    }
  } removeOnFailure{manifest};
  const std::string out = manifest + "/metadata.json";
  // The program writes a private name that becomes metadata.json only after a clean run, so an
  // interrupted run never leaves a partial catalogue under the real name.
  auto suffix = common::randomBytes(6);
  // If no random bytes are available the fixed word "run" will do, since the folder is already
  // unique to this call.
  const std::string partial =
      manifest + "/.metadata-" +
      (suffix.ok() ? common::hexLower(suffix->data(), suffix->size()) : "run") + ".json";
  // The program is shown an empty packages folder, so it reads no package file: the checksums it
  // would write come from the one read of each file that takes it into the depot.
  const std::string packages = bundlePath(root, {"packages"});
  const std::string noPackages = manifest + "/packages";
  if (::mkdir(noPackages.c_str(), 0755) != 0) {
    return common::Error::wrap("create manifest directory", common::Error(std::strerror(errno)));
  }
  std::vector<std::string> args = {"-bpxml", *bpxml, "-metaxml",  metaxml,
                                   "-mdxml", mdxml,  "-packages", noPackages,
                                   "-out",   out,    "-gen",      info->generation};
  if (withPrereq) {
    args.push_back("-prereqmetaxml");
    args.push_back(prereq);
  }
  log_->info(fmt::format("running metadata_generator: {} [{}]", *program, fmt::join(args, " ")));
  // The logged arguments show the final name, while the run gets the partial one. Index 9 is the
  // value after "-out": five flags and four values come before it. Adding or moving an argument
  // ahead of it means changing this index.
  std::vector<std::string> runArgs = args;
  runArgs[9] = partial;
  // The program falls back to its working folder when the output folder is unwritable; running
  // it in the manifest folder keeps that fallback out of the service's own folder.
  common::process::Command command{.program = *program,
                                   .args = runArgs,
                                   .environment = std::nullopt,
                                   .workingDir = manifest,
                                   .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       cfg_.MetadataGeneratorTimeout),
                                   .maxOutputBytes = 1 << 20};
  // Jobs run with a detached context that is never cancelled; the time limit bounds the run.
  (void)ctx;
  auto run = common::process::run(command);
  auto removePartial = [&] { ::unlink(partial.c_str()); };
  if (!run.ok()) {
    removePartial();
    return common::Error::wrap("metadata_generator failed", run.error().wrap("\noutput: "));
  }
  // The time limit and a stop are reported ahead of the plain failure, because a run ended that
  // way may also carry a signal or a nonzero status. A negative exit status means the program
  // ended by a signal, and then the signal is named instead.
  if (run->timedOut || run->stopped || run->exitStatus != 0) {
    removePartial();
    std::string failure =
        run->exitStatus >= 0
            ? fmt::format("exit status {}", run->exitStatus)
            : fmt::format("signal: {}", run->signal == 9 ? "killed" : std::to_string(run->signal));
    if (run->timedOut) {
      return common::Error(fmt::format("metadata_generator timed out after {}: {}\noutput: {}",
                                       common::text::formatDuration(cfg_.MetadataGeneratorTimeout),
                                       failure, run->output));
    }
    if (run->stopped)
      return common::Error(
          fmt::format("metadata_generator canceled: {}\noutput: {}", failure, run->output));
    return common::Error(
        fmt::format("metadata_generator failed: {}\noutput: {}", failure, run->output));
  }
  // A zero exit status alone does not prove that a file was written.
  if (notExist(partial))
    return common::Error(fmt::format("metadata_generator did not produce output at {}", out));
  // Both names are in the same folder, so the rename is atomic and metadata.json appears complete
  // or not at all.
  if (::rename(partial.c_str(), out.c_str()) != 0) {
    int err = errno;
    removePartial();
    return common::Error::wrap(fmt::format("metadata_generator did not produce output at {}", out),
                               common::Error(std::strerror(err)));
  }
  if (!deferChecksums) {
    // This takes the bundle's real packages folder, not the empty one shown to the program,
    // because the files have to be read here.
    if (auto filled = quillmore::fillCatalogueSHA256Sums(out, packages); !filled.ok())
      return filled.error().wrap("write metadata.json checksums");
  }
  removeOnFailure.keep = true;
  return out;
}

// Trailing slashes are cut because the request path begins with one. A credential that cannot be
// loaded is no error here: it stays empty and requests go out without that header.
HttpZoltraCalculator::HttpZoltraCalculator(std::string baseURL,
                                           std::shared_ptr<const common::http::Client> client)
    : baseURL_(std::move(baseURL)), client_(std::move(client)) {
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
  if (auto credential = common::loadServiceCredential(); credential.ok())
    credential_ = credential->secret();
}

// A call can fail at several levels: no answer, an HTTP status of 400 or more, a body that does
// not parse, or a negative StatusCode in a body that does. The last matters because the service
// can report a failed calculation under a successful HTTP status.
common::Result<common::bundles::BundleDetailsResponse>
HttpZoltraCalculator::CalculateBundleDetails(const Context& ctx,
                                             const common::bundles::BundleDetailsRequest& request) {
  common::http::ClientRequest req;
  req.method = "POST";
  req.url = baseURL_ + "/api/zoltra/bundles/details/calculate";
  req.headers.set("Content-Type", "application/json");
  if (!credential_.empty())
    req.headers.set(std::string(common::kServiceCredentialHeader), credential_);
  if (!ctx.requestId.empty()) req.headers.set("X-Request-Id", ctx.requestId);
  req.body = common::json::encode(request, {.indent = {}, .escapeHtml = false, .sortKeys = false});
  // Hands the caller's cancellation to the client, unlike the metadata run, which is bounded by
  // its time limit alone.
  req.cancelled = ctx.cancelled;
  auto answer = client_->send(req);
  if (!answer.ok()) return answer.error().wrap("call ZOLTRA service");
  if (answer->status >= 400) {
    return common::Error(fmt::format("ZOLTRA service returned http {}: {}", answer->status,
                                     common::text::trimSpace(answer->body)));
  }
  auto reply = common::json::decode<common::bundles::BundleDetailsResponse>(answer->body);
  if (!reply.ok()) return reply.error().wrap("parse ZOLTRA response");
  if (reply->StatusCode < 0) {
    return common::Error(fmt::format("ZOLTRA bundle details calculation failed (StatusCode={}): {}",
                                     reply->StatusCode, reply->Status));
  }
  return reply;
}

// Hands out the prefix before touching the inner source, and one call never mixes the two. With a
// 4-byte prefix and a large buffer the first call returns 4 and the next reads on from the inner
// source, so callers must not take a short count for the end.
common::Result<size_t> PrefixedSource::read(char* buffer, size_t size) {
  if (offset_ < prefix_.size()) {
    size_t n = std::min(size, prefix_.size() - offset_);
    std::memcpy(buffer, prefix_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  return inner_.read(buffer, size);
}

// The header bytes are consumed from the source, so the upload must be read on through the
// returned object, which replays them first. Only the leading "PK" is compared; whether the rest
// is a readable archive shows when it is opened.
common::Result<std::unique_ptr<PrefixedSource>> verifyZipSignature(ByteSource& source) {
  std::string head;
  char buf[4];
  // A source may deliver less than asked, so reads repeat until 4 bytes are held or the input
  // ends. An upload of 2 or 3 bytes can still pass, one of 1 byte cannot.
  while (head.size() < 4) {
    auto got = source.read(buf, 4 - head.size());
    if (!got.ok()) return failWith(ErrInvalidFile(), "failed to read file header");
    if (*got == 0) break;
    head.append(buf, *got);
  }
  if (head.empty()) return failWith(ErrInvalidFile(), "failed to read file header");
  if (head.size() < 2 || head[0] != 'P' || head[1] != 'K') {
    return failWith(ErrInvalidFile(), "uploaded file does not have a valid ZIP signature");
  }
  return std::make_unique<PrefixedSource>(std::move(head), source);
}

}  // namespace baseline
