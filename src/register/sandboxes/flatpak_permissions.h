// What a Flatpak app's filesystem permissions let its sandbox see and write,
// read as flatpak reads them (common/flatpak-context.c): each entry parsed
// as flatpak_context_parse_filesystem parses it, the files merged as
// flatpak_context_merge merges them, and each location resolved as
// flatpak_context_export resolves it, the xdg-* folders through GLib's
// user-dirs.dirs (g_get_user_special_dir). Where the reading cannot be sure
// of what the sandbox may write, it says so, and the sandbox counts as one
// that may write everything the user can.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "register/browsers/locations.h"

namespace tarnwick::registration {

enum class FilesystemMode { None, ReadOnly, ReadWrite, Create };

// One entry as flatpak reads it: its location, normalised ("home", "host",
// "host-os", "host-etc", "host-root", "host-reset", "xdg-NAME[/path]",
// "~/path", "/path"), and its mode ("!" for None). An entry flatpak ignores
// (an unknown location, a path with "..") is nothing; one that makes
// flatpak refuse the whole file (a control character, text that is not
// UTF-8) is a failure.
struct FilesystemEntry {
  std::string location;
  FilesystemMode mode = FilesystemMode::ReadWrite;
};
struct ParsedEntry {
  os::Status refused;
  std::optional<FilesystemEntry> entry;
};
ParsedEntry parseFilesystemEntry(std::string_view raw);

// Every location with its mode, as the files of an app merge: each file's
// entries in order (a location given again replaces the earlier), then the
// file over those before it ("!host:reset" clears everything before); with
// the entry and the file that set each.
struct Setting {
  FilesystemMode mode = FilesystemMode::None;
  std::string entry;
  std::string file;
};
using FilesystemContext = std::map<std::string, Setting>;
// Merges the `entries` of `file` into `context`; fails where flatpak would
// refuse the file.
os::Status mergeFilesystems(FilesystemContext& context, const std::vector<std::string>& entries,
                            const std::string& file);

// Where the xdg-* locations lie for a user: the home, the XDG base
// directories (each as every environment flatpak may run in could have it:
// the variable's and the default), the runtime directory, and the text of
// each user-dirs.dirs that GLib would read.
struct XdgPlaces {
  std::string home;
  std::vector<std::string> configHomes, dataHomes, cacheHomes;
  std::string runtime;
  std::vector<std::string> userDirsFiles;  // their text
};

// Where the xdg-* locations lie for the user of `context`.
XdgPlaces xdgPlaces(const PathContext& context);

// GLib's user directory named by `key` (XDG_DOWNLOAD_DIR, ...) in the text
// of one user-dirs.dirs, as load_user_special_dirs reads it; nothing where
// the file does not set it (GLib then gives ~/Desktop for the desktop).
std::optional<std::string> userDirectory(std::string_view userDirs, std::string_view key,
                                         const std::string& home);

// The directories a location shows, absolute: for the xdg-* folders every
// place any environment could give them (disabled ones, which are the home,
// show nothing, as flatpak has it). "host" and "host-root" show "/".
std::vector<std::string> locationDirectories(const std::string& location, const XdgPlaces& places);

// Whether the writable `directory` reaches what runs or configures the
// user's session, or what could widen the sandbox (flatpak's own data, its
// overrides among them): shell start-up files, autostart, systemd user
// units, D-Bus services, ~/.local/bin and ~/bin, ~/.ssh. What it reaches,
// or nothing.
std::optional<std::string> widens(const std::string& directory, const XdgPlaces& places,
                                  const std::vector<std::string>& flatpakData);

// One file of permissions that flatpak merges for an app: its
// filesystems, or why GLib would not read it.
struct PermissionFile {
  std::string path;
  std::vector<std::string> filesystems;  // its [Context] filesystems
  os::Status unreadable{};
};

// How the sandbox sees a directory: whether it may write there, whether it
// sees it at all ("!" hides it), and the entry and file that decide.
struct Access {
  bool writable = false;
  bool shown = true;
  std::string entry;  // as the file has it: "home", "~/Library:ro"
  std::string file;
};
struct Grant {
  std::string directory;
  Access access;
};
// Every directory the merged `files` show (or hide), with how; and why the
// reading cannot be sure of them, where it cannot (a file GLib or flatpak
// would refuse).
struct Permissions {
  std::vector<Grant> grants;
  os::Status unsure;
};
Permissions permissionsOf(const std::vector<PermissionFile>& files, const XdgPlaces& places);

// What decides for the absolute `path`: the most specific directory that
// covers it. Nothing when none does.
std::optional<Access> accessTo(const Permissions& permissions, const std::string& path);

}  // namespace tarnwick::registration
