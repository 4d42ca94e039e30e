// The one way an action that can fail says so. An action without a value
// returns [[nodiscard]] std::string: empty on success, otherwise why it
// failed. An action with a value returns result<T>: the value, or why there
// is none.
#pragma once

#include <string>
#include <utility>

// Why an action failed, on its way into a result of any type.
struct failure {
  std::string why;
};

// A failure saying `why`, which a function returning result<T> can return
// as it is.
inline failure fail(std::string why) { return failure{std::move(why)}; }

// A value of type T, or the reason there is none. Read `value` only when
// ok() is true.
template <typename T>
struct [[nodiscard]] result {
  result(T made) : value(std::move(made)) {}
  result(failure failed) : error(failed.why.empty() ? "it failed" : std::move(failed.why)) {}

  bool ok() const { return error.empty(); }

  T value{};
  std::string error;  // why the action failed; empty when it did not
};
