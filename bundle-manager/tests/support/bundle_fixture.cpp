/*
 * Builds the bundle folders, zip archives and ISO images the tests feed to the bundle manager, and
 * implements an in-memory peer that records what the manager reports. writeBundle makes a folder
 * with a catalogue and signed packages, while writeXMLBundle makes one that has only the XML
 * sources of a catalogue. zipFolder turns such a folder into a list of entries for writeZip, which
 * tests can also call directly with links and devices, and makeISO runs xorriso. The peer's
 * methods each take the same mutex, since jobs call them from other threads while a test looks on.
 */
#include "support/bundle_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/child_process.hpp"
#include "common/crypto.hpp"
#include "common/json.hpp"
#include "support/signing.hpp"

namespace baseline::testing {

// Missing parent folders are created and an existing file is replaced, so a test can write to the
// same path again. A file that cannot be opened leaves the stream in a failed state, which the
// check at the end turns into an exception.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Reads in binary so that packages and signatures keep every byte. A file that cannot be opened
// reads as an empty string, without an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string sha256Of(const std::string& content) { return common::sha256Hex(content); }

// Fills the buffer by xorshift steps, eight bytes a time. The state is passed by reference, so the
// next chunk continues the sequence and equal starting states give equal bytes. It must not start
// at zero, because shifts and XORs of zero stay zero. A tail shorter than eight bytes is left as
// it was: of 20 bytes, 16 are filled.
void fillPseudoRandom(std::string& chunk, uint64_t& state) {
  for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(&chunk[i], &state, 8);
  }
}

