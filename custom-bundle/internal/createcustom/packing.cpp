/*
 * Packs a staging tree into ISO or ZIP images and then empties it. packageArtifacts hands the
 * primary name and then the additional ones to packageArtifact, stopping at the first failure, and
 * the extension picks the writer. createISO runs an xorriso command line put together by
 * buildISOCommand, while createZIP walks the tree and streams it through libarchive into a partial
 * file that it renames at the end. The clean-up must come last, because each artifact is read from
 * the same tree.
 */
#include "internal/createcustom/packing.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/createcustom/selection.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::createcustom {

namespace {

constexpr int kStagingCleanupFailed = 23;
constexpr int kImageToolFailed = 24;
// Also the code for an output name whose extension is neither iso nor zip.
constexpr int kZipFailed = 25;

// The error number is a parameter because readFolderEntries hands its own back in the result,
// while the other callers pass errno.
common::Error systemError(const std::string& operation, const std::string& path, int error) {
  return common::Error(operation + " " + path + ": " + std::strerror(error));
}

// Adds a slash only where one is missing, so "/out" and "/out/" both give "/out/a.zip". An empty
// folder yields the bare name, not a path from the root.
std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Archives are written under this name beside their final path and renamed when complete, so a
// failed packing never leaves a partial archive behind.
std::string partialPath(const std::string& path) { return path + ".partial"; }

struct ArchiveCloser {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using WriteArchive = std::unique_ptr<archive, ArchiveCloser>;

// The visitor in writeZipEntries owns one entry per visited item, so the entry lives until the
// file's data is written and is freed on every return.
struct EntryFreer {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive gives a null text when it has recorded no error, and a null pointer must not be added
// to a string.
common::Error archiveError(const std::string& what, archive* handle) {
  const char* text = archive_error_string(handle);
  return common::Error(what + ": " + (text != nullptr ? text : "unknown archive error"));
}

// Visits the tree below `root` depth first, each folder's entries in name order and a folder
// before its content; `visit` gets the relative path with "/" separators and the entry's status.
using Visitor = std::function<common::Status(const std::string& relative, const std::string& full,
                                             const struct stat& info)>;

// `relative` is empty for the root itself and grows by one name per level. The first error, from
// the walk or from the visitor, ends the whole walk.
common::Status walkTree(const std::string& root, const std::string& relative,
                        const Visitor& visit) {
  std::string folder = relative.empty() ? root : joinPath(root, relative);
  FolderEntries entries = readFolderEntries(folder);
  if (entries.error != 0) return systemError(entries.failedCall, folder, entries.error);
  for (const std::string& name : entries.names) {
    std::string childRelative = relative;
    if (!childRelative.empty()) childRelative += '/';
    childRelative += name;
    std::string full = joinPath(root, childRelative);
    struct stat info {};
    // lstat reports a link as a link, so a link to a folder is visited but never descended into,
    // and link cycles cannot trap the walk.
    if (::lstat(full.c_str(), &info) != 0) return systemError("lstat", full, errno);
    if (auto visited = visit(childRelative, full, info); !visited.ok()) return visited;
    // An ok from the visitor does not say whether it took the entry: a folder it skipped is still
    // descended into.
    if (S_ISDIR(info.st_mode)) {
      if (auto walked = walkTree(root, childRelative, visit); !walked.ok()) return walked;
    }
  }
  return common::okStatus();
}

// The walk builds its paths from OutputLocation while the archive path may come from ArtifactPath,
// so one file can be spelled in two ways. Cleaning both sides evens out the spelling.
bool samePath(const std::string& a, const std::string& b) {
  return common::cleanPath(a) == common::cleanPath(b);
}

// Searching for separators as well as the dot keeps a dot in a folder name from counting:
// "out/Bundle.ISO" gives "iso", but "dir.v2/bundle" stops at the slash and gives "".
std::string lowerExtension(std::string_view name) {
  size_t cut = name.find_last_of("./\\");
  if (cut == std::string_view::npos || name[cut] != '.') return "";
  std::string extension(name.substr(cut + 1));
  // tolower is undefined for negative values, which bytes above 127 would be where char is signed;
  // hence the cast.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

void fillEntry(archive_entry* entry, const std::string& name, const struct stat& info,
               bool folder) {
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
  // bits, which are set separately above.
  archive_entry_set_perm(entry, info.st_mode & 07777);
  archive_entry_set_mtime(entry, info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  // The size goes into the header before any data is written, so it has to describe the same file
  // that copyFileData then reads.
  archive_entry_set_size(entry, folder ? 0 : info.st_size);
}

// Streams one file's bytes into the current entry.
common::Status copyFileData(archive* handle, const std::string& full, const std::string& relative,
                            const char* prefix) {
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return common::Error::wrap(std::string(prefix) + " open source " + relative,
                               systemError("open", full, errno));
  }
  // Reading in 64 KiB pieces keeps memory use independent of the file size: 150000 bytes arrive in
  // pieces of at most 65536, for instance 65536, 65536 and 18928.
  std::array<char, size_t{64} * 1024> buffer{};
  common::Status result = common::okStatus();
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal has transferred nothing and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = common::Error::wrap(std::string(prefix) + " write " + relative,
                                   systemError("read", full, errno));
      break;
    }
    if (got == 0) break;
    if (archive_write_data(handle, buffer.data(), static_cast<size_t>(got)) < 0) {
      result = archiveError(std::string(prefix) + " write " + relative, handle);
      break;
    }
  }
  // Read and write failures break out of the loop instead of returning, so the descriptor is
  // closed here in each case. A close error is reported only when no earlier error would be hidden
  // by it.
  if (::close(fd) != 0 && result.ok()) {
    result = common::Error::wrap(std::string(prefix) + " close source " + relative,
                                 systemError("close", full, errno));
  }
  return result;
}

// Writes the staging tree as a ZIP into `target`, skipping the entries `skip` names.
common::Status writeZipEntries(archive* handle, const PackingInputs& inputs,
                               const std::string& partial) {
  // The walk joins names with "/", so an output name written as "sub\b.zip" must become
  // "sub/b.zip" before the two can compare equal.
  std::string skipName = inputs.OutputFilename;
  std::replace(skipName.begin(), skipName.end(), '\\', '/');
  return walkTree(inputs.OutputLocation, "",
                  [&](const std::string& relative, const std::string& full,
                      const struct stat& info) -> common::Status {
                    // With the archive inside the staging root, the walk meets both an output left
                    // by an earlier run and the partial file being written now. Packing the latter
                    // would make the archive read itself while it grows.
                    if (relative == skipName || samePath(full, partial)) return common::okStatus();
                    std::unique_ptr<archive_entry, EntryFreer> entry(archive_entry_new());
                    if (S_ISDIR(info.st_mode)) {
                      // The trailing slash is how the ZIP format marks an entry as a folder.
                      fillEntry(entry.get(), relative + "/", info, true);
                      if (archive_write_header(handle, entry.get()) != ARCHIVE_OK) {
                        return archiveError("zip dir entry " + relative + "/", handle);
                      }
                      return common::okStatus();
                    }
                    // A link is packed as the file it points to, as a reader of its content would
                    // see it.
                    struct stat target = info;
                    // stat follows the link, so the header gets the size and mode of the file
                    // behind it. A link whose target is gone fails the packing here.
                    if (S_ISLNK(info.st_mode) && ::stat(full.c_str(), &target) != 0) {
                      return systemError("stat", full, errno);
                    }
                    fillEntry(entry.get(), relative, target, false);
                    if (archive_write_header(handle, entry.get()) != ARCHIVE_OK) {
                      return archiveError("zip create entry " + relative, handle);
                    }
                    return copyFileData(handle, full, relative, "zip");
                  });
}

// The default image tool: the host's xorriso, given the bundle tool's command line unchanged.
common::Result<common::process::Outcome> runHostXorriso(const std::vector<std::string>& args) {
  return common::process::run(
      common::process::Command{.program = kHostXorriso, .args = args, .endWithCaller = true});
}

}  // namespace

// Both writers take their target from here, as does the clean-up after a failed image run, so they
// agree on one path.
std::string artifactPath(const PackingInputs& inputs) {
  if (!inputs.ArtifactPath.empty()) return inputs.ArtifactPath;
  return joinPath(inputs.OutputLocation, inputs.OutputFilename);
}

// "Tresk 8.1 (beta)" becomes "TRESK_8_1__BETA_" and is trimmed to "TRESK_8_1__BETA"; underscores
// inside the text are not merged.
std::string sanitizeISOLabel(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // Decoding whole characters turns one multi-byte character into one "_", so "Büro 1" gives
    // "B_RO_1" and not an underscore per byte.
    common::text::Rune rune = common::text::decodeRune(text);
    text.remove_prefix(rune.width);
    char32_t upper = rune.value;
    if (upper >= U'a' && upper <= U'z') upper -= U'a' - U'A';
    if (upper == U'\u0131') upper = U'I';  // dotless i and long s upper-case into ASCII
    if (upper == U'\u017F') upper = U'S';
    bool kept = (upper >= U'A' && upper <= U'Z') || (upper >= U'0' && upper <= U'9');
    out += kept ? static_cast<char>(upper) : '_';
  }
  size_t first = out.find_first_not_of('_');
  // Text without a single usable character yields an empty label, which resolveISOBootArgs takes
  // as the signal to fall back.
  if (first == std::string::npos) return "";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  // Only ASCII is left by now, so cutting at a byte cannot split a character. The cut follows the
  // trimming, so a long label may still end in "_".
  if (out.size() > 32) out.resize(32);
  return out;
}

