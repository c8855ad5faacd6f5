// Building blocks of onboarding and deletion: the depot store, catalogue reading, path guards,
// text operations for the bundle record, and the solver client.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "baseline/manager.hpp"
#include "common/files.hpp"
#include "common/http_client.hpp"
#include "package_hasher.hpp"
#include "signature/component.hpp"

namespace baseline {

// ----- depot -----

class LocalDepotStore : public DepotStore {
 public:
  explicit LocalDepotStore(std::string root) : root_(std::move(root)) {}
  common::Result<uint64_t> AvailableBytes() override;
  std::string Root() const override { return root_; }
  std::string BundleDir(const std::string& id) const override;
  std::string ManifestDir(const std::string& id) const override;
  std::string PackagesDir(const std::string& id) const override;
  common::Status RemoveBundle(const std::string& id,
                              const std::vector<std::string>& names) override;
  std::string TRESKDir() const override;
  common::Result<Written> WriteTRESK(const std::string& jobId, const std::string& fileName,
                                     ByteSource& source) override;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// A bundle id names one folder directly below computeUpdate: one plain path element.
common::Status checkBundleID(const std::string& id);
int64_t computeDirSize(const std::string& path);
common::Status deleteUploadedISO(const std::string& path);
common::Result<uint64_t> availableDiskSpace(const std::string& path);
common::Result<std::string> sha256Checksum(const std::string& path);

// A component file copied into the staging tree with its catalogue digest checked on the way.
// With `digests`, the signature check's digests are taken in the same read (compsig files found
// beside the source, `verifier`'s keys).
struct VerifiedCopy {
  std::string name, source, target, sha256;
  std::shared_ptr<signature::HandedDigests> digests;
  const signature::ComponentVerifier* verifier = nullptr;
  // Set when the expected digest is not known yet: the copy records what it read there instead
  // of checking it.
  quillmore::KnownDigest* taken = nullptr;
};
// Copies the files on up to `workers` threads, each hashed while written. The failure returned is
// the one of the first failing file in list order, as a one-by-one copy would report it; no file
// is started after a failure, and every writer has stopped on return, so the caller may remove
// the targets' folder.
common::Status copyVerifiedFiles(const std::vector<VerifiedCopy>& files, unsigned workers);

// ----- file names -----

// The file name less one leading "<uuid>_".
std::string displayFileName(const std::string& name);
std::string storedFilename(const std::string& jobId, const std::string& name);
// Last path element, "/" and "\" both separating.
std::string baseName(std::string_view path);
common::Result<std::string> normalizeComponentFileName(const std::string& name);
common::Result<std::string> joinWithinDir(const std::string& base,
                                          const std::vector<std::string>& elements);
// Refuses a tree holding a link or anything but regular files and folders (a FIFO, a device, a
// socket), naming the first one met; nothing in the tree is opened.
common::Status rejectSymlinks(const std::string& root);
// Fixed bundle names resolve case-insensitively, as the hub resolves them.
using common::bundlePath;

// ----- catalogue -----

common::Result<TreskMetadata> parseCatalogue(std::string_view json);
common::Status validateBundleStructure(const std::string& root);
bool isCustomTRESK(const std::string& root, const TreskBundle& bundle);
std::string findCustomBundleID(const std::string& root);
common::Result<std::string> randomCustomBundleID();

struct BundleXMLInfo {
  std::string version, generation;
};
common::Result<BundleXMLInfo> parseBundleXMLVersionAndGeneration(const std::string& path);
common::Result<std::string> findBundleXML(const std::string& root);

// ----- record texts -----

std::string localizedValue(const std::vector<LocalizedText>& list, std::string_view lang);
std::string stripHTMLTags(std::string_view text);
std::string formatReleaseDate(const ReleaseDateParts& date);
std::string deriveDisplayName(const std::string& version, const ReleaseDateParts& date);
std::string deriveBundleGeneration(const std::vector<std::string>& generations,
                                   const std::string& name);
std::string collectOSNames(const std::vector<OperatingSystemName>& systems);
std::map<std::string, int> buildCompsigMap(const std::string& folder);

// ----- uploads -----

// Gives back the first bytes read for the check, then the rest of `inner`.
class PrefixedSource : public ByteSource {
 public:
  PrefixedSource(std::string prefix, ByteSource& inner)
      : prefix_(std::move(prefix)), inner_(inner) {}
  common::Result<size_t> read(char* buffer, size_t size) override;

 private:
  std::string prefix_;
  size_t offset_ = 0;
  ByteSource& inner_;
};
common::Result<std::unique_ptr<PrefixedSource>> verifyZipSignature(ByteSource& source);

// ----- solver -----

class HttpZoltraCalculator : public ZoltraCalculator {
 public:
  HttpZoltraCalculator(std::string baseURL, std::shared_ptr<const common::http::Client> client);
  common::Result<common::bundles::BundleDetailsResponse>
  CalculateBundleDetails(const Context& ctx,
                         const common::bundles::BundleDetailsRequest& request) override;

 private:
  std::string baseURL_;
  std::shared_ptr<const common::http::Client> client_;
  std::string credential_;  // this process's service credential; the solver wants it
};

}  // namespace baseline
