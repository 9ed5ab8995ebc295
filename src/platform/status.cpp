/*
 * Builds Status values and reads them back: failure keeps an errno, invalid keeps only a reason,
 * and message prefers a given reason over the system's text.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarnwick::os {

Status Status::failure(int error, std::string reason) {
  Status status;
  status.failed_ = true;
  // An errno of 0 would look like an invalid request, so EIO takes its place.
  status.error_ = error != 0 ? error : EIO;
  status.reason_ = std::move(reason);
  return status;
}

Status Status::invalid(std::string reason) {
  Status status;
  status.failed_ = true;
  status.reason_ = std::move(reason);
  return status;
}

Status Status::fromErrno() { return failure(errno); }

bool Status::notFound() const { return error_ == ENOENT; }

std::string Status::message() const {
  if (ok()) return "success";
  return reason_.empty() && error_ != 0 ? std::string(std::strerror(error_)) : reason_;
}

}  // namespace tarnwick::os
