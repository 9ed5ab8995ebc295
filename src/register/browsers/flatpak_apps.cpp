/*
 * Finds the installed Flatpak packages of browsers. Each id is checked against Flatpak's naming
 * rule, then looked for in the per-user installation before the system one, and becomes a
 * FlatpakApp whose manifest directory mirrors the browser's userHosts below the app's own config
 * directory. selectedFlatpaks either follows the ids given with --flatpak or sweeps the selected
 * browsers' known ids, keeping each id once.
 */
#include "register/browsers/flatpak_apps.h"

#include <algorithm>

#include "platform/os.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// The app that packages a browser of the selection: by its known ID, or by
// the one browser named with --browser.
std::optional<FlatpakApp> namedFlatpak(const Selection& selection, const Machine& here,
                                       const std::string& id) {
  // The loop keeps the last browser in here.all that lists the id, not the first.
  const Browser* packaged = nullptr;
  for (const Browser& browser : here.all) {
    if (std::find(browser.flatpaks.begin(), browser.flatpaks.end(), id) != browser.flatpaks.end()) {
      packaged = &browser;
    }
  }
  // An id that no browser lists is taken as a package of the first browser named with --browser.
  if (!packaged && !selection.browsers.empty())
    packaged = &firstOf(here, selection.browsers.front());
  if (!packaged) return std::nullopt;
  // Only this id is asked for, so at most one app comes back.
  const std::vector<FlatpakApp> found = installedFlatpaks(*packaged, {id}, here.context);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace

bool isFlatpakId(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    // With no dot left, dot - start wraps around, but substr clamps the count, so the element runs
    // to the end.
    const std::string_view element = id.substr(start, dot - start);
    const bool last = dot == std::string_view::npos;
    if (element.empty() || (element.front() >= '0' && element.front() <= '9')) return false;
    for (const char c : element) {
      // "-" is allowed only in the last element: "org.example.my-app" passes, "org.my-example.app"
      // fails.
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || (c == '-' && last);
      if (!allowed) return false;
    }
    ++elements;
    if (last) break;
    start = dot + 1;
  }
  // "org.example" has two elements and fails.
  return elements >= 3;
}

std::string userInstallation(const PathContext& context) {
  // FLATPAK_USER_DIR replaces the whole path; XDG_DATA_HOME only replaces its parent, with
  // "/flatpak" added.
  if (const std::optional<std::string> dir = nonEmptyVariable("FLATPAK_USER_DIR")) return *dir;
  return nonEmptyVariable("XDG_DATA_HOME").value_or(context.home + "/.local/share") + "/flatpak";
}

std::string systemInstallation(const PathContext& context) {
  return context.root + "/var/lib/flatpak";
}

std::vector<FlatpakApp> installedFlatpaks(const Browser& browser,
                                          const std::vector<std::string>& ids,
                                          const PathContext& context) {
  // Inside the sandbox the browser's configuration home is the app's own;
  // its manifest directory keeps its place below it.
  std::string below = browser.userHosts;
  // With userHosts "/home/u/.config/chromium/NativeMessagingHosts" and a config home of
  // "/home/u/.config", below becomes "/chromium/NativeMessagingHosts". The {config} home is tried
  // before the {xdg} one; if neither holds the path, it stays whole.
  for (const std::string& configHome : {context.configHome, context.xdgConfigHome}) {
    if (!configHome.empty() && isBelow(below, configHome)) {
      below = below.substr(configHome.size());
      break;
    }
  }
  std::vector<FlatpakApp> found;
  for (const std::string& id : ids) {
    if (!isFlatpakId(id)) continue;
    // Per user first: the first installation where the app's directory exists is taken and the
    // other is not looked at.
    for (const bool system : {false, true}) {
      const std::string app =
          (system ? systemInstallation(context) : userInstallation(context)) + "/app/" + id;
      if (!os::pathExists(app)) continue;
      // The app's data lives in the user's home whichever installation holds the app.
      const std::string data = context.home + "/.var/app/" + id;
      found.push_back({id, browser.name, app, system, data, data + "/config" + below});
      break;
    }
  }
  return found;
}

std::vector<FlatpakApp> selectedFlatpaks(const Selection& selection, const Machine& here) {
  std::vector<FlatpakApp> apps;
  // Registering for every user or into a --dir never covers Flatpak packages.
  if (selection.everyUser || selection.directory) return apps;
  // With --flatpak, only those ids count; one that is not installed is dropped without a word.
  if (!selection.flatpaks.empty()) {
    for (const std::string& id : selection.flatpaks) {
      if (const std::optional<FlatpakApp> app = namedFlatpak(selection, here, id)) {
        apps.push_back(*app);
      }
    }
    return apps;
  }
  // Without --flatpak, each selected browser adds its table ids; an id shared by two browsers is
  // kept once, under the first browser's name.
  for (const Browser& browser : here.browsers) {
    for (const FlatpakApp& app : installedFlatpaks(browser, browser.flatpaks, here.context)) {
      const bool seen = std::any_of(apps.begin(), apps.end(),
                                    [&](const FlatpakApp& other) { return other.id == app.id; });
      if (!seen) apps.push_back(app);
    }
  }
  return apps;
}

}  // namespace tarnwick::registration
