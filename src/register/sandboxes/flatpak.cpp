/*
 * Finds a browser's Flatpak apps across every Flatpak installation, works out what each installed
 * app's sandbox may write, and passes confining, granting and withdrawing to the bwrap and grant
 * code. flatpakInstallations feeds both packagesOf and reachesHere. permissionFiles lists an app's
 * metadata and override files in merge order, and permissionsOf folds them into grants.
 * reachesHere and examine turn those grants into findings for the user. flatpakKind hands out one
 * shared FlatpakKind.
 */
#include "register/sandboxes/flatpak.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/os.h"
#include "platform/os_process.h"
#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/placement/placement.h"
#include "register/readers/key_file.h"
#include "register/rules/manifest.h"
#include "register/sandboxes/flatpak_grant.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// A file of permissions, read as GLib reads it: its [Context] filesystems,
// or why GLib would not read it. A file that is not there, or not a file,
// holds none.
PermissionFile readPermissionFile(const std::string& path) {
  std::string text;
  // The read is capped at 1 << 20 bytes. Any failure lands in the returned file's status rather
  // than ending the caller's walk over the files.
  const os::Status read = os::readRegularFile(path, std::size_t{1} << 20, &text);
  if (!read.ok()) {
    // A missing file, or a path through something that is not a directory (ENOTDIR), reads as an
    // empty file. That way absent overrides leave the permissions sure. Any other failure is kept,
    // and permissionsOf turns it into unsure.
    return {path, {}, read.notFound() || read.error() == ENOTDIR ? os::Status() : read};
  }
  // Only [Context] filesystems matters here. list.status carries a parse failure next to whatever
  // items were read.
  KeyFileList list = readKeyFileList(text, "Context", "filesystems");
  return {path, std::move(list.items), list.status};
}

// The Flatpak applications of the browsers in the Linux table, by the
// browser's name there (Flathub's IDs for each browser's own builds).
constexpr struct {
  std::string_view browser;
  std::string_view id;
} kFlatpakApps[] = {
    {"Chrome", "com.google.Chrome"},       {"Chrome Unstable", "com.google.ChromeDev"},
    {"Chromium", "org.chromium.Chromium"}, {"Edge", "com.microsoft.Edge"},
    {"Brave", "com.brave.Browser"},        {"Vivaldi", "com.vivaldi.Vivaldi"},
    {"Opera", "com.opera.Opera"},
};

class FlatpakKind final : public SandboxKind {
 public:
  std::string_view name() const override { return "Flatpak"; }

  // Matching is by exact browser name, so a browser not in the table gets no IDs.
  std::vector<std::string> packageIds(const Browser& browser) const override {
    std::vector<std::string> ids;
    for (const auto& app : kFlatpakApps) {
      if (app.browser == browser.name) ids.emplace_back(app.id);
    }
    return ids;
  }

  bool spells(std::string_view id) const override { return isFlatpakId(id); }

  std::vector<SandboxedApp> packagesOf(const Browser& browser, const PathContext& context,
                                       const std::vector<std::string>& ids) const override {
    // Inside the sandbox the browser's configuration home is the app's own;
    // its manifest directory keeps its place below it.
    const std::string below = belowConfigHome(browser.userHosts, context);
    std::vector<SandboxedApp> found;
    // Any application ID named for the browser is looked for, the table's
    // or not: a browser's build may come from elsewhere than Flathub.
    for (const std::string& id : ids) {
      if (!isFlatpakId(id)) continue;
      // Installations are tried in order: the user's, then the machine's, then the configured
      // ones. The break keeps the first that holds the app, so a per-user install shadows a
      // machine-wide one with the same ID.
      for (const Installation& installation : flatpakInstallations(context)) {
        const std::string app = installation.path + "/app/" + id;
        // Only the presence of <installation>/app/<id> is checked here.
        if (!os::pathExists(app)) continue;
        SandboxedApp flatpak(*this);
        flatpak.id = id;
        flatpak.name = browser.name;
        flatpak.sandboxDirectory = context.home + "/.var/app/" + id;
        flatpak.profile =
            flatpak.sandboxDirectory + "/config" + belowConfigHome(browser.profile, context);
        flatpak.hosts = flatpak.sandboxDirectory + "/config" + below;
        flatpak.copyDirectory = flatpak.sandboxDirectory + "/data/tarnwick";
        flatpak.installation = app;
        flatpak.machineWide = installation.machineWide;
        flatpak.launcher = id;
        found.push_back(std::move(flatpak));
        break;
      }
    }
    return found;
  }

