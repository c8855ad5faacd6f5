/*
 * Exercises a log writer that appends lines to one file, renames that file to a time-stamped
 * backup when the next line would pass the size limit, and prunes or compresses backups on a
 * worker. Lines arrive by direct writes, which return a status, or as posted batches that a writer
 * thread writes later. The fixture opens the writers, mostly on a manual clock so that backup
 * names are known exactly, and the tests then read the folder back. Effects of background work may
 * be checked only after waitIdle(), drain(), close() or the writer's end.
 */
#include "common/rotating_writer.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using common::RotatingWriter;
using common::RotatingWriterOptions;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

// 2026-12-17T18:49:38.123Z
const Clock::time_point kStart = Clock::time_point(std::chrono::milliseconds(1797533378123));

// A file that is missing or cannot be opened reads as an empty string, so a check against ""
// passes whether or not the file exists yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Failures come back as marker texts in angle brackets, so a comparison with the expected content
// fails and prints the reason.
std::string readGzip(const fs::path& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return "<cannot open>";
  std::string out;
  char buffer[4096];
  int count = 0;
  // gzread gives the number of bytes unpacked, 0 at the end and a negative value on an error; the
  // last value is kept in count to tell the two endings apart.
  while ((count = gzread(gz, buffer, sizeof buffer)) > 0)
    out.append(buffer, static_cast<std::size_t>(count));
  // zlib passes a file that is not gzip through as it is.
  const bool plain = gzdirect(gz) != 0;
  const bool failed = count < 0;
  gzclose(gz);
  if (plain) return "<not gzip>";
  if (failed) return "<corrupt>";
  return out;
}

// Directory iteration has no defined order, so the names are sorted to make whole-list comparisons
// stable. Folders and links are listed too.
std::vector<std::string> listFolder(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the permission bits together with the set-id and sticky bits, and drops the file type. A
// path that cannot be read gives 0, which none of the expected modes equals.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class RotatingWriterTest : public ::testing::Test {
 protected:
  // A failed open is recorded with its error text and gives a null pointer, so a test that goes on
  // to use the writer can stop at an ASSERT_TRUE first. Success here says nothing about the log
  // file itself: a file that cannot be opened shows up at the first write.
  std::shared_ptr<RotatingWriter> openWriter(const std::string& name,
                                             RotatingWriterOptions options) {
    auto writer = RotatingWriter::open(folder_ / name, std::move(options));
    EXPECT_TRUE(writer.ok()) << writer.error().text();
    return writer.ok() ? *writer : nullptr;
  }

  // folder_ is initialised from temp_, and members are built in declaration order, so temp_ has to
  // stay first.
  common::testing::TempFolder temp_{"rotating-writer"};
  const fs::path folder_ = temp_.path();
  // Shared with the writer's worker, which reads it while the test moves it.
  std::shared_ptr<common::ManualClock> clock_ = std::make_shared<common::ManualClock>(
      common::ManualClock::Mode::kBlocking, common::ManualClock::kDefaultStart, kStart);
};

// Only the last dot starts the extension, so a.b.txt is stamped after a.b, and a name without a
// dot gets the stamp at its end. The time part uses hyphens where a clock time has colons.
TEST(RotatedName, InsertsUtcStampBeforeExtension) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"app.log", "app-2026-12-17T18-49-38.123.log"},
      {"MorvaRest.log", "MorvaRest-2026-12-17T18-49-38.123.log"},
      {"a.b.txt", "a.b-2026-12-17T18-49-38.123.txt"},
      {"noext", "noext-2026-12-17T18-49-38.123"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::rotatedName(c.file, kStart), c.expected) << c.file;
  // Five milliseconds after the epoch shows that the fraction is padded to three digits: .005, not
  // .5.
  EXPECT_EQ(common::rotatedName("x.log", Clock::time_point(5ms)), "x-1970-01-01T00-00-00.005.log");
}

