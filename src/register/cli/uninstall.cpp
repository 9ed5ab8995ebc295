/*
 * Removes every registration in scope, printing each line removed and complaining of each failure,
 * then, unless directories are kept, the empty directories install made on the way. It refuses
 * under sudo, or when the machine cannot be loaded, before anything is touched. The exit status is
 * 1 when any removal failed, else 0.
 */
#include "register/browsers/machine.h"
#include "register/cli/commands.h"
#include "register/cli/invocation.h"
#include "register/placement/made_directories.h"
#include "register/placement/placement.h"
#include "register/placement/registration.h"
#include "register/rules/manifest.h"
#include "register/sandboxes/kinds.h"

namespace tarnwick::registration {

int uninstall(const Options& options, Console& console) {
  if (const os::Status sudo = refuseUnderSudo(options); !sudo.ok()) {
    return console.refuse(sudo.message() + "; nothing was touched");
  }
  const os::StatusOr<Machine> loaded = loadMachineAndWriters(options);
  if (!loaded.ok()) return console.refuse(loaded.status().message() + "; nothing was touched");
  const Machine& machine = *loaded;
  // `removed` counts each line reported as removed; only `failed` decides the exit status.
  int removed = 0, failed = 0;
  std::vector<std::string> takenBack;
  for (const Registration& registration :
       registrationsInScope(options, machine, options.everyUser)) {
    const Removed taken = removeRegistration(machine, registration, options.keepDirectories);
    for (const std::string& line : taken.lines) console.out << line << "\n";
    for (const os::Status& failure : taken.failures) {
      console.complain(failure.message());
    }
    removed += taken.removed;
    failed += static_cast<int>(taken.failures.size());
    // Only per-user registrations in a browser's own directory are handed on for their made
    // directories; system-wide ones are not.
    if (registration.browsersDirectory && !registration.systemWide) {
      takenBack.push_back(registration.directory);
    }
  }
  // And the directories install made on the way, as far as they are empty.
  if (!options.keepDirectories) {
    for (const std::string& line : removeMadeDirectories(machine, takenBack)) {
      console.out << line << "\n";
      ++removed;
    }
  }
  // With nothing removed and nothing failed, this one line is printed and the status is 0.
  if (removed == 0 && failed == 0) console.out << "not registered anywhere here\n";
  return failed > 0 ? 1 : 0;
}

}  // namespace tarnwick::registration
