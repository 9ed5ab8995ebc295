#include "register/placement/registration.h"

#include <algorithm>

#include "register/placement/placement.h"

namespace tarnwick::registration {

std::string Registration::shown() const {
  if (sandbox) return sandbox->shown();
  return joined(names);
}

std::string Registration::hostFor(const std::string& host) const {
  return sandbox ? sandbox->hostCopy() : host;
}

os::WalkRules Registration::rules(const Selection& selection, const Machine& here,
                                  const std::string& path, bool create) const {
  return walkRules(selection, here.writers, path, create);
}

namespace {

Registration plain(const std::string& directory, const std::vector<std::string>& names,
                   bool systemWide) {
  Registration registration;
  registration.directory = directory;
  registration.names = names;
  registration.systemWide = systemWide;
  return registration;
}

Registration sandboxed(const SandboxedApp& app) {
  Registration registration;
  registration.directory = app.hosts;
  registration.names = {app.name};
  registration.sandbox = app;
  return registration;
}

}  // namespace

os::Status planInstall(const Selection& selection, const Machine& here, InstallPlan* plan) {
  *plan = InstallPlan{};
  std::vector<Target> targets;
  if (os::Status chosen = installTargets(selection, here, &targets, &plan->skipped); !chosen.ok()) {
    return chosen;
  }
  // A browser here only in a sandbox is registered (or noted) as that; for
  // every user, its sandboxes are left to each user.
  std::vector<std::string> sandboxedNames;
  for (const Browser& browser : here.browsers) {
    const std::vector<SandboxedApp> apps = sandboxesOf(browser, here);
    if (apps.empty()) continue;
    sandboxedNames.push_back(browser.name);
    std::erase(plan->skipped, browser.name);
    if (!selection.everyUser) continue;
    for (const SandboxedApp& app : apps) {
      plan->notes.push_back(app.shown() + " reads manifests only per user, inside its sandbox: " +
                            "each user registers it with `tarnwick-register install`");
    }
  }
  // Named with --browser, such a browser is registered in its sandbox, not
  // also in a directory of a build that is not here (which install would
  // make).
  const auto onlySandboxed = [&](const std::string& name) {
    if (selection.everyUser || selection.all || selection.directory) return false;
    return std::find(sandboxedNames.begin(), sandboxedNames.end(), name) != sandboxedNames.end() &&
           std::none_of(here.browsers.begin(), here.browsers.end(), [&](const Browser& browser) {
             return browser.name == name && isInstalled(browser);
           });
  };
  for (Target& target : targets) {
    std::erase_if(target.names, onlySandboxed);
    if (target.names.empty() && !selection.directory) continue;
    plan->registrations.push_back(plain(target.directory, target.names, selection.everyUser));
  }
  for (const SandboxedApp& app : selectedSandboxes(selection, here)) {
    if (!app.unknown.empty()) {
      plan->notes.push_back(app.shown() + " is not registered: " + app.unknown);
      continue;
    }
    if (notStartedYet(selection, here, app)) {
      plan->notes.push_back("skipped " + app.shown() + ": not started yet (it has not made " +
                            app.profile + "): start it once, then register again");
      continue;
    }
    plan->registrations.push_back(sandboxed(app));
  }
  return {};
}

bool notStartedYet(const Selection& selection, const Machine& here, const SandboxedApp& app) {
  // Made by install, the browser's configuration directory would keep the
  // launcher from importing an existing profile on the first start.
  // (Anything else in the way, a link among them, is for install to
  // report.)
  os::Walk walk;
  return app.makesItsOwnProfile &&
         os::walkToDirectory(app.profile, walkRules(selection, here.writers, app.profile, false),
                             &walk)
             .notFound();
}

std::vector<Registration> registrationsInScope(const Selection& selection, const Machine& here,
                                               bool systemWide) {
  std::vector<Registration> registrations;
  if (selection.packages.empty()) {
    for (const Target& target : directoriesInScope(selection, here, systemWide)) {
      registrations.push_back(plain(target.directory, target.names, systemWide));
    }
  }
  if (systemWide) return registrations;
  for (const SandboxedApp& app : selectedSandboxes(selection, here)) {
    if (app.unknown.empty()) registrations.push_back(sandboxed(app));
  }
  return registrations;
}

std::vector<Registration> registrationsToExamine(const Selection& selection, const Machine& here) {
  std::vector<Registration> registrations;
  const std::vector<SandboxedApp> apps = selectedSandboxes(selection, here);
  for (const Browser& browser : here.browsers) {
    if (!selection.packages.empty()) break;
    const bool sandboxedOnly = std::any_of(apps.begin(), apps.end(), [&](const SandboxedApp& app) {
      return app.name == browser.name;
    });
    if (!isInstalled(browser) && (selection.browsers.empty() || anyInstalled(here, browser.key) ||
                                  sandboxedOnly || &browser != &firstOf(here, browser.key))) {
      continue;
    }
    Registration own = plain(browser.userHosts, {browser.name}, false);
    own.browser = &browser;
    registrations.push_back(std::move(own));
  }
  for (const SandboxedApp& app : apps) registrations.push_back(sandboxed(app));
  return registrations;
}

}  // namespace tarnwick::registration
