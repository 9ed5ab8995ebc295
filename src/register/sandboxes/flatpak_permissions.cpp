/*
 * Reproduces how flatpak reads an app's filesystems entries and merges them across its permission
 * files. parseFilesystemEntry normalises one raw entry. mergeFilesystems folds one file's entries
 * into a location-to-setting map. permissionsOf runs the files in order and expands each location
 * into directories through locationDirectories. accessTo then picks the grant that decides a given
 * path. The files must arrive in flatpak's merge order, because a later file overwrites a location
 * an earlier one set. widens separately checks a directory against places whose writing can run
 * code outside the sandbox.
 */
#include "register/sandboxes/flatpak_permissions.h"

#include <algorithm>
#include <array>

#include "platform/os.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// flatpak_validate_path_characters refuses a control character and text
// that is not UTF-8; what it makes of other characters that are not
// graphical (a refused file, and no app) is met by reading them as text.
bool validCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes below 0x20 and DEL are refused.
    if (c < 0x20 || c == 0x7F) return false;
    // The lead byte gives the sequence length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx means
    // 4. A stray continuation byte or a byte of 0xF8 and above gives 0 and fails. For example, "é"
    // as C3 A9: C3 >> 5 is 6, so length 2, and A9 & 0xC0 is 0x80.
    const std::size_t length = c < 0x80           ? 1
                               : (c >> 5) == 0x6  ? 2
                               : (c >> 4) == 0xE  ? 3
                               : (c >> 3) == 0x1E ? 4
                                                  : 0;
    // A sequence cut short by the end of the text fails.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

constexpr std::array<std::string_view, 5> kSpecial = {"home", "host", "host-etc", "host-os",
                                                      "host-reset"};
// The user directories, with the key user-dirs.dirs sets each by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUserDirectories = {{
    {"xdg-desktop", "XDG_DESKTOP_DIR"},
    {"xdg-documents", "XDG_DOCUMENTS_DIR"},
    {"xdg-download", "XDG_DOWNLOAD_DIR"},
    {"xdg-music", "XDG_MUSIC_DIR"},
    {"xdg-pictures", "XDG_PICTURES_DIR"},
    {"xdg-public-share", "XDG_PUBLICSHARE_DIR"},
    {"xdg-templates", "XDG_TEMPLATES_DIR"},
    {"xdg-videos", "XDG_VIDEOS_DIR"},
}};

// get_xdg_user_dir_from_string: whether the part before the first "/" is
// an xdg location flatpak knows (xdg-run only with a path below it).
bool isXdgLocation(std::string_view location) {
  const std::size_t slash = location.find('/');
  const std::string_view prefix = location.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "" : location.substr(slash);
  // Leading slashes are stripped, so "xdg-run/" alone is unknown while "xdg-run/foo" is known.
  rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
  if (prefix == "xdg-data" || prefix == "xdg-cache" || prefix == "xdg-config") return true;
  if (prefix == "xdg-run") return !rest.empty();
  return std::any_of(kUserDirectories.begin(), kUserDirectories.end(),
                     [&](const auto& named) { return named.first == prefix; });
}

// `path` (absolute) without "." and "..", as the kernel would walk it were
// no component a link.
std::string lexical(const std::string& path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    // Empty and "." parts are dropped, and ".." at the root stays there: "/a/../../b" gives "/b".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string joined;
  for (const std::string& part : parts) joined += "/" + part;
  return joined.empty() ? "/" : joined;
}

std::vector<std::string> below(const std::vector<std::string>& bases, std::string_view rest) {
  std::vector<std::string> found;
  for (const std::string& base : bases) {
    // An empty rest gives the base itself. Duplicates are dropped, keeping first-seen order.
    const std::string path = lexical(base + "/" + std::string(rest));
    if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(path);
  }
  return found;
}

// flatpak_context_parse_filesystem: no ".." below the first "/" (as 1.14
// has it: "~/.." and "/.." pass, and mean the home's parent and "/"), "//"
// and "/./" as "/", and no "/" or "/." at the end. Nothing when flatpak
// ignores the entry ("/" alone among them: "host" is meant).
std::optional<std::string> tidyLocation(std::string location) {
  const std::size_t slash = location.find('/');
  if (slash == std::string::npos) return location;
  const std::string_view after = std::string_view(location).substr(slash + 1);
  // ".." counts only as a whole component after the first slash. For example, "~/a/../b" is
  // ignored, while "~/a..b" is kept.
  if (after.starts_with("../") || after.ends_with("/..") ||
      after.find("/../") != std::string_view::npos) {
    return std::nullopt;
  }
  std::string tidy;
  // Runs of "/" and "/./" collapse to one slash: "~//a/./b" becomes "~/a/b".
  for (std::size_t i = 0; i < location.size(); ++i) {
    tidy.push_back(location[i]);
    if (location[i] != '/') continue;
    while (true) {
      if (i + 1 < location.size() && location[i + 1] == '/') {
        ++i;
      } else if (i + 2 < location.size() && location[i + 1] == '.' && location[i + 2] == '/') {
        i += 2;
      } else {
        break;
      }
    }
  }
  while (true) {
    const std::size_t last = tidy.rfind('/');
    if (last == std::string::npos) break;
    // A trailing "/" (but not a lone leading one) or "/." is cut repeatedly. For example,
    // "/data/./" becomes "/data".
    if ((last != 0 && last + 1 == tidy.size()) ||
        (last + 2 == tidy.size() && tidy[last + 1] == '.')) {
      tidy.erase(last);
    } else {
      break;
    }
  }
  if (tidy == "/") return std::nullopt;
  return tidy;
}

}  // namespace