std::string toCygdrive(std::string_view path) {
  // Only a drive path or a share path uses backslashes as separators; in a path of this host a
  // backslash is part of a file name.
  const bool drive = path.size() >= 2 && path[1] == ':';
  const bool share = path.starts_with("\\\\");
  if (!drive && !share) return std::string(path);
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  // "D:\out\b.iso" is "D:/out/b.iso" at this point; the lowered letter and the rest after the
  // colon make "/cygdrive/d/out/b.iso".
  if (drive) {
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return "/cygdrive/" + std::string(1, letter) + out.substr(2);
  }
  return out;
}

std::string cutISOLabel(std::string_view label) {
  // xorriso takes at most 32 bytes; a character is never split.
  size_t kept = 0;
  // After 31 ASCII bytes, a two-byte character would reach 33, so the loop stops and the label
  // keeps 31 bytes.
  while (kept < label.size()) {
    const size_t width = common::text::decodeRune(label.substr(kept)).width;
    if (kept + width > kMaxISOLabelBytes) break;
    kept += width;
  }
  return std::string(label.substr(0, kept));
}

ISOBootArgs resolveISOBootArgs(const PackingInputs& inputs) {
  ISOBootArgs out;
  out.label = sanitizeISOLabel(inputs.Name);
  // NonBootable is decided first and overrides Bootable: such a base gets a label and no boot
  // arguments.
  if (inputs.NonBootable) {
    // This name is used without sanitizing, so it may hold multi-byte characters and be too long;
    // that is why cutISOLabel runs on this branch alone.
    if (out.label.empty()) out.label = inputs.NonBootableISOName;
    if (out.label.empty() || out.label == "\\" || out.label == "/") out.label = "ISOIMAGE";
    out.label = cutISOLabel(out.label);
    return out;
  }
  if (out.label.empty()) out.label = "ISOIMAGE";
  if (!inputs.Bootable) return out;
  // The boot image and catalogue are given relative to the tree's root, as mkisofs expects. A load
  // size of 4 means four 512-byte sectors, 2048 bytes.
  out.bootArgs = {
      "-b", "system/isolinux.bin", "-c", "system/boot.cat", "-no-emul-boot", "-boot-load-size",
      "4",  "-boot-info-table"};
  struct stat info {};
  // The EFI image is optional: a tree without it gets the isolinux arguments alone, as naming a
  // missing file would make the tool fail.
  if (::stat(joinPath(inputs.OutputLocation, "efi/boot/efi.img").c_str(), &info) == 0) {
    out.bootArgs.insert(out.bootArgs.end(), {"--efi-boot", "efi/boot/efi.img"});
  }
  return out;
}

