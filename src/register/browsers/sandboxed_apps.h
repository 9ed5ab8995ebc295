// Browsers in a sandbox: Flatpak and Snap packages. Such a browser reads
// manifests per user in a directory of its own, and starts the host inside
// its sandbox, where the machine's programs are the sandbox's and only part
// of the home is there. So the host is registered as a copy inside the
// directory the sandbox writes, with the support directory granted where
// the sandbox does not reach it already. The sandbox runs as the user and
// may change everything in its own directory: what is read there is
// untrusted, no link there is followed, and nothing there ever runs
// outside the sandbox.
//
// Flatpak: the browser reads below ~/.var/app/<app id>/config (its
// XDG_CONFIG_HOME inside), and sees only ~/.var/app/<app id> and what its
// permissions grant; the copy lies in ~/.var/app/<app id>/data/tarnwick.
//
// Snap: the browser reads where its launcher and its own paths put its
// configuration below ~/snap/<name>/, and may run programs there
// (snapd's interfaces/apparmor/template.go allows ~/snap/<name>/ "mrkix");
// the copy lies in ~/snap/<name>/common/tarnwick. Its `home` plug reaches
// the support directory in the real home (interfaces/builtin/home.go).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/browsers/locations.h"
#include "register/browsers/machine.h"
#include "register/browsers/selection.h"

namespace tarnwick::registration {

enum class SandboxKind { Flatpak, Snap };

// A sandboxed package of a browser on this machine.
struct SandboxedApp {
  SandboxKind kind = SandboxKind::Flatpak;
  std::string id;       // the Flatpak application ID, or the snap's name
  std::string name;     // the browser it packages, as shown
  std::string own;      // what its sandbox writes: ~/.var/app/<id>, ~/snap/<name>
  std::string profile;  // the browser's configuration inside it
  std::string hosts;    // the manifest directory it reads
  std::string copyDirectory;
  // Flatpak: the app's directory, <installation>/app/<id>.
  std::string installation;
  bool systemInstallation = false;
  // Snap: the revision /snap/<name>/current names, and the application
  // that runs the browser, as `snap run` takes it.
  std::string revision;
  std::string snapApp;
  // Snap: manifest directories its browser reads in another state (its
  // profile's other place, another revision's data), which this one does
  // not read now.
  std::vector<std::string> elsewhere;
  // Whether its browser must make its profile directory itself: a snap's
  // launcher imports the user's older profile on the first start only
  // while that directory is absent, so install leaves it alone.
  bool makesItsOwnProfile = false;
  // Why this one cannot be registered, when it cannot; empty otherwise.
  std::string unknown;

  std::string hostCopy() const { return copyDirectory + "/tarnwick-host"; }
  // "Brave (Flatpak com.brave.Browser)", "Chromium (Snap chromium)".
  std::string shown() const;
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

// The Flatpak packages `ids` of `browser` that are installed here, per user
// first.
std::vector<SandboxedApp> installedFlatpaks(const Browser& browser,
                                            const std::vector<std::string>& ids,
                                            const PathContext& context);

// The Snap packages of `browser` that are installed here: those whose
// /snap/<name>/current (or /var/lib/snapd/snap/<name>/current) is there,
// under the context's root. One whose revision is not a number, or whose
// layout is not known, comes with `unknown` saying so.
std::vector<SandboxedApp> installedSnaps(const Browser& browser, const PathContext& context);

// The sandboxed packages a selection names (--flatpak), or else those of
// its browsers that are installed here; none for every user or a --dir.
std::vector<SandboxedApp> selectedSandboxes(const Selection& selection, const Machine& here);

// Every sandboxed package of `browser` installed here.
std::vector<SandboxedApp> sandboxesOf(const Browser& browser, const PathContext& context);

}  // namespace tarnwick::registration
