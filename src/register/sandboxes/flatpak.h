// Flatpak browsers. The browser reads below ~/.var/app/<app id>/config (its
// XDG_CONFIG_HOME inside) and sees only ~/.var/app/<app id> and what its
// permissions grant; the copy lies in ~/.var/app/<app id>/data/tarnwick,
// and the support directory is granted by a per-user override (none when
// its permissions give it already). Never `flatpak-spawn --host`, nor a
// talk-name that lets the sandbox run programs outside it.
//
// Flatpak's own rules, read from its source: what an app ID is, where the
// installations are, and what an app's permissions show its sandbox, as
// flatpak merges its metadata and overrides.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/browsers/locations.h"
#include "register/browsers/sandboxed_apps.h"

namespace tarnwick::registration {

const SandboxKind& flatpakKind();

// Whether `id` is a Flatpak application ID: three or more dot-separated
// names of letters, digits, "_" and "-" (no name starting with a digit),
// at most 255 bytes, as flatpak's own rule has it (common/flatpak-ref-utils.c).
bool isFlatpakId(std::string_view id);

// Where flatpak keeps a user's installation: $FLATPAK_USER_DIR, else
// $XDG_DATA_HOME/flatpak, else ~/.local/share/flatpak (common/flatpak-dir.c);
// and the machine's, /var/lib/flatpak under the context's root.
std::string userInstallation(const PathContext& context);
std::string systemInstallation(const PathContext& context);

// The grant a host inside the sandbox needs, as a Flatpak filesystems entry.
inline constexpr const char* kSupportGrant = "~/Library/Application Support/Tarnwick";

// One file of permissions that flatpak merges for the app, in its order:
// the app's metadata, then the overrides, global before the app's own, and
// the machine's only for an app installed for the whole machine
// (flatpak_dir_load_deployed in common/flatpak-dir.c).
struct PermissionFile {
  std::string path;
  std::vector<std::string> filesystems;  // its [Context] filesystems
};
std::vector<PermissionFile> permissionFiles(const SandboxedApp& app, const PathContext& context);

// What the merged `files` give the sandbox of `path` (absolute, in `home`):
// the entry that decides (the most specific that covers it; a later file's
// entry replaces an earlier one's, "!" takes it away), and whether it lets
// the host write. Nothing when no entry shows the path at all.
struct Access {
  bool writable = false;
  std::string entry;  // as the file has it: "home", "~/Library:ro"
  std::string file;
};
std::optional<Access> accessTo(const std::vector<PermissionFile>& files, const std::string& home,
                               const std::string& path);
// Every directory the merged `files` show, with how.
struct Grant {
  std::string directory;
  Access access;
};
std::vector<Grant> grantsOf(const std::vector<PermissionFile>& files, const std::string& home);

}  // namespace tarnwick::registration