// The line end a write adds counts towards the limit. Eight characters take 9 bytes; an empty line
// brings the file to 10 and fits, while "a" would make 11 and rotates first. A line that already
// ends in a newline gets no second one.
TEST_F(RotatingWriterTest, RotatesOnlyWhenSizePlusLineExceedsLimit) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool rotates;
  } cases[] = {
      {"exactly at limit", "12345678", "", false},  // 9 + 1 = 10
      {"one past limit", "12345678", "a", true},    // 9 + 2 = 11
      {"newline kept", "1234567\n", "ab\n", true},  // 8 + 3 = 11
      {"oversized line alone", "", std::string(25, 'x'), false},
  };
  for (const Case& c : cases) {
    fs::path file = std::string(c.name) + ".log";
    RotatingWriterOptions options;
    options.maxBytes = 10;
    options.clock = clock_;
    auto writer = openWriter(file.string(), options);
    ASSERT_TRUE(writer);
    // An empty first means that nothing is written before, not an empty line, which would itself
    // take a byte.
    if (!c.first.empty()) {
      ASSERT_TRUE(writer->write(c.first).ok());
    }
    ASSERT_TRUE(writer->write(c.second).ok());
    ASSERT_TRUE(writer->close().ok());
    // The clock stands still, so a rotation can only have used kStart and the backup name is known
    // in advance.
    fs::path backup = folder_ / common::rotatedName(file.string(), kStart);
    std::string first = c.first.empty() ? "" : (c.first.back() == '\n' ? c.first : c.first + "\n");
    std::string second = c.second.back() == '\n' ? c.second : c.second + "\n";
    EXPECT_EQ(fs::exists(backup), c.rotates) << c.name;
    if (c.rotates) {
      EXPECT_EQ(readFile(backup), first) << c.name;
      EXPECT_EQ(readFile(folder_ / file), second) << c.name;
    } else {
      // Without a rotation both lines share the file. In the oversized case that is 26 bytes
      // against a limit of 10: a line is never split, and an empty file is not rotated to make
      // room for it.
      EXPECT_EQ(readFile(folder_ / file), first + second) << c.name;
    }
  }
  // An oversized line after content starts a new file of its own.
  auto writer = openWriter("big.log", {.maxBytes = 10, .clock = clock_});
  ASSERT_TRUE(writer->write("abc").ok());
  ASSERT_TRUE(writer->write(std::string(30, 'y')).ok());
  // Read without closing the writer: a direct write has reached the file by the time it returns.
  EXPECT_EQ(readFile(folder_ / common::rotatedName("big.log", kStart)), "abc\n");
  EXPECT_EQ(readFile(folder_ / "big.log"), std::string(30, 'y') + "\n");
}

// Lines are written one by one as the reference, then by three batch routes that must give the
// same files. With a limit of 20 the first three lines take 5 + 11 + 3 = 19 bytes, so the 9-byte
// line rotates. It and "e" make 11, so the 31-byte line rotates again, and the line after that
// rotates a third time. The last three take 5 + 10 + 3 = 18 and stay in the current file.
TEST_F(RotatingWriterTest, BatchesRotateAtTheLinesSingleWritesWould) {
  const std::vector<std::string> lines = {"aaaa\n",     "bbbbbbbbbb\n", "cc\n",
                                          "dddddddd\n", "e\n",          std::string(30, 'f') + "\n",
                                          "gggg\n",     "hhhhhhhhh\n",  "ii\n"};
  // The batches as a request may hand them over: one line, several, a line past the limit inside.
  const std::vector<std::vector<size_t>> batches = {{0}, {1, 2, 3, 4}, {5, 6, 7}, {8}};
  auto single = openWriter("single/x.log", {.maxBytes = 20, .clock = clock_});
  auto batched = openWriter("batched/x.log", {.maxBytes = 20, .clock = clock_});
  // Posted batches meet on the writer thread, which writes them as one.
  auto posted = openWriter("posted/x.log", {.maxBytes = 20, .clock = clock_});
  // All batches in one call, as the writer thread hands them on: gathered up to a rotation.
  auto gathered = openWriter("gathered/x.log", {.maxBytes = 20, .clock = clock_});
  ASSERT_TRUE(single && batched && posted && gathered);
  for (const std::string& line : lines) ASSERT_TRUE(single->write(line).ok());
  std::vector<std::string> buffers;
  // The same text goes to each batch route, so a difference in the files can only come from how a
  // route splits and gathers it.
  for (const auto& batch : batches) {
    std::string text;
    for (size_t index : batch) text += lines[index];
    ASSERT_TRUE(batched->writeLines(text).ok());
    posted->post(text);
    buffers.push_back(text);
    buffers.emplace_back();  // an empty buffer writes nothing
  }
  ASSERT_TRUE(gathered->writeLines(buffers).ok());
  // Posted text is written by another thread, so the test waits for it before closing and
  // comparing.
  posted->drain();
  ASSERT_TRUE(single->close().ok() && batched->close().ok() && posted->close().ok() &&
              gathered->close().ok());
  const std::vector<std::string> files = listFolder(folder_ / "single");
  EXPECT_EQ(files.size(), 4u);  // three backups and the current file
  for (const char* way : {"batched", "posted", "gathered"}) {
    // The clock is shared and does not move, so even the backup names have to agree, not just the
    // contents.
    EXPECT_EQ(listFolder(folder_ / way), files) << way;
    for (const std::string& name : files) {
      EXPECT_EQ(readFile(folder_ / way / name), readFile(folder_ / "single" / name)) << name;
    }
  }
  EXPECT_TRUE(batched->writeLines("").ok());
}

