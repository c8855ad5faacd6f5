// Errors as values: a message, an optional cause chain, sentinel identity and a typed payload.
#pragma once

#include <any>
#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

class Error {
 public:
  // A sentinel is compared by identity, never by text: make one per condition and keep it static.
  static Error sentinel(std::string message) {
    Error error(std::move(message));
    error.identity_ = std::make_shared<const char>('\0');
    return error;
  }

  explicit Error(std::string message = {}) : message_(std::move(message)) {}

  template <class Payload>
  Error(std::string message, Payload payload)
      : message_(std::move(message)), payload_(std::move(payload)) {}

  // Returns a new error reading "context: cause" that keeps `cause` reachable for is()/as().
  static Error wrap(std::string context, Error cause) {
    Error error(std::move(context));
    error.cause_ = std::make_shared<const Error>(std::move(cause));
    return error;
  }
  Error wrap(std::string context) const& { return wrap(std::move(context), *this); }
  Error wrap(std::string context) && { return wrap(std::move(context), std::move(*this)); }

  // The message of this link only, without its causes.
  const std::string& message() const { return message_; }
  // The whole chain joined as "a: b: c".
  std::string text() const {
    std::string out = message_;
    for (const Error* next = cause(); next != nullptr; next = next->cause()) {
      out += ": ";
      out += next->message_;
    }
    return out;
  }
  const Error* cause() const { return cause_.get(); }

  // True when `target` (a sentinel) is this error or any of its causes.
  bool is(const Error& target) const {
    if (!target.identity_) return false;
    for (const Error* link = this; link != nullptr; link = link->cause()) {
      if (link->identity_ == target.identity_) return true;
    }
    return false;
  }

  // The first payload of type T along the chain, or null.
  template <class T> const T* as() const {
    for (const Error* link = this; link != nullptr; link = link->cause()) {
      if (const T* found = std::any_cast<T>(&link->payload_)) return found;
    }
    return nullptr;
  }

  // A copy that keeps this error's identity and message with `cause` behind it, so one error can be
  // of a sentinel's kind and carry a detailed cause: "sentinel: cause".
  Error withCause(Error cause) const {
    Error copy(*this);
    copy.cause_ = std::make_shared<const Error>(std::move(cause));
    return copy;
  }

  // A copy that shares this sentinel's identity but carries another message.
  Error withMessage(std::string message) const {
    Error copy(*this);
    copy.message_ = std::move(message);
    return copy;
  }

  // A copy that also carries `payload`, so one error is of a sentinel's kind and has typed details.
  template <class Payload> Error withPayload(Payload payload) const {
    Error copy(*this);
    copy.payload_ = std::move(payload);
    return copy;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const char> identity_;
  std::any payload_;
};

// Result<T> holds a value or an Error. Result<void> holds only the possible Error.
template <class T> class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, Error>,
                                      int> = 0>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());  // callers test ok() first
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  const Error& error() const& {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*std::get_if<1>(&state_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> state_;
};

template <> class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status okStatus() { return {}; }

}  // namespace common
