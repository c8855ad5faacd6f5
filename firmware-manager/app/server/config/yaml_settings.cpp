// Strict decoding of user.yaml and system.yaml: yaml-cpp parses, and a small reader checks every
// key against the fields the files may hold, so a misspelt key is reported instead of ignored.
#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <set>
#include <string>

#include "common/text.hpp"
#include "app/server/config/config.hpp"

namespace fm::config {
namespace {

namespace text = common::text;

// The top section has an empty path, so its keys get no leading dot: "" and "server" give
// "server", while "morva.timeouts" and "default_ms" give "morva.timeouts.default_ms".
std::string joinPath(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// yaml-cpp counts lines from zero; the messages count from one, as an editor does.
int lineOf(const YAML::Node& node) { return node.Mark().line + 1; }

// Reads the members of one mapping, remembering which keys a field claimed. The first problem
// found is kept; the rest of the mapping is still walked so the report names the first in order.
class Section {
 public:
  // Keeps a reference to the node, not a copy, so the node must outlive the Section. The decoders
  // hold the root in a local for this, and section() uses its inner Section up before the member
  // it reads goes away.
  Section(const YAML::Node& node, std::string path) : node_(node), path_(std::move(path)) {}

  // Takes the scalar as it was typed, without looking at its YAML type: 8080, yes and "yes" are
  // all accepted as text. An empty value leaves out as it was, while a quoted empty string sets it
  // to empty.
  void text(std::string_view key, std::string& out) {
    read(key, [&](const YAML::Node& value, const std::string& path) {
      if (!value.IsScalar()) return fail(value, path, "expected text");
      out = value.Scalar();
    });
  }

  // Parses into 64 bits first and then checks the range of the target type, so the cast below
  // cannot cut a value short. For an int field 3000000000 parses but exceeds 2147483647 and is
  // reported as not an integer; out keeps its old value.
  template <class Int> void integer(std::string_view key, Int& out) {
    read(key, [&](const YAML::Node& value, const std::string& path) {
      auto parsed = readInteger(value);
      if (!parsed || *parsed < std::numeric_limits<Int>::min() ||
          *parsed > std::numeric_limits<Int>::max()) {
        return fail(value, path, "expected an integer");
      }
      out = static_cast<Int>(*parsed);
    });
  }

  // Keeps "not given" apart from zero: an absent or empty key leaves out untouched, while 0 is
  // stored as a present 0. The value passes through a local so that out is assigned only after a
  // successful parse.
  void optionalInteger(std::string_view key, std::optional<int>& out) {
    int value = 0;
    bool present = false;
    read(key, [&](const YAML::Node& node, const std::string& path) {
      auto parsed = readInteger(node);
      if (!parsed || *parsed < std::numeric_limits<int>::min() ||
          *parsed > std::numeric_limits<int>::max()) {
        return fail(node, path, "expected an integer");
      }
      value = static_cast<int>(*parsed);
      present = true;
    });
    if (present) out = value;
  }

  void boolean(std::string_view key, bool& out) {
    read(key, [&](const YAML::Node& value, const std::string& path) {
      // yaml-cpp gives the tag "!" to a scalar that was quoted or written as a block and has no
      // tag of its own. Such a value is text by intent, so "true" in quotes is refused where plain
      // true is accepted.
      if (!value.IsScalar() || value.Tag() == "!")
        return fail(value, path, "expected true or false");
      // The match is exact: only these spellings count, so tRUE, y and 1 are errors rather than
      // guesses.
      static const std::set<std::string, std::less<>> kTrue = {"true", "True", "TRUE", "yes", "Yes",
                                                               "YES",  "on",   "On",   "ON"};
      static const std::set<std::string, std::less<>> kFalse = {
          "false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"};
      if (kTrue.count(value.Scalar()) != 0) {
        out = true;
      } else if (kFalse.count(value.Scalar()) != 0) {
        out = false;
      } else {
        fail(value, path, "expected true or false");
      }
    });
  }

  void real(std::string_view key, double& out) {
    read(key, [&](const YAML::Node& value, const std::string& path) {
      std::optional<double> parsed;
      // Inside this class text is also the name of a method, but lookup before :: skips functions,
      // so text::parseDouble still finds the namespace.
      if (value.IsScalar() && value.Tag() != "!")
        parsed = text::parseDouble(value.Scalar(), {.allowPlus = true});
      if (!parsed) {
        // A second try for what parseDouble refuses, so a whole number in the prefixed forms
        // readInteger knows can fill a real field: 0o20 gives 16. A quoted value fails here too,
        // as readInteger checks the same tag.
        if (auto whole = readInteger(value)) parsed = static_cast<double>(*whole);
      }
      if (!parsed) return fail(value, path, "expected a number");
      out = *parsed;
    });
  }

  // The member names are free, so none is reported as unknown; only the shape is checked. A list
  // or a mapping as a value is an error.
  void textMap(std::string_view key, std::map<std::string, std::string>& out) {
    read(key, [&](const YAML::Node& value, const std::string& path) {
      if (!value.IsMap()) return fail(value, path, "expected a mapping of text to text");
      for (const auto& member : value) {
        if (!member.first.IsScalar() || !(member.second.IsScalar() || member.second.IsNull())) {
          return fail(member.first,
                      joinPath(path, member.first.IsScalar() ? member.first.Scalar() : "?"),
                      "expected text");
        }
        // A name with an empty value is kept in the map with empty text, unlike an ordinary field,
        // where an empty value changes nothing.
        out[member.first.Scalar()] =
            member.second.IsNull() ? std::string() : member.second.Scalar();
      }
    });
  }

  // Runs fill on a child Section whose path extends this one, which is how a nested key gets its
  // full name in a message. If the key is absent or empty, fill does not run and the fields below
  // it keep their defaults. fill is called before this returns, so it may capture locals by
  // reference.
  void section(std::string_view key, const std::function<void(Section&)>& fill) {
    read(key, [&](const YAML::Node& value, const std::string& path) {
      if (!value.IsMap()) return fail(value, path, "expected a mapping");
      Section inner(value, path);
      fill(inner);
      // The child checks its own unknown keys here, so callers call finish() only on the top
      // section. Its error already carries line and full path and moves up unchanged, unless an
      // earlier problem is held.
      if (Status done = inner.finish(); !done && !error_) error_ = done.error();
    });
  }

  // Reports the first problem, or the first key no field claimed.
  Status finish() {
    // Must run after the last field call, since claimed_ is filled by those calls; a field read
    // later would be reported as unknown. A known key that is missing from the file is no error.
    std::set<std::string> seen;
    for (const auto& member : node_) {
      const std::string name = member.first.IsScalar() ? member.first.Scalar() : std::string("?");
      // read() uses the first member with a given name, so without this check a second one would
      // be dropped silently. With port given twice, the first passes and the second is reported at
      // its own line.
      if (!seen.insert(name).second) {
        keep(member.first, joinPath(path_, name), "mapping key defined twice");
      } else if (claimed_.count(name) == 0) {
        keep(member.first, joinPath(path_, name), "unknown key");
      }
    }
    if (error_) return *error_;
    return common::okStatus();
  }

 private:
  template <class Fill> void read(std::string_view key, Fill fill) {
    // Claimed before the search, so that a key with an empty value, which returns early below,
    // still counts as known when finish() looks.
    claimed_.insert(std::string(key));
    for (const auto& member : node_) {
      // Names are compared exactly, case included: Host does not match host and ends up as an
      // unknown key.
      if (!member.first.IsScalar() || member.first.Scalar() != key) continue;
      if (member.second.IsNull()) return;  // an empty value leaves the default
      fill(member.second, joinPath(path_, key));
      return;
    }
  }

  // Splits off the sign, then the base prefix, and parses the rest as a magnitude. "-0x1F" becomes
  // negative, base 16, "1F", which is 31, and returns -31. A leading zero alone does not mean
  // octal: 010 is read in base 10; octal needs 0o.
  static std::optional<std::int64_t> readInteger(const YAML::Node& value) {
    if (!value.IsScalar() || value.Tag() == "!") return std::nullopt;
    std::string_view digits = value.Scalar();
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are required so that at least one digit follows the prefix; a bare
    // 0x stays in base 10.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
      base = digits[1] == 'x' ? 16 : 8;
      digits.remove_prefix(2);
    }
    // The one permitted sign is already gone, so another one, as in "--5" or "0x-5", is refused
    // here instead of being left to the number parser.
    if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
    auto magnitude = text::parseNumber<std::int64_t>(digits, {.base = base});
    if (!magnitude) return std::nullopt;
    // The magnitude is not negative and fits in 64 signed bits, so negating it cannot overflow.
    return negative ? -*magnitude : *magnitude;
  }

  void fail(const YAML::Node& node, const std::string& path, std::string_view problem) {
    if (!error_) {
      std::string got = node.IsScalar() ? text::quote(node.Scalar())
                        : node.IsMap()  ? "a mapping"
                                        : "a list";
      error_ = common::Error(fmt::format("line {}: key {}: {}, got {}", lineOf(node),
                                         text::quote(path), problem, got));
    }
  }
  // For a problem with the key itself, where the value does not matter and is left out of the
  // message.
  void keep(const YAML::Node& node, const std::string& path, std::string_view problem) {
    if (!error_)
      error_ = common::Error(
          fmt::format("line {}: key {}: {}", lineOf(node), text::quote(path), problem));
  }

  const YAML::Node& node_;
  std::string path_;
  std::set<std::string, std::less<>> claimed_;
  // Set once and not replaced: each place that writes it first checks that it is empty. Field
  // problems come in the order the decoder asks for the fields, not in file order, and this
  // section's unknown keys come after them.
  std::optional<common::Error> error_;
};

// Turns yaml-cpp's exceptions into a Result and makes sure the root is a mapping, which the
// Section loops over members rely on.
Result<YAML::Node> parseDocument(std::string_view yaml) {
  YAML::Node root;
  try {
    // Load takes a std::string, hence the copy of the view. It reads the first document of the
    // text only.
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& error) {
    return common::Error(fmt::format("line {}: {}", error.mark.line + 1, error.msg));
  }
  // Empty text, or text with nothing but comments, parses to a null node without an exception, so
  // it needs its own check. There is no useful line to name.
  if (!root.IsDefined() || root.IsNull()) return common::Error("end of input: no YAML document");
  if (!root.IsMap())
    return common::Error(fmt::format("line {}: expected a mapping at the top level", lineOf(root)));
  return root;
}

}  // namespace

// Keys absent from the file keep the zero or empty value of UserSettings, so the result does not
// tell an absent port from a port of 0. A new field needs a line here and one in
// encodeUserSettings, or files written by the encoder would be refused as holding an unknown key.
Result<UserSettings> decodeUserSettings(std::string_view yaml) {
  auto root = parseDocument(yaml);
  if (!root) return root.error();
  UserSettings out;
  Section top(*root, "");
  top.section("server", [&](Section& s) {
    s.text("host", out.server.host);
    s.integer("port", out.server.port);
  });
  top.section("database", [&](Section& s) {
    s.text("path", out.database.path);
    s.text("backup_path", out.database.backup_path);
    s.integer("max_backup_count", out.database.max_backup_count);
  });
  top.section("logging", [&](Section& s) {
    s.text("dir", out.logging.dir);
    s.text("level", out.logging.level);
    s.text("file", out.logging.file);
    s.integer("max_size_mb", out.logging.max_size_mb);
    s.integer("max_backups", out.logging.max_backups);
    s.text("artifact_dir", out.logging.artifact_dir);
    s.optionalInteger("archive_max_count", out.logging.archive_max_count);
    s.optionalInteger("archive_max_age_days", out.logging.archive_max_age_days);
  });
  top.text("environment", out.environment);
  top.text("mode", out.mode);
  top.section("morva", [&](Section& s) {
    s.text("communication", out.morva.communication);
    // These three keys start with a capital in the file as well; morva5 would be refused.
    s.text("Morva5", out.morva.Morva5);
    s.text("Morva6", out.morva.Morva6);
    s.text("Morva7", out.morva.Morva7);
    s.text("cli_version", out.morva.cli_version);
    s.section("timeouts", [&](Section& t) {
      t.integer("default_ms", out.morva.timeouts.default_ms);
      t.integer("morva_upload_timeout_ms", out.morva.timeouts.morva_upload_timeout_ms);
      t.integer("flash_fwpkg_ms", out.morva.timeouts.flash_fwpkg_ms);
    });
    s.section("retries", [&](Section& r) {
      r.integer("default_count", out.morva.retries.default_count);
      r.integer("morva_unavailable_count", out.morva.retries.morva_unavailable_count);
      r.integer("delay_ms", out.morva.retries.delay_ms);
      r.integer("update_service_max_delay_min", out.morva.retries.update_service_max_delay_min);
    });
  });
  top.section("baseline", [&](Section& s) { s.text("depot_path", out.baseline.depot_path); });
  // Errors collected by the calls above surface only here; without this check a half-filled record
  // would be returned as good.
  if (Status done = top.finish(); !done) return done.error();
  return out;
}

Result<SystemSettings> decodeSystemSettings(std::string_view yaml) {
  auto root = parseDocument(yaml);
  if (!root) return root.error();
  SystemSettings out;
  Section top(*root, "");
  // The one open-ended part of the system file: module names are passed on as they stand.
  top.section("logging", [&](Section& s) { s.textMap("modules", out.logging.modules); });
  top.section("auth", [&](Section& s) {
    s.boolean("auto_login", out.auth.auto_login);
    s.integer("lockout_threshold", out.auth.lockout_threshold);
    s.integer("lockout_base_seconds", out.auth.lockout_base_seconds);
    s.integer("lockout_increment_seconds", out.auth.lockout_increment_seconds);
  });
  top.section("jobs", [&](Section& s) {
    auto& j = out.jobs;
    s.integer("metadata_generator_timeout_minutes", j.metadata_generator_timeout_minutes);
    s.integer("onboarding_timeout_minutes", j.onboarding_timeout_minutes);
    s.integer("onboarding_batch_size", j.onboarding_batch_size);
    s.integer("max_concurrent_jobs", j.max_concurrent_jobs);
    s.integer("max_concurrent_onboarding", j.max_concurrent_onboarding);
    s.integer("max_concurrent_firmware_update", j.max_concurrent_firmware_update);
    s.integer("max_concurrent_analyze_firmware", j.max_concurrent_analyze_firmware);
    s.integer("max_concurrent_compliance", j.max_concurrent_compliance);
    s.integer("max_concurrent_delete_server", j.max_concurrent_delete_server);
    s.integer("max_concurrent_custom_tresk_build", j.max_concurrent_custom_tresk_build);
    s.integer("max_onboarded_servers", j.max_onboarded_servers);
    s.integer("firmware_update_job_timeout_minutes", j.firmware_update_job_timeout_minutes);
    s.integer("analyze_batch_timeout_minutes", j.analyze_batch_timeout_minutes);
  });
  top.section("baseline", [&](Section& s) {
    auto& b = out.baseline;
    s.integer("max_concurrent_bundle_upload", b.max_concurrent_bundle_upload);
    s.integer("max_concurrent_bundle_delete", b.max_concurrent_bundle_delete);
    s.integer("max_baselines", b.max_baselines);
    // The one field that takes a fraction; 2.5 and 2 are both valid.
    s.real("bundle_upload_space_multiplier", b.bundle_upload_space_multiplier);
    // This field is 64 bits wide, so integer() applies the 64-bit limits here instead of those of
    // int.
    s.integer("bundle_upload_min_reserve_mb", b.bundle_upload_min_reserve_mb);
    s.integer("firmware_bundle_upload_read_timeout_minutes",
              b.firmware_bundle_upload_read_timeout_minutes);
    s.integer("firmware_bundle_upload_write_timeout_minutes",
              b.firmware_bundle_upload_write_timeout_minutes);
    s.integer("port", b.port);
    s.text("service_url", b.service_url);
    s.text("callback_url", b.callback_url);
  });
  top.section("localization", [&](Section& s) {
    s.boolean("strict_missing_keys", out.localization.strict_missing_keys);
  });
  if (Status done = top.finish(); !done) return done.error();
  return out;
}

// Writes the keys under the names and nesting that decodeUserSettings reads, so that its output
// can be decoded again. Begin and end marks must stay balanced by hand, as the emitter only sees a
// stream of calls.
Result<std::string> encodeUserSettings(const UserSettings& s) {
  try {
    YAML::Emitter out;
    // An unset limit is written as null, which the decoder skips, so it comes back unset; a limit
    // of 0 is written as 0 and stays a real value.
    auto optional = [&](const std::optional<int>& value) {
      if (value) {
        out << *value;
      } else {
        out << YAML::Null;
      }
    };
    // The plain style drops a carriage return at either end when read back (and "~\r" would read
    // as null), so a text holding one is written double-quoted, where it is escaped.
    auto text = [&](const std::string& value) {
      // The manipulator holds for the next value only, so later texts return to the emitter's own
      // choice of style.
      if (value.find('\r') != std::string::npos) out << YAML::DoubleQuoted;
      out << value;
    };
    out << YAML::BeginMap;
    out << YAML::Key << "server" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "host" << YAML::Value;
    text(s.server.host);
    out << YAML::Key << "port" << YAML::Value << s.server.port;
    out << YAML::EndMap;
    out << YAML::Key << "database" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "path" << YAML::Value;
    text(s.database.path);
    out << YAML::Key << "backup_path" << YAML::Value;
    text(s.database.backup_path);
    out << YAML::Key << "max_backup_count" << YAML::Value << s.database.max_backup_count;
    out << YAML::EndMap;
    out << YAML::Key << "logging" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "dir" << YAML::Value;
    text(s.logging.dir);
    out << YAML::Key << "level" << YAML::Value;
    text(s.logging.level);
    out << YAML::Key << "file" << YAML::Value;
    text(s.logging.file);
    out << YAML::Key << "max_size_mb" << YAML::Value << s.logging.max_size_mb;
    out << YAML::Key << "max_backups" << YAML::Value << s.logging.max_backups;
    out << YAML::Key << "artifact_dir" << YAML::Value;
    text(s.logging.artifact_dir);
    out << YAML::Key << "archive_max_count" << YAML::Value;
    optional(s.logging.archive_max_count);
    out << YAML::Key << "archive_max_age_days" << YAML::Value;
    optional(s.logging.archive_max_age_days);
    out << YAML::EndMap;
    out << YAML::Key << "environment" << YAML::Value;
    text(s.environment);
    out << YAML::Key << "mode" << YAML::Value;
    text(s.mode);
    out << YAML::Key << "morva" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "communication" << YAML::Value;
    text(s.morva.communication);
    out << YAML::Key << "Morva5" << YAML::Value;
    text(s.morva.Morva5);
    out << YAML::Key << "Morva6" << YAML::Value;
    text(s.morva.Morva6);
    out << YAML::Key << "Morva7" << YAML::Value;
    text(s.morva.Morva7);
    out << YAML::Key << "cli_version" << YAML::Value;
    text(s.morva.cli_version);
    out << YAML::Key << "timeouts" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "default_ms" << YAML::Value << s.morva.timeouts.default_ms;
    out << YAML::Key << "morva_upload_timeout_ms" << YAML::Value
        << s.morva.timeouts.morva_upload_timeout_ms;
    out << YAML::Key << "flash_fwpkg_ms" << YAML::Value << s.morva.timeouts.flash_fwpkg_ms;
    out << YAML::EndMap;
    out << YAML::Key << "retries" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "default_count" << YAML::Value << s.morva.retries.default_count;
    out << YAML::Key << "morva_unavailable_count" << YAML::Value
        << s.morva.retries.morva_unavailable_count;
    out << YAML::Key << "delay_ms" << YAML::Value << s.morva.retries.delay_ms;
    out << YAML::Key << "update_service_max_delay_min" << YAML::Value
        << s.morva.retries.update_service_max_delay_min;
    out << YAML::EndMap;
    // Closes morva, after the line above closed retries. Without it baseline would land inside
    // morva, where the decoder knows no such key.
    out << YAML::EndMap;
    out << YAML::Key << "baseline" << YAML::Value << YAML::BeginMap;
    out << YAML::Key << "depot_path" << YAML::Value;
    text(s.baseline.depot_path);
    out << YAML::EndMap;
    out << YAML::EndMap;
    // The emitter records a misuse, such as a value where a key belongs, in its state instead of
    // throwing, so the state is checked before the text is used.
    if (!out.good()) return common::Error(out.GetLastError());
    // Copies the text out of the emitter's buffer before the emitter is destroyed, and adds the
    // final newline that it does not write itself.
    return std::string(out.c_str()) + "\n";
  } catch (const YAML::Exception& error) {
    return common::Error(error.what());
  }
}

}  // namespace fm::config