// A file left by an earlier run counts with its present size. After the 9 old bytes and "ab" it
// holds 12, exactly the limit, so "c" would make 14 and moves the old and new lines together into
// the backup.
TEST_F(RotatingWriterTest, CountsExistingContentAndAppends) {
  std::ofstream(folder_ / "app.log") << "old line\n";  // 9 bytes
  auto writer = openWriter("app.log", {.maxBytes = 12, .clock = clock_});
  ASSERT_TRUE(writer->write("ab").ok());  // 9 + 3 = 12: fits
  EXPECT_EQ(writer->size(), 12u);
  ASSERT_TRUE(writer->write("c").ok());
  EXPECT_EQ(readFile(folder_ / "app-2026-12-17T18-49-38.123.log"), "old line\nab\n");
  EXPECT_EQ(readFile(folder_ / "app.log"), "c\n");
  // Closing is not final: the next line reopens the file and appends.
  ASSERT_TRUE(writer->close().ok());
  ASSERT_TRUE(writer->write("d").ok());
  EXPECT_EQ(readFile(folder_ / "app.log"), "c\nd\n");
}

// When a backup name is already taken, the stamp moves on by a millisecond until it is free, here
// from .123 to .124 and .125. Reusing the name would overwrite the earlier backup.
TEST_F(RotatingWriterTest, RotationsInOneMillisecondKeepEveryBackup) {
  auto writer = openWriter("app.log", {.clock = clock_});
  for (const char* line : {"one", "two", "three"}) {
    ASSERT_TRUE(writer->write(line).ok());
    ASSERT_TRUE(writer->rotate().ok());
  }
  // app.log is absent from the list: a rotation only renames the file, and the next write creates
  // a new one.
  EXPECT_EQ(listFolder(folder_), (std::vector<std::string>{"app-2026-12-17T18-49-38.123.log",
                                                           "app-2026-12-17T18-49-38.124.log",
                                                           "app-2026-12-17T18-49-38.125.log"}));
  EXPECT_EQ(readFile(folder_ / "app-2026-12-17T18-49-38.125.log"), "three\n");
  EXPECT_TRUE(writer->rotate().ok());  // nothing to rotate: no file
}

// Five rotations one second apart are stamped from :38 to :42, and a limit of two leaves :41 and
// :42, the newest.
TEST_F(RotatingWriterTest, PrunesBackupsByCount) {
  auto writer = openWriter("app.log", {.maxBackups = 2, .clock = clock_});
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(writer->write("line " + std::to_string(i)).ok());
    ASSERT_TRUE(writer->rotate().ok());
    clock_->advance(1s);
  }
  // Pruning happens after rotate() has returned, so the folder is listed only once the worker is
  // idle.
  writer->waitIdle();
  EXPECT_EQ(listFolder(folder_), (std::vector<std::string>{"app-2026-12-17T18-49-41.123.log",
                                                           "app-2026-12-17T18-49-42.123.log"}));
  EXPECT_EQ(readFile(folder_ / "app-2026-12-17T18-49-42.123.log"), "line 4\n");
}

