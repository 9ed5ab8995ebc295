#include <cerrno>

#include "register/browsers/flatpak_apps.h"
#include "register/browsers/machine.h"
#include "register/cli/commands.h"
#include "register/cli/flatpak_commands.h"
#include "register/cli/invocation.h"
#include "register/placement/placement.h"
#include "register/rules/manifest.h"

namespace tarnwick::registration {

int uninstall(const Options& options, Console& console) {
  Output& out = console.out;
  Output& err = console.err;
  if (const os::Status sudo = refuseUnderSudo(options); !sudo.ok()) {
    return console.refuse(sudo.message() + "; nothing was touched");
  }
  Machine here;
  if (const os::Status loaded = loadMachine(options, &here); !loaded.ok()) {
    return console.refuse(loaded.message() + "; nothing was touched");
  }
  std::vector<Browser> installedOthers;
  for (const Browser& browser : here.all) {
    if (isInstalled(browser, here.context)) installedOthers.push_back(browser);
  }
  int removed = 0, failed = 0;
  const std::vector<Target> scope = options.flatpaks.empty()
                                        ? directoriesInScope(options, here, options.everyUser)
                                        : std::vector<Target>{};
  for (const Target& target : scope) {
    const std::string file = manifestPath(target.directory);
    // Walked to by descriptor, as install does, so that nothing is removed
    // through a link into another place.
    os::Walk walk;
    const os::Status reached =
        os::walkToDirectory(target.directory, walkRules(options, target.directory, false), &walk);
    if (!reached.ok()) {
      if (!reached.notFound() && os::pathExists(file)) {
        out << "left " << file << " alone: " << reached.message() << "\n";
      }
      continue;
    }
    const os::HeldDirectory& held = walk.levels.back();
    std::string text;
    const os::Status read = held.readFile(kManifestFile, kOwnManifestLimit, &text);
    // Only this host's own manifest is removed, never a file that merely has
    // its name.
    if (!read.ok() && !read.notFound()) {
      out << "left " << file << " alone: " << read.message() << "\n";
    }
    if (!read.ok() || !isOurManifest(text)) continue;
    if (!options.browsers.empty()) {
      const std::vector<std::string> others =
          readersOf(target.directory, options.everyUser, installedOthers, options.browsers);
      if (!others.empty()) {
        out << "kept " << file << ": " << joined(others)
            << " reads it too (name it with --browser to remove it as well)\n";
        continue;
      }
    }
    const os::Status unlinked = held.removeFile(kManifestFile);
    // Gone already: another uninstall running at the same time took it.
    if (unlinked.notFound()) continue;
    if (!unlinked.ok()) {
      err << "tarnwick-register: could not remove " << file << ": " << unlinked.message()
          << needsRoot(options, unlinked) << "\n";
      ++failed;
      continue;
    }
    out << "removed " << file << "\n";
    ++removed;
    // A manifest directory of the browsers' own goes too once empty; a
    // directory given with --dir is the user's and stays.
    if (!options.directory && !options.keepDirectories && isHostsDirectory(target.directory) &&
        walk.levels.size() >= 2 &&
        walk.levels[walk.levels.size() - 2].removeDirectory(held.name()).ok()) {
      out << "removed " << target.directory << "\n";
    }
  }
  uninstallFlatpaks(options, here, console, &removed, &failed);
  if (removed == 0 && failed == 0) out << "not registered anywhere here\n";
  return failed > 0 ? 1 : 0;
}

}  // namespace tarnwick::registration
