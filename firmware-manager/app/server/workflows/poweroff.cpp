#include "app/server/workflows/poweroff.hpp"

#include "app/server/logger/logger.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace fm::workflows {

bool isSessionExpired(const morvaadapter::OperationResult& result) {
  if (result.is(morvaadapter::models::AdapterStatus::kSessionExpired)) return true;
  if (result.LegacyCode == 30 || result.LegacyCode == 31 || result.LegacyCode == 149) return true;
  for (const std::string& text :
       {common::text::asciiLower(result.Message), common::text::asciiLower(result.Text)}) {
    if (text.find("session has expired") != std::string::npos ||
        text.find("session is invalid") != std::string::npos ||
        text.find("login again with proper credentials") != std::string::npos) {
      return true;
    }
  }
  return false;
}

common::Status waitForPowerStateRetry(const common::Context& ctx,
                                      std::chrono::nanoseconds duration) {
  if (auto waited = ctx.sleep(duration); !waited) {
    return common::Error::wrap("context cancelled during power state verification",
                               std::move(waited).error());
  }
  return common::okStatus();
}

common::Status verifyServerPowerState(const common::Context& ctx,
                                      morvaadapter::MORVAAdapter& adapter,
                                      const std::string& expected, int attempts) {
  logger::Info("Verifying server power state: expected={}, maxRetries={}", expected, attempts);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    auto retry = [&]() -> common::Status {
      if (attempt == attempts) return common::okStatus();
      return waitForPowerStateRetry(ctx, kPowerStateRetryWait);
    };
    auto read = adapter.ExecuteRawGetCommand(ctx, std::string(kSystemPath), false);
    if (read.StatusCode != 0) {
      logger::Warn("Failed to get system data (attempt {}/{}): status={}, message={}", attempt,
                   attempts, read.StatusCode, read.Message);
      if (auto waited = retry(); !waited) return waited;
      continue;
    }
    auto doc = common::json::Document::parseObject(read.Payload.text);
    if (!doc) {
      logger::Warn("Failed to parse system data (attempt {}/{}): {}", attempt, attempts,
                   doc.error().text());
      if (auto waited = retry(); !waited) return waited;
      continue;
    }
    auto state = doc->root().member("PowerState").string();
    if (!state) {
      logger::Warn("PowerState field not found in system data (attempt {}/{})", attempt, attempts);
      if (auto waited = retry(); !waited) return waited;
      continue;
    }
    logger::Info("Power state verification attempt {}/{}: current={}, expected={}", attempt,
                 attempts, *state, expected);
    if (*state == expected) {
      logger::Info("Power state verified successfully: {}", *state);
      return common::okStatus();
    }
    logger::Info("Power state mismatch, waiting {}s before retry...", kPowerStateRetryWait.count());
    if (auto waited = retry(); !waited) return waited;
  }
  return common::Error(fmt::format("power state verification failed after {} attempts: expected {}",
                                   attempts, expected));
}

common::Status executeServerPowerOff(const common::Context& ctx,
                                     morvaadapter::MORVAAdapter& adapter,
                                     const std::string& serverID) {
  static constexpr std::string_view kBody = R"({"ResetType":"ForceOff"})";
  logger::Info("Executing power-off for server {}", serverID);
  logger::Info("Sending POST request to {} with ResetType=ForceOff", kSystemResetPath);
  auto sent = adapter.ExecuteRawPostCommand(ctx, kBody, std::string(kSystemResetPath));
  if (isSessionExpired(sent)) {
    logger::Warn("Session expired during power-off POST - attempting to reconnect...");
    adapter.DisconnectNode(common::Context({}, ctx.clock()));
    ctx.clock().sleepFor(kSessionRenewWait, std::stop_token{});
    auto connected = adapter.ConnectNode(ctx);
    if (connected.StatusCode != 0) {
      return common::Error("failed to reconnect after session expiry: " + connected.Message);
    }
    logger::Info("Reconnected successfully, retrying power-off POST...");
    sent = adapter.ExecuteRawPostCommand(ctx, kBody, std::string(kSystemResetPath));
  }
  if (sent.StatusCode != 0) {
    logger::Error("Power-off POST failed: status={}, message={}", sent.StatusCode, sent.Message);
    return common::Error(
        fmt::format("power-off command failed (status={}): {}", sent.StatusCode, sent.Message));
  }
  logger::Info("Power-off command sent successfully (status={})", sent.StatusCode);
  if (auto verified = verifyServerPowerState(ctx, adapter, "Off", kPowerStateAttempts); !verified) {
    logger::Warn(
        "Power state verification failed (non-critical): {} - power-off command was sent successfully",
        verified.error().text());
  }
  logger::Info("Server {} power-off operation completed", serverID);
  return common::okStatus();
}

}  // namespace fm::workflows
