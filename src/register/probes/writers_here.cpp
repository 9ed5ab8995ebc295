/*
 * Builds the machine's model of which sandboxed apps could write where in the home. It goes
 * through Flatpak apps of the user installation and then the system one, snaps found with a
 * `current` entry under either snap mount directory, and leftover sandbox directories in the home
 * that no installed package accounts for. Each becomes a SandboxReach whose own directory is its
 * data directory under the home. Writable Flatpak grants covering the whole home are reported as
 * unbounded instead. loadMachineAndWriters attaches the result to a freshly loaded Machine.
 */
#include "register/probes/writers_here.h"

#include <algorithm>

#include "platform/os.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/probes/snapd.h"
#include "register/rules/sandbox_permissions.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// A directory that cannot be listed counts as empty; sorting keeps the order of the sandboxes
// stable from run to run.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  if (!os::listDirectory(directory, &names).ok()) names.clear();
  std::sort(names.begin(), names.end());
  return names;
}

// A snap's name as snapd allows one (lower-case letters, digits and "-",
// with "_" before an instance key): anything else under /snap is not a
// snap.
bool isSnapName(const std::string& name) {
  // "bin" passes the character test, so it is refused by name.
  return !name.empty() && name.size() <= 80 && name != "bin" &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

}  // namespace

Writers writersHere(const PathContext& context) {
  const std::string& home = context.home;
  std::vector<SandboxReach> sandboxes;
  std::vector<std::string> unbounded;
  // The user installation comes first; an id installed in both gets one entry for each.
  for (const bool system : {false, true}) {
    const std::string apps =
        (system ? systemInstallation(context) : userInstallation(context)) + "/app";
    for (const std::string& id : namesIn(apps)) {
      if (!isFlatpakId(id)) continue;
      SandboxedApp app;
      app.id = id;
      app.installation = apps + "/" + id;
      app.systemInstallation = system;
      SandboxReach reach{"Flatpak " + id,
                         home + "/.var/app/" + id,
                         {},
                         SandboxReach::HomePlug::None,
                         "its permissions let it write there"};
      for (const Grant& grant : grantsOf(permissionFiles(app, context), home)) {
        if (!grant.access.writable) continue;
        // A writable grant for which isWithin(home, grant.directory) holds counts as reaching the
        // whole home, hidden files included, so it is reported as unbounded and not added to this
        // app's writes.
        if (isWithin(home, grant.directory)) {
          unbounded.push_back("the Flatpak app " + id + " may write the whole home (" +
                              grant.access.entry + " in " + grant.access.file +
                              "), its hidden files too: nothing of the user's is safe from it");
        } else {
          reach.writes.push_back(grant.directory);
        }
      }
      sandboxes.push_back(std::move(reach));
    }
  }
  std::vector<std::string> snaps;
  for (const std::string& mounts : {context.root + "/snap", context.root + "/var/lib/snapd/snap"}) {
    for (const std::string& name : namesIn(mounts)) {
      os::FileInfo info;
      // A name that shows up under both mount directories is kept once, so snapd's verdict is
      // applied to it only once.
      if (isSnapName(name) && os::linkInfo(mounts + "/" + name + "/current", &info).ok() &&
          std::find(snaps.begin(), snaps.end(), name) == snaps.end()) {
        snaps.push_back(name);
      }
    }
  }
  // snapd is asked once, and only when a snap is installed.
  const HomeConnections snapd = snaps.empty() ? HomeConnections{} : homeConnections(context);
  for (const std::string& name : snaps) {
    SandboxReach reach{
        "Snap " + name, home + "/snap/" + name, {}, SandboxReach::HomePlug::None, ""};
    // If snapd could not answer, every snap is marked Unknown with snapd's reason. A snap that
    // snapd does not list stays at None with an empty reason.
    if (!snapd.asked.ok()) {
      reach.homePlug = SandboxReach::HomePlug::Unknown;
      reach.why = snapd.asked.message() +
                  ", so whether its home interface is connected is not known, and it may write "
                  "every non-hidden path of the home";
    } else if (snapd.snaps.count(name) != 0) {
      reach.homePlug = SandboxReach::HomePlug::Connected;
      reach.why =
          "its home interface is connected, which lets it write every non-hidden path "
          "of the home";
    }
    sandboxes.push_back(std::move(reach));
  }
  // What lies in a sandbox's directory stays the sandbox's when its package
  // is not seen here (removed, or on a system this does not look at): its
  // data is kept, and another install of it runs with it again.
  for (const auto& [below, kind] :
       {std::pair<std::string, std::string>{"/.var/app/", "Flatpak "}, {"/snap/", "Snap "}}) {
    // The trailing slash is dropped to list the directory itself: "/.var/app/" lists home +
    // "/.var/app".
    for (const std::string& name : namesIn(home + below.substr(0, below.size() - 1))) {
      const std::string own = home + below + name;
      // Matching on the own path skips directories whose package was already found above.
      if (std::none_of(sandboxes.begin(), sandboxes.end(),
                       [&](const SandboxReach& known) { return known.own == own; })) {
        sandboxes.push_back({kind + name, own, {}, SandboxReach::HomePlug::None, ""});
      }
    }
  }
  return Writers(home, std::move(sandboxes), std::move(unbounded));
}

}  // namespace tarnwick::registration

namespace tarnwick::registration {

os::Status loadMachineAndWriters(const Selection& selection, Machine* machine) {
  if (os::Status loaded = loadMachine(selection, machine); !loaded.ok()) return loaded;
  // Only runs once loadMachine has succeeded, since it needs the loaded context.
  machine->writers = writersHere(machine->context);
  return {};
}

}  // namespace tarnwick::registration
