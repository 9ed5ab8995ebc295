#include "register/sandboxes/snap.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/os.h"
#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/readers/lenient_json.h"
#include "register/rules/manifest.h"
#include "register/sandboxes/flatpak.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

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

// A snap's name as snapd allows one (lower-case letters, digits and "-",
// with "_" before an instance key): anything else under /snap is not a
// snap.
bool isSnapName(const std::string& name) {
  return !name.empty() && name.size() <= 80 && name != "bin" &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (!os::listDirectory(directory, &names).ok()) names.clear();
  std::sort(names.begin(), names.end());
  return names;
}

// Where the snap of `browser` at `revision` keeps the browser's
// configuration, as `layout` says: its profile and manifest directory, and
// where else a manifest of it may lie.
void placeByLayout(const SnapLayout& layout, const std::string& revision, const Browser& browser,
                   const PathContext& context, SandboxedApp& snap) {
  snap.launcher = std::string(layout.app);
  const auto place = [&](std::string_view configHome, const std::string& at) {
    std::string base(configHome);
    if (base.starts_with("{revision}")) base.replace(0, 10, at);
    return snap.sandboxDirectory + "/" + base;
  };
  std::string base = place(layout.configHome, revision);
  std::vector<std::string> others;
  if (!layout.alternative.empty()) {
    const std::string alternative = place(layout.alternative, revision);
    const bool moved = !os::pathExists(base + belowConfigHome(browser.profile, context)) &&
                       os::pathExists(alternative + belowConfigHome(browser.profile, context));
    others.push_back(moved ? base : alternative);
    if (moved) base = alternative;
  }
  // snapd keeps each revision's data apart and copies it forward only on a
  // refresh, not on a revert (overlord/snapstate): a manifest written for
  // another revision is not read in this one.
  if (layout.configHome.starts_with("{revision}")) {
    std::vector<std::string> entries;
    if (!os::listDirectory(snap.sandboxDirectory, &entries).ok()) entries.clear();
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
      if (isRevision(entry) && entry != revision) others.push_back(place(layout.configHome, entry));
    }
  }
  snap.profile = base + belowConfigHome(browser.profile, context);
  snap.hosts = base + belowConfigHome(browser.userHosts, context);
  for (const std::string& other : others) {
    snap.elsewhere.push_back(other + belowConfigHome(browser.userHosts, context));
  }
}

// The snaps of the browsers in the Linux table, by the browser's name there.
constexpr struct {
  std::string_view browser;
  std::string_view snap;
} kSnapBrowsers[] = {
    {"Chromium", "chromium"}, {"Brave", "brave"}, {"Vivaldi", "vivaldi"}, {"Opera", "opera"}};

class SnapKind final : public SandboxKind {
 public:
  std::string_view name() const override { return "Snap"; }

  std::vector<std::string> packageIds(const Browser& browser) const override {
    std::vector<std::string> ids;
    for (const auto& entry : kSnapBrowsers) {
      if (entry.browser == browser.name) ids.emplace_back(entry.snap);
    }
    return ids;
  }

  bool spells(std::string_view id) const override { return isSnapName(std::string(id)); }

  std::vector<SandboxedApp> packagesOf(const Browser& browser, const PathContext& context,
                                       const std::vector<std::string>& ids) const override {
    std::vector<SandboxedApp> found;
    const std::vector<std::string> known = packageIds(browser);
    for (const std::string& name : ids) {
      if (std::find(known.begin(), known.end(), name) == known.end()) continue;
      for (const std::string& mounts :
           {context.root.placed("/snap/"), context.root.placed("/var/lib/snapd/snap/")}) {
        // The mount directory is snapd's: a link on the way is followed
        // only when root (or the user this runs as, under --root) made it;
        // /snap is one on some systems.
        os::WalkRules rules;
        rules.linksWithin = context.root.top();
        if (!os::runningAsRoot()) rules.trusted = {os::userId()};
        os::Walk walk;
        if (!os::walkToDirectory(mounts + name, rules, &walk).ok()) continue;
        std::string revision;
        const os::Status read = walk.levels.back().readLink("current", &revision);
        if (read.notFound()) continue;
        SandboxedApp snap(*this);
        snap.id = name;
        snap.name = browser.name;
        snap.sandboxDirectory = context.home + "/snap/" + name;
        snap.copyDirectory = snap.sandboxDirectory + "/common/tarnwick";
        snap.makesItsOwnProfile = true;
        snap.machineWide = true;
        const auto layout = std::find_if(std::begin(kSnapLayouts), std::end(kSnapLayouts),
                                         [&](const SnapLayout& l) { return l.snap == name; });
        if (!read.ok() || !isRevision(revision)) {
          snap.registrable = os::Status::invalid(
              mounts + name + "/current is not a link to a revision number, as snapd " +
              "makes it, so where the browser keeps its data is not known");
        } else if (layout == std::end(kSnapLayouts)) {
          snap.registrable = os::Status::invalid(
              "where its snap keeps the browser's configuration is not known here (its "
              "packaging is not public), so it is not registered");
        } else {
          snap.installation = mounts + name + "/" + revision;
          placeByLayout(*layout, revision, browser, context, snap);
        }
        found.push_back(std::move(snap));
        break;
      }
    }
    return found;
  }

