// install, and directories, which lists where install would write.
#include <algorithm>
#include <cerrno>

#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/cli/commands.h"
#include "register/cli/invocation.h"
#include "register/placement/placement.h"
#include "register/placement/registration.h"
#include "register/probes/examination.h"
#include "register/rules/manifest.h"
#include "register/rules/trust.h"
#include "register/sandboxes/kinds.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

std::string undoCommand(const Options& options) {
  std::string command =
      shellWord(options.self.empty() ? words::kTool : options.self) + " " + words::kUninstall;
  for (const std::string& word : placeWords(options)) command.append(" ").append(shellWord(word));
  return command;
}

// The machine, and where `install` with `options` writes on it.
os::Status plan(const Options& options, Machine* here, InstallPlan* planned) {
  if (os::Status loaded = loadMachineAndWriters(options, here); !loaded.ok()) return loaded;
  return planInstall(options, *here, planned);
}

// Says what writing one registration did.
void report(const Options& options, const Machine& here, const Registration& registration,
            const Written& written, Output& out) {
  if (const std::optional<SandboxedApp>& app = registration.sandbox) {
    out << "registered for " << app->shown() << ": " << written.file
        << (written.unchanged ? " (unchanged)" : "") << "\n  host copy: " << app->hostCopy()
        << (written.copyUnchanged ? " (unchanged)" : "") << "\n  " << written.granted << "\n";
    return;
  }
  std::string repaired;
  for (const std::string& flaw : written.repaired) {
    repaired += (repaired.empty() ? "" : ", ") + flaw;
  }
  out << "registered" << (registration.names.empty() ? "" : " for " + registration.shown()) << ": "
      << written.file << (written.unchanged && written.exposed.empty() ? " (unchanged)" : "")
      << (repaired.empty() ? "" : " (repaired: " + repaired + ")") << "\n";
  for (const std::string& line : written.exposed) out << "  security: " << line << "\n";
  if (!options.browsers.empty()) {
    const std::vector<std::string> others =
        readersOf(registration.directory, options.everyUser, here.all, options.browsers);
    if (!others.empty()) out << "  this file is also read by " << joined(others) << "\n";
  }
}

}  // namespace

// The directories `install` with the same options would write, one a line,
// for packagers who need to know them beforehand.
int directories(const Options& options, Console& console) {
  Machine here;
  InstallPlan planned;
  if (const os::Status chosen = plan(options, &here, &planned); !chosen.ok()) {
    return console.refuse(chosen.message() + "; nothing was touched");
  }
  for (const Registration& registration : planned.registrations) {
    console.out << registration.directory << "\n";
    if (registration.sandbox) console.out << registration.sandbox->copyDirectory << "\n";
  }
  return 0;
}

int install(const Options& options, Console& console) {
  Output& out = console.out;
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
    if (const os::Status found = defaultHost(options.self, &host); !found.ok()) {
      return console.refuse(found.message() + "; nothing was touched");
    }
  }
  if (!os::isExecutableFile(host)) {
    return console.refuse("no executable host at " + host + "; nothing was touched");
  }
  // The browser runs whatever program is at the host's path: a host that
  // someone else can replace would be their program in every browser that
  // reads the manifest.
  if (const std::vector<std::string> exposed =
          replaceableBy(host, "host", trustedUsers(), "", !options.everyUser,
                        "could make the browser run a program of their own");
      !exposed.empty()) {
    return console.refuse("refused: " + exposed.front() + "; nothing was touched");
  }
  std::string manifest;
  if (const os::Status made = manifestText(host, origins, &manifest); !made.ok()) {
    return console.refuse(made.message() + "; nothing was touched");
  }

  Machine here;
  InstallPlan planned;
  if (const os::Status chosen = plan(options, &here, &planned); !chosen.ok()) {
    return console.refuse(chosen.message() + "; nothing was touched");
  }
  // Nor may a sandbox: a program it could have replaced would run outside
  // it, with all of the user's rights, in every browser that reads the
  // manifest (and be copied into every other sandbox).
  if (const std::vector<std::string> writers = here.writers.writersOf(host); !writers.empty()) {
    return console.refuse("refused: the host " + host +
                          " is not safe from a sandbox: " + writers.front() +
                          "; register a host where no sandbox writes, such as the one "
                          "scripts/install puts under ~/.local, or one under a prefix of "
                          "root's; nothing was touched");
  }

  // Every place is tried, and every failure reported with its own cause.
  int written = 0, failed = 0;
  for (const std::string& id : options.packages) {
    if (std::none_of(planned.registrations.begin(), planned.registrations.end(),
                     [&](const Registration& r) { return r.sandbox && r.sandbox->id == id; })) {
      console.complain("no sandboxed app " + id + " is installed here");
      ++failed;
    }
  }
  HostProgram installed{host, std::nullopt};
  for (const Registration& registration : planned.registrations) {
    Written done;
    if (const os::Status wrote = writeRegistration(here, registration, installed, origins, &done);
        !wrote.ok()) {
      console.complain(
          (registration.sandbox ? "could not register for " + registration.shown() + ": " : "") +
          wrote.message() + needsRoot(options, wrote));
      ++failed;
      continue;
    }
    report(options, here, registration, done, out);
    ++written;
  }
  for (const std::string& note : planned.notes) out << "note: " << note << "\n";
  if (!planned.skipped.empty()) {
    out << "skipped, not installed: " << joined(skippedNames(here, planned.skipped)) << " ("
        << words::kAll << " registers for them too)\n";
  }
  // The undo command is printed as it must be pasted: shell-quoted, so any
  // character of a path stays inside its quotes.
  if (written > 0) out << "undo with: " << undoCommand(options) << "\n";
  if (failed > 0) {
    console.complain(std::to_string(failed) + " of " + std::to_string(written + failed) +
                     " registrations failed");
    return 1;
  }
  if (written == 0) {
    out << (options.browsers.empty()
                ? std::string("nothing registered: no browser is installed here yet; install "
                              "one, then register again (") +
                      words::kDir + " DIR registers in a directory of your choice)\n"
                : std::string("nothing registered: what ") + words::kBrowser +
                      " names is not installed here; install it, then register again, or "
                      "register for it anyway with " +
                      words::kAll + "\n");
  }
  return 0;
}

}  // namespace tarnwick::registration
