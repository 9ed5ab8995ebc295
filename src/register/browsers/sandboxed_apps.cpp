#include "register/browsers/sandboxed_apps.h"

#include <algorithm>

#include "util/paths.h"

namespace tarnwick::registration {

std::string belowConfigHome(const std::string& path, const PathContext& context) {
  for (const std::string& configHome : {context.configHome, context.xdgConfigHome}) {
    if (!configHome.empty() && isBelow(path, configHome)) return path.substr(configHome.size());
  }
  return path;
}

std::string SandboxedApp::shown() const {
  return name + " (" + std::string(kind ? kind->name() : "sandbox") + " " + id + ")";
}

std::vector<SandboxedApp> sandboxesOf(const Browser& browser, const Machine& here) {
  std::vector<SandboxedApp> apps;
  for (const SandboxKind* kind : here.kinds) {
    for (SandboxedApp& app : kind->packagesOf(browser, here.context))
      apps.push_back(std::move(app));
  }
  return apps;
}

std::vector<SandboxReach> unseenSandboxes(std::string_view kind, const std::string& parent,
                                          const std::vector<SandboxReach>& seen) {
  std::vector<SandboxReach> unseen;
  std::vector<std::string> names;
  if (!os::listDirectory(parent, &names).ok()) return unseen;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string own = parent + "/" + name;
    if (std::none_of(seen.begin(), seen.end(),
                     [&](const SandboxReach& known) { return known.own == own; })) {
      unseen.push_back(
          {std::string(kind) + " " + name, own, {}, SandboxReach::HomeAccess::None, ""});
    }
  }
  return unseen;
}

std::vector<SandboxedApp> selectedSandboxes(const Selection& selection, const Machine& here) {
  std::vector<SandboxedApp> apps;
  if (selection.everyUser || selection.directory) return apps;
  // Packages named by their ID: of the browser whose table knows it, or of
  // the one browser named with --browser.
  for (const std::string& id : selection.packages) {
    const Browser* packaged = nullptr;
    for (const Browser& browser : here.all) {
      for (const SandboxKind* kind : here.kinds) {
        if (kind->packs(browser, id)) packaged = &browser;
      }
    }
    if (!packaged && !selection.browsers.empty())
      packaged = &firstOf(here, selection.browsers.front());
    if (!packaged) continue;
    const std::vector<std::string> named{id};
    for (const SandboxKind* kind : here.kinds) {
      for (SandboxedApp& app : kind->packagesOf(*packaged, here.context, &named)) {
        apps.push_back(std::move(app));
      }
    }
  }
  if (!selection.packages.empty()) return apps;
  for (const Browser& browser : here.browsers) {
    for (SandboxedApp& app : sandboxesOf(browser, here)) {
      const bool seen = std::any_of(apps.begin(), apps.end(), [&](const SandboxedApp& other) {
        return other.kind == app.kind && other.id == app.id;
      });
      if (!seen) apps.push_back(std::move(app));
    }
  }
  return apps;
}

}  // namespace tarnwick::registration
