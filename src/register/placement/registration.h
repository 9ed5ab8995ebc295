// A registration: a manifest directory that a browser reads, the host the
// manifest there names, and, for a browser in a sandbox, the copy of the
// host inside it, the grant it may need, and the sandbox its self-test
// runs in. Plain and sandboxed registrations are kinds of it; install,
// uninstall, status and the doctor each go through one list of them.
#pragma once

#include <optional>
#include <string>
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
  // The doctor's, for a plain registration: the browser whose own lookup
  // decides which manifest it uses.
  const Browser* browser = nullptr;

  // Who it is for, as shown: "Chrome and Brave", "Brave (<kind> <id>)".
  std::string shown() const;
  // The host its manifest names: the copy inside the sandbox, or `host`.
  std::string hostFor(const std::string& host) const;
  // How a command walks to `path`, one of this registration's directories,
  // making what is missing when `create`: no link is followed at or below
  // a sandbox's own directory.
  os::WalkRules rules(const Selection& selection, const Machine& here, const std::string& path,
                      bool create) const;
};

// What install writes for a selection, with the builds it leaves out for
// not being here (`skipped`) and what it says of the sandboxes it does not
// register (`notes`). Fails as installTargets does.
struct InstallPlan {
  std::vector<Registration> registrations;
  std::vector<std::string> skipped;
  std::vector<std::string> notes;
};
os::Status planInstall(const Selection& selection, const Machine& here, InstallPlan* plan);

// Whether `app`'s browser, which makes its own profile directory, has not
// made it yet: install skips it, and the doctor says so without failing.
bool notStartedYet(const Selection& selection, const Machine& here, const SandboxedApp& app);

// What uninstall and status look at in one scope: every manifest
// directory the selection's browsers read there and, per user, their
// sandboxes.
std::vector<Registration> registrationsInScope(const Selection& selection, const Machine& here,
                                               bool systemWide);

// What the doctor examines: each browser of the selection that is here
// (or, of a family named but not here at all, its first build, so that the
// answer says what is missing), then each of their sandboxes.
std::vector<Registration> registrationsToExamine(const Selection& selection, const Machine& here);

}  // namespace tarnwick::registration