  Reaches reachesHere(const PathContext& context) const override {
    const std::string& home = context.home;
    const XdgPlaces places = xdgPlaces(context);
    std::vector<std::string> data;
    // Every installation root is collected so that widens can flag a grant overlapping any of
    // them.
    for (const Installation& installation : flatpakInstallations(context)) {
      data.push_back(installation.path);
    }
    Reaches reaches;
    // Each ID directory in each installation gets its own reach, so an app installed both per-user
    // and machine-wide is listed twice.
    for (const Installation& installation : flatpakInstallations(context)) {
      const std::string apps = installation.path + "/app";
      std::vector<std::string> ids;
      // A listing failure leaves the installation with no apps. Sorting keeps the output order
      // stable.
      if (!os::listDirectory(apps, &ids).ok()) ids.clear();
      std::sort(ids.begin(), ids.end());
      for (const std::string& id : ids) {
        if (!isFlatpakId(id)) continue;
        SandboxedApp app(*this);
        app.id = id;
        app.installation = apps + "/" + id;
        app.machineWide = installation.machineWide;
        // The reach starts from the app's own ~/.var/app/<id>. Grants that neither cover the home
        // nor widen are added to its writes below.
        SandboxReach reach{"Flatpak " + id,
                           home + "/.var/app/" + id,
                           {},
                           SandboxReach::HomeAccess::None,
                           "its permissions let it write there"};
        // Where it is not sure what the app may write, or may write what
        // runs or widens it, the user's account is no boundary for it.
        const std::string who = "the Flatpak app " + id;
        const std::string nothingSafe =
            ", its hidden files too: nothing of the user's is safe from it";
        const Permissions permissions = permissionsOf(permissionFiles(app, context), places);
        // An unreadable or refused permission file leaves the writable set unknown, so the app
        // counts as unbounded. Its known grants are still examined.
        if (!permissions.unsure.ok()) {
          reaches.unbounded.push_back(who + " may write anything the user can, as " +
                                      permissions.unsure.message() + nothingSafe);
        }
        for (const Grant& grant : permissions.grants) {
          // Read-only and negated grants carry writable false and add nothing.
          if (!grant.access.writable) continue;
          const std::string given = " (" + grant.access.entry + " in " + grant.access.file + ")";
          // The home lies within the granted directory, as for "host" ("/"), "home" or the home's
          // parent.
          if (isWithin(home, grant.directory)) {
            reaches.unbounded.push_back(who + " may write the whole home" + given + nothingSafe);
          } else if (const std::optional<std::string> widened =
                         widens(grant.directory, places, data)) {
            reaches.unbounded.push_back(who + " may write " + grant.directory + given +
                                        ", which reaches " + *widened +
                                        ", where it can give itself more or run outside its "
                                        "sandbox" +
                                        nothingSafe);
          } else {
            reach.writes.push_back(grant.directory);
          }
        }
        reaches.sandboxes.push_back(std::move(reach));
      }
    }
    // Reaches that unseenSandboxes finds under ~/.var/app are appended after the listed ones.
    std::vector<SandboxReach> unseen =
        unseenSandboxes(name(), home + "/.var/app", reaches.sandboxes);
    std::move(unseen.begin(), unseen.end(), std::back_inserter(reaches.sandboxes));
    return reaches;
  }

  os::StatusOr<Confined> confine(const Machine& machine, const SandboxedApp& app,
                                 const std::string& hostPath) const override {
    return bwrapSandbox(machine, app, hostPath);
  }

  os::StatusOr<std::string> grant(const Machine& machine, const SandboxedApp& app) const override {
    return grantSupport(machine, app);
  }

  Withdrawn withdrawGrant(const Machine& machine, const SandboxedApp& app) const override {
    return withdrawSupportGrant(machine, app);
  }

