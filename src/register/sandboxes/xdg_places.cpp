// Where the xdg-* folders are, read as GLib reads user-dirs.dirs, and the
// XDG base directories a Flatpak's grants are resolved against.
#include <string>

#include "platform/os.h"
#include "register/sandboxes/flatpak_permissions.h"

namespace tarnwick::registration {

// Scans every line of the user-dirs.dirs text for `key`, optional blanks, "=", a quote, then
// "$HOME" or "/"; any other line is skipped, and nothing comes back when no line sets it. With
// home /home/a, the line XDG_MUSIC_DIR="$HOME/Music" gives /home/a/Music.
std::optional<std::string> userDirectory(std::string_view userDirs, std::string_view key,
                                         const std::string& home) {
  std::optional<std::string> found;
  for (std::size_t at = 0; at < userDirs.size();) {
    // A last line without a newline ends at the text's end.
    const std::size_t newline = std::min(userDirs.find('\n', at), userDirs.size());
    std::string_view line = userDirs.substr(at, newline - at);
    at = newline + 1;
    const auto skip = [&] {
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    };
    skip();
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    skip();
    if (!line.starts_with("=")) continue;
    line.remove_prefix(1);
    skip();
    if (!line.starts_with("\"")) continue;
    line.remove_prefix(1);
    bool relative = false;
    if (line.starts_with("$HOME")) {
      line.remove_prefix(5);
      relative = true;
    } else if (!line.starts_with("/")) {
      continue;
    }
    // The last quote on the line closes the value, so a line without a closing quote sets nothing.
    const std::size_t quote = line.rfind('"');
    if (quote == std::string_view::npos) continue;
    std::string directory(line.substr(0, quote));
    if (!directory.empty() && directory.back() == '/') directory.pop_back();
    // g_build_filename joins with one "/" and keeps the rest as it is.
    if (relative) {
      // Slashes after "$HOME" are dropped before one is put back: "$HOME//Music" gives
      // /home/a/Music, and "$HOME/" gives the home itself.
      directory.erase(0, std::min(directory.find_first_not_of('/'), directory.size()));
      directory = directory.empty() ? home : home + "/" + directory;
    }
    found = directory;  // the last line that sets it counts
  }
  return found;
}

XdgPlaces xdgPlaces(const PathContext& context) {
  XdgPlaces places;
  places.home = context.home;
  // The variable's value comes first, then the default where the two differ; when the variable is
  // unset or empty, only the default is listed.
  const auto both = [&](const char* variable, const std::string& fallback) {
    std::vector<std::string> homes{nonEmptyVariable(variable).value_or(fallback)};
    if (homes.front() != fallback) homes.push_back(fallback);
    return homes;
  };
  places.configHomes = {context.xdgConfigHome};
  if (context.xdgConfigHome != context.home + "/.config") {
    places.configHomes.push_back(context.home + "/.config");
  }
  places.dataHomes = both("XDG_DATA_HOME", context.home + "/.local/share");
  places.cacheHomes = both("XDG_CACHE_HOME", context.home + "/.cache");
  places.runtime =
      nonEmptyVariable("XDG_RUNTIME_DIR").value_or("/run/user/" + std::to_string(os::userId()));
  for (const std::string& config : places.configHomes) {
    std::string text;
    // A user-dirs.dirs that is missing or unreadable in a config home is left out; each text kept
    // is at most 1 MiB and follows the order of configHomes.
    if (os::readRegularFile(config + "/user-dirs.dirs", std::size_t{1} << 20, &text).ok()) {
      places.userDirsFiles.push_back(text);
    }
  }
  return places;
}

}  // namespace tarnwick::registration
