#include <algorithm>

#include "app/server/api/auth/login.hpp"
#include "common/text.hpp"

namespace fm::auth {

LoginLimiter::LoginLimiter(int threshold, int baseSeconds, int incrementSeconds,
                           const common::Clock& clock, size_t maxTrackers)
    : threshold_(threshold >= 1 ? threshold : 3), baseSeconds_(baseSeconds >= 1 ? baseSeconds : 10),
      incrementSeconds_(incrementSeconds >= 1 ? incrementSeconds : 10), clock_(&clock),
      maxTrackers_(maxTrackers > 0 ? maxTrackers : 1) {}

std::string LoginLimiter::normalizeKey(std::string_view caller, std::string_view user) {
  size_t backslash = user.find('\\');
  if (backslash != std::string_view::npos) user = user.substr(backslash + 1);
  // A space cannot be part of an address, so no two pairs make one key.
  return canonicalAddress(caller) + " " + common::text::asciiLower(common::text::trimSpace(user));
}

std::chrono::system_clock::time_point LoginLimiter::now() const { return clock_->wallTime(); }

LoginLimiter::Tracker& LoginLimiter::trackerLocked(const std::string& key,
                                                   std::chrono::system_clock::time_point current) {
  auto found = trackers_.find(key);
  if (found == trackers_.end() && trackers_.size() >= maxTrackers_) {
    // Full: drop idle trackers that lock nobody, then the least recently seen idle one.
    for (auto it = trackers_.begin(); it != trackers_.end();) {
      const bool idle = it->second.pending == 0 && it->second.LockedUntil <= current;
      it = idle && it->second.FailedCount < threshold_ ? trackers_.erase(it) : std::next(it);
    }
    while (trackers_.size() >= maxTrackers_) {
      auto oldest = trackers_.end();
      for (auto it = trackers_.begin(); it != trackers_.end(); ++it) {
        if (it->second.pending == 0 &&
            (oldest == trackers_.end() || it->second.lastSeen < oldest->second.lastSeen)) {
          oldest = it;
        }
      }
      if (oldest == trackers_.end()) break;
      trackers_.erase(oldest);
    }
  }
  Tracker& tracker = trackers_[key];
  tracker.lastSeen = current;
  return tracker;
}

bool LoginLimiter::lockedLocked(const std::string& key,
                                std::chrono::system_clock::time_point current) {
  auto found = trackers_.find(key);
  if (found == trackers_.end() ||
      found->second.LockedUntil == std::chrono::system_clock::time_point{})
    return false;
  if (current > found->second.LockedUntil) {
    if (found->second.pending == 0) {
      trackers_.erase(found);
    } else {
      found->second.FailedCount = 0;
      found->second.LockedUntil = {};
    }
    return false;
  }
  return true;
}

int LoginLimiter::remainingLocked(const std::string& key,
                                  std::chrono::system_clock::time_point current) {
  auto found = trackers_.find(key);
  if (found == trackers_.end() ||
      found->second.LockedUntil == std::chrono::system_clock::time_point{})
    return 0;
  auto left = found->second.LockedUntil - current;
  if (left > std::chrono::system_clock::duration::zero()) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(left).count()) + 1;
  }
  if (found->second.pending == 0) trackers_.erase(found);
  return 0;
}

void LoginLimiter::failLocked(Tracker& tracker, std::chrono::system_clock::time_point current) {
  tracker.FailedCount += 1;
  if (tracker.FailedCount >= threshold_) {
    tracker.LockedUntil =
        current +
        std::chrono::seconds(baseSeconds_ + (tracker.FailedCount - threshold_) * incrementSeconds_);
  }
}

LoginLimiter::Attempt LoginLimiter::Begin(const std::string& caller, const std::string& user) {
  const std::string key = normalizeKey(caller, user);
  const auto current = now();
  std::lock_guard lock(mutex_);
  if (lockedLocked(key, current)) return {false, remainingLocked(key, current)};
  Tracker& tracker = trackerLocked(key, current);
  if (tracker.FailedCount + tracker.pending >= threshold_) return {false, baseSeconds_};
  tracker.pending += 1;
  return {true, 0};
}

void LoginLimiter::Finish(const std::string& caller, const std::string& user, bool success) {
  const std::string key = normalizeKey(caller, user);
  const auto current = now();
  std::lock_guard lock(mutex_);
  Tracker& tracker = trackerLocked(key, current);
  tracker.pending = std::max(0, tracker.pending - 1);
  if (success) {
    if (tracker.pending == 0) {
      trackers_.erase(key);
    } else {
      tracker.FailedCount = 0;
      tracker.LockedUntil = {};
    }
  } else {
    failLocked(tracker, current);
  }
}

bool LoginLimiter::IsLocked(const std::string& caller, const std::string& user) {
  std::lock_guard lock(mutex_);
  return lockedLocked(normalizeKey(caller, user), now());
}

void LoginLimiter::RecordFailure(const std::string& caller, const std::string& user) {
  const auto current = now();
  std::lock_guard lock(mutex_);
  failLocked(trackerLocked(normalizeKey(caller, user), current), current);
}

void LoginLimiter::RecordSuccess(const std::string& caller, const std::string& user) {
  std::lock_guard lock(mutex_);
  trackers_.erase(normalizeKey(caller, user));
}

int LoginLimiter::LockoutRemainingSeconds(const std::string& caller, const std::string& user) {
  std::lock_guard lock(mutex_);
  return remainingLocked(normalizeKey(caller, user), now());
}

size_t LoginLimiter::trackerCount() {
  std::lock_guard lock(mutex_);
  return trackers_.size();
}

}  // namespace fm::auth
