// The one way that a step which can say why it failed reports it, in the
// platform layer and in the registration tool alike. A Status is success or
// one failure:
//   - a system call's, which keeps the errno (`error()`, `notFound()`) and,
//     where it was given one, a reason that says more than the system's text
//     ("not a regular file");
//   - a request that cannot be met with no system error behind it (a usage
//     error, text that is not what it must be): `invalid`, with its reason
//     and no errno.
// The message is made once, where the failure happens; a caller that adds
// words puts its own in front ("could not write FILE: " + message()).
// `bool` and `std::optional` are for answers with no why to give.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace tarnwick::os {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  // The failure that `error` (an errno value) names; `reason`, when given,
  // is what message() says instead of the system's text for it.
  static Status failure(int error, std::string reason = {});
  // The failure that errno names right now.
  static Status fromErrno();
  // A request that cannot be met, for `reason`; no errno is behind it.
  static Status invalid(std::string reason);

  bool ok() const { return !failed_; }
  int error() const { return error_; }  // 0 for an invalid request
  bool notFound() const;                // nothing is at the path (ENOENT)
  std::string message() const;

 private:
  bool failed_ = false;
  int error_ = 0;
  std::string reason_;
};

// A value, or the failure that says why there is none: what a step that
// can fail gives back instead of filling an out-parameter.
template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: a value converts
  // A failure; success with no value is a fault of the caller's, and is
  // kept as an invalid request.
  StatusOr(Status failure)  // NOLINT: a failure converts
      : status_(failure.ok() ? Status::invalid("no value was given") : std::move(failure)) {}

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }  // success when there is a value
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace tarnwick::os