namespace {

// Cuts at the last dot only: "cp001.zip" gives "cp001" and "a.b.zip" gives "a.b". A name without a
// dot is returned whole.
std::string stem(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Builds the catalogue as JSON text. The writer is driven call by call, so each startObject and
// startArray needs its matching end in the right order.
std::string catalogue(const FixtureBundle& b) {
  std::string out;
  // Keys stay in the order they are written, and markup in the description is stored as plain
  // characters, not as escapes.
  common::json::Writer w(out, {.indent = "  ", .escapeHtml = false, .sortKeys = false});
  // Writes a text as a list with one English entry, the form in which names, categories and
  // descriptions are stored.
  auto localized = [&](const std::string& value) {
    w.startArray();
    w.startObject();
    w.key("Lang");
    w.string("en");
    w.key("Value");
    w.string(value);
    w.endObject();
    w.endArray();
  };
  // Called twice with opposite values, so each file lands in exactly one of the two lists,
  // Components or Prerequisites.
  auto components = [&](bool prerequisites) {
    w.startArray();
    for (const FixtureFile& f : b.files) {
      if (f.prerequisite != prerequisites) continue;
      w.startObject();
      w.key("ProductId");
      w.string("P-" + f.name);
      w.key("Versions");
      w.startArray();
      w.startObject();
      w.key("Package");
      w.startObject();
      w.key("Name");
      localized("Component " + f.name);
      w.key("Category");
      localized("Firmware");
      w.key("UpgradeRequirements");
      w.string("");
      w.key("Files");
      w.startArray();
      w.startObject();
      w.key("Name");
      w.string(f.name);
      w.key("Bytes");
      // The size is written as a string, not as a JSON number.
      w.string(std::to_string(f.content.size()));
      w.key("SHA256Sum");
      // Three cases: no digest gives an empty string, a listed digest is written as it stands, and
      // otherwise the true hash is computed. A listed digest lets a test build a catalogue that
      // disagrees with the file.
      w.string(!f.withDigest ? "" : !f.listedDigest.empty() ? f.listedDigest : sha256Of(f.content));
      w.key("Version");
      w.string("1.0");
      w.endObject();
      w.endArray();
      w.endObject();
      w.endObject();
      w.endArray();
      w.endObject();
    }
    w.endArray();
  };
  w.startObject();
  w.key("Bundles");
  w.startArray();
  w.startObject();
  w.key("Id");
  w.startObject();
  w.key("Product");
  w.string("SVP");
  w.key("Version");
  w.string(b.version);
  w.endObject();
  w.key("Name");
  localized(b.name);
  w.key("Description");
  // Tags and an entity are included so that the text has to be stripped before it can be shown.
  localized("<b>Firmware</b> &amp; drivers");
  // The list is left empty, so a generation can only be derived from the bundle's name.
  w.key("TRESKGeneration");
  w.startArray();
  w.endArray();
  w.key("Version");
  w.startObject();
  w.key("Value");
  w.string(b.version);
  w.endObject();
  w.endObject();
  w.endArray();
  w.key("Components");
  components(false);
  w.key("Prerequisites");
  components(true);
  w.endObject();
  return out;
}

}  // namespace

// Writes the catalogue first, then a few fixed files that it does not list, then the packages.
// Paths in the tree depend only on the fixture's folder and file names.
void writeBundle(const fs::path& root, const FixtureBundle& bundle) {
  writeFile(root / "manifest" / "metadata.json", catalogue(bundle));
  writeFile(root / "manifest" / "meta.xml", "<meta/>");
  writeFile(root / "packages" / "masterdependency.xml", "<deps/>");
  writeFile(root / "packages" / "readme.txt", "tooling note");
  writeFile(root / "boot" / "loader.cfg", "boot");
  for (const FixtureFile& f : bundle.files) {
    writeFile(root / f.folder / f.name, f.content);
    // The package itself is already written, so a file without a signature is still present and
    // listed, just with no .compsig beside it.
    if (!f.withSignature) continue;
    // The signature covers the header and this file's content, so copying a .compsig to another
    // package makes that package fail its check.
    auto signature = signature::testing::rsaSign(signature::testing::Family::kNand,
                                                 signature::testing::Hash::kSha384,
                                                 signature::testing::kHeader, f.content);
    // The extension is replaced, not added to: cp001.zip gets cp001.compsig. Two signed files with
    // the same stem in one folder would overwrite each other's signature.
    writeFile(root / f.folder / (stem(f.name) + ".compsig"),
              signature::testing::compsigFile(signature::testing::legacyFingerprint(signature),
                                              signature::testing::kHeader));
  }
}

// Copies the XML sources but writes no metadata.json, so the manager has to have it generated.
void writeXMLBundle(const fs::path& root, bool withOperatingSystems) {
  const fs::path data = fs::path(BASELINE_TEST_DATA) / "bundle";
  fs::create_directories(root / "manifest");
  fs::create_directories(root / "packages");
  fs::copy_file(data / "meta.xml", root / "manifest" / "meta.xml");
  fs::copy_file(data / "prerequisite_meta.xml", root / "manifest" / "prerequisite_meta.xml");
  fs::copy_file(data / "masterdependency.xml", root / "packages" / "masterdependency.xml");
  std::string bp = readFile(data / "bp-2031-05-20-01.xml");
  // Must match the data file to the character, including the spaces and the doubly escaped
  // ampersand.
  const std::string from = "  Horizon Service Pack &amp;amp; Tools ";
  size_t at = bp.find(from);
  // Stops when the text is not found, because the bundle would otherwise lack the Kyr prefix and
  // fail later for a reason that is hard to trace.
  if (at == std::string::npos) throw std::runtime_error("fixture bundle XML changed");
  // Puts in a name that starts with Kyr11, because reading the generation from the bundle XML
  // needs that prefix.
  bp.replace(at, from.size(), " Kyr11 Horizon Service Pack ");
  if (!withOperatingSystems) {
    const size_t start = bp.find("<prerequisites>");
    const std::string close = "</prerequisites>";
    const size_t end = bp.find(close);
    if (start == std::string::npos || end == std::string::npos)
      throw std::runtime_error("fixture bundle XML changed");
    // Removes the whole element with both tags. With the opening tag at 100 and the closing tag at
    // 150, which is 16 characters long, 66 characters go.
    bp.erase(start, end + close.size() - start);
  }
  writeFile(root / "packages" / "bpnew.xml", bp);
  // Existing files are skipped, so the changed bpnew.xml and the dependency file written above are
  // not overwritten by a copy of the same name.
  fs::copy(data / "packages", root / "packages",
           fs::copy_options::recursive | fs::copy_options::skip_existing);
}

// Writes the entries in the order given and takes names and link targets as they are, so a test
// can build archives that a normal zip tool would not make.
void writeZip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, zip.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("open zip");
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
    case EntryKind::kFile:
      // A regular file needs its size set before the header is written. Mode 0444 makes it
      // read-only, so whatever unpacks it has to cope with that.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0444);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
      break;
    case EntryKind::kDir:
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
      break;
    case EntryKind::kSymlink:
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_perm(entry, 0777);
      // For links the content field holds the target path, not file data.
      archive_entry_set_symlink(entry, e.content.c_str());
      break;
    case EntryKind::kCharDevice:
      archive_entry_set_filetype(entry, AE_IFCHR);
      archive_entry_set_perm(entry, 0666);
      break;
    case EntryKind::kHardlink:
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, e.content.c_str());
      break;
    }
    archive_write_header(a, entry);
    // Only regular files have a data part. Without the check on the kind, a link's target would
    // also be written as its content.
    if (e.kind == EntryKind::kFile && !e.content.empty())
      archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, without which the archive cannot be listed.
  archive_write_close(a);
  archive_write_free(a);
}