ParsedEntry parseFilesystemEntry(std::string_view raw) {
  ParsedEntry parsed;
  // A leading "!" negates the entry. Its mode becomes None whatever suffix follows.
  const bool negated = raw.starts_with("!");
  if (negated) raw.remove_prefix(1);
  if (!validCharacters(raw)) {
    parsed.refused = os::Status::invalid("it holds a control character or text that is not UTF-8");
    return parsed;
  }
  // parse_filesystem_flags: the location up to the first ":" that no
  // backslash escapes, then the mode.
  std::string location;
  std::size_t at = 0;
  while (at < raw.size() && raw[at] != ':') {
    // A backslash keeps the next character, ":" included, and a lone trailing one is dropped. For
    // example, "/a\:b:ro" gives location "/a:b", read-only.
    if (raw[at] == '\\') {
      if (++at < raw.size()) location.push_back(raw[at++]);
    } else {
      location.push_back(raw[at++]);
    }
  }
  FilesystemMode mode = negated ? FilesystemMode::None : FilesystemMode::ReadWrite;
  bool reset = location == "host-reset";
  // A literal "host-reset" is kept only as "!host-reset" with no suffix.
  if (reset && (!negated || at < raw.size())) return parsed;  // ignored
  if (at < raw.size()) {
    const std::string_view suffix = raw.substr(at + 1);
    if (suffix == "ro") {
      mode = FilesystemMode::ReadOnly;
    } else if (suffix == "rw") {
      mode = FilesystemMode::ReadWrite;
    } else if (suffix == "create") {
      mode = FilesystemMode::Create;
    } else if (suffix == "reset") {
      reset = true;
    }  // anything else: a warning, and read-write
    if (negated) mode = FilesystemMode::None;
    // ":reset" is taken only as "!host:reset", which becomes host-reset. Any other use ignores the
    // entry.
    if (reset && !location.ends_with("-reset")) {
      if (!negated || location != "host") return parsed;  // ignored
      location += "-reset";
    }
  }
  const std::optional<std::string> tidy = tidyLocation(std::move(location));
  if (!tidy) return parsed;  // ignored
  location = *tidy;
  // Known forms are kept as written. "~" becomes "home" and "home/x" becomes "~/x". Anything else
  // yields no entry and no refusal.
  const bool known = std::find(kSpecial.begin(), kSpecial.end(), location) != kSpecial.end() ||
                     location == "host-root" || isXdgLocation(location) ||
                     location.starts_with("~/") || location.starts_with("/");
  if (known) {
    parsed.entry = FilesystemEntry{location, mode};
  } else if (location == "~") {
    parsed.entry = FilesystemEntry{"home", mode};
  } else if (location.starts_with("home/")) {
    parsed.entry = FilesystemEntry{"~/" + location.substr(5), mode};
  }
  return parsed;
}

os::Status mergeFilesystems(FilesystemContext& context, const std::vector<std::string>& entries,
                            const std::string& file) {
  // One file's entries are gathered apart first. A host-reset anywhere in the file then clears
  // only what earlier files set, never the file's own entries. Within the file, a later entry for
  // a location replaces an earlier one.
  FilesystemContext sandboxDirectory;
  for (const std::string& raw : entries) {
    const ParsedEntry parsed = parseFilesystemEntry(raw);
    // One refused entry fails the whole file. The context stays untouched, since the scratch map
    // is never merged.
    if (!parsed.refused.ok()) {
      return os::Status::invalid("its entry " + raw +
                                 " is refused by flatpak: " + parsed.refused.message());
    }
    if (!parsed.entry) continue;
    // flatpak_context_take_filesystem: "!host-reset" takes "host" too.
    if (parsed.entry->location == "host-reset")
      sandboxDirectory["host"] = {FilesystemMode::None, raw, file};
    sandboxDirectory[parsed.entry->location] = {parsed.entry->mode, raw, file};
  }
  if (sandboxDirectory.count("host-reset") != 0) context.clear();
  for (const auto& [location, setting] : sandboxDirectory) context[location] = setting;
  return {};
}