TEST_F(RotatingWriterTest, PrunesBackupsByAgeAndLeavesOtherFiles) {
  // None of these is a backup of app.log, though some look close: the first has no stamp, the
  // second names month 13, the third belongs to another file and the last has another extension.
  // Pruning must match the full name pattern, or it would delete files it does not own.
  const std::vector<std::string> untouched = {"app-notes.log", "app-2026-13-01T00-00-00.000.log",
                                              "other-2020-01-01T00-00-00.000.log", "app.txt"};
  for (const std::string& name : untouched) std::ofstream(folder_ / name) << "keep\n";
  // The age is taken from the stamp in the name, since all three files are created just now. With
  // a limit of 24 hours the 48-hour and the 25-hour ones go, the latter although it is compressed,
  // and the 23-hour one stays.
  std::ofstream(folder_ / common::rotatedName("app.log", kStart - 48h)) << "old\n";
  std::ofstream(folder_ / (common::rotatedName("app.log", kStart - 25h) + ".gz")) << "old\n";
  std::ofstream(folder_ / common::rotatedName("app.log", kStart - 23h)) << "recent\n";

  auto writer = openWriter("app.log", {.maxAge = 24h, .clock = clock_});
  // open() alone does not touch the file; this first write opens it and so sets off the pruning.
  ASSERT_TRUE(writer->write("now").ok());
  writer->waitIdle();  // opening the file already prunes what earlier runs left
  EXPECT_FALSE(fs::exists(folder_ / common::rotatedName("app.log", kStart - 48h)));
  ASSERT_TRUE(writer->rotate().ok());
  writer->waitIdle();
  std::vector<std::string> expected = untouched;
  expected.push_back(common::rotatedName("app.log", kStart - 23h));
  expected.push_back(common::rotatedName("app.log", kStart));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listFolder(folder_), expected);
}

// Covers compression together with pruning, then the recovery of a backup whose compression was
// cut short.
TEST_F(RotatingWriterTest, CompressesBackupsReadableWithZlib) {
  ::umask(022);
  auto writer = openWriter("app.log", {.maxBackups = 1, .compress = true, .clock = clock_});
  std::string content;
  for (int i = 0; i < 1000; ++i) {
    content += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(writer->write("line " + std::to_string(i)).ok());
  }
  ASSERT_TRUE(writer->rotate().ok());
  clock_->advance(1s);
  ASSERT_TRUE(writer->write("second").ok());
  ASSERT_TRUE(writer->rotate().ok());
  ASSERT_TRUE(writer->close().ok());  // waits for the worker

  // The backup stamped :38 with the thousand lines is gone because maxBackups is 1, and the newer
  // one exists only in compressed form.
  EXPECT_EQ(listFolder(folder_), std::vector<std::string>{"app-2026-12-17T18-49-39.123.log.gz"});
  fs::path gz = folder_ / "app-2026-12-17T18-49-39.123.log.gz";
  EXPECT_EQ(readGzip(gz), "second\n");
  // The umask set above clears just the write bits of group and others, which 0640 lacks for
  // others and group alike, so the mode arrives unchanged.
  EXPECT_EQ(modeOf(gz), 0640u);

  // A plain backup left beside a cut-short .gz is compressed again from the plain one.
  fs::path plain = folder_ / "app-2026-12-17T18-49-39.500.log";
  std::ofstream(plain) << content;
  std::ofstream(folder_ / "app-2026-12-17T18-49-39.500.log.gz") << "partial";
  ASSERT_TRUE(common::gzipFile(plain, folder_ / "direct.gz").ok());
  EXPECT_EQ(readGzip(folder_ / "direct.gz"), content);
  // While a writer for this path is held, opening the path again returns it with its old options.
  // Letting go of it first lets the next open take effect with the new ones.
  writer.reset();
  // The fastest level still writes backups any gzip reader takes.
  auto reopened = openWriter("app.log", {.compress = true, .compressLevel = 1, .clock = clock_});
  clock_->advance(1s);
  // The clock now reads :40.123, which becomes the stamp of the next backup. Opening the file for
  // this write also makes the worker look at the backups left in the folder.
  ASSERT_TRUE(reopened->write("third").ok());
  ASSERT_TRUE(reopened->rotate().ok());
  reopened->waitIdle();
  // The plain file goes once its compressed form is complete, and the check below shows that the
  // partial .gz was replaced rather than kept.
  EXPECT_FALSE(fs::exists(plain));
  EXPECT_EQ(readGzip(folder_ / "app-2026-12-17T18-49-39.500.log.gz"), content);
  EXPECT_EQ(readGzip(folder_ / "app-2026-12-17T18-49-40.123.log.gz"), "third\n");
}

