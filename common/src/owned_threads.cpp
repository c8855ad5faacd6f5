#include "common/owned_threads.hpp"

namespace common {

OwnedThreads::~OwnedThreads() {
  while (true) {
    std::list<std::unique_ptr<Entry>> all;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) return;
      all.swap(threads_);
    }
    // Outside the lock: a thread still ending may start another, joined on the next round.
    for (auto& entry : all) entry->thread.join();
  }
}

void OwnedThreads::start(std::function<void()> work) {
  auto entry = std::make_unique<Entry>();
  Entry* self = entry.get();
  std::lock_guard lock(mutex_);
  joinEndedLocked();
  threads_.push_back(std::move(entry));
  // Started under the lock, so the entry is in place before the work can end and be reaped.
  self->thread = std::jthread([self, work = std::move(work)]() mutable {
    work();
    // What the work captured goes before the thread counts as ended.
    work = nullptr;
    self->ended.store(true, std::memory_order_release);
  });
}

bool OwnedThreads::joinEnded() {
  std::lock_guard lock(mutex_);
  joinEndedLocked();
  return threads_.empty();
}

int OwnedThreads::running() const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& entry : threads_)
    if (!entry->ended.load(std::memory_order_acquire)) ++count;
  return count;
}

void OwnedThreads::joinEndedLocked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if ((*it)->ended.load(std::memory_order_acquire)) {
      (*it)->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace common
