// A controller that takes every operation as done with an empty answer; a test derives from it and
// scripts only the operations its case drives.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/server/morvaadapter/adapter.hpp"

namespace fm::testing {

class IdleAdapter : public morvaadapter::MORVAAdapter {
 public:
  using Context = morvaadapter::Context;
  using OperationResult = morvaadapter::OperationResult;

  OperationResult ConnectNode(Context) override { return {}; }
  OperationResult DisconnectNode(Context) override { return {}; }
  OperationResult ExecuteDeleteAllComponents(Context) override { return {}; }
  OperationResult ExecuteDetectMORVA(Context) override { return {}; }
  OperationResult ExecuteInstallSetAdd(Context, const std::string&) override { return {}; }
  OperationResult ExecuteInstallSetClearTaskQueue(Context) override { return {}; }
  OperationResult ExecuteInstallSetDelete(Context, const std::string&) override { return {}; }
  OperationResult ExecuteInstallSetInvoke(Context, const std::string&) override { return {}; }
  OperationResult ExecuteRawDeleteCommand(Context, const std::string&,
                                          const std::map<std::string, std::string>&) override {
    return {};
  }
  OperationResult ExecuteRawGetCommand(Context, const std::string&, bool) override { return {}; }
  OperationResult ExecuteRawPatchCommand(Context, std::string_view, const std::string&) override {
    return {};
  }
  OperationResult ExecuteRawPostCommand(Context, std::string_view, const std::string&) override {
    return {};
  }
  OperationResult ExecuteTaskQueue(Context) override { return {}; }
  OperationResult ExecuteUploadComp(Context, const std::string&) override { return {}; }
  OperationResult ExecuteUploadCompWithCompsig(Context, const std::string&,
                                               const std::string&) override {
    return {};
  }
};

}  // namespace fm::testing
