/*
 * Checks how settings travel from text to the record that start-up uses, in three layers. The
 * decoders and the writer run on plain strings, Load runs in a temporary folder with a fake
 * environment and captured output, and the signed system archive is built, signed and damaged on
 * disk before it is loaded. The loading fixtures hand Load an Environment that points back into
 * the fixture, so a test changes variables or files first and then loads again. Files, variables
 * and captured messages stay in place between loads within one test, so later steps see what
 * earlier steps left behind.
 */
#include "app/server/config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <sstream>

#include "common/signed_settings.hpp"
#include "support/process.hpp"

namespace fm::config {
namespace {

using fm::testing::readFile;
using fm::testing::SigningKey;
using fm::testing::TempFolder;
using fm::testing::writeFile;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------------------------
// Strict decoding

TEST(UserSettingsDecode, RejectsWhatTheFileMayNotHold) {
  // Matching on part of the error keeps a row valid if wording around it changes, while the dotted
  // path in most rows still pins down which key was refused.
  struct Case {
    const char* name;
    const char* yaml;
    const char* expected;  // a part of the error
  };
  const Case cases[] = {
      {"unknown nested key", "server:\n  host: a\n  tls: true\n", "\"server.tls\": unknown key"},
      {"system key in user file", "baseline:\n  service_url: http://x\n",
       "\"baseline.service_url\": unknown key"},
      {"keys are case-sensitive", "Server:\n  port: 1\n", "\"Server\": unknown key"},
      {"text for an integer", "server:\n  port: abc\n", "\"server.port\": expected an integer"},
      {"fraction for an integer", "logging:\n  max_backups: 1.5\n",
       "\"logging.max_backups\": expected an integer"},
      {"quoted number for an integer", "server:\n  port: \"80\"\n",
       "\"server.port\": expected an integer"},
      {"mapping for text", "mode:\n  a: b\n", "\"mode\": expected text"},
      {"list for a section", "morva: [1, 2]\n", "\"morva\": expected a mapping"},
      {"deep unknown key", "morva:\n  retries:\n    forever: 1\n",
       "\"morva.retries.forever\": unknown key"},
      {"empty file", "", "end of input"},
      {"comments only", "# nothing here\n", "end of input"},
      {"not a mapping", "- a\n- b\n", "expected a mapping at the top level"},
      {"broken YAML", "server: [\n", "line"},
      {"duplicate key", "mode: a\nmode: b\n", "defined twice"},
  };
  for (const Case& c : cases) {
    auto decoded = decodeUserSettings(c.yaml);
    // The assertion has to stop the test here, because the next line reads an error that exists
    // only when decoding failed.
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_THAT(decoded.error().text(), HasSubstr(c.expected)) << c.name;
  }
}

TEST(UserSettingsDecode, ReadsEveryKeyAndRoundTripsThroughTheWriter) {
  // Blocks and inline mappings are mixed on purpose of coverage: both forms must decode alike. The
  // two archive limits differ in kind: 0 is a value that was set, while ~ means not set and leaves
  // the optional empty. Load later treats them differently, since 0 stays 0 and an unset limit
  // takes its default.
  const char* yaml = R"(
server: {host: 127.0.0.1, port: 8443}
database: {path: db/x.db, backup_path: b, max_backup_count: 3}
logging:
  dir: logs
  level: Debug
  file: s.log
  max_size_mb: 7
  max_backups: 2
  artifact_dir: /a
  archive_max_count: 0
  archive_max_age_days: ~
environment: lab
mode: " WENDRO "
morva:
  communication: cli
  Morva6: redfish
  cli_version: v1
  timeouts: {default_ms: 1, morva_upload_timeout_ms: 2, flash_fwpkg_ms: 3}
  retries: {default_count: 4, morva_unavailable_count: 5, delay_ms: 6, update_service_max_delay_min: 7}
baseline: {depot_path: /depot}
)";
  auto decoded = decodeUserSettings(yaml);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  EXPECT_EQ(decoded->server.port, 8443);
  EXPECT_EQ(decoded->logging.archive_max_count, 0);
  EXPECT_FALSE(decoded->logging.archive_max_age_days.has_value());
  EXPECT_EQ(decoded->morva.Morva6, "redfish");
  EXPECT_EQ(decoded->morva.retries.update_service_max_delay_min, 7);