void zipFolder(const fs::path& folder, const fs::path& zip) {
  std::vector<ZipEntry> entries;
  std::vector<fs::path> all;
  for (auto& e : fs::recursive_directory_iterator(folder)) all.push_back(e.path());
  // A directory iterator promises no order. Sorting makes the archive the same on each run and
  // puts a folder ahead of what it contains.
  std::sort(all.begin(), all.end());
  for (const fs::path& p : all) {
    // Names are relative to the folder and use forward slashes, so the folder's own name does not
    // appear in the archive.
    std::string rel = fs::relative(p, folder).generic_string();
    if (fs::is_directory(p)) {
      // The trailing slash is the zip convention for a folder entry: "packages" is stored as
      // "packages/".
      entries.push_back({rel + "/", "", EntryKind::kDir});
    } else {
      entries.push_back({rel, readFile(p), EntryKind::kFile});
    }
  }
  writeZip(zip, entries);
}

void makeISO(const fs::path& folder, const fs::path& iso) {
  common::process::Command cmd{.program = "/usr/bin/xorriso",
                               .args = {"-as", "mkisofs", "-quiet", "-R", "-J", "-V", "BUNDLE",
                                        "-o", iso.string(), folder.string()},
                               .timeout = std::chrono::seconds(120)};
  auto run = common::process::run(cmd);
  // Two failures are told apart: if the program could not be run, the message is the launch error,
  // and if it ended with another status than 0, the message is its own output.
  if (!run.ok() || run->exitStatus != 0) {
    throw std::runtime_error("xorriso failed: " + (run.ok() ? run->output : run.error().text()));
  }
}

// ----- FakePeer -----

common::Result<int64_t> FakePeer::CountActiveBundles(const Context&,
                                                     const std::vector<std::string>& excluded) {
  std::lock_guard lock(mutex);
  // Zero is a valid override, so only a negative value leaves the real count in force.
  if (countOverride >= 0) return countOverride;
  int64_t n = 0;
  for (const auto& [id, b] : bundles) {
    // Counts the bundles whose state is not excluded: with three bundles and one in an excluded
    // state, the result is 2.
    if (std::find(excluded.begin(), excluded.end(), b.State) == excluded.end()) ++n;
  }
  return n;
}

common::Status FakePeer::CreateBundle(const Context&, const Bundle& bundle) {
  std::lock_guard lock(mutex);
  // A second bundle with the same id replaces the first, while the state history goes on growing.
  bundles[bundle.ID] = bundle;
  stateHistory[bundle.ID].push_back(bundle.State);
  return {};
}

common::Status FakePeer::DeleteBundle(const Context&, const std::string& id) {
  std::lock_guard lock(mutex);
  // Deleting an unknown id succeeds as well. The recorded changes and state history stay, so a
  // test can still look at them afterwards.
  bundles.erase(id);
  components.erase(id);
  return {};
}

common::Result<Bundle> FakePeer::GetBundleByChecksum(const Context&, const std::string& sha256) {
  std::lock_guard lock(mutex);
  for (const auto& [id, b] : bundles) {
    // An empty checksum matches nothing. Without this test, a search with no checksum would find
    // any bundle that has none yet.
    if (!sha256.empty() && b.SHA256Checksum == sha256) return b;
  }
  return failWith(ErrNotFound(), sha256);
}

common::Result<Bundle> FakePeer::GetBundleByID(const Context&, const std::string& id) {
  std::lock_guard lock(mutex);
  auto found = bundles.find(id);
  if (found == bundles.end()) return failWith(ErrNotFound(), id);
  return found->second;
}

