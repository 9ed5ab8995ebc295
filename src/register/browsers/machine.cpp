#include "register/browsers/machine.h"

#include <algorithm>
#include <cerrno>

#include "register/browsers/app_bundle.h"

namespace tarnwick::registration {
namespace {

// A browser the tables do not know, by its .app: Chromium's rule, with the
// user data directory that the app's Info.plist names as CrProductDirName
// (chrome/common/chrome_paths_mac.mm), else the bundle's own name, and
// Chromium's system-wide directory, as in every build not branded Google's
// (chrome/common/chrome_paths.cc), and the app's own bundle identifier as its
// policies' preference domain.
Browser appBrowser(const std::string& app, const Root& root, const Writers& writers) {
  std::string bundle = app.substr(app.rfind('/') + 1);
  if (bundle.size() > 4 && bundle.compare(bundle.size() - 4, 4, ".app") == 0) {
    bundle.resize(bundle.size() - 4);
  }
  const std::string profile = "{home}/Library/Application Support/" +
                              readAppInfo(app, root, writers).productDirectory.value_or(bundle);
  return Browser{.key = kAppBrowserKey,
                 .name = bundle,
                 .profile = profile,
                 .userHosts = profile + "/NativeMessagingHosts",
                 .systemHosts = kMacChromiumHosts,
                 .programs = {app},
                 .policyDomain = PolicyDomain::appBundle()};
}

}  // namespace

PathContext contextOf(const Selection& selection) {
  PathContext context = contextFromEnvironment(selection.home.value_or(""));
  context.root = selection.root;
  return context;
}

os::StatusOr<Machine> loadMachine(const Selection& selection, std::vector<const SandboxKind*> kinds,
                                  Writers writers) {
  Machine result;
  const std::optional<std::string>& home = selection.home;
  if (!home) return os::Status::failure(ENOENT, "no home directory for the current user");
  result.home = *home;
  result.context = contextOf(selection);
  result.kinds = std::move(kinds);
  result.writers = std::move(writers);
  if (selection.app) {
    Browser app =
        resolve(appBrowser(*selection.app, selection.root, result.writers), result.context);
    app.programs = {*selection.app};  // the path as given, not under the root
    result.browsers.push_back(app);
    result.all.push_back(app);
  }
  for (const Browser& browser : browserTable(selection.targetSystem)) {
    result.all.push_back(resolve(browser, result.context));
    if (browser.profileFromApp) {
      // An installed app names its own user data directory.
      Browser& resolved = result.all.back();
      for (const std::string& program : resolved.programs) {
        if (!program.ends_with(".app")) continue;
        if (const std::optional<std::string> product =
                readAppInfo(program, result.context.root, result.writers).productDirectory) {
          resolved.profile = result.home + "/Library/Application Support/" + *product;
          resolved.userHosts = resolved.profile + "/NativeMessagingHosts";
          break;
        }
      }
    }
    if (selection.app) continue;
    if (selection.browsers.empty() ||
        std::find(selection.browsers.begin(), selection.browsers.end(), browser.key) !=
            selection.browsers.end()) {
      result.browsers.push_back(result.all.back());
    }
  }
  return result;
}

namespace {

// The directories `browser` reads in one scope.
std::vector<std::string> readsIn(const Browser& browser, bool systemWide) {
  std::vector<std::string> directories{systemWide ? browser.systemHosts : browser.userHosts};
  const std::vector<std::string>& more =
      systemWide ? browser.moreSystemHosts : browser.moreUserHosts;
  directories.insert(directories.end(), more.begin(), more.end());
  if (!systemWide && !browser.fallbackHosts.empty()) directories.push_back(browser.fallbackHosts);
  return directories;
}

}  // namespace

std::vector<std::string> readersOf(const std::string& directory, bool systemWide,
                                   const std::vector<Browser>& browsers,
                                   const std::vector<std::string>& except) {
  std::vector<std::string> names, keys;
  for (const Browser& browser : browsers) {
    const std::vector<std::string> reads = readsIn(browser, systemWide);
    if (std::find(reads.begin(), reads.end(), directory) == reads.end()) continue;
    if (std::find(except.begin(), except.end(), browser.key) != except.end()) continue;
    if (std::find(keys.begin(), keys.end(), browser.key) != keys.end()) continue;
    keys.push_back(browser.key);
    names.push_back(browser.name);
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

bool anyInstalled(const Machine& machine, const std::string& key) {
  return std::any_of(machine.browsers.begin(), machine.browsers.end(), [&](const Browser& browser) {
    return browser.key == key && isInstalled(browser);
  });
}

const Browser& firstOf(const Machine& machine, const std::string& key) {
  return *std::find_if(machine.browsers.begin(), machine.browsers.end(),
                       [&](const Browser& browser) { return browser.key == key; });
}

std::vector<std::string> skippedNames(const Machine& machine,
                                      const std::vector<std::string>& skipped) {
  std::vector<std::string> names;
  for (const Browser& browser : machine.browsers) {
    if (std::find(skipped.begin(), skipped.end(), browser.name) == skipped.end()) continue;
    if (!anyInstalled(machine, browser.key) && &browser != &firstOf(machine, browser.key)) continue;
    names.push_back(!anyInstalled(machine, browser.key) ? browser.name + " (any channel)"
                                                        : browser.name);
  }
  return names;
}

os::StatusOr<InstallTargets> installTargets(const Selection& selection, const Machine& machine) {
  InstallTargets chosen;
  std::vector<Target>& targets = chosen.targets;
  std::vector<std::string>& skipped = chosen.skipped;
  if (selection.directory) {
    targets.push_back({*selection.directory, {}});
    return chosen;
  }
  if (!selection.packages.empty()) return chosen;  // only the apps named
  for (const Browser& browser : machine.browsers) {
    const bool present = selection.everyUser ? std::any_of(browser.programs.begin(),
                                                           browser.programs.end(), pathPresent)
                                             : isInstalled(browser);
    // Per user, a browser named with --browser is registered only where it
    // is too: its directories in the home would otherwise be made, and left
    // behind, for nothing. (For every user, a package names what it stages.)
    if (!present && !selection.all && (selection.browsers.empty() || !selection.everyUser)) {
      if (std::find(skipped.begin(), skipped.end(), browser.name) == skipped.end()) {
        skipped.push_back(browser.name);
      }
      continue;
    }
    const std::string& directory = selection.everyUser ? browser.systemHosts : browser.userHosts;
    // Relative only through the environment (an empty CHROME_CONFIG_HOME):
    // it would land wherever this tool happens to run.
    if (directory.empty() || directory[0] != '/') {
      return os::Status::invalid("the per-user directory of " + browser.name + " would be " +
                                 directory +
                                 ", relative to wherever the browser starts, as CHROME_CONFIG_HOME "
                                 "is set but empty or relative: unset it, or make it absolute");
    }
    auto target = std::find_if(targets.begin(), targets.end(),
                               [&](const Target& t) { return t.directory == directory; });
    if (target == targets.end()) {
      targets.push_back({directory, {browser.name}});
      // Named with --browser, others that read the same file are said.
      if (!selection.browsers.empty()) {
        targets.back().alsoReadBy =
            readersOf(directory, selection.everyUser, machine.all, selection.browsers);
      }
    } else {
      target->names.push_back(browser.name);
    }
  }
  return chosen;
}

std::vector<Target> directoriesInScope(const Selection& selection, const Machine& machine,
                                       bool systemWide) {
  if (selection.directory) return {{*selection.directory, {}}};
  std::vector<Target> targets;
  for (const Browser& browser : machine.browsers) {
    for (const std::string& directory : readsIn(browser, systemWide)) {
      if (std::none_of(targets.begin(), targets.end(),
                       [&](const Target& t) { return t.directory == directory; })) {
        targets.push_back({directory, readersOf(directory, systemWide, machine.browsers)});
      }
    }
  }
  return targets;
}

bool isInstalled(const Browser& browser) {
  // A browser that has run keeps its "Local State" in its user data
  // directory (chrome/common/chrome_constants.cc, kLocalStateFilename): a
  // build wherever it was unpacked counts, and a directory that install or
  // anyone else merely made does not.
  if (os::pathExists(browser.profile + "/Local State")) return true;
  return std::any_of(browser.programs.begin(), browser.programs.end(), pathPresent);
}

}  // namespace tarnwick::registration
