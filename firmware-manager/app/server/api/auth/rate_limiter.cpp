/*
 * Limits password guessing on two scales under one mutex: a tracker per source and account that
 * locks after a number of failures, and a pace per account that slows attempts from all sources
 * together. Begin reserves an attempt in both tables, and Finish gives the reservation back and
 * books the result, so each allowed Begin needs one Finish. Helpers that work on the tables expect
 * mutex_ to be held already. Both tables are bounded by maxTrackers_, though the paces may briefly
 * exceed it.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "app/server/api/auth/login.hpp"
#include "common/text.hpp"

namespace fm::auth {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Rounds up to whole seconds, so a wait still running never reads as 0: 4.2 seconds give 5, and
// exactly 4 also give 5.
int secondsUntil(TimePoint until, TimePoint current) {
  const auto left = until - current;
  if (left <= std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(left).count()) + 1;
}

// Makes "CORP\Ann", "ANN" and " ann " one account; otherwise a new spelling would open a fresh
// count.
std::string accountKey(std::string_view user) {
  size_t backslash = user.find('\\');
  if (backslash != std::string_view::npos) user = user.substr(backslash + 1);
  return common::text::asciiLower(common::text::trimSpace(user));
}

}  // namespace

LoginLimiter::LoginLimiter(int threshold, int baseSeconds, int incrementSeconds,
                           const common::Clock& clock, size_t maxTrackers)
    : threshold_(threshold >= 1 ? threshold : 3), baseSeconds_(baseSeconds >= 1 ? baseSeconds : 10),
      incrementSeconds_(incrementSeconds >= 1 ? incrementSeconds : 10), clock_(&clock),
      maxTrackers_(maxTrackers > 0 ? maxTrackers : 1) {}

std::string LoginLimiter::sourceKey(std::string_view caller) {
  std::string address = canonicalAddress(caller);
  in6_addr v6{};
  if (address.find(':') == std::string::npos || ::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
    return address;
  std::memset(reinterpret_cast<unsigned char*>(&v6) + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

std::string LoginLimiter::normalizeKey(std::string_view caller, std::string_view user) {
  // A space cannot be part of an address, so no two pairs make one key.
  return sourceKey(caller) + " " + accountKey(user);
}

TimePoint LoginLimiter::now() const { return clock_->wallTime(); }

LoginLimiter::Tracker* LoginLimiter::trackerLocked(const std::string& key, TimePoint current) {
  auto found = trackers_.find(key);
  if (found == trackers_.end() && trackers_.size() >= maxTrackers_) {
    // Full: drop idle trackers that lock nobody, then the least recently seen idle one; a lock is
    // never dropped, or fresh keys would lift it.
    auto evictable = [current](const Tracker& tracker) {
      // A tracker with pending attempts must stay, since Finish looks it up to take the
      // reservation back.
      return tracker.pending == 0 && tracker.LockedUntil <= current;
    };
    for (auto it = trackers_.begin(); it != trackers_.end();) {
      // A tracker whose lock has expired still holds a count at or over the threshold, so it
      // outlasts this sweep and can leave only in the next loop, least recently seen first.
      it = evictable(it->second) && it->second.FailedCount < threshold_ ? trackers_.erase(it)
                                                                        : std::next(it);
    }
    while (trackers_.size() >= maxTrackers_) {
      auto oldest = trackers_.end();
      for (auto it = trackers_.begin(); it != trackers_.end(); ++it) {
        if (evictable(it->second) &&
            (oldest == trackers_.end() || it->second.lastSeen < oldest->second.lastSeen)) {
          oldest = it;
        }
      }
      // Nothing can be dropped, so Begin refuses the new key; a key already in the table never
      // gets here.
      if (oldest == trackers_.end()) return nullptr;
      trackers_.erase(oldest);
    }
  }
  Tracker& tracker = trackers_[key];
  tracker.lastSeen = current;
  return &tracker;
}

bool LoginLimiter::lockedLocked(const std::string& key, TimePoint current) {
  auto found = trackers_.find(key);
  if (found == trackers_.end() || found->second.LockedUntil == TimePoint{}) return false;
  // An expired lock also clears the failures, so the caller starts again from 0. With attempts
  // under way the entry is reset instead of erased, to keep their pending count.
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

int LoginLimiter::remainingLocked(const std::string& key, TimePoint current) {
  auto found = trackers_.find(key);
  if (found == trackers_.end() || found->second.LockedUntil == TimePoint{}) return 0;
  if (int left = secondsUntil(found->second.LockedUntil, current); left > 0) return left;
  if (found->second.pending == 0) trackers_.erase(found);
  return 0;
}

int LoginLimiter::soonestUnlockLocked(TimePoint current) const {
  int soonest = 0;
  for (const auto& [key, tracker] : trackers_) {
    const int left = secondsUntil(tracker.LockedUntil, current);
    if (left > 0 && (soonest == 0 || left < soonest)) soonest = left;
  }
  return std::max(soonest, 1);
}

// With threshold 3, base 10 and increment 10, the third failure locks for 10 seconds and a fourth
// on the same tracker for 20, counted from that failure.
void LoginLimiter::failLocked(Tracker& tracker, TimePoint current) {
  tracker.FailedCount += 1;
  if (tracker.FailedCount >= threshold_) {
    tracker.LockedUntil =
        current +
        std::chrono::seconds(baseSeconds_ + (tracker.FailedCount - threshold_) * incrementSeconds_);
  }
}

LoginLimiter::Pace& LoginLimiter::paceLocked(const std::string& account, TimePoint current) {
  auto found = paces_.find(account);
  if (found == paces_.end() && paces_.size() >= maxTrackers_) {
    // Full: drop the drained paces, then the idle one with the least left to drain, so that an
    // account under guessing keeps its pace.
    std::erase_if(paces_, [current](const auto& entry) {
      return entry.second.pending == 0 && entry.second.drainedAt <= current;
    });
    while (paces_.size() >= maxTrackers_) {
      auto least = paces_.end();
      for (auto it = paces_.begin(); it != paces_.end(); ++it) {
        if (it->second.pending == 0 &&
            (least == paces_.end() || it->second.drainedAt < least->second.drainedAt)) {
          least = it;
        }
      }
      if (least == paces_.end()) break;  // every one has an attempt under way: a short overflow
      paces_.erase(least);
    }
  }
  Pace& pace = paces_[account];
  // A wall clock set back leaves no account waiting longer than a full pace.
  pace.drainedAt = std::min(pace.drainedAt, current + kAccountBurst * kAccountDrain);
  return pace;
}

// Five drains of 6 seconds make a full pace of 30. After five failures at once drainedAt is 30
// seconds ahead and one more would make 36, so the wait is 6. With no failures and four attempts
// pending the sum is exactly 30, and the attempt is taken.
int LoginLimiter::paceWait(const Pace& pace, TimePoint current) {
  // The attempt is taken when its failure, with those of the attempts under way, would still fit.
  const TimePoint full = std::max(pace.drainedAt, current) + (pace.pending + 1) * kAccountDrain;
  const auto left = full - kAccountBurst * kAccountDrain - current;
  if (left <= std::chrono::system_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

void LoginLimiter::paceFail(Pace& pace, TimePoint current) {
  // Starts from now when the pace has already drained, so quiet time earns no credit beyond the
  // burst.
  pace.drainedAt = std::max(pace.drainedAt, current) + kAccountDrain;
}

LoginLimiter::Attempt LoginLimiter::Begin(const std::string& caller, const std::string& user) {
  const std::string key = normalizeKey(caller, user);
  const auto current = now();
  std::lock_guard lock(mutex_);
  if (lockedLocked(key, current)) return {false, remainingLocked(key, current)};
  // Counts running attempts as if they had failed: with threshold 3, one failure and two pending
  // attempts refuse another parallel guess, which could otherwise slip in before those finish.
  if (auto found = trackers_.find(key);
      found != trackers_.end() && found->second.FailedCount + found->second.pending >= threshold_) {
    return {false, baseSeconds_};
  }
  Pace& pace = paceLocked(accountKey(user), current);
  if (int wait = paceWait(pace, current); wait > 0) return {false, wait};
  Tracker* tracker = trackerLocked(key, current);
  if (tracker == nullptr) return {false, soonestUnlockLocked(current)};
  // Both counts rise only once every check has passed; a refused attempt holds no reservation and
  // must not be finished.
  tracker->pending += 1;
  pace.pending += 1;
  return {true, 0};
}

void LoginLimiter::Finish(const std::string& caller, const std::string& user, bool success) {
  const std::string key = normalizeKey(caller, user);
  const auto current = now();
  std::lock_guard lock(mutex_);
  Pace& pace = paceLocked(accountKey(user), current);
  pace.pending = std::max(0, pace.pending - 1);
  // A success takes nothing off the drain, so failures from other sources keep slowing the
  // account.
  if (!success) paceFail(pace, current);
  Tracker* tracker = trackerLocked(key, current);
  if (tracker == nullptr) return;
  tracker->pending = std::max(0, tracker->pending - 1);
  if (success) {
    if (tracker->pending == 0) {
      trackers_.erase(key);
    } else {
      // Other attempts are under way and their pending count must survive, so only the failures
      // and the lock are cleared.
      tracker->FailedCount = 0;
      tracker->LockedUntil = {};
    }
  } else {
    failLocked(*tracker, current);
  }
}

bool LoginLimiter::IsLocked(const std::string& caller, const std::string& user) {
  std::lock_guard lock(mutex_);
  return lockedLocked(normalizeKey(caller, user), now());
}

void LoginLimiter::RecordFailure(const std::string& caller, const std::string& user) {
  const auto current = now();
  std::lock_guard lock(mutex_);
  // Counts against the pace and the tracker as a failed Finish does, but gives back no
  // reservation.
  paceFail(paceLocked(accountKey(user), current), current);
  if (Tracker* tracker = trackerLocked(normalizeKey(caller, user), current); tracker != nullptr)
    failLocked(*tracker, current);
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
