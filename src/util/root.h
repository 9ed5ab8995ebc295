// The "/" of the system that the registration tool works on, as text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "util/paths.h"

namespace tarnwick {

// This machine's own "/", or another system's "/" staged in a directory
// (`--root DIR`: a package being built, another disk). Every system-wide
// path is taken under it, and nothing above it is judged.
class Root {
 public:
  // This machine.
  Root() = default;
  // Another system's "/" at `directory`: absolute, without "." or ".."
  // components or a trailing "/". "/" itself is this machine.
  explicit Root(std::string directory) : directory_(directory == "/" ? "" : std::move(directory)) {}

  bool isThisMachine() const { return directory_.empty(); }

  // Where that system's absolute `path` is on this machine.
  std::string placed(std::string_view path) const { return directory_ + std::string(path); }

  // That system's "/" as a path of this machine: where a walk from the top
  // starts and a link may lead at most.
  std::string top() const { return isThisMachine() ? std::string("/") : directory_; }

  // The staged directory; empty for this machine.
  const std::string& directory() const { return directory_; }

  // Whether `path` lies inside a staged tree (never on this machine).
  bool holds(std::string_view path) const { return !isThisMachine() && isBelow(path, directory_); }

  // Whether `path` lies above that system's "/", where nothing is judged.
  bool isAbove(std::string_view path) const {
    return !isThisMachine() && isBelow(directory_, path);
  }

  // The root that `path` is judged against: this one when it holds the
  // path, else this machine.
  Root around(std::string_view path) const { return holds(path) ? *this : Root(); }

  bool operator==(const Root&) const = default;

 private:
  std::string directory_;
};

}  // namespace tarnwick
