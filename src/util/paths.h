// Paths as text: pure computation, shared by the host and the registration
// tool.
#pragma once

#include <string_view>

namespace tarnwick {

// Where the host hands things to the desktop application, relative to the
// user's home.
inline constexpr std::string_view kSupportDirectory = "Library/Application Support/Tarnwick";

// Whether the absolute `path` lies strictly below the absolute `directory`
// ("/" holds every other absolute path). Both are compared as text: without
// "." or ".." components or a trailing "/", and with no link resolved.
inline bool isBelow(std::string_view path, std::string_view directory) {
  if (directory == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > directory.size() && path.starts_with(directory) &&
         path[directory.size()] == '/';
}

// Whether `path` is `directory` or lies below it, as isBelow compares them.
inline bool isWithin(std::string_view path, std::string_view directory) {
  return path == directory || isBelow(path, directory);
}

}  // namespace tarnwick