  auto encoded = encodeUserSettings(*decoded);
  ASSERT_TRUE(encoded.ok());
  // An unset limit is written out as ~ rather than dropped or turned into 0, so reading the file
  // again gives the same empty optional.
  EXPECT_THAT(*encoded, HasSubstr("archive_max_age_days: ~"));
  auto again = decodeUserSettings(*encoded);
  ASSERT_TRUE(again.ok()) << again.error().text() << "\n" << *encoded;
  // Decoding keeps the blanks and capitals of the mode. Normalising here would make the rewritten
  // file differ from what the user typed.
  EXPECT_EQ(again->mode, " WENDRO ");
  EXPECT_EQ(again->database.path, "db/x.db");
  EXPECT_EQ(again->logging.archive_max_count, 0);
  EXPECT_EQ(again->morva.timeouts.flash_fwpkg_ms, 3);
}

// The writer must keep every text value as read, blanks and line ends included.
TEST(UserSettingsEncode, KeepsAwkwardTextsThroughTheRewrite) {
  // Written without quotes or escapes, many of these would come back changed: ~ and null read as
  // no value, \"#hash\" as a comment, \"- dash\" as a list and \"a: b\" as a mapping. Carriage
  // returns and outer blanks are at risk because YAML normalises line breaks and trims plain text.
  const char* const texts[] = {
      "ends in a return\r",
      "\rstarts with one",
      "a\r\nb",
      "tab\t",
      "\ttab",
      "line\n",
      " padded ",
      "",
      "~",
      "null",
      "123",
      "yes",
      "- dash",
      "#hash",
      "a: b",
      "'q'",
      "\"dq\"",
      "caf\xC3\xA9",
  };
  for (const char* text : texts) {
    UserSettings settings;
    settings.environment = text;
    settings.database.path = text;
    // The extra carriage return puts one at the end of every text in turn, so \"line\\n\" becomes
    // \"line\\n\\r\" and the empty text becomes a lone \"\\r\".
    settings.baseline.depot_path = std::string(text) + "\r";
    auto encoded = encodeUserSettings(settings);
    ASSERT_TRUE(encoded.ok()) << encoded.error().text();
    auto decoded = decodeUserSettings(*encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text() << "\n" << *encoded;
    EXPECT_EQ(decoded->environment, text) << *encoded;
    EXPECT_EQ(decoded->database.path, text) << *encoded;
    EXPECT_EQ(decoded->baseline.depot_path, std::string(text) + "\r") << *encoded;
  }
}

TEST(SystemSettingsDecode, ReadsTypesAndRejectsUnknownKeys) {
  // The reserve of 5000000000 does not fit in 32 bits, so it must survive in a wider field. The
  // whole number 3 is accepted for a floating-point multiplier, and yes counts as true.
  auto decoded = decodeSystemSettings(
      "logging: {modules: {API: debug}}\nauth: {auto_login: true, lockout_threshold: 5}\n"
      "baseline: {bundle_upload_space_multiplier: 3, bundle_upload_min_reserve_mb: 5000000000}\n"
      "localization: {strict_missing_keys: yes}\n");
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  EXPECT_EQ(decoded->logging.modules.at("API"), "debug");
  EXPECT_TRUE(decoded->auth.auto_login);
  EXPECT_EQ(decoded->baseline.bundle_upload_space_multiplier, 3.0);
  EXPECT_EQ(decoded->baseline.bundle_upload_min_reserve_mb, 5000000000);
  EXPECT_TRUE(decoded->localization.strict_missing_keys);

  EXPECT_FALSE(decodeSystemSettings("auth: {auto_login: maybe}\n").ok());
  // A job count too large for its field must be refused. Wrapping or clipping it would silently
  // give a different limit.
  EXPECT_FALSE(decodeSystemSettings("jobs: {max_concurrent_jobs: 99999999999}\n").ok());
  EXPECT_FALSE(decodeSystemSettings("server: {tls: true}\n").ok());
}

// The replacement works on each count by itself: 0 becomes 5 and -4 becomes 40, while 1 is the
// lowest value that is kept. The space multiplier follows another rule, as 0.5 passes through
// unchanged. The reserve is left untouched here and so shows its default of 2048.
TEST(BuildJobsConfig, ValuesBelowOneTakeTheDefault) {
  SystemSettings system;
  system.jobs.max_concurrent_firmware_update = 0;
  system.jobs.max_concurrent_jobs = -4;
  system.jobs.onboarding_batch_size = 1;
  system.baseline.bundle_upload_space_multiplier = 0.5;
  JobsConfig jobs = buildJobsConfig(system);
  EXPECT_EQ(jobs.MaxConcurrentFirmwareUpdate, 5);
  EXPECT_EQ(jobs.MaxConcurrentJobs, 40);
  EXPECT_EQ(jobs.OnboardingBatchSize, 1);
  EXPECT_EQ(jobs.BundleUploadSpaceMultiplier, 0.5);
  EXPECT_EQ(jobs.BundleUploadMinReserveMB, 2048);
}

// ---------------------------------------------------------------------------------------------
// Loading

class LoadTest : public ::testing::Test {
 protected:
  // The lookup captures the fixture and reads the map at call time, so the result must not outlive
  // the test. A name that is not in the map gives an empty string, which makes an unset variable
  // and an empty one look the same to Load.
  Environment env() {
    Environment e;
    e.get = [this](std::string_view name) {
      auto found = vars.find(std::string(name));
      return found == vars.end() ? std::string() : found->second;
    };
    // Relative log folders are resolved against this folder, while relative database paths from
    // the user file go under the home folder. Keeping the two apart lets a test tell which base
    // was used.
    e.workingFolder = root.path() / "cwd";
    e.out = &messages;
    e.systemKeyFile = root.path() / "key.asc";
    return e;
  }
  std::filesystem::path home() const { return root.path() / "home"; }
  std::filesystem::path userFile() const { return home() / "config" / "user.yaml"; }

  // Both base folders lie inside the temporary root, so default paths for the database, logs and
  // depot stay there and do not depend on the machine running the test.
  void SetUp() override {
    vars["OSTREL_HOME"] = home().string();
    vars["PROGRAMDATA"] = (root.path() / "pd").string();
  }

  TempFolder root;
  std::map<std::string, std::string> vars;
  std::ostringstream messages;
};

// Without a user file a bad mode only prints a warning and the mode stays empty. The same value
// ends start-up once a user file exists, as ModesThatEndStartUp shows.
TEST_F(LoadTest, WithoutUserFileUsesEnvironmentAndDefaults) {
  vars["DEPLOYMENT_MODE"] = "foo";
  vars["DATABASE_PATH"] = "data/x.db";
  auto config = Load(env());
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_EQ(config->ServerAddress, ":63002");
  EXPECT_EQ(config->Mode, "");
  EXPECT_EQ(config->Environment, "development");
  EXPECT_EQ(config->DatabasePath, "data/x.db");  // not resolved against the install folder
  EXPECT_EQ(config->Logging.Dir, (root.path() / "pd" / "OSTREL" / "20_1_0" / "logs").string());
  EXPECT_EQ(config->Logging.ArchiveMaxCount, 50);
  EXPECT_THAT(messages.str(),
              HasSubstr("No config file " + userFile().string() + ": using the defaults that " +
                        userFile().string() + ".example lists.\n"));
  EXPECT_THAT(messages.str(), ::testing::Not(HasSubstr("baseline.service_url")));
  EXPECT_THAT(messages.str(), HasSubstr("Warning: invalid DEPLOYMENT_MODE=\"foo\""));
  // The marker that names the log folder is left unwritten when there is no user file to load.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "pd" / "OSTREL" / "current_log_dir"));

  // The mode is matched without regard to case, and it moves the default port from 63002 to 63004.
  // With DATABASE_PATH gone, the default database path is placed under the home folder.
  vars["DEPLOYMENT_MODE"] = "Wendro";
  vars.erase("DATABASE_PATH");
  config = Load(env());
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->ServerAddress, ":63004");
  EXPECT_EQ(config->DatabasePath, (home() / "data" / "ostrel.db").string());
  // The rewrite on a first start in this mode applies to an existing user file only; none may be
  // created here.
  EXPECT_FALSE(std::filesystem::exists(userFile()));
}

TEST_F(LoadTest, FirstWendroStartRewritesTheUserFileOnce) {
  writeFile(userFile(), "server: {host: 10.0.0.1, port: 1}\ndatabase: {path: data/o.db}\n");
  // The blanks check that the value is trimmed before it is compared and before it is stored in
  // the file. The port of 1 gives way to 63004, but the host is kept.
  vars["DEPLOYMENT_MODE"] = " wendro ";
  auto config = Load(env());
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_EQ(config->Mode, "wendro");
  EXPECT_EQ(config->ServerAddress, "10.0.0.1:63004");
  EXPECT_EQ(config->DatabasePath, (home() / "data" / "o.db").string());
  EXPECT_THAT(messages.str(), HasSubstr("First-time WENDRO mode detected"));
  const std::string rewritten = readFile(userFile());
  EXPECT_THAT(rewritten, HasSubstr("mode: wendro"));
  EXPECT_THAT(rewritten, HasSubstr("port: 63004"));
  EXPECT_THAT(rewritten, HasSubstr("archive_max_count: ~"));

  // The file now holds the mode itself, so the second load must not take it for a first start.
  // Comparing the full text proves that nothing was written differently, which protects later
  // edits by the user.
  messages.str("");
  config = Load(env());
  ASSERT_TRUE(config.ok());
  EXPECT_THAT(messages.str(), ::testing::Not(HasSubstr("First-time")));
  EXPECT_EQ(readFile(userFile()), rewritten);
}

TEST_F(LoadTest, ModesThatEndStartUp) {
  writeFile(userFile(), "server: {port: 1}\n");
  vars["DEPLOYMENT_MODE"] = "foo";
  auto config = Load(env());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().text(), "invalid DEPLOYMENT_MODE: foo (valid values: <empty>, wendro)");

