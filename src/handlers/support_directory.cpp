/*
 * Builds the support directory's path by joining the platform's home directory with
 * kSupportDirectory.
 */
#include "handlers/handlers.h"
#include "util/paths.h"

namespace tarnwick {

std::optional<std::string> supportDirectory(Platform& platform) {
  std::optional<std::string> home = platform.homeDirectory();
  // Without a home directory there is no path, and writeCaptureRequest then writes nothing.
  if (!home) return std::nullopt;
  return joinPath(*home, kSupportDirectory);
}

}  // namespace tarnwick
