// The action runner: one action of the library by name, with installer properties from the
// command line or a file, an installer session that records the log, and a report of the
// properties the action set.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "setwick/installer_session.hpp"

namespace setwick::driver {

struct Options {
  std::string action;
  // In command-line order; a later value of a name wins.
  std::vector<std::pair<std::string, std::string>> properties;
  // The installer answers every log line with a cancel, as when the user stops the install.
  bool cancel = false;
  // The action library; empty: the one beside the program.
  std::string library;
};

// Arguments without the program name: <action> [NAME=VALUE...] [--properties FILE] [--cancel]
// [--library PATH].
common::Result<Options> ParseArguments(const std::vector<std::string>& arguments);
// "NAME=VALUE" lines; blank lines and lines starting with '#' are skipped.
common::Status ReadPropertiesFile(const std::string& path, Options& options);
extern const char kUsage[];

class Session : public InstallerSession {
 public:
  explicit Session(const Options& options);
  ~Session() override;
  bool getProperty(const std::string& name, std::string& value) override;
  bool setProperty(const std::string& name, const std::string& value) override;
  MessageAnswer logMessage(MessageKind kind, const std::string& text) override;

  const std::map<std::string, std::string>& properties() const { return properties_; }
  const std::set<std::string>& changed() const { return changed_; }
  const std::vector<std::string>& log() const { return log_; }

 private:
  std::map<std::string, std::string> properties_;
  std::set<std::string> changed_;
  std::vector<std::string> log_;
  bool cancel_;
};

// Properties whose values the report never shows.
bool IsSecretProperty(const std::string& name);

uint32_t RunAction(EntryPoint entry, Session& session);
// The log lines, the properties the action set ("NAME=value", secrets masked) and the status.
void Report(const Session& session, uint32_t status, std::ostream& out);

}  // namespace setwick::driver
