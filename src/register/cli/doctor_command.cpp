// The doctor and status commands: what the doctor's rules (doctor.h) find
// for each browser, printed, and the verdict and exit status drawn from it.
#include <algorithm>
#include <cerrno>

#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/cli/commands.h"
#include "register/cli/invocation.h"
#include "register/doctor/doctor.h"
#include "register/doctor/examination.h"
#include "register/placement/placement.h"
#include "register/placement/registration.h"
#include "register/rules/manifest.h"
#include "register/rules/trust.h"
#include "register/sandboxes/kinds.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// This program, by its real path where that is known: a remedy run
// through sudo must not depend on root's PATH.
std::string toolPath(const Options& options) {
  return options.started.real.empty() ? std::string(words::kTool) : options.started.real;
}

// How a remedy registers again: this tool, and the extensions the user
// named.
Reinstall reinstallFor(const Options& options, std::vector<std::string> place) {
  Reinstall again{toolPath(options), std::move(place), {}};
  for (const std::string& origin : options.origins) {
    again.chosen.push_back(words::kExtensionId);
    again.chosen.push_back(shellWord(origin.substr(19, 32)));  // chrome-extension://<id>/
  }
  return again;
}

// The command that writes `registration` again, for a remedy: its place
// as the command line names it (the directory given, or the browsers that
// read it by their keys).
std::string registerAgain(const Options& options, const Machine& machine,
                          const Registration& registration) {
  std::vector<std::string> place;
  if (options.directory) {
    place = {words::kDir, shellWord(*options.directory)};
  } else {
    const std::string browserName =
        registration.sandbox ? registration.sandbox->name : std::string();
    for (const Browser& browser : machine.all) {
      const bool named = registration.sandbox
                             ? browser.name == browserName
                             : std::find(registration.names.begin(), registration.names.end(),
                                         browser.name) != registration.names.end();
      if (!named) continue;
      if (std::find(place.begin(), place.end(), browser.key) != place.end()) continue;
      place.insert(place.end(), {words::kBrowser, browser.key});
    }
  }
  return reinstallFor(options, std::move(place)).command(registration.systemWide, options.root);
}

// The host installed beside this tool, which a sandbox's copy should be.
std::string installedHost(const Options& options) {
  return options.started.defaultHost.ok() ? *options.started.defaultHost : std::string();
}

void printExamination(Output& out, const std::string& subject, const Examination& examination) {
  // "healthy" only for what was seen to work, and is safe.
  out << subject << ": "
      << (examination.notStarted          ? "not started yet"
          : !examination.healthy()        ? "FAILS"
          : !examination.security.empty() ? "UNSAFE, though it would start the host"
          : examination.selfTested        ? "healthy"
                                          : "healthy, but the host was not started to check")
      << "\n";
  for (const std::string& note : examination.notes) out << "  " << note << "\n";
  for (const std::string& problem : examination.problems) out << "  problem: " << problem << "\n";
  for (const std::string& line : examination.contract) out << "  host contract: " << line << "\n";
  for (const std::string& line : examination.security) out << "  security: " << line << "\n";
}

}  // namespace

int status(const Options& options, Console& console) {
  Output& out = console.out;
  const os::StatusOr<Machine> loaded = loadMachineAndWriters(options);
  if (!loaded.ok()) return console.refuse(loaded.status().message());
  const Machine& machine = *loaded;
  int found = 0, broken = 0;
  const auto show = [&](const Registration& registration) {
    const std::string file = manifestPath(registration.directory);
    const os::StatusOr<std::string> manifestText = readRegistration(machine, registration);
    const os::Status& read = manifestText.status();
    // What cannot be read may be ours (a directory closed to the user, a
    // FIFO in its place), and so is whatever stands at our name and names
    // no other host (a manifest cut short): shown, with what repairs it,
    // and the status says so.
    if (!read.ok() && !read.notFound()) {
      out << file << "\n  BROKEN: it cannot be read (" << read.message() << ")\n  repair: "
          << (read.error() == EACCES
                  ? "make its directory readable again " + readableAgain(registration.directory,
                                                                         registration.systemWide,
                                                                         machine.writers)
                  : "register again with `" + registerAgain(options, machine, registration) + "`")
          << "\n";
      ++broken;
      return;
    }
    if (!read.ok()) return;
    const std::string& text = *manifestText;
    if (namesAnotherHost(text)) return;
    const Manifest manifest = checkManifest(text, kHostName);
    if (!isOurManifest(text)) {
      out << file << "\n";
      for (const std::string& problem : manifest.problems) out << "  BROKEN: " << problem << "\n";
      out << "  repair: register again with `" << registerAgain(options, machine, registration)
          << "`\n";
      ++broken;
      return;
    }
    ++found;
    const std::string names = registration.displayName();
    out << (names.empty() ? "" : names + ": ") << file
        << (registration.systemWide ? " (every user)" : "") << "\n  host: " << manifest.hostPath
        << (hostIsThere(manifest.hostPath) ? "" : "  (MISSING)") << "\n";
    for (const std::string& origin : manifest.origins) out << "  allows: " << origin << "\n";
    for (const std::string& problem : manifest.problems) out << "  BROKEN: " << problem << "\n";
    if (!manifest.problems.empty()) {
      ++broken;
      out << "  repair: register again with `" << registerAgain(options, machine, registration)
          << "`\n";
    }
  };
  for (const bool systemWide : {false, true}) {
    if (options.directory && systemWide) break;
    // --system: only what every user gets
    if (options.everyUser && !systemWide && !options.directory) continue;
    for (const Registration& registration : registrationsInScope(options, machine, systemWide)) {
      show(registration);
    }
  }
  if (found == 0 && broken == 0) out << "not registered anywhere here\n";
  return broken == 0 ? 0 : 1;
}

int doctor(const Options& options, Console& console) {
  const std::vector<std::string> ids = extensionIdsToCheck(options);
  if (ids.empty()) {
    return console.refuse(
        std::string("no Tarnwick extension ID is known here: name one with ") + words::kExtensionId,
        2);
  }
  const os::StatusOr<Machine> loaded = loadMachineAndWriters(options);
  // --dir needs no home: its examination goes on without the machine's.
  const Machine none;
  const Machine& machine = loaded.ok() ? *loaded : none;
  const DoctorAsked asked{ids, installedHost(options), reinstallFor(options, {})};
  const auto print = [&](const DoctorReport::Entry& entry) {
    printExamination(console.out, entry.name, entry.examination);
  };
  DoctorReport report;
  if (options.directory) {
    report = examineDirectory(options, machine, asked);
    for (const DoctorReport::Entry& entry : report.entries) print(entry);
  } else if (!loaded.ok()) {
    return console.refuse(loaded.status().message());
  } else {
    report = examineMachine(options, machine, asked, print);
  }
  for (const std::string& line : report.lines) console.out << line << "\n";
  return report.status;
}

}  // namespace tarnwick::registration