// Runs gzipFile directly over an empty file, a single line, about 3 MiB of log-like text and 1 MiB
// of noise, at several levels each. Level 12 lies beyond zlib's highest, 9, and must still give a
// readable file.
TEST_F(RotatingWriterTest, GzipFileWritesWholeGzipAtEveryLevel) {
  // Log-like lines well past any internal block size, with enough variety to need real matching.
  std::string large;
  std::uint32_t seed = 7;
  while (large.size() < std::size_t{3} * 1024 * 1024) {
    // A fixed seed and unsigned arithmetic that wraps give the same text in each run, so a failure
    // can be repeated.
    seed = seed * 1664525u + 1013904223u;
    large += "2026-12-17 18:49:38.123:req-" + std::to_string(seed % 977) +
             ":INFO:file.cpp:" + std::to_string(seed % 131) +
             ": message {\"n\":" + std::to_string(seed) + "}\n";
  }
  // Bytes that do not compress, so the fastest level's output does not fit the room it is given.
  std::string noise(std::size_t{1} << 20, '\0');
  for (char& byte : noise) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after a short period
    // and would compress.
    byte = static_cast<char>(seed >> 24);
  }
  const std::string contents[] = {"", "one line\n", large, noise};
  int index = 0;
  for (const std::string& content : contents) {
    const fs::path plain = folder_ / ("plain-" + std::to_string(index++));
    std::ofstream(plain, std::ios::binary) << content;
    for (int level : {-1, 1, 9, 12}) {
      SCOPED_TRACE(::testing::Message() << plain.filename() << " level " << level);
      const fs::path packed = folder_ / "packed.gz";
      ASSERT_TRUE(common::gzipFile(plain, packed, 0600, level).ok());
      EXPECT_EQ(readGzip(packed), content);
      EXPECT_EQ(modeOf(packed), 0600u);
      if (&content == &large) {
        EXPECT_LT(fs::file_size(packed), content.size() / 2);
      }
      // Removing the output makes the next level create its own file, so the mode checked is the
      // one from that call.
      fs::remove(packed);
    }
  }
  EXPECT_FALSE(common::gzipFile(folder_ / "missing", folder_ / "out.gz").ok());
  // Never written through a link planted at the target.
  fs::create_symlink(folder_ / "elsewhere", folder_ / "link.gz");
  EXPECT_FALSE(common::gzipFile(folder_ / "plain-1", folder_ / "link.gz").ok());
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

// Eight threads write 24,000 distinct lines through one writer while it rotates and compresses.
// Each line carries its thread and number, so a lost, doubled or torn line can be recognised
// afterwards.
TEST_F(RotatingWriterTest, ConcurrentWritersLoseAndTearNoLine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  // No backup limit is set, since a pruned backup would count as lost lines here.
  auto writer = openWriter("app.log", {.maxBytes = 8192, .compress = true});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([writer, t] {
      for (int i = 0; i < kLines; ++i) {
        // Lines of varying length so rotation points fall anywhere.
        std::string line = "t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                           std::string(i % 97, 'x') + " end";
        ASSERT_TRUE(writer->write(line).ok());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Closing waits for the worker, so from here on each backup is compressed and nothing changes
  // while the folder is read.
  ASSERT_TRUE(writer->close().ok());

  std::map<std::string, int> seen;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    std::string name = entry.path().filename().string();
    ++files;
    ASSERT_TRUE(name == "app.log" || name.ends_with(".log.gz")) << name;
    std::string content = name.ends_with(".gz") ? readGzip(entry.path()) : readFile(entry.path());
    EXPECT_LE(content.size(), 8192u) << name;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) ++seen[line];
  }
  // Lines average about 62 bytes, close to 1.5 MB in all or some 180 files of 8192 bytes, so this
  // bound only proves that rotation happened often.
  EXPECT_GT(files, 100);
  // A torn line would add keys that nobody wrote and a lost one would leave a key out; together
  // with the count of exactly 1 below, this rules out both.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      std::string line = "t" + std::to_string(t) + " n" + std::to_string(i) + " " +
                         std::string(i % 97, 'x') + " end";
      auto found = seen.find(line);
      ASSERT_TRUE(found != seen.end() && found->second == 1) << line;
    }
  }
}

