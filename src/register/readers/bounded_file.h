// Reading the files browsers read whole (manifests, policies) as safely as
// they are read: only what is there to read, never blocking on it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os.h"

namespace tarnwick::registration {

// Manifests and policy files larger than this are not read, and the doctor
// says so instead of a verdict. The browsers set no limit and read any
// regular file whole (the real Chromium reads a manifest of 65 MiB and a
// policy file of 70 MB, which the differential test holds the doctor to);
// this one keeps a file that grows without end, or a sparse one of
// gigabytes that a sandbox planted, from costing the doctor its memory and
// minutes: no manifest of any use comes near it.
inline constexpr std::size_t kManifestLimit = std::size_t{128} << 20;

// What status and uninstall read of a manifest, which they only look at to
// find one of ours: that is a few hundred bytes, and a larger file is not
// ours. Past this a file another user or a sandboxed browser planted (a
// sparse one of gigabytes, say) would only exhaust their memory.
inline constexpr std::size_t kOwnManifestLimit = std::size_t{1} << 20;

// The text of a manifest or policy file: a regular file (a symbolic link to
// one is fine) of at most `limit` bytes, opened without blocking, so that a
// FIFO or a device at its name never hangs or exhausts the reader. A larger
// one fails with EFBIG, "too large".
inline os::StatusOr<std::string> readBoundedFile(const std::string& path,
                                                 std::size_t limit = kManifestLimit) {
  std::string text;
  if (os::Status read = os::readRegularFile(path, limit, &text); !read.ok()) return read;
  return text;
}

}  // namespace tarnwick::registration
