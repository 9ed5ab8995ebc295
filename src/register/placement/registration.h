// A registration: a manifest directory that a browser reads, the host the
// manifest there names, and, for a browser in a sandbox, the copy of the
// host inside it, the grant it may need, and the sandbox its self-test
// runs in. Plain and sandboxed registrations are kinds of it; install,
// uninstall, status and the doctor each go through one list of them.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/os.h"
#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/browsers/selection.h"

namespace tarnwick::registration {

struct Registration {
  std::string directory;           // the manifest directory
  std::vector<std::string> names;  // the browsers of the selection that read it
  bool systemWide = false;
  std::optional<SandboxedApp> sandbox;  // the browser's sandbox, if it has one
  // The browsers outside the selection that read the manifest too (install
  // says so; uninstall leaves it for those installed), and whether the
  // directory is one the browsers name, which uninstall removes once empty
  // (not one the user gave).
  std::vector<std::string> alsoReadBy;
  bool browsersDirectory = false;
  // Install's: the manifest it writes (nameHost makes it).
  std::string manifest{};

  // Who it is for, as shown: "Chrome and Brave", "Brave (<kind> <id>)".
  std::string displayName() const;
  // The host its manifest names: the copy inside the sandbox, or `host`.
  std::string hostFor(const std::string& host) const;
};

// The host a registration names: its path, and its bytes where a copy is
// made, read once for all registrations.
struct HostProgram {
  std::string path;
  std::optional<std::string> program;
  os::Status read();
};

// What writing one registration did: its manifest (and a sandbox's copy of
// the host), each unchanged or not, what was repaired on the way, what
// its sandbox's kind said of the grant, and what install cannot repair:
// directories above that others may change.
struct Written {
  std::string file;
  bool unchanged = false;
  bool copyUnchanged = false;
  std::vector<std::string> repaired;
  std::string granted;
  std::vector<std::string> exposed;
  // The user's own directories it made for a browser's manifest, for
  // uninstall to take back (made_directories.h).
  std::vector<std::string> made;
};

// Writes `registration`: a sandbox's copy of `host`, its manifest, and the
// grant the sandbox needs. When a step fails,
// what the steps before it made anew is taken back (a copy that no
// manifest names, or a manifest whose sandbox may not keep what the host
// writes, would only mislead), and the failure says why.
os::StatusOr<Written> writeRegistration(const Machine& machine, const Registration& registration,
                                        HostProgram& host);

// What to add to a refused change of every user's registration: that it
// needs root, when that is why ("" otherwise).
std::string needsRoot(const Registration& registration, const os::Status& failure);

// The text of the manifest of `registration`, of at most the size of one
// of ours; a sandbox's read with no link followed where the sandbox writes.
os::StatusOr<std::string> readRegistration(const Machine& machine,
                                           const Registration& registration);

// Whether the host a manifest names is there to start: an executable file.
bool hostIsThere(const std::string& path);

// What uninstall did of one registration: each line said, each failure,
// and how many files it removed.
struct Removed {
  std::vector<std::string> lines;
  std::vector<os::Status> failures;
  int removed = 0;
};

// Takes back `registration`: this host's own manifest there (never a file
// that merely has its name, nor one that browsers outside the selection
// read too), its directory once empty where it is one the browsers name
// (unless `keepDirectories`), and for a sandbox what its kind granted and
// the copy of the host. Walked to by descriptor, as install does, so that
// nothing is removed through a link into another place.
Removed removeRegistration(const Machine& machine, const Registration& registration,
                           bool keepDirectories);

// What install writes for a selection, with the builds it leaves out for
// not being here (`skipped`), what it says of the sandboxes it does not
// register (`notes`), and the sandboxed packages named that are not here
// at all (`missing`). Fails as installTargets does.
struct InstallPlan {
  std::vector<Registration> registrations;
  std::vector<std::string> skipped;
  std::vector<std::string> notes;
  std::vector<std::string> missing;
};
os::StatusOr<InstallPlan> planInstall(const Selection& selection, const Machine& machine);

// Makes the manifest each registration of `plan` writes: naming `host` (or
// a sandbox's copy of it) for `origins`. Refused with the reason, before
// anything is touched, unless the host is an executable that no other user
// (for every user, nobody but root) and no sandbox could replace, since the
// browser runs whatever program is at that path with all of the user's
// rights, and unless every manifest can be written.
os::StatusOr<InstallPlan> nameHost(const Machine& machine, const std::string& host,
                                   const std::vector<std::string>& origins, bool everyUser,
                                   InstallPlan plan);

// Whether `app`'s browser, which makes its own profile directory, has not
// made it yet: install skips it, and the doctor says so without failing.
bool notStartedYet(const Machine& machine, const SandboxedApp& app);

// What uninstall and status look at in one scope: every manifest
// directory the selection's browsers read there and, per user, their
// sandboxes; each with the installed browsers outside the selection that
// read it too.
std::vector<Registration> registrationsInScope(const Selection& selection, const Machine& machine,
                                               bool systemWide);

}  // namespace tarnwick::registration
