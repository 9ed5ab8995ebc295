// What a Flatpak app's permissions show its sandbox, as flatpak merges its
// metadata and overrides, and what keeps the host from working there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "register/browsers/locations.h"
#include "register/browsers/sandboxed_apps.h"

namespace tarnwick::registration {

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

// What keeps the sandboxed `app` from starting the host in its sandbox, or
// the host from keeping what it writes: each a problem with its remedy.
// (Whether a Snap's `home` plug is connected only snapd knows: probes/snapd.h.)
std::vector<std::string> sandboxProblems(const SandboxedApp& app, const PathContext& context,
                                         const std::string& hostPath);

}  // namespace tarnwick::registration
