// Reading the files browsers read whole (manifests, policies) as safely as
// they are read: only what is there to read, never blocking on it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os.h"

namespace tarnwick::registration {

// Manifests and policy files larger than these are not read, and the doctor
// says so instead of a verdict. The browsers set no limit and read any
// regular file whole; but a manifest is a few hundred bytes, and one a
// sandboxed browser or another user wrote may be a sparse file of
// gigabytes, meant to exhaust the tool's memory. A policy may list many
// extensions, so it gets more room.
inline constexpr std::size_t kManifestLimit = std::size_t{1} << 20;
inline constexpr std::size_t kPolicyLimit = std::size_t{16} << 20;

// The text of a manifest (or, with kPolicyLimit, a policy) file: a regular
// file (a symbolic link to one is fine) of at most `limit` bytes, opened
// without blocking, so that a FIFO or a device at its name never hangs or
// exhausts the reader. A larger one fails with EFBIG, "too large".
inline os::Status readBoundedFile(const std::string& path, std::string* text,
                                  std::size_t limit = kManifestLimit) {
  return os::readRegularFile(path, limit, text);
}

}  // namespace tarnwick::registration
