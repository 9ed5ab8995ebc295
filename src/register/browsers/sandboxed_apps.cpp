#include "register/browsers/sandboxed_apps.h"

#include <algorithm>
#include <iterator>

#include "platform/os.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// The browser's manifest directory below its configuration home, which a
// sandbox moves: "/chromium/NativeMessagingHosts".
std::string belowConfigHome(const std::string& path, const PathContext& context) {
  for (const std::string& configHome : {context.configHome, context.xdgConfigHome}) {
    if (!configHome.empty() && isBelow(path, configHome)) return path.substr(configHome.size());
  }
  return path;
}

// The app that packages a browser of the selection: by its known ID, or by
// the one browser named with --browser.
std::optional<SandboxedApp> namedFlatpak(const Selection& selection, const Machine& here,
                                         const std::string& id) {
  const Browser* packaged = nullptr;
  for (const Browser& browser : here.all) {
    if (std::find(browser.flatpaks.begin(), browser.flatpaks.end(), id) != browser.flatpaks.end()) {
      packaged = &browser;
    }
  }
  if (!packaged && !selection.browsers.empty())
    packaged = &firstOf(here, selection.browsers.front());
  if (!packaged) return std::nullopt;
  const std::vector<SandboxedApp> found = installedFlatpaks(*packaged, {id}, here.context);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// Where a browser's snap keeps its configuration home, below
// ~/snap/<name>/, with "{revision}" for the revision's own directory (the
// snap's HOME). The browser's manifest directory keeps its place below it.
// Its `app` is the snap's application that runs the browser, as
// `snap run` names it.
// Where a browser keeps its profile is where it reads manifests: a snap
// with two places (`alternative`) is registered in the one its profile is
// in, the first when it has none yet.
struct SnapLayout {
  std::string_view snap;
  std::string_view configHome;
  std::string_view app;
  std::string_view alternative = {};
};
constexpr SnapLayout kSnapLayouts[] = {
    // The snap's `environment:` sets CHROME_CONFIG_HOME=$SNAP_USER_COMMON
    // (~/snap/chromium/common), which Chromium reads in
    // chrome/common/chrome_paths_linux.cc.
    {"chromium", "common", "chromium"},
    // Brave takes no CHROME_CONFIG_HOME: inside the snap its ~/.config is
    // below HOME, the revision's directory, where a running Snap Brave keeps
    // its profile; its snapcraft.yaml also sets
    // BRAVE_CONFIG_HOME=$SNAP_USER_COMMON, so that place is looked at too.
    {"brave", "{revision}/.config", "brave", "common"},
    // Vivaldi's snapcraft.yaml (core24) runs it with the gnome extension,
    // whose XDG_CONFIG_HOME is $SNAP_USER_DATA/.config; its application is
    // vivaldi-stable.
    {"vivaldi", "{revision}/.config", "vivaldi.vivaldi-stable"},
};

// A revision as snapd names one: a positive number, "x1" being one that
// was installed from a file, which no browser is.
bool isRevision(const std::string& text) {
  if (text.empty() || text.size() > 9 || text[0] == '0') return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<SandboxedApp> installedSnaps(const Browser& browser, const PathContext& context) {
  std::vector<SandboxedApp> found;
  for (const std::string& name : browser.snaps) {
    for (const std::string& mounts :
         {context.root + "/snap/", context.root + "/var/lib/snapd/snap/"}) {
      // The mount directory is snapd's: a link on the way is followed
      // only when root (or the user this runs as, under --root) made it;
      // /snap is one on some systems.
      os::WalkRules rules;
      rules.linksWithin = context.root.empty() ? "/" : context.root;
      if (!os::runningAsRoot()) rules.trusted = {os::userId()};
      os::Walk walk;
      if (!os::walkToDirectory(mounts + name, rules, &walk).ok()) continue;
      std::string revision;
      const os::Status read = walk.levels.back().readLink("current", &revision);
      if (read.notFound()) continue;
      SandboxedApp snap;
      snap.kind = SandboxKind::Snap;
      snap.id = name;
      snap.name = browser.name;
      snap.own = context.home + "/snap/" + name;
      snap.copyDirectory = snap.own + "/common/tarnwick";
      snap.makesItsOwnProfile = true;
      const auto layout = std::find_if(std::begin(kSnapLayouts), std::end(kSnapLayouts),
                                       [&](const SnapLayout& l) { return l.snap == name; });
      if (!read.ok() || !isRevision(revision)) {
        snap.unknown = mounts + name + "/current is not a link to a revision number, as snapd " +
                       "makes it, so where the browser keeps its data is not known";
      } else if (layout == std::end(kSnapLayouts)) {
        snap.unknown =
            "where its snap keeps the browser's configuration is not known here (its "
            "packaging is not public), so it is not registered";
      } else {
        snap.revision = revision;
        snap.snapApp = std::string(layout->app);
        const auto place = [&](std::string_view configHome, const std::string& at) {
          std::string base(configHome);
          if (base.starts_with("{revision}")) base.replace(0, 10, at);
          return snap.own + "/" + base;
        };
        std::string base = place(layout->configHome, revision);
        std::vector<std::string> others;
        if (!layout->alternative.empty()) {
          const std::string alternative = place(layout->alternative, revision);
          const bool moved =
              !os::pathExists(base + belowConfigHome(browser.profile, context)) &&
              os::pathExists(alternative + belowConfigHome(browser.profile, context));
          others.push_back(moved ? base : alternative);
          if (moved) base = alternative;
        }
        // snapd keeps each revision's data apart and copies it forward only
        // on a refresh, not on a revert (overlord/snapstate): a manifest
        // written for another revision is not read in this one.
        if (layout->configHome.starts_with("{revision}")) {
          std::vector<std::string> entries;
          if (!os::listDirectory(snap.own, &entries).ok()) entries.clear();
          std::sort(entries.begin(), entries.end());
          for (const std::string& entry : entries) {
            if (isRevision(entry) && entry != revision) {
              others.push_back(place(layout->configHome, entry));
            }
          }
        }
        snap.profile = base + belowConfigHome(browser.profile, context);
        snap.hosts = base + belowConfigHome(browser.userHosts, context);
        for (const std::string& other : others) {
          snap.elsewhere.push_back(other + belowConfigHome(browser.userHosts, context));
        }
      }
      found.push_back(std::move(snap));
      break;
    }
  }
  return found;
}

bool isFlatpakId(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    const std::string_view element = id.substr(start, dot - start);
    const bool last = dot == std::string_view::npos;
    if (element.empty() || (element.front() >= '0' && element.front() <= '9')) return false;
    for (const char c : element) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || (c == '-' && last);
      if (!allowed) return false;
    }
    ++elements;
    if (last) break;
    start = dot + 1;
  }
  return elements >= 3;
}

