// A simulator-backed fixture for the session commands: a private home (session store and command
// state), a writer that records output, and contexts built the way the core builds them.
#pragma once

#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>

#include "redfishlib/internal/model/session_manager.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"
#include "redfishlib/output/writers.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::testing {

inline model::Args ArgsFromJSON(const std::string& text) {
  auto parsed = json::Value::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  model::Args args;
  if (!parsed.ok()) return args;
  for (auto it = parsed->get().MemberBegin(); it != parsed->get().MemberEnd(); ++it) {
    args[it->name.GetString()] = json::Value(it->value);
  }
  return args;
}

class SessionCommandTest : public SimulatorTest {
 protected:
  void SetUp() override {
    const char* previous = ::getenv("HOME");
    previousHome_ = previous != nullptr ? previous : "";
    ::setenv("HOME", home.str().c_str(), 1);
    store = std::shared_ptr<sessionstore::SessionStore>(
        sessionstore::NewEncryptedFileSessionStore((home.path() / "sessions").string()));
    SimulatorTest::SetUp();
  }
  void TearDown() override {
    SimulatorTest::TearDown();
    if (previousHome_.empty()) {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", previousHome_.c_str(), 1);
    }
  }

  // A context for `name` on `host`, with a session manager over the private store.
  model::CommandContext contextFor(const std::string& name, std::shared_ptr<model::Host> host,
                                   const std::string& args = "{}") {
    model::CommandContext context;
    context.Host = std::move(host);
    context.Command = std::make_shared<model::Command>();
    context.Command->command = name;
    context.Command->args = ArgsFromJSON(args);
    context.Session = model::NewSessionManager(store);
    context.ContextLogger = log.logger;
    context.Writer = &writer;
    context.VnicURL = vnicURL;
    context.Native = native;
    return context;
  }

  std::shared_ptr<model::Host> plainHost(std::string url) const {
    auto host = std::make_shared<model::Host>();
    host->URL = std::move(url);
    return host;
  }

  // The record stored under the host key or identifier, or its error.
  common::Result<sessionstore::SessionRecord> stored(const std::string& key) {
    return store->Load(key);
  }
  std::string hostKey() const { return *sessionstore::NormalizeHostKey(sim->url()); }

  ScratchDir home;
  std::shared_ptr<sessionstore::SessionStore> store;
  std::ostringstream out;
  output::DataWriter writer{out, nullptr};
  // The virtual-NIC URL contextFor gives; empty: the controller's fixed address.
  std::string vnicURL;
  // The native table contextFor gives; null: the process's table.
  const nativebridge::NativeFunctions* native = nullptr;

 private:
  std::string previousHome_;
};

}  // namespace morvarest::testing
