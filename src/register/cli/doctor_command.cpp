// The doctor and status commands: what the doctor's rules (doctor.h) find
// for each browser, printed, and the verdict and exit status drawn from it.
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
#include "register/sandboxes/examined.h"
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
std::string registerAgain(const Options& options, const Machine& here,
                          const Registration& registration) {
  std::vector<std::string> place;
  if (options.directory) {
    place = {words::kDir, shellWord(*options.directory)};
  } else {
    const std::string browserName =
        registration.sandbox ? registration.sandbox->name : std::string();
    for (const Browser& browser : here.all) {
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
  Machine here;
  if (const os::Status loaded = loadMachineAndWriters(options, &here); !loaded.ok()) {
    return console.refuse(loaded.message());
  }
  int found = 0, broken = 0;
  const auto show = [&](const Registration& registration) {
    const std::string file = manifestPath(registration.directory);
    const os::StatusOr<std::string> manifestText = readRegistration(here, registration);
    const os::Status& read = manifestText.status();
    // What cannot be read may be ours (a directory closed to the user, a
    // FIFO in its place), and so is whatever stands at our name and names
    // no other host (a manifest cut short): shown, with what repairs it,
    // and the status says so.
    if (!read.ok() && !read.notFound()) {
      out << file << "\n  BROKEN: it cannot be read (" << read.message() << ")\n  repair: "
          << (read.error() == EACCES
                  ? "make its directory readable again " +
                        readableAgain(registration.directory, registration.systemWide, here.writers)
                  : "register again with `" + registerAgain(options, here, registration) + "`")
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
      out << "  repair: register again with `" << registerAgain(options, here, registration)
          << "`\n";
      ++broken;
      return;
    }
    ++found;
    const std::string names = registration.shown();
    out << (names.empty() ? "" : names + ": ") << file
        << (registration.systemWide ? " (every user)" : "") << "\n  host: " << manifest.hostPath
        << (hostIsThere(manifest.hostPath) ? "" : "  (MISSING)") << "\n";
    for (const std::string& origin : manifest.origins) out << "  allows: " << origin << "\n";
    for (const std::string& problem : manifest.problems) out << "  BROKEN: " << problem << "\n";
    if (!manifest.problems.empty()) {
      ++broken;
      out << "  repair: register again with `" << registerAgain(options, here, registration)
          << "`\n";
    }
  };
  for (const bool systemWide : {false, true}) {
    if (options.directory && systemWide) break;
    // --system: only what every user gets
    if (options.everyUser && !systemWide && !options.directory) continue;
    for (const Registration& registration : registrationsInScope(options, here, systemWide)) {
      show(registration);
    }
  }
  if (found == 0 && broken == 0) out << "not registered anywhere here\n";
  return broken == 0 ? 0 : 1;
}

namespace {

// The doctor of one manifest directory (--dir). One a sandboxed browser
// reads is examined as that browser's; any other is started only if no
// sandbox could have written what it names (without a home, none is known
// but /proc).
int doctorOfDirectory(const Options& options, const Machine& here,
                      const std::vector<std::string>& ids, Output& out) {
  const std::string& directory = *options.directory;
  const SandboxReach* owner = here.writers.ownerOf(directory);
  for (const Browser& browser : here.all) {
    if (!owner || options.everyUser) break;
    for (const SandboxedApp& app : sandboxesOf(browser, here)) {
      if (app.own != owner->own || app.hosts != directory) continue;
      const Examination examination = examineSandboxed(here, app, ids, installedHost(options));
      printExamination(out, app.shown() + " (" + directory + ")", examination);
      return examination.healthy() && examination.security.empty() ? 0 : 1;
    }
  }
  const Examination examination =
      examineManifest(manifestPath(directory), options.everyUser, options.root, ids,
                      Confinement{std::nullopt, &here.writers},
                      reinstallFor(options, {words::kDir, shellWord(directory)}));
  printExamination(out, directory, examination);
  out << "doctor: "
      << (examination.healthy() ? "the manifest there would start the host"
                                : "the manifest there would not start the host")
      << "\n";
  if (!examination.security.empty()) {
    out << "doctor: and others can replace what it rests on (see security above)\n";
  }
  return examination.healthy() && examination.security.empty() ? 0 : 1;
}

// The names of what was examined, by verdict.
struct Tally {
  std::vector<std::string> healthy, failing, unsafe, waiting;
};

// The doctor's last lines and its exit status. Whoever else can replace a
// manifest a browser reads, or the host it names, can make it start a
// program of theirs: that fails the doctor whatever the verdict, and is its
// last word. No browser is called healthy that is unsafe.
int verdict(const Options& options, Tally tally, Output& out) {
  const auto securityLast = [&] {
    if (tally.unsafe.empty()) return 0;
    out << "doctor: security: others can replace what " << joined(tally.unsafe)
        << " reads or starts (see above)\n";
    return 1;
  };
  std::erase_if(tally.healthy, [&](const std::string& name) {
    return std::find(tally.unsafe.begin(), tally.unsafe.end(), name) != tally.unsafe.end();
  });
  const std::vector<std::string>& waiting = tally.waiting;
  if (!waiting.empty()) {
    out << "doctor: " << joined(waiting) << (waiting.size() == 1 ? " has" : " have")
        << " not been started yet: start " << (waiting.size() == 1 ? "it" : "each")
        << " once, then register again\n";
  }
  const std::vector<std::string>& healthy = tally.healthy;
  const std::vector<std::string>& failing = tally.failing;
  if (healthy.empty() && failing.empty()) {
    if (!waiting.empty() || !tally.unsafe.empty()) return securityLast();
    out << "doctor: no browser is installed here yet: install one, then register with `"
        << reinstallFor(options, {}).command(options.everyUser, options.root) << "`\n";
    return 1;
  }
  if (failing.empty()) {
    if (!healthy.empty())
      out << "doctor: healthy: " << joined(healthy) << " would start the host\n";
    return securityLast();
  }
  out << "doctor: " << joined(failing) << (failing.size() == 1 ? " would" : " would each")
      << " fail to start the host"
      << (healthy.empty() ? "" : "; " + joined(healthy) + " would start it") << "\n";
  securityLast();
  return 1;
}

}  // namespace

int doctor(const Options& options, Console& console) {
  const std::vector<std::string> ids = extensionIdsToCheck(options);
  Output& out = console.out;
  if (ids.empty()) {
    return console.refuse(
        std::string("no Tarnwick extension ID is known here: name one with ") + words::kExtensionId,
        2);
  }
  Machine here;
  const os::Status loaded = loadMachineAndWriters(options, &here);
  if (options.directory) return doctorOfDirectory(options, here, ids, out);
  if (!loaded.ok()) return console.refuse(loaded.message());
  Tally tally;
  for (const Examined& examined : registrationsToExamine(options, here)) {
    Examination examination;
    if (const SandboxedApp* app = std::get_if<SandboxedApp>(&examined)) {
      examination = examineSandboxed(here, *app, ids, installedHost(options));
    } else {
      const Browser& browser = std::get<Browser>(examined);
      examination =
          examineBrowser(browser, here.context, here.writers, ids, reinstallFor(options, {}));
      if (!isInstalled(browser)) {
        examination.notes.insert(examination.notes.begin(), "not installed here");
      }
    }
    const std::string name = shownName(examined);
    printExamination(out, name, examination);
    (examination.notStarted  ? tally.waiting
     : examination.healthy() ? tally.healthy
                             : tally.failing)
        .push_back(name);
    if (!examination.security.empty()) tally.unsafe.push_back(name);
  }
  // A sandbox that may write the home's hidden files is no boundary for
  // anything of the user's: said once, as nothing here can guard against it.
  for (const std::string& line : here.writers.unbounded()) out << "doctor: note: " << line << "\n";
  return verdict(options, std::move(tally), out);
}

}  // namespace tarnwick::registration
