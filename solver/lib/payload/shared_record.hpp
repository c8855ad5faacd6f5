// A copy-on-write handle: copies share one immutable record until one of them writes to it.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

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
  // Whether no other handle shares the record: mutate() then changes it in place.
  bool unique() const { return owned_ && record_.use_count() == 1; }
  bool sharesWith(const SharedRecord& other) const { return record_ == other.record_; }

 private:
  static const std::shared_ptr<const T>& emptyRecord() {
    static const std::shared_ptr<const T> empty = std::make_shared<const T>();
    return empty;
  }

  std::shared_ptr<const T> record_;
  bool owned_ = false;  // record_ was made here as a non-const T
};

// A list with the same copy-on-write sharing: installables pass through many copies per solve,
// and their device lists are read far more often than they change.
template <class T> class SharedList {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;

  SharedList() = default;
  SharedList(std::vector<T> items) { assign(std::move(items)); }  // NOLINT: implicit
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
  // Shares a list someone else also holds; the first write copies it, even once this handle is the
  // last one (the holder may keep the list in memory it frees without walking the list).
  explicit SharedList(std::shared_ptr<std::vector<T>> items)
      : items_(items && !items->empty() ? std::move(items) : nullptr), owned_(false) {}
  SharedList& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  SharedList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }

  const std::vector<T>& get() const { return items_ ? *items_ : none(); }
  const T* data() const { return get().data(); }
  operator const std::vector<T>&() const { return get(); }  // NOLINT: implicit

  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  size_type size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const T& front() const { return get().front(); }
  const T& back() const { return get().back(); }
  const T& operator[](size_type at) const { return get()[at]; }
  T& operator[](size_type at) { return mutate()[at]; }

  void clear() {
    items_.reset();
    owned_ = true;
  }
  void push_back(T item) { mutate().push_back(std::move(item)); }
  template <class... Args> T& emplace_back(Args&&... args) {
    return mutate().emplace_back(std::forward<Args>(args)...);
  }
  void resize(size_type count) { mutate().resize(count); }
  void reserve(size_type count) { mutate().reserve(count); }

  // Whether no other handle shares the list: mutate() then changes it in place.
  bool unique() const { return !items_ || (owned_ && items_.use_count() == 1); }

  // A private copy to change; the copy is made only while the list is shared.
  std::vector<T>& mutate() {
    if (!items_) {
      items_ = std::make_shared<std::vector<T>>();
    } else if (!owned_ || items_.use_count() != 1) {
      items_ = std::make_shared<std::vector<T>>(*items_);
    }
    owned_ = true;
    return *items_;
  }

  friend bool operator==(const SharedList& a, const SharedList& b) { return a.get() == b.get(); }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }
  void assign(std::vector<T> items) {
    if (items.empty()) {
      items_.reset();
    } else {
      items_ = std::make_shared<std::vector<T>>(std::move(items));
    }
    owned_ = true;
  }

  std::shared_ptr<std::vector<T>> items_;  // null while empty
  bool owned_ = true;                      // items_ was made here, not shared in from a holder
};

}  // namespace solver::payload
