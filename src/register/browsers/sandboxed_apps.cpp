/*
 * Finds the sandboxed packages a command works on by asking each SandboxKind of the Machine in
 * turn, and lists sandbox directories that no known package owns. selectedSandboxes either
 * resolves IDs named on the command line to a browser and asks every kind for just that ID, or
 * gathers sandboxesOf for each selected browser. unseenSandboxes returns reaches with no home
 * access for leftover directories.
 */
#include "register/browsers/sandboxed_apps.h"

#include <algorithm>

#include "util/paths.h"

namespace tarnwick::registration {

std::string belowConfigHome(const std::string& path, const PathContext& context) {
  // configHome is tried before xdgConfigHome, and an empty one is skipped; e.g. configHome
  // /home/u/.config and path /home/u/.config/chromium/NativeMessagingHosts give
  // /chromium/NativeMessagingHosts.
  for (const std::string& configHome : {context.configHome, context.xdgConfigHome}) {
    if (!configHome.empty() && isBelow(path, configHome)) return path.substr(configHome.size());
  }
  return path;
}

std::string SandboxedApp::displayName() const {
  return name + " (" + std::string(kind->name()) + " " + id + ")";
}

std::vector<SandboxedApp> sandboxesOf(const Browser& browser, const Machine& machine) {
  std::vector<SandboxedApp> apps;
  for (const SandboxKind* kind : machine.kinds) {
    for (SandboxedApp& app :
         kind->packagesOf(browser, machine.context, kind->packageIds(browser))) {
      apps.push_back(std::move(app));
    }
  }
  return apps;
}

std::vector<SandboxReach> unseenSandboxes(std::string_view kind, const std::string& parent,
                                          const std::vector<SandboxReach>& seen) {
  std::vector<SandboxReach> unseen;
  std::vector<std::string> names;
  // An unreadable or missing parent yields no entries rather than a failure; names are sorted so
  // the result's order does not depend on the listing.
  if (!os::listDirectory(parent, &names).ok()) return unseen;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string sandboxDirectory = parent + "/" + name;
    if (std::none_of(seen.begin(), seen.end(), [&](const SandboxReach& known) {
          return known.sandboxDirectory == sandboxDirectory;
        })) {
      unseen.push_back({std::string(kind) + " " + name,
                        sandboxDirectory,
                        {},
                        SandboxReach::HomeAccess::None,
                        ""});
    }
  }
  return unseen;
}

std::vector<SandboxedApp> selectedSandboxes(const Selection& selection, const Machine& machine) {
  std::vector<SandboxedApp> apps;
  if (selection.everyUser || selection.directory) return apps;
  // Packages named by their ID: of the browser whose table knows it, or of
  // the one browser named with --browser.
  for (const std::string& id : selection.packages) {
    const Browser* packaged = nullptr;
    for (const Browser& browser : machine.all) {
      for (const SandboxKind* kind : machine.kinds) {
        const std::vector<std::string> known = kind->packageIds(browser);
        // No break here: when several browsers know the ID, the last of machine.all that does is
        // kept.
        if (std::find(known.begin(), known.end(), id) != known.end()) packaged = &browser;
      }
    }
    if (!packaged && !selection.browsers.empty())
      packaged = &firstOf(machine, selection.browsers.front());
    if (!packaged) continue;
    const std::vector<std::string> named{id};
    for (const SandboxKind* kind : machine.kinds) {
      for (SandboxedApp& app : kind->packagesOf(*packaged, machine.context, named)) {
        apps.push_back(std::move(app));
      }
    }
  }
  if (!selection.packages.empty()) return apps;
  for (const Browser& browser : machine.browsers) {
    for (SandboxedApp& app : sandboxesOf(browser, machine)) {
      // Two selected builds may report the same package, so duplicates are dropped by kind and ID,
      // keeping the first one found.
      const bool seen = std::any_of(apps.begin(), apps.end(), [&](const SandboxedApp& other) {
        return other.kind == app.kind && other.id == app.id;
      });
      if (!seen) apps.push_back(std::move(app));
    }
  }
  return apps;
}

}  // namespace tarnwick::registration
