// How install puts a file in place for a browser to trust: walked to by
// descriptor, in directories it makes or repairs to 0755 and the right
// owner, replaced in one step with an exact mode.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"

namespace tarnwick::registration {

// The owner install gives what it writes: root for every user's
// registration (`systemWide`), the user otherwise. A tree staged under the
// machine's root by another user keeps that user's.
unsigned ownerFor(bool systemWide, const Machine& machine);

// The users besides root whose links a walk follows and whose host a
// registration may name: the user this runs as, unless that is root.
std::vector<unsigned> trustedUsers();

// How install and uninstall walk to `directory`, making what is missing
// when `create`: a link is followed only where nobody but root or this user
// could have put it, never inside the tree under the machine's root, and
// never at `directory` itself. A sandbox runs as the user, so a link it
// could have planted is the user's and proves nothing: none is followed at
// or below an entry that the machine's writers say a sandbox may replace.
os::WalkRules walkRules(const Machine& machine, const std::string& directory, bool create);

// Writes `content` as `name` into `directory` with `mode`, owned by
// `owner`, walking to it by descriptor as `rules` say (they make what is
// missing); what it made on the way goes again if it fails. It says what
// it repaired (a link, another owner or mode, of the file or its
// directory), and whether nothing had to be: the file is "unchanged" only
// when its content and all of these are as install makes them.
struct Placed {
  std::vector<std::string> repaired;
  bool unchanged = false;
};
os::StatusOr<Placed> placeFile(const os::WalkRules& rules, const std::string& directory,
                               const std::string& name, const std::string& content, unsigned mode,
                               unsigned owner);

// The host's manifest, 0644, as placeFile writes it.
os::StatusOr<Placed> placeManifest(const os::WalkRules& rules, const std::string& directory,
                                   const std::string& manifest, unsigned owner);

// The manifest in `app`'s manifest directory, of at most `limit` bytes,
// read by descriptor with no link followed at or below the app's
// directory, which its sandbox writes.
os::StatusOr<std::string> readSandboxManifest(const Machine& machine, const SandboxedApp& app,
                                              std::size_t limit);

}  // namespace tarnwick::registration