std::vector<std::string> locationDirectories(const std::string& location, const XdgPlaces& places) {
  if (location == "home") return {places.home};
  if (location == "host" || location == "host-root") return {"/"};
  if (location == "host-etc") return {"/etc"};
  // host-os stands for the system's program and library trees.
  if (location == "host-os")
    return {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
  if (location.starts_with("~/")) return below({places.home}, location.substr(2));
  if (location.starts_with("/")) return {lexical(location)};
  // Any other name that does not start with "xdg-" maps to no directory.
  if (!location.starts_with("xdg-")) return {};
  const std::size_t slash = location.find('/');
  const std::string prefix = location.substr(0, slash);
  const std::string rest = slash == std::string::npos ? "" : location.substr(slash + 1);
  if (prefix == "xdg-config") return below(places.configHomes, rest);
  if (prefix == "xdg-data") return below(places.dataHomes, rest);
  if (prefix == "xdg-cache") return below(places.cacheHomes, rest);
  if (prefix == "xdg-run") return below({places.runtime}, rest);
  std::vector<std::string> found;
  for (const auto& [name, key] : kUserDirectories) {
    if (name != prefix) continue;
    std::vector<std::string> bases;
    for (const std::string& userDirs : places.userDirsFiles) {
      std::optional<std::string> directory = userDirectory(userDirs, key, places.home);
      // A missing XDG_DESKTOP_DIR falls back to ~/Desktop. Other missing keys contribute nothing
      // for that file.
      if (!directory && key == "XDG_DESKTOP_DIR") directory = places.home + "/Desktop";
      // A folder set to the home is a disabled one, which flatpak skips
      // (compared as text, as flatpak compares it: "$HOME/." is the home).
      if (directory && *directory != places.home) bases.push_back(*directory);
    }
    // With no user-dirs files at all, only xdg-desktop resolves, to ~/Desktop.
    if (places.userDirsFiles.empty() && key == "XDG_DESKTOP_DIR") {
      bases.push_back(places.home + "/Desktop");
    }
    found = below(bases, rest);
  }
  return found;
}

std::optional<std::string> widens(const std::string& directory, const XdgPlaces& places,
                                  const std::vector<std::string>& flatpakData) {
  // The installation roots are the starting places. Config, data and home places whose writing can
  // start programs or change sandboxes are added to them.
  std::vector<std::string> reached = flatpakData;
  for (const std::string& config : places.configHomes) {
    for (const char* name : {"autostart", "systemd", "environment.d", "fish"}) {
      reached.push_back(config + "/" + name);
    }
  }
  for (const std::string& data : places.dataHomes) {
    for (const char* name : {"flatpak", "applications", "dbus-1", "systemd"}) {
      reached.push_back(data + "/" + name);
    }
  }
  for (const char* name :
       {".local/bin", "bin", ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile",
        ".zshrc", ".zshenv", ".zprofile", ".zlogin", ".xprofile", ".xsession", ".xsessionrc",
        ".xinitrc", ".pam_environment", ".ssh"}) {
    reached.push_back(places.home + "/" + name);
  }
  for (const std::string& place : reached) {
    // The overlap is checked both ways. A grant of ~/.config contains autostart, and a grant of
    // ~/.ssh/keys lies within ~/.ssh.
    if (isWithin(place, directory) || isWithin(directory, place)) return place;
  }
  return std::nullopt;
}

Permissions permissionsOf(const std::vector<PermissionFile>& files, const XdgPlaces& places) {
  Permissions permissions;
  FilesystemContext context;
  for (const PermissionFile& file : files) {
    // An unreadable or refused file keeps the first failure as unsure. Later files are still
    // merged, so grants stay as complete as they can be.
    os::Status merged = file.unreadable;
    if (merged.ok()) merged = mergeFilesystems(context, file.filesystems, file.path);
    if (!merged.ok() && permissions.unsure.ok()) {
      permissions.unsure = os::Status::invalid(file.path + " cannot be read as flatpak reads it (" +
                                               merged.message() + ")");
    }
  }
  for (const auto& [location, setting] : context) {
    // host-reset is a marker, not a location.
    if (location == "host-reset") continue;
    // Create counts as writable. Only None leaves a grant not shown.
    const bool writable =
        setting.mode == FilesystemMode::ReadWrite || setting.mode == FilesystemMode::Create;
    for (const std::string& directory : locationDirectories(location, places)) {
      // One grant is made per directory the location expands to. For example, host-os yields
      // seven.
      permissions.grants.push_back(
          {directory,
           {writable, setting.mode != FilesystemMode::None, setting.entry, setting.file}});
    }
  }
  return permissions;
}

std::optional<Access> accessTo(const Permissions& permissions, const std::string& path) {
  const Grant* decides = nullptr;
  for (const Grant& g : permissions.grants) {
    // The longest containing directory wins, and at equal length a not-shown grant beats a shown
    // one. For example, with "/" writable via host and "/home/u/.ssh" negated, "/home/u/.ssh/k" is
    // decided by the .ssh grant and is hidden.
    if (isWithin(path, g.directory) &&
        (!decides || g.directory.size() > decides->directory.size() ||
         (g.directory.size() == decides->directory.size() && !g.access.shown))) {
      decides = &g;
    }
  }
  // No grant covers the path.
  if (!decides) return std::nullopt;
  return decides->access;
}

}  // namespace tarnwick::registration
