// install, and directories, which lists where install would write.
#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/cli/commands.h"
#include "register/cli/invocation.h"
#include "register/placement/made_directories.h"
#include "register/placement/registration.h"
#include "register/sandboxes/kinds.h"

namespace tarnwick::registration {
namespace {

// Says what writing one registration did.
void report(const Registration& registration, const Written& written, Output& out) {
  if (const std::optional<SandboxedApp>& app = registration.sandbox) {
    out << "registered for " << app->displayName() << ": " << written.file
        << (written.unchanged ? " (unchanged)" : "") << "\n  host copy: " << app->hostCopy()
        << (written.copyUnchanged ? " (unchanged)" : "") << "\n  " << written.granted << "\n";
    return;
  }
  std::string repaired;
  for (const std::string& flaw : written.repaired) {
    repaired += (repaired.empty() ? "" : ", ") + flaw;
  }
  out << "registered" << (registration.names.empty() ? "" : " for " + registration.displayName())
      << ": " << written.file
      << (written.unchanged && written.exposed.empty() ? " (unchanged)" : "")
      << (repaired.empty() ? "" : " (repaired: " + repaired + ")") << "\n";
  for (const std::string& line : written.exposed) out << "  security: " << line << "\n";
  if (!registration.alsoReadBy.empty()) {
    out << "  this file is also read by " << joined(registration.alsoReadBy) << "\n";
  }
}

}  // namespace

// The directories `install` with the same options would write, one a line,
// for packagers who need to know them beforehand.
int directories(const Options& options, Console& console) {
  const os::StatusOr<Machine> machine = loadMachineAndWriters(options);
  if (!machine.ok()) return console.refuse(machine.status().message() + "; nothing was touched");
  const os::StatusOr<InstallPlan> planned = planInstall(options, *machine);
  if (!planned.ok()) return console.refuse(planned.status().message() + "; nothing was touched");
  for (const Registration& registration : planned->registrations) {
    console.out << registration.directory << "\n";
    if (registration.sandbox) console.out << registration.sandbox->copyDirectory << "\n";
  }
  return 0;
}

namespace {

// What to do when the default host is not there: a tool run from its
// build tree has the host built beside it, one level up.
std::string hostHint(const Options& options) {
  if (!options.host.empty() || options.started.defaultHostThere) return "";
  if (const std::optional<std::string>& built = options.started.builtHost) {
    return " (run from its build tree: give the host built beside it with " +
           std::string(words::kHost) + " " + shellWord(*built) + ")";
  }
  return std::string(" (install Tarnwick, or give the host with ") + words::kHost + " PATH)";
}

}  // namespace

namespace {

struct Tried {
  int written = 0, failed = 0;
};

// Every place is tried, and every failure reported with its own cause.
// What was made on the way is noted for uninstall; failing that,
// uninstall leaves those directories, which is said.
Tried registerEach(const Machine& machine, const InstallPlan& planned, const std::string& host,
                   Console& console) {
  Tried tried;
  for (const std::string& id : planned.missing) {
    console.complain("no sandboxed app " + id + " is installed here");
    ++tried.failed;
  }
  HostProgram installed{host, std::nullopt};
  std::vector<std::string> made;
  for (const Registration& registration : planned.registrations) {
    const os::StatusOr<Written> done = writeRegistration(machine, registration, installed);
    if (!done.ok()) {
      console.complain((registration.sandbox
                            ? "could not register for " + registration.displayName() + ": "
                            : "") +
                       done.status().message());
      ++tried.failed;
      continue;
    }
    report(registration, *done, console.out);
    made.insert(made.end(), done->made.begin(), done->made.end());
    ++tried.written;
  }
  if (const os::Status noted = noteMadeDirectories(machine, made); !noted.ok()) {
    console.out << "note: the directories made could not be noted for uninstall ("
                << noted.message() << "): it will leave them\n";
  }
  return tried;
}

// The notes, the undo command and the last word, with the exit status.
int reportInstall(const Options& options, const Machine& machine, const InstallPlan& planned,
                  Tried tried, Console& console) {
  Output& out = console.out;
  for (const std::string& note : planned.notes) out << "note: " << note << "\n";
  // A sandbox that may write anything the user can is no boundary for what
  // was registered: said once.
  for (const std::string& line : machine.writers.unbounded()) out << "note: " << line << "\n";
  if (!planned.skipped.empty()) {
    out << "skipped, not installed: " << joined(skippedNames(machine, planned.skipped)) << " ("
        << words::kAll << " registers for them too)\n";
  }
  // The undo command is printed as it must be pasted: shell-quoted, so any
  // character of a path stays inside its quotes.
  if (tried.written > 0) out << "undo with: " << undoCommand(options) << "\n";
  if (tried.failed > 0) {
    console.complain(std::to_string(tried.failed) + " of " +
                     std::to_string(tried.written + tried.failed) + " registrations failed");
    return 1;
  }
  if (tried.written == 0) {
    // (The line's end is the tool's own: a newline inside text it computed
    // would be shown escaped.)
    out << (options.browsers.empty()
                ? std::string("nothing registered: no browser is installed here yet; install "
                              "one, then register again (") +
                      words::kDir + " DIR registers in a directory of your choice)"
                : std::string("nothing registered: what ") + words::kBrowser +
                      " names is not installed here; install it, then register again, or "
                      "register for it anyway with " +
                      words::kAll)
        << "\n";
  }
  return 0;
}

}  // namespace

int install(const Options& options, Console& console) {
  const std::vector<std::string> origins = originsToAllow(options);
  if (origins.empty()) {
    return console.refuse(
        std::string("give at least one ") + words::kExtensionId + "; nothing was touched", 2);
  }
  if (const os::Status sudo = refuseUnderSudo(options); !sudo.ok()) {
    return console.refuse(sudo.message() + "; nothing was touched");
  }
  std::string host = options.host;
  if (host.empty()) {
    const os::StatusOr<std::string>& found = options.started.defaultHost;
    if (!found.ok()) return console.refuse(found.status().message() + "; nothing was touched");
    host = *found;
  }
  const os::StatusOr<Machine> loaded = loadMachineAndWriters(options);
  if (!loaded.ok()) return console.refuse(loaded.status().message() + "; nothing was touched");
  const Machine& machine = *loaded;
  os::StatusOr<InstallPlan> chosen = planInstall(options, machine);
  if (!chosen.ok()) return console.refuse(chosen.status().message() + "; nothing was touched");
  os::StatusOr<InstallPlan> named =
      nameHost(machine, host, origins, options.everyUser, std::move(chosen).value());
  if (!named.ok()) {
    return console.refuse(named.status().message() + hostHint(options) + "; nothing was touched");
  }
  const InstallPlan planned = std::move(named).value();
  const Tried tried = registerEach(machine, planned, host, console);
  return reportInstall(options, machine, planned, tried, console);
}

}  // namespace tarnwick::registration
