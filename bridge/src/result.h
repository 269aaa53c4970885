// A value or the plain error message that explains why there is none. Errors cross every
// module edge inside the bridge as values; only the public Reply turns them into text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace haulvane::bridge {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }

  const Error& error() const { return std::get<1>(state_); }
  Error takeError() { return std::move(std::get<1>(state_)); }

 private:
  std::variant<T, Error> state_;
};

// For operations that succeed with nothing to say.
struct Done {};

}  // namespace haulvane::bridge