  SandboxFindings examine(const Machine& machine, const SandboxedApp& app,
                          const std::string& hostPath) const override {
    SandboxFindings findings;
    // With no host path there is nothing to check.
    if (hostPath.empty()) return findings;
    const PathContext& context = machine.context;
    const Permissions permissions =
        permissionsOf(permissionFiles(app, context), xdgPlaces(context));
    const std::string support = supportOf(context);
    // Inside the sandbox /usr is the runtime's and the home is hidden but
    // for the app's own directory and its grants.
    const std::optional<Access> host = accessTo(permissions, hostPath);
    // The host is visible if it lies in the app's own directory or under a shown grant, even a
    // read-only one. A negated grant has shown false.
    if (!isWithin(hostPath, app.sandboxDirectory) && !(host && host->shown)) {
      findings.problems.push_back("the host " + hostPath + " is outside what " + app.name +
                                  "'s sandbox shows: run " + words::toolCommand({words::kInstall}) +
                                  ", which copies it into " + app.sandboxDirectory);
    }
    // The longest grant containing the support directory decides. A narrower negation therefore
    // hides it even under a writable home grant.
    const std::optional<Access> access = accessTo(permissions, support);
    if (!access || !access->writable) {
      findings.problems.push_back(
          app.name + "'s sandbox may not write to " + support +
          (access ? " (" + access->entry + " in " + access->file + ")" : std::string()) +
          ", so the host answers every ping and capture with {\"ok\":false}: run " +
          words::toolCommand({words::kInstall}) + ", or: flatpak override --user " +
          shellWord(std::string("--filesystem=") + kSupportGrant) + " " + shellWord(app.id));
    }
    return findings;
  }
};

}  // namespace

bool isFlatpakId(std::string_view id) {
  // The limit is 255 bytes. Characters are checked byte by byte as ASCII.
  if (id.empty() || id.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    // On the last element dot is npos, and the huge length makes substr run to the end.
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
  // FLATPAK_USER_DIR is used as given, without "/flatpak" appended.
  if (const std::optional<std::string> dir = nonEmptyVariable("FLATPAK_USER_DIR")) return *dir;
  return nonEmptyVariable("XDG_DATA_HOME").value_or(context.home + "/.local/share") + "/flatpak";
}

std::vector<Installation> flatpakInstallations(const PathContext& context) {
  // The user installation is not placed under context.root, while the machine's is.
  std::vector<Installation> found{
      {userInstallation(context), false},
      {context.root.placed(nonEmptyVariable("FLATPAK_SYSTEM_DIR").value_or("/var/lib/flatpak")),
       true}};
  // Each further installation the machine configures, by its Path.
  const std::string configured = context.root.placed("/etc/flatpak/installations.d");
  std::vector<std::string> names;
  if (!os::listDirectory(configured, &names).ok()) names.clear();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Only .conf files count, in sorted name order. An unreadable one is skipped.
    if (!name.ends_with(".conf")) continue;
    std::string text;
    if (!os::readRegularFile(configured + "/" + name, std::size_t{1} << 20, &text).ok()) continue;
    for (const std::string& group : keyFileGroups(text)) {
      if (!group.starts_with("Installation \"")) continue;
      const std::optional<std::string> path = keyFileString(text, group, "Path");
      // A relative Path is ignored. Every configured installation counts as machine-wide.
      if (path && path->starts_with("/")) found.push_back({context.root.placed(*path), true});
    }
  }
  return found;
}

std::vector<PermissionFile> permissionFiles(const SandboxedApp& app, const PathContext& context) {
  // The app's installation: <installation>/app/<id>.
  const std::string installation = os::parentOf(os::parentOf(app.installation));
  std::vector<std::string> paths{app.installation + "/current/active/metadata"};
  const std::string system = installation + "/overrides/";
  const std::string user = userInstallation(context) + "/overrides/";
  // The resulting order is: metadata, machine global, user global, machine app, user app. For a
  // per-user app the machine overrides are skipped.
  if (app.machineWide) paths.push_back(system + "global");
  paths.push_back(user + "global");
  if (app.machineWide) paths.push_back(system + app.id);
  paths.push_back(user + app.id);
  std::vector<PermissionFile> files;
  for (const std::string& path : paths) files.push_back(readPermissionFile(path));
  return files;
}

const SandboxKind& flatpakKind() {
  // Built once, on the first call.
  static const FlatpakKind kind;
  return kind;
}

}  // namespace tarnwick::registration
