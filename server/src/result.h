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
  // The protocol's name for the error, when the HTTP status alone does not give it (a 400 is
  // INVALID_ARGUMENT unless named otherwise); empty: the status's usual name.
  std::string code = {};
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
// A write whose condition on the stored document does not hold; 400, as the hosted store answers.
inline Error failedPrecondition(std::string message) { return {400, std::move(message), "FAILED_PRECONDITION"}; }
inline Error alreadyExists(std::string message) { return {409, std::move(message), "ALREADY_EXISTS"}; }
inline Error unimplemented(std::string message) { return {501, std::move(message)}; }
inline Error internalError(std::string message) { return {500, std::move(message)}; }

}  // namespace haulvane::server
