// Flatpak browsers. Such a browser reads manifests per user below its own
// ~/.var/app/<app id>/config (its XDG_CONFIG_HOME inside the sandbox) and
// starts the host inside its sandbox, where the machine's /usr and the
// user's home are hidden: only the app's ~/.var/app/<app id> and what its
// permissions grant are there. So the host is registered as a copy under
// ~/.var/app/<app id>, and the app is granted exactly Tarnwick's support
// directory, where the host hands things to the application. Nothing here
// ever lets the sandbox run a program outside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "locations.h"
#include "platform/os.h"

namespace tarnwick::registration {

// The grant a host inside the sandbox needs, as a Flatpak filesystems entry.
inline constexpr const char* kSupportGrant = "~/Library/Application Support/Tarnwick";
inline constexpr const char* kSupportDirectory = "Library/Application Support/Tarnwick";

// A Flatpak package of a browser on this machine.
struct FlatpakApp {
  std::string id;
  std::string name;          // the browser it packages, as shown
  std::string installation;  // the app's directory: <installation>/app/<id>
  bool systemInstallation = false;
  std::string appData;  // ~/.var/app/<id>, at the same path inside the sandbox
  std::string hosts;    // the manifest directory it reads
  std::string copyDirectory() const { return appData + "/data/tarnwick"; }
  std::string hostCopy() const { return copyDirectory() + "/tarnwick-host"; }
};

// Whether `id` is a Flatpak application ID: three or more dot-separated
// names of letters, digits, "_" and "-" (no name starting with a digit),
// at most 255 bytes, as flatpak's own rule has it (common/flatpak-ref-utils.c).
bool isFlatpakId(std::string_view id);

// Where flatpak keeps a user's installation: $FLATPAK_USER_DIR, else
// $XDG_DATA_HOME/flatpak, else ~/.local/share/flatpak (common/flatpak-dir.c);
// and the machine's, /var/lib/flatpak under the context's root.
std::string userInstallation(const PathContext& context);
std::string systemInstallation(const PathContext& context);

// The packages `ids` of `browser` that are installed here, per user first.
std::vector<FlatpakApp> installedFlatpaks(const Browser& browser,
                                          const std::vector<std::string>& ids,
                                          const PathContext& context);

// One file of permissions that flatpak merges for the app, in its order:
// the app's metadata, then the overrides, global before the app's own, and
// the machine's only for an app installed for the whole machine
// (flatpak_dir_load_deployed in common/flatpak-dir.c).
struct PermissionFile {
  std::string path;
  std::vector<std::string> filesystems;  // its [Context] filesystems
};
std::vector<PermissionFile> permissionFiles(const FlatpakApp& app, const PathContext& context);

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

// A bwrap command that starts a program as the app's sandbox would: the
// system's /usr and /etc for the runtime's, a home of nothing but the app's
// own directory and what its permissions grant, /.flatpak-info, and a
// session of its own. It fails, saying why, where bwrap is not there or
// cannot make that sandbox (which the app can bring about, by pointing its
// manifest or a link outside its directory): then nothing is to be started.
os::Status sandboxCommand(const FlatpakApp& app, const PathContext& context,
                          const std::string& hostPath, std::vector<std::string>* command);

struct Options;
struct Console;
struct Machine;

// Registers the host, at `host`, for `origins` with each Flatpak browser
// the options select; `written` and `failed` count registrations.
void installFlatpaks(const Options& options, const Machine& here, const std::string& host,
                     const std::vector<std::string>& origins, Console& console, int* written,
                     int* failed);

// Takes away what installFlatpaks made: the manifest, the copy, and the
// grant it added (never one it found).
void uninstallFlatpaks(const Options& options, const Machine& here, Console& console, int* removed,
                       int* failed);

// The manifest in `app`'s manifest directory, read by descriptor with no
// link followed at or below the app's directory, which its sandbox writes.
os::Status readSandboxManifest(const Options& options, const FlatpakApp& app, std::string* text);

// The Flatpak packages the options select that are installed here.
std::vector<FlatpakApp> selectedFlatpaks(const Options& options, const Machine& here);

// What keeps the Flatpak `app` from starting the host in its sandbox, or
// the host from keeping what it writes: each a problem with its remedy.
std::vector<std::string> sandboxProblems(const FlatpakApp& app, const PathContext& context,
                                         const std::string& hostPath);

}  // namespace tarnwick::registration