common::Result<std::string> findWindowsXorriso(const PackingInputs& inputs) {
  // The layout decides the tools folder: "packages" for the standard one, "qx/swpackages" for any
  // other.
  std::string tools = inputs.Layout != tresk::kStandardLayout
                          ? joinPath(joinPath(inputs.TRESKLocation, "qx"), "swpackages")
                          : joinPath(inputs.TRESKLocation, "packages");
  // The deeper path is tried first and the first that exists wins; whether it can be executed is
  // not tested.
  for (const char* candidate : {"cygwin/bin/xorriso/xorriso.exe", "cygwin/bin/xorriso.exe"}) {
    std::string path = joinPath(tools, candidate);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return path;
  }
  return exitcode::New(kImageToolFailed, "xorriso not found under " + tools);
}

common::Result<ISOCommand> buildISOCommand(const PackingInputs& inputs) {
  ISOBootArgs boot = resolveISOBootArgs(inputs);
  auto program = findWindowsXorriso(inputs);
  // The bundle's copy has to exist even when the host's tool does the work, so a base without one
  // fails before anything is run.
  if (!program.ok()) return program.error();
  ISOCommand command{*program,
                     {"-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-iso-level", "4", "-r",
                      "-allow-leading-dots"}};
  // Each argument is an element of its own, so paths and labels with spaces need no quoting. The
  // folder to pack comes last, after all options.
  command.args.insert(command.args.end(), {"-o", toCygdrive(artifactPath(inputs))});
  command.args.insert(command.args.end(), {"-V", boot.label});
  command.args.insert(command.args.end(), boot.bootArgs.begin(), boot.bootArgs.end());
  command.args.push_back(toCygdrive(inputs.OutputLocation));
  return command;
}