// Checks that a full queue makes posters wait instead of dropping text, and that each thread's
// batches keep their order and stay whole across rotations. Batches run from 27 to 123 bytes
// against room for 64, so even one larger than the whole queue has to get through.
TEST_F(RotatingWriterTest, PostersWaitForRoomAndLoseNoLineUpToTheWritersEnd) {
  constexpr int kThreads = 6;
  constexpr int kBatches = 400;
  // Room for about one batch, so posters keep waiting on the writer thread.
  auto writer = openWriter("app.log", {.maxBytes = 4096, .clock = clock_, .queueBytes = 64});
  ASSERT_TRUE(writer);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([writer, t] {
      for (int b = 0; b < kBatches; ++b) {
        std::string batch;
        for (int i = 0; i < 3; ++i) {
          batch += "t" + std::to_string(t) + " b" + std::to_string(b) + " i" + std::to_string(i) +
                   std::string(b % 31, '.') + "\n";
        }
        writer->post(batch);
      }
    });
  }
  // The threads' own copies of the pointer are gone after the joins, which leaves the test as the
  // last holder.
  for (auto& thread : threads) thread.join();
  // A direct write comes after everything posted before it.
  ASSERT_TRUE(writer->write("last").ok());
  writer->post("after\n");
  writer.reset();  // the last holder: what is posted is written before the writer goes

  const std::vector<std::string> files = listFolder(folder_);  // backups oldest first, then current
  // Sorting gives the time order because the stamps sort by time and '-' comes before '.', which
  // puts app.log after its backups.
  ASSERT_GT(files.size(), 10u);
  ASSERT_EQ(files.back(), "app.log");
  std::vector<std::string> lines;
  for (const std::string& name : files) {
    std::istringstream content(readFile(folder_ / name));
    for (std::string line; std::getline(content, line);) lines.push_back(line);
  }
  // 6 threads × 400 batches × 3 lines are 7200, plus "last" and "after".
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kBatches * 3 + 2));
  EXPECT_EQ(lines[lines.size() - 2], "last");
  EXPECT_EQ(lines.back(), "after");
  std::map<std::string, int> next;  // per thread: the batch and line expected next
  for (std::size_t at = 0; at + 2 < lines.size(); ++at) {
    const std::string& line = lines[at];
    const std::string thread = line.substr(0, line.find(' '));
    const int expected = next[thread]++;
    const std::string want = thread + " b" + std::to_string(expected / 3) + " i" +
                             std::to_string(expected % 3) + std::string(expected / 3 % 31, '.');
    ASSERT_EQ(line, want) << at;
  }
}

// The writer thread holds posted text back for a while so that more can join it. The wait ends in
// three ways, each tried here in turn: the 5 ms pass, 10 bytes have gathered, or someone drains.
TEST_F(RotatingWriterTest, TheWriterThreadLingersUntilItsTimeAFullBatchOrADrain) {
  using std::chrono::milliseconds;
  auto writer =
      openWriter("app.log", {.clock = clock_, .postLinger = milliseconds(5), .postBatchBytes = 10});
  ASSERT_TRUE(writer);
  // Bounded spins for the writer thread to leave its wait on the clock: a hang would be a failure.
  const auto lingerEnds = [this] {
    // waiting() drops to 0 when the thread has left the clock. This does not yet mean that the
    // text is written, so a drain() follows before the file is read.
    for (int spin = 0; spin < 5'000'000 && clock_->waiting() != 0; ++spin)
      std::this_thread::yield();
    return clock_->waiting() == 0;
  };
  writer->post("one\n");
  clock_->waitForWaiting(1);  // woken by the first post, the writer waits for more
  writer->post("two\n");      // 8 bytes: short of a batch
  // The linger has not run out and 8 bytes are short of 10, so nothing may be in the file yet.
  EXPECT_EQ(readFile(folder_ / "app.log"), "");
  clock_->advance(milliseconds(5));
  ASSERT_TRUE(lingerEnds());
  writer->drain();
  EXPECT_EQ(readFile(folder_ / "app.log"), "one\ntwo\n");

  writer->post("three\n");
  clock_->waitForWaiting(1);
  writer->post("four\n");  // 11 bytes: a batch, written with the clock standing still
  ASSERT_TRUE(lingerEnds());
  writer->drain();
  EXPECT_EQ(readFile(folder_ / "app.log"), "one\ntwo\nthree\nfour\n");

  // Only 5 bytes and no move of the clock, so neither time nor size can end this wait.
  writer->post("five\n");
  clock_->waitForWaiting(1);
  writer->drain();  // a drain does not wait out the linger
  EXPECT_EQ(readFile(folder_ / "app.log"), "one\ntwo\nthree\nfour\nfive\n");
}

