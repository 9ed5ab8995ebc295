/*
 * Builds the browser's search order from its places, then picks the manifest it would use by
 * testing each place with the caller's `exists`.
 */
#include "register/rules/lookup.h"

#include "register/rules/manifest.h"

namespace tarnwick::registration {

Lookup lookUp(const Browser& browser, bool userLevelHosts,
              const std::function<bool(const std::string& file)>& exists) {
  Lookup lookup;
  // Per-user places come first, userHosts before moreUserHosts.
  std::vector<std::string> userLevel{browser.userHosts};
  userLevel.insert(userLevel.end(), browser.moreUserHosts.begin(), browser.moreUserHosts.end());
  for (const std::string& directory : userLevel) {
    if (userLevelHosts) {
      lookup.searched.push_back({directory, false});
    } else if (exists(manifestPath(directory))) {
      lookup.ignored.push_back(manifestPath(directory));
    }
  }
  lookup.searched.push_back({browser.systemHosts, true});
  for (const std::string& directory : browser.moreSystemHosts) {
    lookup.searched.push_back({directory, true});
  }
  // The fallback is searched only when it is named, and is judged as a per-user place.
  if (!browser.fallbackHosts.empty()) lookup.searched.push_back({browser.fallbackHosts, false});
  // The browser takes the first manifest that exists and never falls back
  // from it, however broken it is or whatever it forbids.
  for (const Lookup::Place& place : lookup.searched) {
    const std::string file = manifestPath(place.directory);
    if (!exists(file)) continue;
    // Every existing manifest after the first lands in `hidden`, in search order.
    if (lookup.used) {
      lookup.hidden.push_back(file);
    } else {
      lookup.used = place;
    }
  }
  return lookup;
}

}  // namespace tarnwick::registration