common::Status createISO(const PackingInputs& inputs) {
  auto command = buildISOCommand(inputs);
  if (!command.ok()) return command.error();
  // The joined text is for the log alone; the tool receives the argument list.
  std::string joined;
  for (const std::string& arg : command->args) joined += (joined.empty() ? "" : " ") + arg;
  // The host's xorriso runs unless a runner was given; the bundle's own copy only proves the base
  // may be packed.
  const std::string runs = inputs.runImageTool ? command->program : std::string(kHostXorriso);
  logging::BasicInfo("creating ISO", {{"executable", runs}, {"args", joined}});
  // A failed run takes away the image it started, but never a file that was there before it.
  const std::string image = artifactPath(inputs);
  struct stat before {};
  // lstat also counts a dangling link as present, so a link at the image path is left in place
  // after a failure.
  const bool existed = ::lstat(image.c_str(), &before) == 0;
  common::Result<common::process::Outcome> ran =
      inputs.runImageTool ? inputs.runImageTool(command->program, command->args)
                          : runHostXorriso(command->args);
  // A tool that could not be started has no output, so the log line and the failure message carry
  // an empty text.
  std::string output = ran.ok() ? ran->output : "";
  logging::BasicInfo("xorriso output", {{"output", output}});
  auto fail = [&](const std::string& reason) {
    if (!existed) ::unlink(image.c_str());
    return exitcode::New(kImageToolFailed, "xorriso failed: " + reason + "\n" + output);
  };
  if (!ran.ok()) return fail(ran.error().text());
  if (ran->exitStatus != 0) {
    // A negative exit status stands for an end by signal, whose number is then reported in its
    // place.
    return fail(ran->exitStatus < 0 ? "signal: " + std::to_string(ran->signal)
                                    : "exit status " + std::to_string(ran->exitStatus));
  }
  return common::okStatus();
}

