// Reading the files browsers read whole (manifests, policies) as safely as
// they are read: only what is there to read, never blocking on it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os.h"

namespace tarnwick::registration {

// Manifests and policy files larger than this are not read, and the doctor
// says so instead of a verdict. The browsers set no limit and read any
// regular file whole; this one only keeps a file that grows without end
// from exhausting memory, far past any file a browser would finish reading
// either.
inline constexpr std::size_t kManifestLimit = std::size_t{1} << 32;

// The text of a manifest (or policy) file: a regular file (a symbolic link
// to one is fine) of at most kManifestLimit bytes, opened without blocking,
// so that a FIFO or a device at its name never hangs or exhausts the reader.
inline os::Status readBoundedFile(const std::string& path, std::string* text) {
  return os::readRegularFile(path, kManifestLimit, text);
}

}  // namespace tarnwick::registration
