/*
 * Keeps labelled counters and histograms in memory and renders them as Prometheus text. A registry
 * checks each name, creates the metric and shares it with the caller, who then updates it directly
 * without going through the registry. Each metric guards its own series with a mutex, and the
 * registry guards its two maps with another. Render holds the registry's lock while each metric
 * takes its own in turn, so code holding a metric's lock must not call into the registry. Process
 * figures are read afresh for each rendering and appended last.
 */
#include "handler/rest/metrics.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <sys/resource.h>

#include "common/files.hpp"
#include "common/text.hpp"

namespace solver::rest {

namespace {

std::string formatValue(double value) { return fmt::format("{}", value); }

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    // Digits are accepted from the second character on: "http_2xx" passes, "2xx" does not.
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

void writeHeader(std::string& out, std::string_view name, std::string_view help,
                 std::string_view type) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// {a="x",b="y"} with an optional extra label (le) at the end; "" when there are none.
std::string labelSet(const std::vector<std::string>& names, const LabelValues& values,
                     std::string_view extraName = {}, std::string_view extraValue = {}) {
  std::string out;
  // Names and values are matched by position, and the shorter list ends the loop. Names {a, b},
  // values {x, y} and the extra pair le, 0.5 give {a="x",b="y",le="0.5"}.
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    out += out.empty() ? "{" : ",";
    out += names[i] + "=\"" + EscapeLabelValue(values[i]) + "\"";
  }
  if (!extraName.empty()) {
    out += out.empty() ? "{" : ",";
    // The extra value is written without escaping, which suits the formatted numbers and "+Inf"
    // that Write passes.
    out += std::string(extraName) + "=\"" + std::string(extraValue) + "\"";
  }
  if (!out.empty()) out += "}";
  return out;
}

// Each group of figures is left out when its source cannot be read, so a failure here does not
// spoil the rest of the output.
void writeProcessMetrics(std::string& out) {
  static const auto started = std::chrono::system_clock::now();
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    // Seconds and microseconds are added separately, then combined. User time 1 s 500000 us and
    // system time 0 s 700000 us give 1 + 1200000 / 1e6 = 2.2.
    double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    writeHeader(out, "process_cpu_seconds_total",
                "Total user and system CPU time spent in seconds.", "counter");
    out += "process_cpu_seconds_total " + formatValue(cpu) + "\n";
  }
  int fds = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      // Skips the "." and ".." entries; the other entries are named after descriptor numbers.
      if (entry->d_name[0] != '.') ++fds;
    }
    ::closedir(dir);
    writeHeader(out, "process_open_fds", "Number of open file descriptors.", "gauge");
    out += "process_open_fds " + std::to_string(fds) + "\n";
  }
  if (auto statm = common::readWholeFile("/proc/self/statm"); statm.ok()) {
    // A view into the buffer held by statm, valid inside this block. The first two fields are the
    // total and the resident size, counted in pages.
    std::string_view text = *statm;
    size_t space = text.find(' ');
    auto virtualPages = common::text::parseUint64(text.substr(0, space));
    // For "5000 1200 300" the spaces are at 4 and 9, so the second field starts at 5 and has 9 - 4
    // - 1 = 4 characters, "1200". Without the npos test, space + 1 would wrap to 0 and the first
    // field would be read as the second.
    auto residentPages = space == std::string_view::npos
                             ? std::nullopt
                             : common::text::parseUint64(
                                   text.substr(space + 1, text.find(' ', space + 1) - space - 1));
    auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // Both fields must parse, otherwise neither size is written. With 4096-byte pages, 1200
    // resident pages are reported as 4915200 bytes.
    if (virtualPages && residentPages) {
      writeHeader(out, "process_resident_memory_bytes", "Resident memory size in bytes.", "gauge");
      out += "process_resident_memory_bytes " + std::to_string(*residentPages * page) + "\n";
      writeHeader(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", "gauge");
      out += "process_virtual_memory_bytes " + std::to_string(*virtualPages * page) + "\n";
    }
  }
  double start = std::chrono::duration<double>(started.time_since_epoch()).count();
  writeHeader(out, "process_start_time_seconds",
              "Start time of the process since unix epoch in seconds.", "gauge");
  out += "process_start_time_seconds " + fmt::format("{:.3f}", start) + "\n";
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// No bound for infinity is listed, because HistogramVec::Write adds the "+Inf" bucket itself.
std::vector<double> DefaultBuckets() {
  return {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

CounterVec::CounterVec(std::string name, std::string help, std::vector<std::string> labels)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)) {}

void CounterVec::Add(const LabelValues& values, double amount) {
  std::lock_guard lock(mutex_);
  // The first use of a label combination creates its entry at 0 before adding. Values must come in
  // the order of the label names, since the whole list is the key.
  values_[values] += amount;
}

double CounterVec::Value(const LabelValues& values) const {
  std::lock_guard lock(mutex_);
  // Looks up with find so that reading an unknown combination gives 0 without creating a series
  // that would then be exported.
  auto found = values_.find(values);
  return found == values_.end() ? 0 : found->second;
}

void CounterVec::Write(std::string& out) const {
  std::lock_guard lock(mutex_);
  // A counter that has not been used yet writes nothing, not even its header.
  if (values_.empty()) return;
  writeHeader(out, name_, help_, "counter");
  for (const auto& [values, value] : values_)
    out += name_ + labelSet(labels_, values) + " " + formatValue(value) + "\n";
}

HistogramVec::HistogramVec(std::string name, std::string help, std::vector<std::string> labels,
                           std::vector<double> buckets)
    : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)),
      bounds_(std::move(buckets)) {
  // Observe searches the bounds by bisection and Write sums them upwards; both need ascending
  // order, whatever order the caller gave.
  std::sort(bounds_.begin(), bounds_.end());
}

