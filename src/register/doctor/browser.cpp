// The doctor's examination of one browser: the policies it reads, its own
// lookup to the manifest it would use, and that manifest (manifest.cpp).
#include "register/doctor/browser.h"

#include <cerrno>
#include <string>

#include "platform/os.h"
#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/browsers/app_bundle.h"
#include "register/browsers/machine.h"
#include "register/doctor/manifest.h"
#include "register/rules/lookup.h"
#include "register/rules/manifest.h"
#include "register/rules/policy.h"
#include "register/rules/trust.h"

namespace tarnwick::registration {

namespace {

// The policies `browser` reads: its managed policy files (the recommended
// ones too, though none of them counts here: a FIFO among them stops the
// browser just the same), or on macOS its managed preferences.
struct BrowserPolicy {
  Policy policy;
  std::vector<std::string> notes;
};
BrowserPolicy browserPolicy(const Browser& browser, const PathContext& context,
                            const Writers& writers) {
  BrowserPolicy read{readPolicy(browser.policies), {}};
  Policy& policy = read.policy;
  if (browser.policies.size() > 8 &&
      browser.policies.compare(browser.policies.size() - 8, 8, "/managed") == 0) {
    const Policy recommended =
        readPolicy(browser.policies.substr(0, browser.policies.size() - 8) + "/recommended");
    policy.blocking.insert(policy.blocking.end(), recommended.blocking.begin(),
                           recommended.blocking.end());
  }
  if (browser.policyDomain.kind == PolicyDomain::Kind::None) return read;
  const std::optional<std::string> domain =
      browser.policyDomain.kind == PolicyDomain::Kind::AppBundle
          ? bundleIdentifier(browser, context.root, writers)
          : std::optional(browser.policyDomain.name);
  if (domain) {
    policy = readManagedPreferences(*domain, context, writers);
  } else {
    read.notes.push_back(
        "reads no managed preferences here: no app of it with a bundle identifier was found");
  }
  for (const std::string& file : policy.unreadable) {
    read.notes.push_back("could not read the managed preferences " + file +
                         "; what they set is not known here");
  }
  return read;
}

// What the browser's lookup passed over, and what in its policies stops it
// from starting the host at all.
Examination noteLookupAndPolicy(const Browser& browser, const Lookup& lookup,
                                const Policy& policy) {
  Examination result;
  std::string policyFiles;
  for (const std::string& source : policy.sources) policyFiles += " " + source;
  // A relative per-user directory (CHROME_CONFIG_HOME set but empty, or a
  // relative one) is taken from whatever directory the browser was started
  // in: nothing can be said of it, and the browser cannot be relied on.
  if (!browser.userHosts.empty() && browser.userHosts[0] != '/') {
    result.problems.push_back(
        browser.name + " keeps its profile, and reads per-user manifests, in " + browser.userHosts +
        ", relative to the directory it happens to be started in, " +
        "as CHROME_CONFIG_HOME is set but empty or relative: unset it, or make it absolute");
  }
  for (const std::string& file : lookup.ignored) {
    result.notes.push_back("ignores " + file +
                           ": the policy NativeMessagingUserLevelHosts is false (" +
                           policyFiles.substr(1) + ")");
  }
  if (lookup.used) result.notes.push_back("uses " + manifestPath(lookup.used->directory));
  for (const std::string& file : lookup.hidden) {
    result.notes.push_back("hides " + file + ", which it reads only when the one above is gone");
  }
  for (const std::string& file : policy.blocking) {
    result.problems.push_back("the policy file " + file +
                              " is a FIFO: the browser waits for ever to read it, so its policies "
                              "never load and it starts no host; remove it, or make it a file");
  }
  if (policy.blocked) {
    result.problems.push_back("the policy NativeMessagingBlocklist blocks " +
                              std::string(kHostName) + " (" + policyFiles.substr(1) +
                              "): ask the administrator to add it to NativeMessagingAllowlist");
  }
  return result;
}

// A manifest whose directory shuts out even its owner is none to the
// browser, which asks only whether it exists: said, with what makes the
// directory readable again; a problem when that leaves the browser no
// manifest.
Examination noteUnreadablePlaces(const Lookup& lookup, const Writers& writers) {
  Examination result;
  for (const Lookup::Place& place : lookup.searched) {
    os::FileInfo info;
    const std::string file = manifestPath(place.directory);
    const os::Status seen = os::fileInfo(file, &info);
    if (seen.ok() || seen.notFound() || seen.error() == ENOTDIR) continue;
    const std::string said = "the directory " + place.directory + " cannot be read (" +
                             seen.message() + "), so the browser sees no manifest in it";
    const std::string remedy =
        ": make it readable again " + readableAgain(place.directory, place.systemWide, writers);
    if (lookup.used && lookup.used->directory != place.directory) {
      result.notes.push_back(said + remedy);
    } else if (!lookup.used) {
      result.problems.push_back(said + remedy);
      return result;
    }
  }
  return result;
}

}  // namespace

Examination examineBrowser(const Browser& browser, const PathContext& context,
                           const Writers& writers, const std::vector<std::string>& extensionIds,
                           const Reinstall& again) {
  Examination result;
  // The browser, named as the command line names it.
  Reinstall reinstall = again;
  reinstall.place = browser.key == kAppBrowserKey
                        ? std::vector<std::string>{words::kApp, shellWord(browser.programs.front())}
                        : std::vector<std::string>{words::kBrowser, browser.key};
  BrowserPolicy read = browserPolicy(browser, context, writers);
  const Policy& policy = read.policy;
  result.notes = std::move(read.notes);
  const Lookup lookup = lookUp(browser, policy.userLevelHosts, os::pathExists);
  result.absorb(noteLookupAndPolicy(browser, lookup, policy));
  // A directory that hides the one manifest the browser could use ends it.
  Examination unreadable = noteUnreadablePlaces(lookup, writers);
  const bool hidden = !lookup.used && !unreadable.problems.empty();
  result.absorb(std::move(unreadable));
  if (hidden) return result;
  const std::optional<Lookup::Place>& used = lookup.used;
  if (!used) {
    std::string searched;
    for (const Lookup::Place& place : lookup.searched)
      searched += (searched.empty() ? "" : ", ") + place.directory;
    const std::string command = reinstall.command(!policy.userLevelHosts, context.root);
    // Registered for a browser that is not here, nothing would be written.
    result.problems.push_back(
        "no manifest in " + searched +
        (isInstalled(browser)
             ? ": register with `" + command + "`"
             : ": " + browser.name + " is not installed here: install it, then register with `" +
                   command + "`"));
    return result;
  }
  Examination manifest =
      examineManifest(manifestPath(used->directory), used->systemWide, context.root, extensionIds,
                      Confinement{std::nullopt, &writers}, reinstall);
  result.selfTested = manifest.selfTested;
  result.absorb(std::move(manifest));
  return result;
}

}  // namespace tarnwick::registration
