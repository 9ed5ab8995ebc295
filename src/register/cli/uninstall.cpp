#include <cerrno>

#include "register/browsers/machine.h"
#include "register/cli/commands.h"
#include "register/cli/invocation.h"
#include "register/placement/placement.h"
#include "register/placement/registration.h"
#include "register/rules/manifest.h"
#include "register/sandboxes/kinds.h"

namespace tarnwick::registration {
namespace {

// Takes away the copy of the host install put inside a sandbox, and its
// directory once empty. (A grant record of earlier versions lies beside
// it, and goes with it.)
void removeCopy(const Options& options, const Machine& here, const Registration& registration,
                Console& console, int* removed, int* failed) {
  const SandboxedApp& app = *registration.sandbox;
  os::Walk copy;
  if (!os::walkToDirectory(app.copyDirectory,
                           registration.rules(options, here, app.copyDirectory, false), &copy)
           .ok()) {
    return;
  }
  const os::HeldDirectory& held = copy.levels.back();
  if (const os::Status gone = held.removeFile("tarnwick-host"); gone.ok()) {
    console.out << "removed " << app.hostCopy() << "\n";
    ++*removed;
  } else if (!gone.notFound()) {
    console.err << "tarnwick-register: could not remove " << app.hostCopy() << ": "
                << gone.message() << "\n";
    ++*failed;
  }
  (void)copy.levels[copy.levels.size() - 2].removeDirectory(held.name());  // only when empty
}

// Takes away this host's own manifest in the registration's directory
// (never a file that merely has its name), and the directory too, once
// empty, where it is one the browsers name. Walked to by descriptor, as
// install does, so that nothing is removed through a link into another
// place.
void removeManifest(const Options& options, const Machine& here, const Registration& registration,
                    const std::vector<Browser>& installedOthers, Console& console, int* removed,
                    int* failed) {
  Output& out = console.out;
  const std::string& directory = registration.directory;
  const std::string file = manifestPath(directory);
  os::Walk walk;
  const os::Status reached =
      os::walkToDirectory(directory, registration.rules(options, here, directory, false), &walk);
  if (!reached.ok()) {
    if (!reached.notFound() && os::pathExists(file)) {
      out << "left " << file << " alone: " << reached.message() << "\n";
    }
    return;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  const os::Status read = held.readFile(kManifestFile, kOwnManifestLimit, &text);
  // Only this host's own manifest is removed, never a file that merely has
  // its name.
  if (!read.ok() && !read.notFound()) {
    out << "left " << file << " alone: " << read.message() << "\n";
  }
  if (!read.ok() || !isOurManifest(text)) return;
  if (!options.browsers.empty() && !registration.sandbox) {
    const std::vector<std::string> others =
        readersOf(directory, options.everyUser, installedOthers, options.browsers);
    if (!others.empty()) {
      out << "kept " << file << ": " << joined(others)
          << " reads it too (name it with --browser to remove it as well)\n";
      return;
    }
  }
  const os::Status unlinked = held.removeFile(kManifestFile);
  // Gone already: another uninstall running at the same time took it.
  if (unlinked.notFound()) return;
  if (!unlinked.ok()) {
    console.err << "tarnwick-register: could not remove " << file << ": " << unlinked.message()
                << needsRoot(options, unlinked) << "\n";
    ++*failed;
    return;
  }
  out << "removed " << file << "\n";
  ++*removed;
  // A manifest directory of the browsers' own goes too once empty; a
  // directory given with --dir is the user's and stays.
  if (!options.directory && !options.keepDirectories && isHostsDirectory(directory) &&
      walk.levels.size() >= 2 &&
      walk.levels[walk.levels.size() - 2].removeDirectory(held.name()).ok()) {
    out << "removed " << directory << "\n";
  }
}

}  // namespace

int uninstall(const Options& options, Console& console) {
  if (const os::Status sudo = refuseUnderSudo(options); !sudo.ok()) {
    return console.refuse(sudo.message() + "; nothing was touched");
  }
  Machine here;
  if (const os::Status loaded = loadMachineAndWriters(options, &here); !loaded.ok()) {
    return console.refuse(loaded.message() + "; nothing was touched");
  }
  std::vector<Browser> installedOthers;
  for (const Browser& browser : here.all) {
    if (isInstalled(browser)) installedOthers.push_back(browser);
  }
  int removed = 0, failed = 0;
  for (const Registration& registration : registrationsInScope(options, here, options.everyUser)) {
    removeManifest(options, here, registration, installedOthers, console, &removed, &failed);
    // The grant and the copy go after the manifest that names them.
    if (registration.sandbox) {
      const SandboxedApp& app = *registration.sandbox;
      const TakenBack taken = app.kind->takeBack(options, here, app);
      for (const std::string& line : taken.said) console.out << line << "\n";
      for (const std::string& line : taken.failures) {
        console.err << "tarnwick-register: " << line << "\n";
        ++failed;
      }
      removeCopy(options, here, registration, console, &removed, &failed);
    }
  }
  if (removed == 0 && failed == 0) console.out << "not registered anywhere here\n";
  return failed > 0 ? 1 : 0;
}

}  // namespace tarnwick::registration
