// A controller that takes every operation as done with an empty answer; a test derives from it and
// scripts only the operations its case drives.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/server/morvaadapter/adapter.hpp"

namespace fm::testing {

// Keeps no state and ignores its arguments, so operations may come in any order and each returns a
// value-initialised result. A case that cares whether an operation was called, or with what, must
// override it, since an unscripted call leaves no trace. The override keywords make a changed
// signature in the base class a compile error here.
class IdleAdapter : public morvaadapter::MORVAAdapter {
 public:
  using Context = morvaadapter::Context;
  using OperationResult = morvaadapter::OperationResult;

  OperationResult ConnectNode(const Context&) override { return {}; }
  OperationResult DisconnectNode(const Context&) override { return {}; }
  OperationResult ExecuteDeleteAllComponents(const Context&) override { return {}; }
  OperationResult ExecuteDetectMORVA(const Context&) override { return {}; }
  OperationResult ExecuteInstallSetAdd(const Context&, const std::string&) override { return {}; }
  OperationResult ExecuteInstallSetClearTaskQueue(const Context&) override { return {}; }
  OperationResult ExecuteInstallSetDelete(const Context&, const std::string&) override {
    return {};
  }
  OperationResult ExecuteInstallSetInvoke(const Context&, const std::string&) override {
    return {};
  }
  OperationResult ExecuteRawDeleteCommand(const Context&, const std::string&,
                                          const std::map<std::string, std::string>&) override {
    return {};
  }
  // Returns the same empty result for every path, so code that reads fields out of the answer
  // needs this one scripted.
  OperationResult ExecuteRawGetCommand(const Context&, const std::string&, bool) override {
    return {};
  }
  OperationResult ExecuteRawPatchCommand(const Context&, std::string_view,
                                         const std::string&) override {
    return {};
  }
  OperationResult ExecuteRawPostCommand(const Context&, std::string_view,
                                        const std::string&) override {
    return {};
  }
  // An earlier upload or invoke does not show up here: the queue result stays empty, so a case
  // that follows a task's progress must supply its own sequence of answers.
  OperationResult ExecuteTaskQueue(const Context&) override { return {}; }
  OperationResult ExecuteUploadComp(const Context&, const std::string&) override { return {}; }
  OperationResult ExecuteUploadCompWithCompsig(const Context&, const std::string&,
                                               const std::string&) override {
    return {};
  }
};

}  // namespace fm::testing