common::Status createZIP(const PackingInputs& inputs) {
  std::string path = artifactPath(inputs);
  std::string partial = partialPath(path);
  // O_TRUNC lets a partial file left by an interrupted run be reused. The final path is not
  // touched yet, so an older archive there survives a failure.
  int fd = ::open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return exitcode::New(kZipFailed, "cannot create zip file " + path + ": " +
                                         systemError("open", path, errno).text());
  }
  auto fail = [&](common::Status status) {
    ::unlink(partial.c_str());
    return status;
  };
  WriteArchive handle(archive_write_new());
  archive_write_set_format_zip(handle.get());
  archive_write_set_format_option(handle.get(), "zip", "compression", "deflate");
  // libarchive does not take over a descriptor opened this way, so each path from here on closes
  // it explicitly.
  if (archive_write_open_fd(handle.get(), fd) != ARCHIVE_OK) {
    common::Error opened = archiveError("open", handle.get());
    ::close(fd);
    return fail(exitcode::New(kZipFailed, "cannot create zip file " + path + ": " + opened.text()));
  }
  common::Status walked = writeZipEntries(handle.get(), inputs, partial);
  if (!walked.ok()) {
    ::close(fd);
    return fail(
        exitcode::New(kZipFailed, "walking output directory for zip: " + walked.error().text()));
  }
  // Closing writes the ZIP's central directory, without which readers cannot open the archive. Its
  // result therefore has to be checked before the rename.
  if (archive_write_close(handle.get()) != ARCHIVE_OK) {
    common::Error closed = archiveError("close", handle.get());
    ::close(fd);
    return fail(exitcode::New(kZipFailed, "finalise zip " + path + ": " + closed.text()));
  }
  ::close(fd);
  // Both names are in the same folder, so the rename stays on one file system and replaces an
  // older archive in a single step.
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    common::Error renamed = systemError("rename", partial, errno);
    return fail(exitcode::New(kZipFailed, "finalise zip " + path + ": " + renamed.text()));
  }
  return common::okStatus();
}

common::Status packageArtifact(const PackingInputs& inputs, const std::string& outputFilename,
                               const std::string& artifactPathValue) {
  // The artifact's own values live in a copy, so the build's stay as they were on every way out.
  PackingInputs current = inputs;
  current.OutputFilename = outputFilename;
  // An additional artifact with an empty path then resolves to its own filename, not to the
  // primary artifact's path.
  current.ArtifactPath = artifactPathValue;
  // The filename decides the format, not the path: "b.zip" with an ArtifactPath ending in ".iso"
  // still produces a ZIP at that path.
  std::string extension = lowerExtension(outputFilename);
  if (extension == "iso") return createISO(current);
  if (extension == "zip") return createZIP(current);
  return exitcode::New(kZipFailed, "unsupported output format " + common::text::quote(extension) +
                                       " (from filename " + common::text::quote(outputFilename) +
                                       ")");
}

common::Status cleanupStagingDir(const PackingInputs& inputs) {
  std::error_code error;
  // The names are collected before anything is removed, as it is unspecified whether a directory
  // iterator notices entries deleted during the iteration.
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(inputs.OutputLocation, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Covers both a folder that could not be opened and a read that failed midway; in either case
  // nothing has been removed yet.
  if (error) {
    return exitcode::New(kStagingCleanupFailed,
                         "read output dir " + inputs.OutputLocation + ": " + error.message());
  }
  // Sorting fixes the removal order, so the same tree fails at the same entry each time.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == inputs.OutputFilename) continue;
    std::string path = joinPath(inputs.OutputLocation, name);
    // remove_all deletes a link itself and not its target, and an entry that has already gone is
    // not an error.
    std::filesystem::remove_all(path, error);
    if (error) {
      return exitcode::New(kStagingCleanupFailed,
                           "remove staging item " + path + ": " + error.message());
    }
  }
  return common::okStatus();
}

common::Status packageArtifacts(const PackingInputs& inputs) {
  common::Status packed = packageArtifact(inputs, inputs.OutputFilename, inputs.ArtifactPath);
  // The condition on `packed` ends the loop at the first failure, and that status is the one
  // handed back below.
  for (size_t i = 0; packed.ok() && i < inputs.AdditionalArtifacts.size(); ++i) {
    const AdditionalArtifact& extra = inputs.AdditionalArtifacts[i];
    packed = packageArtifact(inputs, extra.OutputFilename, extra.ArtifactPath);
  }
  // The clean-up's own result is dropped here, so the caller sees why packing failed and not a
  // follow-up error with exit code 23.
  if (!packed.ok()) {
    (void)cleanupStagingDir(inputs);
    return packed;
  }
  if (inputs.KeepStaging) return common::okStatus();
  return cleanupStagingDir(inputs);
}

}  // namespace pendrall::createcustom