// A post returns before its text is written, so a failure can reach the owner only through
// onPostedWriteError.
TEST_F(RotatingWriterTest, PostedLinesThatCannotBeWrittenAreReported) {
  fs::create_directory(folder_ / "app.log");  // the file cannot be opened
  auto errors = std::make_shared<std::vector<std::string>>();
  auto writer = openWriter("app.log", {.onPostedWriteError = [errors](const common::Error& e) {
                             errors->push_back(e.text());
                           }});
  ASSERT_TRUE(writer);
  writer->post("lost\n");
  writer->drain();
  // drain() comes back only after the failed batch has been reported, so the vector can be read
  // without further waiting.
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_NE(errors->front().find("open log file " + (folder_ / "app.log").string()),
            std::string::npos)
      << errors->front();
}

// Two writers on one file would each keep their own size and rotate under the other, so opening a
// file that is already held gives the same writer. The second maxBytes of 5 is therefore ignored
// and 100 stays.
TEST_F(RotatingWriterTest, OneWriterPerFileFirstOptionsWin) {
  fs::create_directory(folder_ / "sub");
  auto first = openWriter("app.log", {.maxBytes = 100});
  auto second = openWriter("sub/../app.log", {.maxBytes = 5});
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(second->options().maxBytes, 100u);
  EXPECT_NE(openWriter("other.log", {}).get(), first.get());

  // A link to the file resolves to the same writer unless links are refused.
  ASSERT_TRUE(first->write("x").ok());
  fs::create_symlink(folder_ / "app.log", folder_ / "link.log");
  EXPECT_EQ(openWriter("link.log", {}).get(), first.get());
  // A shared writer would write through the link, so a refusing open gets one of its own, on which
  // the refusal can act.
  auto refusing = openWriter("link.log", {.refuseSymlink = true});
  EXPECT_NE(refusing.get(), first.get());
}

// The link is refused when the file is used, not in open(). Neither a write nor a rotation may
// touch the target or replace the link.
TEST_F(RotatingWriterTest, RefusesSymlinkAtFilePathWhenAsked) {
  std::ofstream(folder_ / "target.log") << "precious\n";
  fs::create_symlink(folder_ / "target.log", folder_ / "solve.log");
  auto refusing = openWriter("solve.log", {.refuseSymlink = true});
  common::Status status = refusing->write("line");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().text().find("symbolic link"), std::string::npos)
      << status.error().text();
  EXPECT_FALSE(refusing->rotate().ok());
  EXPECT_EQ(readFile(folder_ / "target.log"), "precious\n");
  EXPECT_TRUE(fs::is_symlink(folder_ / "solve.log"));
}

// Each missing folder on the way is created with folderMode, not just the last one. The umask
// removes no bit that these modes have, so they can be compared exactly.
TEST_F(RotatingWriterTest, CreatesFoldersAndFileWithModes) {
  ::umask(022);
  auto writer = openWriter("a/b/app.log", {});
  ASSERT_TRUE(writer->write("x").ok());
  EXPECT_EQ(modeOf(folder_ / "a"), 0750u);
  EXPECT_EQ(modeOf(folder_ / "a/b"), 0750u);
  EXPECT_EQ(modeOf(folder_ / "a/b/app.log"), 0640u);
  auto custom = openWriter("c/app.log", {.fileMode = 0600, .folderMode = 0700});
  ASSERT_TRUE(custom->write("x").ok());
  EXPECT_EQ(modeOf(folder_ / "c"), 0700u);
  EXPECT_EQ(modeOf(folder_ / "c/app.log"), 0600u);
}

TEST_F(RotatingWriterTest, ReportsBadPathsAsErrors) {
  // These paths name no file: one is empty, one ends in a slash and one is a parent folder. They
  // are refused by open() itself.
  EXPECT_FALSE(RotatingWriter::open("").ok());
  EXPECT_FALSE(RotatingWriter::open(folder_ / "logs/").ok());
  EXPECT_FALSE(RotatingWriter::open(folder_ / "..").ok());
  std::ofstream(folder_ / "plain") << "not a folder\n";
  // This path is well formed, so open() accepts it, and the plain file in place of a folder is met
  // only when the write tries to create the log.
  auto writer = openWriter("plain/app.log", {});
  common::Status status = writer->write("x");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().text().find("plain"), std::string::npos) << status.error().text();
}

}  // namespace
