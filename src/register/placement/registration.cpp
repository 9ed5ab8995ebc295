#include "register/placement/registration.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "register/base/command_words.h"
#include "register/placement/made_directories.h"
#include "register/placement/placement.h"
#include "register/readers/bounded_file.h"
#include "register/rules/manifest.h"
#include "register/rules/trust.h"
#include "util/paths.h"

namespace tarnwick::registration {

std::string Registration::displayName() const {
  if (sandbox) return sandbox->displayName();
  return joined(names);
}

std::string Registration::hostFor(const std::string& host) const {
  return sandbox ? sandbox->hostCopy() : host;
}

namespace {

// Whether `directory` is one a browser names, which uninstall may remove
// once empty.
bool isHostsDirectory(const std::string& directory) {
  const std::string name = directory.substr(directory.rfind('/') + 1);
  return name == "NativeMessagingHosts" || name == "native-messaging-hosts";
}

Registration directoryRegistration(const std::string& directory,
                                   const std::vector<std::string>& names, bool systemWide,
                                   bool given) {
  Registration registration;
  registration.directory = directory;
  registration.names = names;
  registration.systemWide = systemWide;
  registration.browsersDirectory = !given && isHostsDirectory(directory);
  return registration;
}

Registration sandboxed(const SandboxedApp& app) {
  Registration registration;
  registration.directory = app.hosts;
  registration.names = {app.name};
  registration.sandbox = app;
  registration.browsersDirectory = isHostsDirectory(app.hosts);
  return registration;
}

}  // namespace

// What to add to a refused change of every user's registration: that it
// needs root, when that is why.
std::string needsRoot(const Registration& registration, const os::Status& failure) {
  if (!registration.systemWide || os::runningAsRoot()) return "";
  if (failure.error() != EACCES && failure.error() != EPERM) return "";
  return " (registering for every user needs root: run it with sudo)";
}

os::StatusOr<InstallPlan> planInstall(const Selection& selection, const Machine& machine) {
  os::StatusOr<InstallTargets> chosen = installTargets(selection, machine);
  if (!chosen.ok()) return chosen.status();
  InstallTargets found = std::move(chosen).value();
  std::vector<Target>& targets = found.targets;
  InstallPlan plan;
  plan.skipped = std::move(found.skipped);
  // A browser here only in a sandbox is registered (or noted) as that; for
  // every user, its sandboxes are left to each user.
  std::vector<std::string> sandboxedNames;
  for (const Browser& browser : machine.browsers) {
    const std::vector<SandboxedApp> apps = sandboxesOf(browser, machine);
    if (apps.empty()) continue;
    sandboxedNames.push_back(browser.name);
    std::erase(plan.skipped, browser.name);
    if (!selection.everyUser) continue;
    for (const SandboxedApp& app : apps) {
      plan.notes.push_back(app.displayName() +
                           " reads manifests only per user, inside its sandbox: " +
                           "each user registers it with " + words::toolCommand({words::kInstall}));
    }
  }
  // Named with --browser, such a browser is registered in its sandbox, not
  // also in a directory of a build that is not here (which install would
  // make).
  const auto onlySandboxed = [&](const std::string& name) {
    if (selection.everyUser || selection.all || selection.directory) return false;
    return std::find(sandboxedNames.begin(), sandboxedNames.end(), name) != sandboxedNames.end() &&
           std::none_of(machine.browsers.begin(), machine.browsers.end(),
                        [&](const Browser& browser) {
                          return browser.name == name && isInstalled(browser);
                        });
  };
  for (Target& target : targets) {
    std::erase_if(target.names, onlySandboxed);
    if (target.names.empty() && !selection.directory) continue;
    plan.registrations.push_back(directoryRegistration(
        target.directory, target.names, selection.everyUser, selection.directory.has_value()));
    plan.registrations.back().alsoReadBy = target.alsoReadBy;
  }
  const std::vector<SandboxedApp> apps = selectedSandboxes(selection, machine);
  for (const std::string& id : selection.packages) {
    if (std::none_of(apps.begin(), apps.end(),
                     [&](const SandboxedApp& app) { return app.id == id; })) {
      plan.missing.push_back(id);
    }
  }
  for (const SandboxedApp& app : apps) {
    if (!app.registrable.ok()) {
      plan.notes.push_back(app.displayName() + " is not registered: " + app.registrable.message());
      continue;
    }
    if (notStartedYet(machine, app)) {
      plan.notes.push_back("skipped " + app.displayName() + ": not started yet (it has not made " +
                           app.profile + "): start it once, then register again");
      continue;
    }
    plan.registrations.push_back(sandboxed(app));
  }
  return plan;
}

bool notStartedYet(const Machine& machine, const SandboxedApp& app) {
  // Made by install, the browser's configuration directory would keep the
  // launcher from importing an existing profile on the first start.
  // (Anything else in the way, a link among them, is for install to
  // report.)
  os::Walk walk;
  return app.makesItsOwnProfile &&
         os::walkToDirectory(app.profile, walkRules(machine, app.profile, false), &walk).notFound();
}

std::vector<Registration> registrationsInScope(const Selection& selection, const Machine& machine,
                                               bool systemWide) {
  std::vector<Registration> registrations;
  if (selection.packages.empty()) {
    // A manifest that installed browsers outside the selection read too is
    // theirs as much as the selection's.
    std::vector<Browser> others;
    if (!selection.browsers.empty()) {
      std::copy_if(machine.all.begin(), machine.all.end(), std::back_inserter(others), isInstalled);
    }
    for (const Target& target : directoriesInScope(selection, machine, systemWide)) {
      registrations.push_back(directoryRegistration(target.directory, target.names, systemWide,
                                                    selection.directory.has_value()));
      registrations.back().alsoReadBy =
          readersOf(target.directory, systemWide, others, selection.browsers);
    }
  }
  if (systemWide) return registrations;
  for (const SandboxedApp& app : selectedSandboxes(selection, machine)) {
    if (app.registrable.ok()) registrations.push_back(sandboxed(app));
  }
  return registrations;
}

namespace {

constexpr std::size_t kHostLimit = std::size_t{256} << 20;

// Whether `name` is in `directory`, walked to as `rules` say (nothing is
// made).
bool present(const os::WalkRules& rules, const std::string& directory, const std::string& name) {
  os::Walk walk;
  os::FileInfo info;
  return os::walkToDirectory(directory, rules, &walk).ok() &&
         walk.levels.back().entryInfo(name, &info).ok();
}

// Takes `name` out of `directory` again, and the directory once empty.
void removeMadeFile(const os::WalkRules& rules, const std::string& directory,
                    const std::string& name) {
  os::Walk walk;
  if (!os::walkToDirectory(directory, rules, &walk).ok() || walk.levels.size() < 2) return;
  if (walk.levels.back().removeFile(name).ok()) {
    (void)walk.levels[walk.levels.size() - 2].removeDirectory(walk.levels.back().name());
  }
}

}  // namespace

os::StatusOr<InstallPlan> nameHost(const Machine& machine, const std::string& host,
                                   const std::vector<std::string>& origins, bool everyUser,
                                   InstallPlan plan) {
  if (!os::isExecutableFile(host)) return os::Status::invalid("no executable host at " + host);
  if (const std::vector<std::string> exposed =
          replaceableBy(host, "host", trustedUsers(), Root(), !everyUser,
                        "could make the browser run a program of their own");
      !exposed.empty()) {
    return os::Status::failure(EPERM, "refused: " + exposed.front());
  }
  // A program a sandbox could have replaced would run outside it in every
  // browser that reads the manifest, and be copied into every other
  // sandbox.
  if (const std::vector<std::string> writers = machine.writers.writersOf(host); !writers.empty()) {
    return os::Status::failure(EPERM, "refused: the host " + host +
                                          " is not safe from a sandbox: " + writers.front() +
                                          "; register a host where no sandbox writes, such as "
                                          "the one scripts/install puts under " +
                                          (machine.home.empty() ? "~" : machine.home) +
                                          "/.local, or one under a prefix of root's");
  }
  // The host's own manifest is refused even where nothing would be
  // written; a sandbox's names the copy inside it.
  const os::StatusOr<std::string> named = manifestText(host, origins);
  if (!named.ok()) return named.status();
  for (Registration& registration : plan.registrations) {
    os::StatusOr<std::string> made =
        registration.sandbox ? manifestText(registration.hostFor(host), origins) : named;
    if (!made.ok()) return made.status();
    registration.manifest = std::move(made).value();
  }
  return plan;
}

os::Status HostProgram::read() {
  if (program) return {};
  std::string bytes;
  if (os::Status got = os::readRegularFile(path, kHostLimit, &bytes); !got.ok()) {
    return os::Status::failure(got.error(),
                               "could not read " + path + " to copy it: " + got.message());
  }
  program = std::move(bytes);
  return {};
}

os::StatusOr<Written> writeRegistration(const Machine& machine, const Registration& registration,
                                        HostProgram& host) {
  Written written;
  written.file = manifestPath(registration.directory);
  // A manifest is never written empty: nameHost makes it first.
  if (registration.manifest.empty()) {
    return os::Status::invalid("no manifest was made for " + written.file);
  }
  const std::string& file = written.file;
  const unsigned owner =
      registration.sandbox ? os::userId() : ownerFor(registration.systemWide, machine);
  std::vector<std::pair<std::string, std::string>> made;  // directory, name
  const auto undo = [&](os::Status failure) {
    for (auto step = made.rbegin(); step != made.rend(); ++step) {
      removeMadeFile(walkRules(machine, step->first, false), step->first, step->second);
    }
    return failure;
  };
  if (const std::optional<SandboxedApp>& app = registration.sandbox) {
    if (os::Status read = host.read(); !read.ok()) return read;
    const os::WalkRules rules = walkRules(machine, app->copyDirectory, true);
    const bool there =
        present(walkRules(machine, app->copyDirectory, false), app->copyDirectory, "tarnwick-host");
    const os::StatusOr<Placed> copied =
        placeFile(rules, app->copyDirectory, "tarnwick-host", *host.program, 0755, owner);
    if (!copied.ok()) {
      return os::Status::failure(
          copied.status().error(),
          "could not copy the host to " + app->hostCopy() + ": " + copied.status().message());
    }
    written.copyUnchanged = copied->unchanged;
    if (!there) made.emplace_back(app->copyDirectory, "tarnwick-host");
  }
  const bool there = present(walkRules(machine, registration.directory, false),
                             registration.directory, kManifestFile);
  // Per user, what is made on the way to a browser's own directory is
  // noted, for uninstall; a directory the user gave is the user's.
  const std::vector<std::string> missing =
      registration.browsersDirectory && !registration.systemWide && !registration.sandbox
          ? missingBelow(machine.home, registration.directory)
          : std::vector<std::string>{};
  os::StatusOr<Placed> placed = placeManifest(walkRules(machine, registration.directory, true),
                                              registration.directory, registration.manifest, owner);
  if (!placed.ok()) {
    const os::Status& failed = placed.status();
    return undo(os::Status::failure(
        failed.error(),
        "could not write " + file + ": " + failed.message() + needsRoot(registration, failed) +
            (failed.error() == ELOOP && !registration.sandbox
                 ? std::string(" (a manifest directory must be a real directory: remove the "
                               "link, or name the real one with ") +
                       words::kDir + ")"
                 : "")));
  }
  if (!there) made.emplace_back(registration.directory, kManifestFile);
  written.unchanged = placed->unchanged;
  written.made = missing;
  if (const std::optional<SandboxedApp>& app = registration.sandbox) {
    os::StatusOr<std::string> given = app->kind->grant(machine, *app);
    if (!given.ok()) return undo(given.status());
    written.granted = std::move(given).value();
    return written;
  }
  written.repaired = std::move(placed).value().repaired;
  // What install cannot repair: a directory above that others may change,
  // through which they could replace the registration.
  written.exposed = replaceableBy(os::parentOf(registration.directory), "directory", trustedUsers(),
                                  machine.context.root.around(file), !registration.systemWide,
                                  "could replace this registration");
  return written;
}

os::StatusOr<std::string> readRegistration(const Machine& machine,
                                           const Registration& registration) {
  return registration.sandbox
             ? readSandboxManifest(machine, *registration.sandbox, kOwnManifestLimit)
             : readBoundedFile(manifestPath(registration.directory), kOwnManifestLimit);
}

bool hostIsThere(const std::string& path) { return os::isExecutableFile(path); }

}  // namespace tarnwick::registration