std::string userInstallation(const PathContext& context) {
  if (const std::optional<std::string> dir = nonEmptyVariable("FLATPAK_USER_DIR")) return *dir;
  return nonEmptyVariable("XDG_DATA_HOME").value_or(context.home + "/.local/share") + "/flatpak";
}

std::string systemInstallation(const PathContext& context) {
  return context.root + "/var/lib/flatpak";
}

std::string SandboxedApp::shown() const {
  return name + (kind == SandboxKind::Flatpak ? " (Flatpak " : " (Snap ") + id + ")";
}

std::vector<SandboxedApp> installedFlatpaks(const Browser& browser,
                                            const std::vector<std::string>& ids,
                                            const PathContext& context) {
  // Inside the sandbox the browser's configuration home is the app's own;
  // its manifest directory keeps its place below it.
  const std::string below = belowConfigHome(browser.userHosts, context);
  std::vector<SandboxedApp> found;
  for (const std::string& id : ids) {
    if (!isFlatpakId(id)) continue;
    for (const bool system : {false, true}) {
      const std::string app =
          (system ? systemInstallation(context) : userInstallation(context)) + "/app/" + id;
      if (!os::pathExists(app)) continue;
      SandboxedApp flatpak;
      flatpak.id = id;
      flatpak.name = browser.name;
      flatpak.own = context.home + "/.var/app/" + id;
      flatpak.profile = flatpak.own + "/config" + belowConfigHome(browser.profile, context);
      flatpak.hosts = flatpak.own + "/config" + below;
      flatpak.copyDirectory = flatpak.own + "/data/tarnwick";
      flatpak.installation = app;
      flatpak.systemInstallation = system;
      found.push_back(std::move(flatpak));
      break;
    }
  }
  return found;
}

std::vector<SandboxedApp> sandboxesOf(const Browser& browser, const PathContext& context) {
  std::vector<SandboxedApp> apps = installedFlatpaks(browser, browser.flatpaks, context);
  for (SandboxedApp& snap : installedSnaps(browser, context)) apps.push_back(std::move(snap));
  return apps;
}

std::vector<SandboxedApp> selectedSandboxes(const Selection& selection, const Machine& here) {
  std::vector<SandboxedApp> apps;
  if (selection.everyUser || selection.directory) return apps;
  if (!selection.flatpaks.empty()) {
    for (const std::string& id : selection.flatpaks) {
      if (const std::optional<SandboxedApp> app = namedFlatpak(selection, here, id)) {
        apps.push_back(*app);
      }
    }
    return apps;
  }
  for (const Browser& browser : here.browsers) {
    for (SandboxedApp& app : sandboxesOf(browser, here.context)) {
      const bool seen = std::any_of(apps.begin(), apps.end(), [&](const SandboxedApp& other) {
        return other.kind == app.kind && other.id == app.id;
      });
      if (!seen) apps.push_back(std::move(app));
    }
  }
  return apps;
}

}  // namespace tarnwick::registration
