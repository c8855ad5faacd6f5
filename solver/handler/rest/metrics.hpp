// A small metrics registry that writes the Prometheus text exposition format: labelled counters
// and histograms, plus a few process metrics read from /proc at scrape time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace solver::rest {

using LabelValues = std::vector<std::string>;

class CounterVec {
 public:
  CounterVec(std::string name, std::string help, std::vector<std::string> labels);
  void Add(const LabelValues& values, double amount = 1);
  double Value(const LabelValues& values) const;
  void Write(std::string& out) const;
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> labels_;
  mutable std::mutex mutex_;
  std::map<LabelValues, double> values_;
};

class HistogramVec {
 public:
  HistogramVec(std::string name, std::string help, std::vector<std::string> labels,
               std::vector<double> buckets);
  void Observe(const LabelValues& values, double sample);
  uint64_t Count(const LabelValues& values) const;
  void Write(std::string& out) const;
  const std::string& Name() const { return name_; }

 private:
  struct Series {
    std::vector<uint64_t> buckets;  // not cumulative; summed when written
    uint64_t count = 0;
    double sum = 0;
  };
  std::string name_;
  std::string help_;
  std::vector<std::string> labels_;
  std::vector<double> bounds_;
  mutable std::mutex mutex_;
  std::map<LabelValues, Series> series_;
};

// The registry's default buckets, in seconds.
std::vector<double> DefaultBuckets();

class MetricsRegistry {
 public:
  // Fails when the name is taken or not a valid metric name.
  common::Result<std::shared_ptr<CounterVec>> NewCounter(std::string name, std::string help,
                                                         std::vector<std::string> labels);
  common::Result<std::shared_ptr<HistogramVec>> NewHistogram(std::string name, std::string help,
                                                             std::vector<std::string> labels,
                                                             std::vector<double> buckets);
  // Every registered metric in name order, then the process metrics.
  std::string Render() const;

 private:
  common::Status claim(const std::string& name);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<CounterVec>> counters_;
  std::map<std::string, std::shared_ptr<HistogramVec>> histograms_;
};

// A label value written between double quotes: backslash, quote and newline escaped.
std::string EscapeLabelValue(std::string_view value);

}  // namespace solver::rest
