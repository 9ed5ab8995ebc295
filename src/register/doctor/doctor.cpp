/*
 * Chooses what the doctor examines and examines each in turn: a browser by its own lookup, a
 * sandboxed app by its sandbox. Each name goes into a tally by verdict, and the closing lines and
 * exit status are built from that tally. examineMachine hands each entry to `seen` as soon as it
 * is judged, and adds its notes on unbounded sandboxes before the verdict. examineDirectory
 * examines one manifest directory, as a sandboxed browser's when a sandbox owns it and reads from
 * it, else as a plain manifest.
 */
#include "register/doctor/doctor.h"

#include <algorithm>

#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/doctor/browser.h"
#include "register/doctor/manifest.h"
#include "register/doctor/sandboxed.h"
#include "register/rules/lookup.h"

namespace tarnwick::registration {
namespace {

// The names of what was examined, by verdict.
struct Tally {
  // Each name goes to exactly one of healthy, failing or waiting; `unsafe` is kept beside them, so
  // a name may be both healthy and unsafe until verdict removes it from healthy.
  std::vector<std::string> healthy, failing, unsafe, waiting;
};

// The doctor's last lines and its exit status. Whoever else can replace a
// manifest a browser reads, or the host it names, can make it start a
// program of theirs: that fails the doctor whatever the verdict, and is its
// last word. No browser is called healthy that is unsafe.
void verdict(const Selection& selection, const DoctorAsked& asked, Tally tally,
             DoctorReport& report) {
  std::vector<std::string>& lines = report.lines;
  // Adds the security line and returns 1 when anything was unsafe; otherwise it adds nothing and
  // returns 0. Every branch that can have unsafe names ends with it, so that line is the report's
  // last.
  const auto securityLast = [&] {
    if (tally.unsafe.empty()) return 0;
    lines.push_back("doctor: security: others can replace what " + joined(tally.unsafe) +
                    " reads or starts (see above)");
    return 1;
  };
  // A browser that would start the host, but whose manifest or host others can replace, is not
  // called healthy; nor is it counted as failing. With healthy {Chrome} and unsafe {Chrome},
  // nothing healthy or failing is left: the report ends with the security line, status 1.
  std::erase_if(tally.healthy, [&](const std::string& name) {
    return std::find(tally.unsafe.begin(), tally.unsafe.end(), name) != tally.unsafe.end();
  });
  const std::vector<std::string>& waiting = tally.waiting;
  if (!waiting.empty()) {
    lines.push_back("doctor: " + joined(waiting) + (waiting.size() == 1 ? " has" : " have") +
                    " not been started yet: start " + (waiting.size() == 1 ? "it" : "each") +
                    " once, then register again");
  }
  const std::vector<std::string>& healthy = tally.healthy;
  const std::vector<std::string>& failing = tally.failing;
  // Only waiting or unsafe names leave the status to securityLast, which gives 0 when they are
  // just waiting. An empty tally means nothing was examined: status 1.
  if (healthy.empty() && failing.empty()) {
    if (!waiting.empty() || !tally.unsafe.empty()) {
      report.status = securityLast();
      return;
    }
    lines.push_back("doctor: no browser is installed here yet: install one, then register with `" +
                    asked.again.command(selection.everyUser, selection.root) + "`");
    report.status = 1;
    return;
  }
  // Nothing failed: the status is 0 only when nothing is unsafe.
  if (failing.empty()) {
    if (!healthy.empty())
      lines.push_back("doctor: healthy: " + joined(healthy) + " would start the host");
    report.status = securityLast();
    return;
  }
  lines.push_back("doctor: " + joined(failing) + (failing.size() == 1 ? " would" : " would each") +
                  " fail to start the host" +
                  (healthy.empty() ? "" : "; " + joined(healthy) + " would start it"));
  // Some browser fails, so the status is 1 whatever securityLast returns; it is called only for
  // its line.
  securityLast();
  report.status = 1;
}

}  // namespace

std::string shownName(const Examined& examined) {
  if (const Browser* browser = std::get_if<Browser>(&examined)) return browser->name;
  return std::get<SandboxedApp>(examined).displayName();
}

std::vector<Examined> registrationsToExamine(const Selection& selection, const Machine& machine) {
  std::vector<Examined> registrations;
  const std::vector<SandboxedApp> apps = selectedSandboxes(selection, machine);
  for (const Browser& browser : machine.browsers) {
    // A selection that names packages examines only their sandboxes: no browser is added.
    if (!selection.packages.empty()) break;
    const bool sandboxedOnly = std::any_of(apps.begin(), apps.end(), [&](const SandboxedApp& app) {
      return app.name == browser.name;
    });
    // A browser that is not installed is skipped unless browsers were named, no build of its key
    // is installed, no selected sandboxed app has its name, and it is its key's first entry. So of
    // a named family absent altogether, exactly one build is examined, to say what is missing.
    if (!isInstalled(browser) &&
        (selection.browsers.empty() || anyInstalled(machine, browser.key) || sandboxedOnly ||
         &browser != &firstOf(machine, browser.key))) {
      continue;
    }
    registrations.emplace_back(browser);
  }
  // Sandboxed apps come after every browser.
  for (const SandboxedApp& app : apps) registrations.emplace_back(app);
  return registrations;
}

DoctorReport examineMachine(const Selection& selection, const Machine& machine,
                            const DoctorAsked& asked,
                            const std::function<void(const DoctorReport::Entry&)>& seen) {
  DoctorReport report;
  Tally tally;
  for (const Examined& examined : registrationsToExamine(selection, machine)) {
    Examination examination;
    if (const SandboxedApp* app = std::get_if<SandboxedApp>(&examined)) {
      examination = examineSandboxed(machine, *app, asked.ids, asked.installedHost);
    } else {
      const Browser& browser = std::get<Browser>(examined);
      examination =
          examineBrowser(browser, machine.context, machine.writers, asked.ids, asked.again);
      if (!isInstalled(browser)) {
        examination.notes.insert(examination.notes.begin(), "not installed here");
      }
    }
    const std::string name = shownName(examined);
    (examination.notStarted  ? tally.waiting
     : examination.healthy() ? tally.healthy
                             : tally.failing)
        .push_back(name);
    if (!examination.security.empty()) tally.unsafe.push_back(name);
    report.entries.push_back({name, std::move(examination)});
    // `seen` gets the stored entry, before the next one is added.
    if (seen) seen(report.entries.back());
  }
  // A sandbox that may write the home's hidden files is no boundary for
  // anything of the user's: said once, as nothing here can guard against it.
  for (const std::string& line : machine.writers.unbounded()) {
    report.lines.push_back("doctor: note: " + line);
  }
  // The verdict's lines come after the sandbox notes, and the verdict sets the status.
  verdict(selection, asked, std::move(tally), report);
  return report;
}

DoctorReport examineDirectory(const Selection& selection, const Machine& machine,
                              const DoctorAsked& asked) {
  const std::string& directory = *selection.directory;
  DoctorReport report;
  // Status 0 only when the examination is healthy and nothing is unsafe; each path through
  // examineDirectory calls this once.
  const auto judged = [&](std::string name, Examination examination) {
    report.status = examination.healthy() && examination.security.empty() ? 0 : 1;
    report.entries.push_back({std::move(name), std::move(examination)});
  };
  const SandboxReach* owner = machine.writers.ownerOf(directory);
  for (const Browser& browser : machine.all) {
    // Without an owning sandbox, or for every user's registration, the sandbox search is skipped.
    if (!owner || selection.everyUser) break;
    for (const SandboxedApp& app : sandboxesOf(browser, machine)) {
      // A match needs the owner's sandbox directory and an app that reads its manifests from
      // exactly this directory; the first match ends the doctor.
      if (app.sandboxDirectory != owner->sandboxDirectory || app.hosts != directory) continue;
      judged(app.displayName() + " (" + directory + ")",
             examineSandboxed(machine, app, asked.ids, asked.installedHost));
      return report;
    }
  }
  Reinstall again = asked.again;
  // The remedy names this directory with --dir, so Reinstall::command leaves out --system.
  again.place = {words::kDir, shellWord(directory)};
  const Examination examination =
      examineManifest(manifestPath(directory), selection.everyUser, selection.root, asked.ids,
                      Confinement{std::nullopt, &machine.writers}, again);
  report.lines.push_back(examination.healthy()
                             ? "doctor: the manifest there would start the host"
                             : "doctor: the manifest there would not start the host");
  if (!examination.security.empty()) {
    report.lines.push_back("doctor: and others can replace what it rests on (see security above)");
  }
  judged(directory, examination);
  return report;
}

}  // namespace tarnwick::registration
