#include "runner.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "command_line.hpp"

namespace trawlen {

namespace {

// A closable FIFO; pop() waits for an item and returns nothing once closed and drained.
template <class T> class Queue {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

struct Job {
  size_t index;
  std::string address;
};

struct IndexedResult {
  size_t index;
  ServerInfo result;
};

}  // namespace

std::vector<ServerInfo> discoverAll(const std::vector<std::string>& addresses,
                                    std::int64_t timeoutSeconds, const ProbeFunction& probe) {
  Queue<Job> jobs;
  Queue<IndexedResult> results;
  std::vector<std::thread> workers;
  workers.reserve(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&jobs, &results, &probe, timeoutSeconds] {
      while (auto job = jobs.pop()) {
        results.push(IndexedResult{job->index, probe(job->address, timeoutSeconds)});
      }
    });
  }
  for (size_t i = 0; i < addresses.size(); ++i) jobs.push(Job{i, addresses[i]});
  jobs.close();
  for (std::thread& worker : workers) worker.join();
  results.close();

  std::vector<ServerInfo> ordered(addresses.size());
  while (auto item = results.pop()) ordered[item->index] = std::move(item->result);
  return ordered;
}

int runProgram(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const ProbeFunction& probe) {
  std::string program = args.empty() ? std::string("trawlen") : args.front();
  std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  ParsedCommandLine parsed = parseCommandLine(rest);
  if (parsed.outcome == ParseOutcome::kHelp) {
    err << usageText(program);
    return 0;
  }
  if (parsed.outcome == ParseOutcome::kError) {
    err << parsed.message << "\n" << usageText(program);
    return 2;
  }
  const CommandLine& options = parsed.options;
  if (options.ip.empty() && options.input.empty()) {
    err << "Error: Either --ip or --input must be specified\n" << usageText(program);
    return 1;
  }
  if (!options.ip.empty() && !options.input.empty()) {
    err << "Error: Cannot specify both --ip and --input\n" << usageText(program);
    return 1;
  }

  std::vector<std::string> addresses;
  if (!options.ip.empty()) {
    addresses.push_back(options.ip);
  } else {
    auto read = readAddressFile(options.input);
    if (!read.ok()) {
      err << read.error().text() << "\n";
      return 1;
    }
    addresses = std::move(read).value();
  }

  out << formatResults(discoverAll(addresses, options.timeout, probe));
  out.flush();
  return 0;
}

}  // namespace trawlen
