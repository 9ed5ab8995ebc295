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
#include "register/sandboxes/examined.h"
#include "register/sandboxes/kinds.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// This program, by its real path where that is known: a remedy run
// through sudo must not depend on root's PATH.
std::string toolPath(const Options& options) {
  std::string real;
  if (options.self.empty() || !os::resolvedPath(options.self, &real).ok()) {
    return words::kTool;
  }
  return real;
}

// The host installed beside this tool, which a sandbox's copy should be.
std::string installedHost(const Options& options) {
  std::string installed;
  if (!defaultHost(options.self, &installed).ok()) installed.clear();
  return installed;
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
    std::string text;
    const os::Status read = readRegistration(here, registration, &text);
    // What cannot be read may be ours (a directory closed to the user, a
    // FIFO in its place): shown, and the status says so.
    if (!read.ok() && !read.notFound()) {
      out << file << "\n  BROKEN: it cannot be read (" << read.message() << ")\n";
      ++broken;
      return;
    }
    if (!read.ok() || !isOurManifest(text)) return;
    ++found;
    const Manifest manifest = checkManifest(text, kHostName);
    const std::string names = registration.shown();
    out << (names.empty() ? "" : names + ": ") << file
        << (registration.systemWide ? " (every user)" : "") << "\n  host: " << manifest.hostPath
        << (os::isExecutableFile(manifest.hostPath) ? "" : "  (MISSING)") << "\n";
    for (const std::string& origin : manifest.origins) out << "  allows: " << origin << "\n";
    for (const std::string& problem : manifest.problems) out << "  BROKEN: " << problem << "\n";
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
  if (options.directory) {
    // A manifest directory a sandboxed browser reads is examined as that
    // browser's; any other is started only if no sandbox could have
    // written what it names (without a home, none is known but /proc).
    const SandboxReach* owner = here.writers.ownerOf(*options.directory);
    for (const Browser& browser : here.all) {
      if (!owner || options.everyUser) break;
      for (const SandboxedApp& app : sandboxesOf(browser, here)) {
        if (app.own != owner->own || app.hosts != *options.directory) continue;
        const Examination examination = examineSandboxed(here, app, ids, installedHost(options));
        printExamination(out, app.shown() + " (" + *options.directory + ")", examination);
        return examination.healthy() && examination.security.empty() ? 0 : 1;
      }
    }
    const Examination examination =
        examineManifest(manifestPath(*options.directory), options.everyUser, options.root, ids,
                        Confinement{std::nullopt, &here.writers},
                        Reinstall{toolPath(options), {words::kDir, shellWord(*options.directory)}});
    printExamination(out, *options.directory, examination);
    out << "doctor: "
        << (examination.healthy() ? "the manifest there would start the host"
                                  : "the manifest there would not start the host")
        << "\n";
    if (!examination.security.empty()) {
      out << "doctor: and others can replace what it rests on (see security above)\n";
    }
    return examination.healthy() && examination.security.empty() ? 0 : 1;
  }
  if (!loaded.ok()) return console.refuse(loaded.message());
  std::vector<std::string> healthy, failing, unsafe, waiting;
  for (const Examined& examined : registrationsToExamine(options, here)) {
    Examination examination;
    if (const SandboxedApp* app = std::get_if<SandboxedApp>(&examined)) {
      examination = examineSandboxed(here, *app, ids, installedHost(options));
    } else {
      const Browser& browser = std::get<Browser>(examined);
      examination = examineBrowser(browser, here.context, here.writers, ids, toolPath(options));
      if (!isInstalled(browser)) {
        examination.notes.insert(examination.notes.begin(), "not installed here");
      }
    }
    const std::string name = shownName(examined);
    printExamination(out, name, examination);
    (examination.notStarted ? waiting : examination.healthy() ? healthy : failing).push_back(name);
    if (!examination.security.empty()) unsafe.push_back(name);
  }
  // A sandbox that may write the home's hidden files is no boundary for
  // anything of the user's: said once, as nothing here can guard against it.
  for (const std::string& line : here.writers.unbounded()) out << "doctor: note: " << line << "\n";
  // Whoever else can replace a manifest a browser reads, or the host it
  // names, can make it start a program of theirs: that fails the doctor
  // whatever the verdict.
  if (!unsafe.empty()) {
    out << "doctor: security: others can replace what " << joined(unsafe)
        << " reads or starts (see above)\n";
  }
  if (!waiting.empty()) {
    out << "doctor: " << joined(waiting) << (waiting.size() == 1 ? " has" : " have")
        << " not been started yet: start " << (waiting.size() == 1 ? "it" : "each")
        << " once, then register again\n";
  }
  if (healthy.empty() && failing.empty()) {
    if (!waiting.empty()) return unsafe.empty() ? 0 : 1;
    out << "doctor: no browser is installed here yet: install one, then register with "
        << words::toolCommand({words::kInstall}) << "\n";
    return 1;
  }
  if (failing.empty()) {
    out << "doctor: healthy: " << joined(healthy) << " would start the host\n";
    return unsafe.empty() ? 0 : 1;
  }
  out << "doctor: " << joined(failing) << (failing.size() == 1 ? " would" : " would each")
      << " fail to start the host"
      << (healthy.empty() ? "" : "; " + joined(healthy) + " would start it") << "\n";
  return 1;
}

}  // namespace tarnwick::registration