  // DEPLOYMENT_MODE is still \"foo\" here, yet the error names the file's mode, so the file's
  // value is checked before the variable.
  writeFile(userFile(), "mode: other\n");
  config = Load(env());
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().text(),
            "invalid mode in config file: other (valid values: <empty>, wendro)");

  // A key that is not allowed stops loading at the decoding step, before the bad mode in the
  // environment is reported.
  writeFile(userFile(), "server: {tls: on}\n");
  config = Load(env());
  ASSERT_FALSE(config.ok());
  EXPECT_THAT(config.error().text(),
              HasSubstr("failed to parse config file " + userFile().string() + ": "));
}

TEST_F(LoadTest, UserFileFillsTheRecordAndWritesTheMarker) {
  // The zeros are there to show two rules: an archive count of 0 is kept as set, while a log size
  // of 0 is replaced by 100. The age limit is absent and becomes 90.
  writeFile(userFile(),
            "server: {port: 9000}\nlogging: {dir: rel/logs, archive_max_count: 0, max_size_mb: 0}\n"
            "environment: file-env\nmorva: {cli_version: ' V1 ', Morva5: x}\n");
  // The variable wins over \"file-env\" from the user file. The artifact folder is set by its
  // variable alone, as the file leaves it out.
  vars["ENVIRONMENT"] = "env-env";
  vars["HALVO_ARTIFACT_DIR"] = "/artifacts";
  auto config = Load(env());
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_EQ(config->ServerAddress, ":9000");
  EXPECT_EQ(config->Environment, "env-env");
  EXPECT_EQ(config->Logging.Dir, (root.path() / "cwd" / "rel" / "logs").string());
  EXPECT_EQ(config->Logging.ArchiveMaxCount, 0);
  EXPECT_EQ(config->Logging.ArchiveMaxAgeDays, 90);
  EXPECT_EQ(config->Logging.MaxSizeMB, 100);
  EXPECT_EQ(config->Logging.ArtifactDir, "/artifacts");
  EXPECT_EQ(config->MORVA.CLIVersion, "v1");
  EXPECT_EQ(config->MORVA.Communications.size(), 1u);
  EXPECT_EQ(config->DepotPath, (root.path() / "pd" / "OSTREL" / "depot").string());
  EXPECT_EQ(config->DatabasePath, (home() / "data" / "ostrel.db").string());
  EXPECT_THAT(messages.str(),
              HasSubstr("MORVA communication not set in config file, using default: cli"));
  EXPECT_THAT(messages.str(), HasSubstr("Warning: baseline.depot_path not set in user.yaml"));
  EXPECT_THAT(messages.str(), HasSubstr("Loaded configuration from " + userFile().string()));

  const auto marker = root.path() / "pd" / "OSTREL" / "current_log_dir";
  EXPECT_EQ(readFile(marker), config->Logging.Dir);
  // The word struct is needed because stat also names a function. The mask below drops the file
  // type bits, so only the permission bits are compared with 0644.
  struct stat info {};
  ASSERT_EQ(::stat(marker.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // A count of one works because the log folder of this test lies under the working folder and the
  // default depot is not created by loading. Any leftover next to the marker would raise the
  // count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(marker.parent_path()), {}), 1)
      << "no temporary marker left behind";
}

TEST_F(LoadTest, TaskQueuePollIntervalComesFromTheEnvironment) {
  struct Case {
    std::string value;
    int seconds;
    bool warned;
  };
  // The accepted range is 1 to 3600 with both ends included. Other values fall back to 60 with a
  // warning, but an empty value falls back silently. The whole text must be a number: \"2s\" is
  // refused, and \" 5\" too, since this variable is not trimmed as the mode is.
  const std::vector<Case> cases = {
      {"", 60, false},    {"1", 1, false},  {"3600", 3600, false}, {"0", 60, true},
      {"3601", 60, true}, {"-5", 60, true}, {"2s", 60, true},      {" 5", 60, true},
  };
  // The pass without a user file has to come first, because the file stays in place once written.
  // Both start-up paths must read the variable alike.
  for (bool withUserFile : {false, true}) {
    if (withUserFile) writeFile(userFile(), "server: {port: 9000}\n");
    for (const Case& c : cases) {
      vars["TASKQUEUE_POLL_INTERVAL_SECONDS"] = c.value;
      messages.str("");
      auto config = Load(env());
      ASSERT_TRUE(config.ok()) << config.error().text();
      EXPECT_EQ(config->MORVA.Timeouts.TaskQueuePollIntervalSeconds, c.seconds) << c.value;
      EXPECT_EQ(messages.str().find("invalid TASKQUEUE_POLL_INTERVAL_SECONDS") != std::string::npos,
                c.warned)
          << c.value;
    }
  }
}

// An empty version means no choice was made and gives v2 without a message. An unknown one also
// gives v2 but warns. The empty output checked in between shows that the first two calls printed
// nothing.
TEST(NormalizeCliVersion, TrimsLowerCasesAndFallsBackToV2) {
  std::ostringstream out;
  Environment env;
  env.out = &out;
  EXPECT_EQ(normalizeMORVACLIVersion(env, " V1 "), "v1");
  EXPECT_EQ(normalizeMORVACLIVersion(env, ""), "v2");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(normalizeMORVACLIVersion(env, "v3"), "v2");
  EXPECT_EQ(
      out.str(),
      "Warning: unrecognised morva.cli_version \"v3\" (expected \"v1\" or \"v2\"); using \"v2\".\n");
}

// ---------------------------------------------------------------------------------------------
// The signed system archive

class SignedArchiveTest : public LoadTest {
 protected:
  std::filesystem::path archive() const { return home() / "config" / "system.tar"; }
  std::filesystem::path signature() const { return home() / "config" / "system.tar.sig"; }

  // The base set-up must run first, since it fills in the variables that Load needs. The public
  // key goes to the very path that env() passes on, which makes this signer the accepted one. No
  // archive is created, so each test decides what Load finds.
  void SetUp() override {
    LoadTest::SetUp();
    writeFile(userFile(), "server: {port: 1}\n");
    signer.exportPublicKey(root.path() / "key.asc");
  }
  // The signature covers the finished bytes of the archive, so signing has to come after the tar
  // is written. Any later change to the file calls for a new signature.
  void makeSigned(const std::vector<std::pair<std::string, std::string>>& entries) {
    fm::testing::makeTar(archive(), entries);
    signer.signDetached(archive(), signature());
  }

  SigningKey signer;
};

// A rejected archive never ends start-up: Load succeeds with the defaults of 40 jobs and no
// automatic login, and the reason is printed. The cases share one folder and run in order, each
// replacing the archive left by the one before. The lockout threshold of 0 becomes 3 even when the
// archive is accepted.
TEST_F(SignedArchiveTest, OnlyAVerifiedArchiveChangesTheSettings) {
  const std::string yaml =
      "jobs: {max_concurrent_jobs: 7}\nauth: {lockout_threshold: 0, auto_login: true}\n";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool applied;
    const char* message;  // part of the printed output
  };
  SigningKey stranger("stranger");
  const Case cases[] = {
      {"good",
       [&] {
         makeSigned({{"system.yaml", yaml}});
       },
       true, "Loaded system configuration from"},
      {"tampered",
       [&] {
         makeSigned({{"system.yaml", yaml}});
         std::string bytes = readFile(archive());
         // The YAML is 78 bytes long. After a single 512-byte tar header it ends at offset 590, so
         // offset 600 falls in the padding: the entry still reads the same, and only a check over
         // the whole archive notices the flipped bit.
         bytes[600] ^= 1;
         writeFile(archive(), bytes);
       },
       false, "signature verification failed"},
      {"signed by another key",
       [&] {
         fm::testing::makeTar(archive(), {{"system.yaml", yaml}});
         stranger.signDetached(archive(), signature());
       },
       false, "signature verification failed"},
      {"armoured signature",
       [&] {
         fm::testing::makeTar(archive(), {{"system.yaml", yaml}});
         // The key and the data are right here; only the text form of the signature differs, and
         // the verifier accepts the binary form alone.
         signer.signDetached(archive(), signature(), true);
       },
       false, "signature verification failed"},
      {"no signature file",
       [&] {
         fm::testing::makeTar(archive(), {{"system.yaml", yaml}});
         // Earlier cases left a signature in place, so it must be removed for this case to test a
         // missing file.
         std::filesystem::remove(signature());
       },
       false, "reading signature file"},
      {"entry missing",
       [&] {
         makeSigned({{"other.yaml", yaml}});
       },
       false, "file system.yaml not found in tar archive"},
      {"entry named ./system.yaml",
       [&] {
         makeSigned({{"./system.yaml", yaml}});
       },
       false, "not found in tar archive"},
      {"entry too large",
       [&] {
         // The filler is a YAML comment, so the document stays valid and size is the only reason
         // to refuse it. The entry has 78 + 1 + 10485760 + 1 = 10485840 bytes, 80 over its limit,
         // while the archive stays below its own larger cap.
         makeSigned({{"system.yaml", yaml + "#" + std::string(10485760, 'x') + "\n"}});
       },
       false, "file system.yaml in tar exceeds maximum size (10485760 bytes)"},
      {"unknown key inside",
       [&] {
         // The signature is good in this case and the next. A valid signature does not relax the
         // strict decoding of the content.
         makeSigned({{"system.yaml", "jobs: {max_jobs: 7}\n"}});
       },
       false, "Warning: Could not load system config from"},
      {"empty document",
       [&] {
         makeSigned({{"system.yaml", "# nothing\n"}});
       },
       false, "Warning: Could not load system config from"},
  };
  for (const Case& c : cases) {
    messages.str("");
    c.prepare();
    auto config = Load(env());
    ASSERT_TRUE(config.ok()) << c.name << ": " << config.error().text();
    EXPECT_EQ(config->Jobs.MaxConcurrentJobs, c.applied ? 7 : 40) << c.name;
    EXPECT_EQ(config->Auth.AutoLogin, c.applied) << c.name;
    EXPECT_EQ(config->Auth.LockoutThreshold, 3) << c.name;
    EXPECT_THAT(messages.str(), HasSubstr(c.message)) << c.name;
  }
}

TEST_F(SignedArchiveTest, MissingArchiveGivesDefaultsSilently) {
  auto config = Load(env());
  ASSERT_TRUE(config.ok());
  // The search covers all printed text, including the user file's path, so the temporary folder's
  // path must not contain this word either.
  EXPECT_THAT(messages.str(), ::testing::Not(HasSubstr("system")));
  EXPECT_EQ(config->Jobs.MaxConcurrentJobs, 40);
}

TEST_F(SignedArchiveTest, ArchiveSizeCapIsInclusive) {
  // A tar of one entry padded so the whole archive lands on the cap, then one byte over it.
  const std::string yaml = "jobs: {max_concurrent_jobs: 9}\n";
  // The pad leaves room for two headers and one block of YAML (3 * 512), two closing zero blocks
  // (1024) and 10240 bytes of slack for rounding by the tar writer. At 20958720 bytes it is far
  // above the limit for system.yaml, so that limit does not apply to other entries.
  fm::testing::makeTar(archive(), {{"system.yaml", yaml},
                                   {"pad", std::string(20971520 - 3 * 512 - 1024 - 10240, 'p')}});
  std::string bytes = readFile(archive());
  // This guards the resize below: it may only add zeros, as cutting a larger archive would damage
  // the pad entry.
  ASSERT_LE(bytes.size(), 20971520u);
  bytes.resize(20971520, '\0');  // trailing zero blocks are still a valid end of archive
  writeFile(archive(), bytes);
  signer.signDetached(archive(), signature());
  auto accepted = verifySystemTar(archive(), signature(), root.path() / "key.asc");
  ASSERT_TRUE(accepted.ok()) << accepted.error().text();
  EXPECT_EQ(*accepted, yaml);

  // Signing again after adding the byte keeps the signature valid, so the size is all that can
  // cause the refusal.
  bytes.push_back('\0');
  writeFile(archive(), bytes);
  signer.signDetached(archive(), signature());
  auto rejected = verifySystemTar(archive(), signature(), root.path() / "key.asc");
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().text(), "system tar exceeds maximum size (20971520 bytes)");
}

TEST(ProjectSigningKey, TheShippedPublicKeyParses) {
  const auto key = std::filesystem::path(OSTREL_SOURCE_DIR) / "config" / "system-signing-key.asc";
  std::string text = readFile(key);
  ASSERT_THAT(text, HasSubstr("BEGIN PGP PUBLIC KEY BLOCK"));
  // The key file ships with the project, so it may hold the public half only.
  EXPECT_THAT(text, ::testing::Not(HasSubstr("PRIVATE")));
  // A signature that is not over the data fails at the verification step, not at key parsing.
  auto checked =
      common::signed_settings::verifyDetachedSignature(text, "data", std::string("\xc2\x00", 2));
  ASSERT_FALSE(checked.ok());
  EXPECT_THAT(checked.error().text(), HasSubstr("signature verification failed"));
}

}  // namespace
}  // namespace fm::config
