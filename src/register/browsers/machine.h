// The machine a command works on: the browsers of the chosen system,
// resolved for this user and root, and the manifest directories a command
// chooses among them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "register/browsers/locations.h"
#include "register/browsers/selection.h"
#include "register/browsers/writers.h"

namespace tarnwick::registration {

class SandboxKind;

// The key of a browser given by its .app, which no table names.
inline constexpr char kAppBrowserKey[] = "app";

struct Machine {
  std::string home;
  PathContext context;
  std::vector<Browser> browsers;  // those selected with --browser (or --app), else all
  std::vector<Browser> all;       // every browser of this system
  // The kinds of sandbox a browser may come in (sandboxes/kinds.h), and
  // who besides the user could write what, built once per command from
  // them.
  std::vector<const SandboxKind*> kinds;
  Writers writers;
};

// Whether `browser` is on this machine: its program where its packages put
// it, or the state it keeps once it has run ("Local State" in its user
// data directory); never a directory alone, which install itself makes.
// (A sandboxed package of it is registered as one: sandboxed_apps.h.)
bool isInstalled(const Browser& browser);

// The paths of the machine `selection` names: its home ("" when the user
// has none), the environment the browsers read, and its root.
PathContext contextOf(const Selection& selection);

// The machine for `selection`, whole: its browsers, the kinds of sandbox
// they may come in (`kinds`), and who besides the user could write what
// (`writers`, which decide whether a program of the machine's may run while
// it is read). Fails when the user has no home directory.
os::StatusOr<Machine> loadMachine(const Selection& selection,
                                  std::vector<const SandboxKind*> kinds = {}, Writers writers = {});

// A manifest directory, with the browsers of the selection that it is for
// and, when the selection names browsers, the others that read it too.
struct Target {
  std::string directory;
  std::vector<std::string> names;
  std::vector<std::string> alsoReadBy{};
};

// Where `install` with `options` writes, and the builds left out for not
// being here (`skipped`). Fails, naming the browser, when a per-user
// directory would be relative (an empty CHROME_CONFIG_HOME).
struct InstallTargets {
  std::vector<Target> targets;
  std::vector<std::string> skipped;
};
os::StatusOr<InstallTargets> installTargets(const Selection& selection, const Machine& machine);

// The manifest directories a command looks at in one scope, with the
// browsers of the selection that read each.
std::vector<Target> directoriesInScope(const Selection& selection, const Machine& machine,
                                       bool systemWide);

// The families (by their first build's name) among `browsers` that read
// `directory`, leaving out `except`.
std::vector<std::string> readersOf(const std::string& directory, bool systemWide,
                                   const std::vector<Browser>& browsers,
                                   const std::vector<std::string>& except = {});

// The builds among `skipped` to name, by family where a whole family is
// missing ("Chrome (any channel)").
std::vector<std::string> skippedNames(const Machine& machine,
                                      const std::vector<std::string>& skipped);

// Whether some build of the family `key` in the selection is installed, and
// the family's first build.
bool anyInstalled(const Machine& machine, const std::string& key);
const Browser& firstOf(const Machine& machine, const std::string& key);

// "A", "A and B", "A, B and C".
std::string joined(const std::vector<std::string>& names);

}  // namespace tarnwick::registration