  Reaches reachesHere(const PathContext& context) const override {
    std::vector<std::string> snaps;
    for (const std::string& mounts :
         {context.root.placed("/snap"), context.root.placed("/var/lib/snapd/snap")}) {
      for (const std::string& snap : namesIn(mounts)) {
        os::FileInfo info;
        if (isSnapName(snap) && os::linkInfo(mounts + "/" + snap + "/current", &info).ok() &&
            std::find(snaps.begin(), snaps.end(), snap) == snaps.end()) {
          snaps.push_back(snap);
        }
      }
    }
    Reaches reaches = snapReaches(context, snaps);
    std::vector<SandboxReach> unseen =
        unseenSandboxes(name(), context.home + "/snap", reaches.sandboxes);
    std::move(unseen.begin(), unseen.end(), std::back_inserter(reaches.sandboxes));
    return reaches;
  }

  // snap runs a program inside the snap's own confinement, where snapd is
  // there to make it: `snap run --shell <app>` starts the snap's shell with
  // the arguments that follow (snapd's cmd/snap-exec/main.go), and that
  // shell starts the host with its own.
  // `snap run` says what it thinks on its own standard error (WARNING:
  // lines, cmd/snap/cmd_run.go): the host's goes to descriptor 3, apart.
  os::StatusOr<Confined> confine(const Machine& machine, const SandboxedApp& app,
                                 const std::string&) const override {
    const PathContext& context = machine.context;
    if (!context.root.isThisMachine()) {
      return os::Status::invalid(std::string("the snap belongs to the system at ") + words::kRoot);
    }
    const std::string snap = "/usr/bin/snap";
    if (!os::isExecutableFile(snap)) {
      return os::Status::invalid("snap is not here to start it inside the snap's confinement");
    }
    return Confined{{snap, "run", "--shell", app.launcher, "-c", "exec \"$0\" \"$@\" 2>&3 3>&-"},
                    3};
  }

  // A snap reaches the home through its home interface, which only snapd
  // (and the user, with snap connect) gives: there is nothing to grant.
  os::StatusOr<std::string> grant(const Machine& machine, const SandboxedApp& app) const override {
    const std::string support = machine.context.home + "/" + std::string(kSupportDirectory);
    const SandboxReach* reach = machine.writers.ownerOf(app.sandboxDirectory);
    const SandboxReach::HomeAccess plug = reach ? reach->home : SandboxReach::HomeAccess::Unknown;
    return plug == SandboxReach::HomeAccess::Given
               ? "nothing to grant: it may write " + support +
                     " already (its home interface is connected)"
           : plug == SandboxReach::HomeAccess::Unknown
               ? "nothing granted: it may write " + support +
                     " only while its home interface is connected, which snapd could not "
                     "tell; to see: snap connections " +
                     shellWord(app.id)
               : "nothing granted, and it may not write " + support +
                     " until its home interface is connected: snap connect " +
                     shellWord(app.id + ":home");
  }

  Withdrawn withdrawGrant(const Machine&, const SandboxedApp&) const override { return {}; }

  SandboxFindings examine(const Machine& machine, const SandboxedApp& app,
                          const std::string& hostPath) const override {
    SandboxFindings findings;
    // A manifest where the browser read before (another revision's data,
    // the profile's other place) is not read now.
    for (const std::string& directory : app.elsewhere) {
      os::FileInfo info;
      if (!os::linkInfo(directory + "/" + std::string(kManifestFile), &info).ok()) continue;
      findings.notes.push_back(
          "a manifest lies in " + directory + ", which it does not read now: snapd keeps each " +
          "revision's data apart and does not copy it back on a revert" +
          (hostPath.empty() ? ": register again with " + words::toolCommand({words::kInstall})
                            : std::string()));
    }
    if (hostPath.empty()) return findings;
    // Inside the snap, /usr is its base's, and it may run programs of the
    // home only in its own ~/snap/<name> (snapd's
    // interfaces/apparmor/template.go allows it "mrkix").
    if (!isWithin(hostPath, app.sandboxDirectory)) {
      findings.problems.push_back("the host " + hostPath + " is outside what " + app.displayName() +
                                  " may run: run " + words::toolCommand({words::kInstall}) +
                                  ", which copies it into " + app.copyDirectory);
    }
    const std::string support = machine.context.home + "/" + std::string(kSupportDirectory);
    const SandboxReach* reach = machine.writers.ownerOf(app.sandboxDirectory);
    if (!reach) return findings;
    if (reach->home == SandboxReach::HomeAccess::Unknown) {
      findings.notes.push_back("whether its home interface is connected is not known: " +
                               reach->why);
    } else if (reach->home == SandboxReach::HomeAccess::Given) {
      findings.notes.push_back("its home interface is connected: the host reaches " + support);
    } else {
      findings.problems.push_back("its home interface is not connected, so the host cannot reach " +
                                  support + " and answers {\"ok\":false}: snap connect " +
                                  shellWord(app.id + ":home"));
    }
    return findings;
  }
};

}  // namespace

const SandboxKind& snapKind() {
  static const SnapKind kind;
  return kind;
}

}  // namespace tarnwick::registration
