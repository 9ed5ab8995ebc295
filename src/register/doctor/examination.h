// Why a browser would or would not start the host: the manifest its lookup
// finds (rules/lookup.h), the checks it makes on it (rules/policy.h,
// rules/manifest.h), a live run of the host started the way the browser
// starts it (trial_run.h), and the advice of the system around it
// (rules/gatekeeper.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "register/browsers/locations.h"
#include "register/browsers/writers.h"
#include "register/probes/trial_run.h"
#include "register/rules/gatekeeper.h"
#include "register/rules/policy.h"

namespace tarnwick::registration {

struct Examination {
  std::vector<std::string> problems;  // each says what is wrong and what to do
  std::vector<std::string> notes;     // what was looked at and passed
  std::vector<std::string> contract;  // the host's own contract, apart from the verdict
  // What lets someone other than root redirect every user's browser: a
  // system-wide manifest, or a directory above it, that another may write.
  std::vector<std::string> security;
  // A browser that has not been started yet: nothing to judge until it is.
  bool notStarted = false;
  // Whether the host was started as the browser would start it.
  bool selfTested = false;
  bool healthy() const { return problems.empty(); }
  // Adds what `part` found after what was found already.
  void absorb(Examination part);
};

// Examines the manifest file at `file` as the browsers would for each of
// the extensions `extensionIds` (32 letters a-p), then runs the self-test as
// each of them that it allows. A system-wide manifest, its host and their
// directories must be usable by every user; under `root` (another system's
// "/", or "" for this one's) the directories above it are not judged.
// How the self-test may start the host: as it is, or, for a host that a
// sandboxed browser could have written or named, only inside a sandbox like
// the browser's (`sandbox`: the words put before the host's own, see
// selfTest, and where they hand the host's standard error; or why no such
// sandbox can be had here, when the host is not started at all). A host
// that any sandbox of `writers` but the one it is started in (whose own
// directory is `within`) could have replaced or named, or that lies on
// /proc or does not resolve, is not started at all.
struct Confinement {
  struct Sandbox {
    os::Status made;
    std::vector<std::string> command;
    int hostErrors = 2;
    std::string within;
  };
  std::optional<Sandbox> sandbox;
  const Writers* writers = nullptr;
};
// How a remedy names the command that registers the examined place again,
// to be pasted as it stands: this program by its path (`tool`), for the
// sudo that every user's registration needs (root's PATH seldom holds a
// user's ~/.local/bin), else as the user's shell finds it
// (words::toolName); the words that choose the place (--browser KEY, --app
// PATH, --dir DIR; shell-quoted), and those the user chose besides (the
// extensions named with --extension-id).
struct Reinstall {
  std::string tool;
  std::vector<std::string> place;
  std::vector<std::string> chosen;
  // The command, for every user's registration or one user's, in the tree
  // under `root` where one was given; with the user's choices unless
  // `withChosen` is false (a remedy that names the extensions itself).
  std::string command(bool systemWide, const std::string& root, bool withChosen = true) const;
};

Examination examineManifest(const std::string& file, bool systemWide, const std::string& root,
                            const std::vector<std::string>& extensionIds,
                            const Confinement& confinement, const Reinstall& again);
// The same, for a manifest already read once (`read`, and `text` when it
// succeeded): what a sandbox wrote is read once, never again by its path.
Examination examineReadManifest(const std::string& file, const os::Status& read,
                                const std::string& text, bool systemWide, const std::string& root,
                                const std::vector<std::string>& extensionIds,
                                const Confinement& confinement, const Reinstall& again);

// Follows `browser`'s own lookup (policy, per-user, system-wide, fallback)
// to the manifest it would use and examines it for `extensionIds`;
// `context` locates the policies, and `writers` says who else could have
// written what it would start.
// `again` names the tool and the user's choices for a remedy (its place is
// the browser's).
Examination examineBrowser(const Browser& browser, const PathContext& context,
                           const Writers& writers, const std::vector<std::string>& extensionIds,
                           const Reinstall& again);

}  // namespace tarnwick::registration
