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

#include "register/browsers/locations.h"
#include "register/browsers/machine.h"
#include "register/browsers/selection.h"

namespace tarnwick::registration {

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

// The Flatpak packages the selection names (--flatpak), or else those of
// its browsers, that are installed here; none for every user or a --dir.
std::vector<FlatpakApp> selectedFlatpaks(const Selection& selection, const Machine& here);

}  // namespace tarnwick::registration
