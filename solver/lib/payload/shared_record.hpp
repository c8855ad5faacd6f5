// A copy-on-write handle: copies share one immutable record until one of them writes to it.
#pragma once

#include <memory>
#include <utility>

namespace solver::payload {

template <class T> class SharedRecord {
 public:
  SharedRecord() : record_(emptyRecord()) {}
  SharedRecord(T value)
      : record_(std::make_shared<T>(std::move(value))), owned_(true) {}  // NOLINT: implicit
  explicit SharedRecord(std::shared_ptr<const T> record)
      : record_(record ? std::move(record) : emptyRecord()) {}

  const T& operator*() const { return *record_; }
  const T* operator->() const { return record_.get(); }
  const T& get() const { return *record_; }

  // A private copy to change; the copy is made only while the record is shared.
  T& mutate() {
    if (!owned_ || record_.use_count() != 1) {
      record_ = std::make_shared<T>(*record_);
      owned_ = true;
    }
    return const_cast<T&>(*record_);  // made here as a non-const T and not shared: safe to change
  }

  SharedRecord& operator=(T value) {
    record_ = std::make_shared<T>(std::move(value));
    owned_ = true;
    return *this;
  }

  const std::shared_ptr<const T>& shared() const { return record_; }
  bool sharesWith(const SharedRecord& other) const { return record_ == other.record_; }

 private:
  static const std::shared_ptr<const T>& emptyRecord() {
    static const std::shared_ptr<const T> empty = std::make_shared<const T>();
    return empty;
  }

  std::shared_ptr<const T> record_;
  bool owned_ = false;  // record_ was made here as a non-const T
};

}  // namespace solver::payload