common::Result<PaginatedBundles> FakePeer::ListBundles(const Context&, const std::string&,
                                                       const std::string&, int64_t, int64_t) {
  std::lock_guard lock(mutex);
  PaginatedBundles page;
  // The filter and paging arguments are ignored: each call returns all bundles, and the total
  // equals the number of items.
  for (const auto& [id, b] : bundles) page.Items.push_back(b);
  page.TotalCount = static_cast<int64_t>(page.Items.size());
  return page;
}

common::Result<std::vector<Component>> FakePeer::ListComponents(const Context&,
                                                                const std::string& id) {
  std::lock_guard lock(mutex);
  // An id without components gives an empty list, not an error.
  return components[id];
}

common::Status FakePeer::SaveComponents(const Context&, const std::string& id,
                                        const std::vector<Component>& list) {
  std::lock_guard lock(mutex);
  // Replaces the whole list, so components from an earlier save do not remain.
  components[id] = list;
  return {};
}

common::Status FakePeer::UpdateBundle(const Context&, const std::string& id,
                                      const BundleChanges& fields) {
  std::lock_guard lock(mutex);
  auto found = bundles.find(id);
  // Unlike the delete above, an update of an unknown bundle is an error, and nothing is recorded
  // for it.
  if (found == bundles.end()) return common::Error("no such bundle");
  for (const auto& [key, value] : fields) {
    // Each field is recorded under its name with the latest value, including those that the chain
    // below does not copy into the bundle.
    changes[id][key] = value;
    // Null when the value holds another type than a string. Such a value is recorded but leaves
    // the bundle as it is.
    auto text = std::get_if<std::string>(&value);
    if (key == "state" && text) {
      found->second.State = *text;
      // Each state that is set is appended, even when it repeats, so tests can compare the full
      // course of a bundle.
      stateHistory[id].push_back(*text);
    }
    if (key == "display_name" && text) found->second.DisplayName = *text;
    if (key == "sha256_checksum" && text) found->second.SHA256Checksum = *text;
    if (key == "name" && text) found->second.Name = *text;
  }
  return {};
}

common::Status FakePeer::Record(const Context&, const ActivityEvent& event) {
  std::lock_guard lock(mutex);
  activities.push_back(event);
  return {};
}

common::Result<std::string> FakePeer::CreateJob(const Context&, const std::string& templ,
                                                const std::string& name,
                                                const std::string& status) {
  std::lock_guard lock(mutex);
  // The counter is raised first, so the ids are job1, job2 and so on in the order of creation.
  std::string id = "job" + std::to_string(++jobCounter);
  jobs[id] = JobRecord{templ, name, status, "", "", {}, std::nullopt};
  return id;
}

common::Result<std::vector<std::string>>
FakePeer::FindActiveJobsForBundle(const Context&, const std::string&, const std::string&) {
  std::lock_guard lock(mutex);
  // Returns the list a test has put there, whatever bundle is asked for.
  return activeJobs;
}

common::Status FakePeer::LinkToBundle(const Context&, const std::string& job,
                                      const std::string& bundle) {
  std::lock_guard lock(mutex);
  // Indexing creates an empty record for an unknown job, so a link can be stored before anything
  // else about it.
  jobs[job].bundle = bundle;
  return {};
}

common::Status FakePeer::SetState(const Context&, const std::string& job, const std::string& state,
                                  const std::string& message,
                                  const std::optional<JobResult>& result) {
  std::lock_guard lock(mutex);
  JobRecord& j = jobs[job];
  j.state = state;
  j.message = message;
  // The message field holds only the latest text, and this list keeps them all in order.
  j.messages.push_back(message);
  // A call without a result leaves an earlier one in place, so a later state change does not erase
  // it.
  if (result) j.result = result;
  return {};
}

// Returns a copy made under the lock, so the caller's record does not change while a job is still
// reporting. An unknown id gives an empty record.
FakePeer::JobRecord FakePeer::job(const std::string& id) const {
  std::lock_guard lock(mutex);
  auto found = jobs.find(id);
  return found == jobs.end() ? JobRecord{} : found->second;
}

// Copies the texts under the lock, in the order in which the events were recorded.
std::vector<std::string> FakePeer::activityMessages() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> out;
  for (const auto& a : activities) out.push_back(a.Message);
  return out;
}

}  // namespace baseline::testing