void HistogramVec::Observe(const LabelValues& values, double sample) {
  std::lock_guard lock(mutex_);
  Series& series = series_[values];
  // Sizes the buckets on the first sample of a series. Write indexes them by bounds_, so the two
  // lengths must stay equal.
  if (series.buckets.empty()) series.buckets.assign(bounds_.size(), 0);
  auto slot = std::lower_bound(bounds_.begin(), bounds_.end(), sample);  // le: sample <= bound
  // With bounds 0.005, 0.01 and 0.025, a sample of 0.01 lands in slot 1. A sample above the last
  // bound raises no bucket and shows up in count and sum alone.
  if (slot != bounds_.end()) ++series.buckets[static_cast<size_t>(slot - bounds_.begin())];
  ++series.count;
  series.sum += sample;
}

uint64_t HistogramVec::Count(const LabelValues& values) const {
  std::lock_guard lock(mutex_);
  auto found = series_.find(values);
  return found == series_.end() ? 0 : found->second.count;
}

void HistogramVec::Write(std::string& out) const {
  std::lock_guard lock(mutex_);
  if (series_.empty()) return;
  writeHeader(out, name_, help_, "histogram");
  for (const auto& [values, series] : series_) {
    uint64_t cumulative = 0;
    for (size_t i = 0; i < bounds_.size(); ++i) {
      // Turns separate counts into the running totals the format asks for: buckets 2, 0, 3 are
      // written as 2, 2, 5.
      cumulative += series.buckets[i];
      out += name_ + "_bucket" + labelSet(labels_, values, "le", formatValue(bounds_[i])) + " " +
             std::to_string(cumulative) + "\n";
    }
    // Uses count and not the running total, so samples above the last bound are included: if one
    // more sample lay beyond it, this line says 6 after a 5.
    out += name_ + "_bucket" + labelSet(labels_, values, "le", "+Inf") + " " +
           std::to_string(series.count) + "\n";
    out += name_ + "_sum" + labelSet(labels_, values) + " " + formatValue(series.sum) + "\n";
    out += name_ + "_count" + labelSet(labels_, values) + " " + std::to_string(series.count) + "\n";
  }
}

// The caller must already hold mutex_, and must keep it until the metric is stored, or two threads
// could claim one name. The lock is not taken here because std::mutex cannot be locked twice by
// the same thread.
common::Status MetricsRegistry::claim(const std::string& name) {
  if (!validName(name)) return common::Error("invalid metric name " + common::text::quote(name));
  // Counters and histograms share one set of names, so both maps are searched.
  if (counters_.count(name) != 0 || histograms_.count(name) != 0) {
    return common::Error("duplicate metrics collector registration attempted: " + name);
  }
  return common::okStatus();
}

common::Result<std::shared_ptr<CounterVec>>
MetricsRegistry::NewCounter(std::string name, std::string help, std::vector<std::string> labels) {
  std::lock_guard lock(mutex_);
  if (common::Status ok = claim(name); !ok.ok()) return std::move(ok).error();
  // The metric gets a copy of the name, because the original is moved into the map as the key on
  // the next line.
  auto counter = std::make_shared<CounterVec>(name, std::move(help), std::move(labels));
  counters_.emplace(std::move(name), counter);
  return counter;
}

common::Result<std::shared_ptr<HistogramVec>>
MetricsRegistry::NewHistogram(std::string name, std::string help, std::vector<std::string> labels,
                              std::vector<double> buckets) {
  // Same order as in NewCounter: lock, claim, create, store. A failed claim leaves the maps
  // unchanged.
  std::lock_guard lock(mutex_);
  if (common::Status ok = claim(name); !ok.ok()) return std::move(ok).error();
  auto histogram =
      std::make_shared<HistogramVec>(name, std::move(help), std::move(labels), std::move(buckets));
  histograms_.emplace(std::move(name), histogram);
  return histogram;
}

std::string MetricsRegistry::Render() const {
  std::string out;
  std::lock_guard lock(mutex_);
  auto counter = counters_.begin();
  auto histogram = histograms_.begin();
  while (counter != counters_.end() || histogram != histograms_.end()) {
    // Merges two sorted maps: counters a and c with histogram b come out as a, b, c. The end
    // checks come first so that neither iterator is read past its map. Equal names cannot occur,
    // because claim refuses them.
    bool takeCounter = histogram == histograms_.end() ||
                       (counter != counters_.end() && counter->first < histogram->first);
    if (takeCounter) {
      (counter++)->second->Write(out);
    } else {
      (histogram++)->second->Write(out);
    }
  }
  writeProcessMetrics(out);
  return out;
}

}  // namespace solver::rest
