// A value, or the error that explains why there is none. Errors cross every module edge of
// the server as values; the HTTP layer turns them into replies with their status.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace haulvane::server {

struct Error {
  // HTTP status the error deserves when it reaches a client (400, 403, 404, 500, 501 ...).
  int status = 500;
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
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// For operations that succeed with nothing to say.
struct Done {};

inline Error badRequest(std::string message) { return {400, std::move(message)}; }
inline Error forbidden(std::string message) { return {403, std::move(message)}; }
inline Error notFound(std::string message) { return {404, std::move(message)}; }
inline Error unimplemented(std::string message) { return {501, std::move(message)}; }
inline Error internalError(std::string message) { return {500, std::move(message)}; }

}  // namespace haulvane::server
