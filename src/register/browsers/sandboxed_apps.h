// Browsers in a sandbox. Such a browser reads manifests per user in a
// directory of its own, and starts the host inside its sandbox, where the
// machine's programs are the sandbox's and only part of the home is there.
// So the host is registered as a copy inside the directory the sandbox
// writes, with the support directory granted where the sandbox does not
// reach it already. The sandbox runs as the user and may change everything
// in its own directory: what is read there is untrusted, no link there is
// followed, and nothing there ever runs outside the sandbox.
//
// Each kind of sandbox answers the same questions (SandboxKind below) in a
// file of its own, in src/register/sandboxes/; nothing else asks which kind
// a sandbox is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "register/browsers/locations.h"
#include "register/browsers/machine.h"
#include "register/browsers/selection.h"
#include "register/browsers/writers.h"

namespace tarnwick::registration {

class SandboxKind;

// A sandboxed package of a browser on this machine, of one kind.
struct SandboxedApp {
  explicit SandboxedApp(const SandboxKind& of) : kind(&of) {}
  const SandboxKind* kind;       // never null
  std::string id;                // the package's name, as its kind names it
  std::string name;              // the browser it packages, as shown
  std::string sandboxDirectory;  // the directory its sandbox writes
  std::string profile;           // the browser's configuration inside it
  std::string hosts;             // the manifest directory it reads
  std::string copyDirectory;
  std::string installation;  // where the package itself lies
  bool machineWide = false;  // installed for every user of the machine
  std::string launcher;      // what starts the browser in its sandbox
  // Manifest directories its browser reads in another state (its profile's
  // other place, another revision's data), which it does not read now.
  std::vector<std::string> elsewhere;
  // Whether its browser must make its profile directory itself: a launcher
  // that imports the user's older profile on the first start only while
  // that directory is absent, so install leaves it alone.
  bool makesItsOwnProfile = false;
  // Whether it can be registered, or why not.
  os::Status registrable;

  std::string hostCopy() const { return copyDirectory + "/tarnwick-host"; }
  // "<browser> (<kind> <id>)".
  std::string displayName() const;
};

// What a kind says of one of its sandboxes beyond the manifest.
struct SandboxFindings {
  std::vector<std::string> problems;  // each with what to do
  std::vector<std::string> notes;
};

// How a kind starts the host inside a sandbox: the words put before the
// host's own, and the descriptor they hand the host's standard error to (3
// where the words' own errors go to 2).
struct Confined {
  std::vector<std::string> command;
  int hostErrors = 2;
};

// What the sandboxes of a kind can write: each sandbox's reach, and a
// sentence for each that may write the home's hidden files too, which no
// boundary holds.
struct Reaches {
  std::vector<SandboxReach> sandboxes;
  std::vector<std::string> unbounded;
};

// What a kind withdrew at uninstall: each line said, and each failure.
struct Withdrawn {
  std::vector<std::string> lines;
  std::vector<os::Status> failures;
};

// A kind of sandbox a browser may come in. Each answers the same questions.
class SandboxKind {
 public:
  virtual ~SandboxKind() = default;
  // Its name, as shown.
  virtual std::string_view name() const = 0;

  // The IDs this kind knows as packages of `browser`.
  virtual std::vector<std::string> packageIds(const Browser& browser) const = 0;
  // Whether `id` is spelled as this kind names a package (a Flatpak
  // application ID, a snap's name), whatever it packages.
  virtual bool spells(std::string_view id) const = 0;

  // Where it is found: those of the packages `ids` of `browser` that are
  // installed here, each with where its browser reads manifests and where
  // the copy of the host goes.
  virtual std::vector<SandboxedApp> packagesOf(const Browser& browser, const PathContext& context,
                                               const std::vector<std::string>& ids) const = 0;

  // What it can write: every sandbox of this kind on the machine, its
  // browser's or not.
  virtual Reaches reachesHere(const PathContext& context) const = 0;

  // How it is confined: how to start the host named `hostPath` inside a
  // sandbox like `app`'s; fails, saying why, where none can be made here.
  // What it would show the host is asked of `machine`'s writers: nothing that
  // another sandbox could redirect is shown.
  virtual os::StatusOr<Confined> confine(const Machine& machine, const SandboxedApp& app,
                                         const std::string& hostPath) const = 0;

  // What it needs granted for the host to keep what it writes: what was
  // done, given or found given already, said in one line; or why it could
  // not be given.
  virtual os::StatusOr<std::string> grant(const Machine& machine,
                                          const SandboxedApp& app) const = 0;
  // And taken back, as far as install gave it.
  virtual Withdrawn withdrawGrant(const Machine& machine, const SandboxedApp& app) const = 0;

  // What the doctor says of it: what keeps the host named `hostPath` from
  // starting or from keeping what it writes, and what was looked at.
  virtual SandboxFindings examine(const Machine& machine, const SandboxedApp& app,
                                  const std::string& hostPath) const = 0;
};

// The browser's `path` below its configuration home, which a sandbox moves
// ("/chromium/NativeMessagingHosts"); `path` itself when below neither.
std::string belowConfigHome(const std::string& path, const PathContext& context);

// Each directory in `parent` (~/snap, ~/.var/app) that none of `seen`
// owns, as `kind`'s ("Snap", "Flatpak"): a sandbox not seen installed
// (removed, or somewhere this does not look) runs with its data again once
// installed again, so what it wrote stays its own.
std::vector<SandboxReach> unseenSandboxes(std::string_view kind, const std::string& parent,
                                          const std::vector<SandboxReach>& seen);

// The sandboxed packages a selection names by their ID, or else those of
// its browsers that are installed here; none for every user or a --dir.
std::vector<SandboxedApp> selectedSandboxes(const Selection& selection, const Machine& machine);

// Every sandboxed package of `browser` installed here, of every kind.
std::vector<SandboxedApp> sandboxesOf(const Browser& browser, const Machine& machine);

}  // namespace tarnwick::registration
