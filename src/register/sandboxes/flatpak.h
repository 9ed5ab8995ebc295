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
#include "register/sandboxes/flatpak_permissions.h"

namespace tarnwick::registration {

const SandboxKind& flatpakKind();

// Whether `id` is a Flatpak application ID: three or more dot-separated
// names of letters, digits, "_" and "-" (no name starting with a digit),
// at most 255 bytes, as flatpak's own rule has it (common/flatpak-ref-utils.c).
bool isFlatpakId(std::string_view id);

// Every installation flatpak knows: the user's ($FLATPAK_USER_DIR, else
// $XDG_DATA_HOME/flatpak, else ~/.local/share/flatpak), the machine's
// ($FLATPAK_SYSTEM_DIR, else /var/lib/flatpak) and each that
// /etc/flatpak/installations.d names ([Installation "NAME"] Path=), the
// machine's under the context's root (common/flatpak-dir.c).
struct Installation {
  std::string path;
  bool machineWide = false;
};
std::string userInstallation(const PathContext& context);
std::vector<Installation> flatpakInstallations(const PathContext& context);

// The grant a host inside the sandbox needs, as a Flatpak filesystems entry.
inline constexpr const char* kSupportGrant = "~/Library/Application Support/Tarnwick";

// The files of permissions that flatpak merges for the app, in its order:
// the app's metadata, then the overrides, global before the app's own, its
// installation's (when that is the machine's) before the user's
// (flatpak_dir_load_deployed in common/flatpak-dir.c).
std::vector<PermissionFile> permissionFiles(const SandboxedApp& app, const PathContext& context);

// A bwrap sandbox like `app`'s, to start the host named `hostPath` in: the
// system's /usr and /etc for the runtime, /proc, /dev, a /tmp and a home of
// its own, what the app's permissions show of the home, and the app's own
// directory. Fails where bwrap is missing or cannot make it here, where
// what the permissions show is not known, and where a grant could lead
// elsewhere (bwrap, as flatpak, follows a link where it binds).
os::StatusOr<Confined> bwrapSandbox(const Machine& machine, const SandboxedApp& app,
                                    const std::string& hostPath);

}  // namespace tarnwick::registration
