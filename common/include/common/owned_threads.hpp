// Threads a service starts and keeps: each is joined, by the next start once it has ended or by
// the owner at the latest, so none outlives what it works on. Stopping them is the work's own
// affair (each takes the stop token of whatever it serves).
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace common {

class OwnedThreads {
 public:
  OwnedThreads() = default;
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;
  // Joins every thread: whoever owns them has ended their work first (stopped what it waits on).
  ~OwnedThreads();

  // Runs `work` on a thread of its own; threads whose work has ended are joined here.
  void start(std::function<void()> work);
  // Joins the threads whose work has ended; true when none is left running.
  bool joinEnded();
  // Threads whose work has not ended yet.
  int running() const;

 private:
  struct Entry {
    std::atomic<bool> ended{false};
    std::jthread thread;
  };
  void joinEndedLocked();

  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Entry>> threads_;
};

}  // namespace common
