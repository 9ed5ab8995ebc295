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
  const os::Status read = os::readRegularFile(path, std::size_t{1} << 20, &text);
  if (!read.ok()) {
    return {path, {}, read.notFound() || read.error() == ENOTDIR ? os::Status() : read};
  }
  KeyFileList list = readKeyFileList(text, "Context", "filesystems");
  return {path, std::move(list.items), list.status};
}

// Where earlier versions recorded a grant: beside the copy, inside the
// app's directory, which its sandbox writes. Such a record proves nothing.
constexpr const char* kSandboxGrantRecord = "granted";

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

std::vector<std::string> flatpaksOf(const Browser& browser) {
  std::vector<std::string> ids;
  for (const auto& app : kFlatpakApps) {
    if (app.browser == browser.name) ids.emplace_back(app.id);
  }
  return ids;
}

class FlatpakKind final : public SandboxKind {
 public:
  std::string_view name() const override { return "Flatpak"; }

  bool packs(const Browser& browser, std::string_view id) const override {
    return std::any_of(std::begin(kFlatpakApps), std::end(kFlatpakApps), [&](const auto& app) {
      return app.browser == browser.name && app.id == id;
    });
  }

  bool spells(std::string_view id) const override { return isFlatpakId(id); }

  std::vector<SandboxedApp> packagesOf(const Browser& browser, const PathContext& context,
                                       const std::vector<std::string>* named) const override {
    // Inside the sandbox the browser's configuration home is the app's own;
    // its manifest directory keeps its place below it.
    const std::string below = belowConfigHome(browser.userHosts, context);
    std::vector<SandboxedApp> found;
    for (const std::string& id : named ? *named : flatpaksOf(browser)) {
      if (!isFlatpakId(id)) continue;
      for (const Installation& installation : flatpakInstallations(context)) {
        const std::string app = installation.path + "/app/" + id;
        if (!os::pathExists(app)) continue;
        SandboxedApp flatpak;
        flatpak.kind = this;
        flatpak.id = id;
        flatpak.name = browser.name;
        flatpak.own = context.home + "/.var/app/" + id;
        flatpak.profile = flatpak.own + "/config" + belowConfigHome(browser.profile, context);
        flatpak.hosts = flatpak.own + "/config" + below;
        flatpak.copyDirectory = flatpak.own + "/data/tarnwick";
        flatpak.installation = app;
        flatpak.machineWide = installation.machineWide;
        flatpak.launcher = id;
        found.push_back(std::move(flatpak));
        break;
      }
    }
    return found;
  }

  std::vector<SandboxReach> reachesHere(const PathContext& context,
                                        std::vector<std::string>* unbounded) const override {
    const std::string& home = context.home;
    const XdgPlaces places = xdgPlaces(context);
    std::vector<std::string> data;
    for (const Installation& installation : flatpakInstallations(context)) {
      data.push_back(installation.path);
    }
    std::vector<SandboxReach> sandboxes;
    for (const Installation& installation : flatpakInstallations(context)) {
      const std::string apps = installation.path + "/app";
      std::vector<std::string> ids;
      if (!os::listDirectory(apps, &ids).ok()) ids.clear();
      std::sort(ids.begin(), ids.end());
      for (const std::string& id : ids) {
        if (!isFlatpakId(id)) continue;
        SandboxedApp app;
        app.id = id;
        app.installation = apps + "/" + id;
        app.machineWide = installation.machineWide;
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
        if (!permissions.unsure.ok()) {
          unbounded->push_back(who + " may write anything the user can, as " +
                               permissions.unsure.message() + nothingSafe);
        }
        for (const Grant& grant : permissions.grants) {
          if (!grant.access.writable) continue;
          const std::string given = " (" + grant.access.entry + " in " + grant.access.file + ")";
          if (isWithin(home, grant.directory)) {
            unbounded->push_back(who + " may write the whole home" + given + nothingSafe);
          } else if (const std::optional<std::string> widened =
                         widens(grant.directory, places, data)) {
            unbounded->push_back(who + " may write " + grant.directory + given +
                                 ", which reaches " + *widened +
                                 ", where it can give itself more or run outside its "
                                 "sandbox" +
                                 nothingSafe);
          } else {
            reach.writes.push_back(grant.directory);
          }
        }
        sandboxes.push_back(std::move(reach));
      }
    }
    addUnseenSandboxes(name(), home + "/.var/app", &sandboxes);
    return sandboxes;
  }

  // A bwrap sandbox like the app's: the system's /usr and /etc for the
  // runtime, /proc, /dev, a /tmp and a home of its own, what the app's
  // permissions show of the home, and the app's own directory.
  os::Status confine(const Machine& here, const SandboxedApp& app, const std::string& hostPath,
                     std::vector<std::string>* made, int* hostErrors) const override {
    const PathContext& context = here.context;
    *hostErrors = 2;
    std::string bwrap;
    for (const char* candidate : {"/usr/bin/bwrap", "/bin/bwrap"}) {
      if (os::isExecutableFile(candidate)) {
        bwrap = candidate;
        break;
      }
    }
    if (bwrap.empty()) return os::Status::invalid("bwrap is not here (apt-get install bubblewrap)");
    // A session of its own: the program must not reach the terminal.
    std::vector<std::string> command{bwrap, "--unshare-all", "--die-with-parent", "--new-session"};
    const auto add = [&](std::initializer_list<std::string> words) {
      command.insert(command.end(), words);
    };
    // The system's /usr and /etc stand in for the runtime's.
    add({"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"});
    for (const char* merged : {"bin", "sbin", "lib", "lib32", "lib64"}) {
      os::FileInfo info;
      if (os::linkInfo(std::string("/") + merged, &info).ok() && info.link) {
        add({"--symlink", std::string("usr/") + merged, std::string("/") + merged});
      }
    }
    // /tmp is the sandbox's own, on its root like the home it shows.
    add({"--proc", "/proc", "--dev", "/dev", "--dir", "/tmp", "--dir", context.home});
    // What the app's permissions show of the home, the wider first so that
    // a narrower grant lies over it, then the app's own directory. bwrap,
    // as flatpak, follows a link where it binds: a grant that another
    // sandbox (or the app, from above) could point elsewhere is not bound,
    // and then nothing is started.
    const Permissions permissions =
        permissionsOf(permissionFiles(app, context), xdgPlaces(context));
    if (!permissions.unsure.ok()) {
      return os::Status::invalid("what its sandbox shows is not known: " +
                                 permissions.unsure.message());
    }
    std::vector<Grant> granted = permissions.grants;
    std::sort(granted.begin(), granted.end(), [](const Grant& a, const Grant& b) {
      return a.directory.size() < b.directory.size();
    });
    for (const Grant& g : granted) {
      if (!g.access.shown || !isWithin(g.directory, context.home) || !os::pathExists(g.directory)) {
        continue;
      }
      if (const std::vector<std::string> others = here.writers.redirectorsOf(g.directory, app.own);
          !others.empty()) {
        return os::Status::invalid("its grant of " + g.directory +
                                   " could lead elsewhere: " + others.front());
      }
      add({g.access.writable ? "--bind" : "--ro-bind", g.directory, g.directory});
    }
    add({"--bind", app.own, app.own, "--ro-bind", "/dev/null", "/.flatpak-info"});
    add({"--setenv", "XDG_CONFIG_HOME", app.own + "/config", "--setenv", "XDG_DATA_HOME",
         app.own + "/data", "--chdir", os::parentOf(hostPath), "--"});
    // Whether the sandbox can be made here at all (user namespaces) and
    // reaches the host's directory.
    os::ProcessOptions probe;
    probe.arguments = command;
    probe.arguments.push_back("/usr/bin/true");
    probe.errors = os::Stream::pipe();
    probe.grouping = os::Grouping::OwnSession;
    const os::Completion tried =
        os::runToCompletion(probe, "", os::monotonicMilliseconds() + 10000, 4096);
    if (!tried.started.ok()) return tried.started;
    if (!tried.exit.exited || tried.exit.status != 0) {
      const std::string& said = tried.streams.errors;
      return os::Status::invalid(
          "bwrap could not make the sandbox" +
          (said.empty() ? std::string() : ": " + said.substr(0, said.find('\n'))));
    }
    *made = std::move(command);
    return {};
  }

  Granted grant(const Machine& here, const SandboxedApp& app) const override {
    const PathContext& context = here.context;
    const std::string support = supportOf(context);
    // flatpak shows a granted directory only once it is there.
    {
      os::Walk walk;
      if (os::Status made = os::walkToDirectory(support, walkRules(here, support, true), &walk);
          !made.ok()) {
        return {made, {}};
      }
    }
    const XdgPlaces places = xdgPlaces(context);
    if (const std::optional<Access> access =
            accessTo(permissionsOf(permissionFiles(app, context), places), support);
        access && access->writable) {
      return {{},
              access->entry == kSupportGrant && grantRecorded(here, app)
                  ? "granted " + support + " already (in " + access->file + ")"
                  : "nothing to grant: its sandbox may write " + support + " already (" +
                        access->entry + " in " + access->file + ")"};
    }
    // flatpak exposes what a link there leads to: a support directory that
    // another sandbox could point elsewhere would hand this one that place.
    if (const std::vector<std::string> others = here.writers.redirectorsOf(support, app.own);
        !others.empty()) {
      return {os::Status::failure(EPERM, "not granted: " + support +
                                             " could lead elsewhere, and the grant with it (" +
                                             others.front() + ")"),
              {}};
    }
    // The record goes first, so that a grant never exists without it.
    std::vector<std::string> flaws;
    bool unchanged = false;
    const std::string records = grantRecords(context);
    if (os::Status recorded = placeFile(walkRules(here, records, true), records, app.id,
                                        kRecordText, 0644, os::userId(), &flaws, &unchanged);
        !recorded.ok()) {
      return {recorded, {}};
    }
    os::Status granted = addGrant(here, app);
    const std::optional<Access> access =
        accessTo(permissionsOf(permissionFiles(app, context), places), support);
    if (granted.ok() && !(access && access->writable)) {
      granted = os::Status::failure(
          EPERM, "the grant of " + support + " does not take: " +
                     (access ? access->entry + " in " + access->file + " still decides"
                             : std::string("flatpak did not record it")));
    }
    if (!granted.ok()) {
      // Undone as far as it goes; what is reported is why the grant failed.
      (void)removeGrant(here, app);
      (void)forgetGrant(here, app);
      return {granted, {}};
    }
    return {{},
            "granted its sandbox " + support + " and nothing else (in " + overridesOf(context) +
                "/" + app.id + ")"};
  }

  TakenBack takeBack(const Machine& here, const SandboxedApp& app) const override {
    TakenBack taken;
    const PathContext& context = here.context;
    const auto failure = [&](const std::string& what, const os::Status& status) {
      taken.failures.push_back("could not remove " + what + ": " + status.message());
    };
    // A record where earlier versions kept it, inside the app's directory,
    // shows nothing: the grant stays, and the user is told. The record
    // itself goes with the copy.
    os::Walk copy;
    std::string record, override;
    const bool oldRecord =
        os::walkToDirectory(app.copyDirectory, walkRules(here, app.copyDirectory, false), &copy)
            .ok() &&
        copy.levels.back().readFile(kSandboxGrantRecord, 4096, &record).ok();
    if (oldRecord) (void)copy.levels.back().removeFile(kSandboxGrantRecord);
    if (grantRecorded(here, app)) {
      if (const os::Status removed = removeGrant(here, app); !removed.ok()) {
        failure("the grant in " + overridesOf(context) + "/" + app.id, removed);
        return taken;
      }
      taken.said.push_back("removed the grant of " + std::string(kSupportGrant) + " from " +
                           app.id);
      if (const os::Status gone = forgetGrant(here, app); !gone.ok() && !gone.notFound()) {
        failure(grantRecords(context) + "/" + app.id, gone);
      }
      return taken;
    }
    if (oldRecord &&
        os::readRegularFile(overridesOf(context) + "/" + app.id, 1 << 20, &override).ok()) {
      const std::vector<std::string> entries = keyFileList(override, "Context", "filesystems");
      if (std::find(entries.begin(), entries.end(), kSupportGrant) != entries.end()) {
        taken.said.push_back("left the grant of " + std::string(kSupportGrant) + " in " +
                             overridesOf(context) + "/" + app.id +
                             ": its record lies in the app's own directory, which the app can "
                             "write, so it does not show that install added it; if you did not "
                             "grant it yourself, take it out of that file");
      }
    }
    return taken;
  }

  SandboxFindings examine(const Machine& here, const SandboxedApp& app,
                          const std::string& hostPath) const override {
    SandboxFindings findings;
    if (hostPath.empty()) return findings;
    const PathContext& context = here.context;
    const Permissions permissions =
        permissionsOf(permissionFiles(app, context), xdgPlaces(context));
    const std::string support = supportOf(context);
    // Inside the sandbox /usr is the runtime's and the home is hidden but
    // for the app's own directory and its grants.
    const std::optional<Access> host = accessTo(permissions, hostPath);
    if (!isWithin(hostPath, app.own) && !(host && host->shown)) {
      findings.problems.push_back("the host " + hostPath + " is outside what " + app.name +
                                  "'s sandbox shows: run " + words::toolCommand({words::kInstall}) +
                                  ", which copies it into " + app.own);
    }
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

std::vector<Installation> flatpakInstallations(const PathContext& context) {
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
    if (!name.ends_with(".conf")) continue;
    std::string text;
    if (!os::readRegularFile(configured + "/" + name, std::size_t{1} << 20, &text).ok()) continue;
    for (const std::string& group : keyFileGroups(text)) {
      if (!group.starts_with("Installation \"")) continue;
      const std::optional<std::string> path = keyFileString(text, group, "Path");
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
  if (app.machineWide) paths.push_back(system + "global");
  paths.push_back(user + "global");
  if (app.machineWide) paths.push_back(system + app.id);
  paths.push_back(user + app.id);
  std::vector<PermissionFile> files;
  for (const std::string& path : paths) files.push_back(readPermissionFile(path));
  return files;
}

const SandboxKind& flatpakKind() {
  static const FlatpakKind kind;
  return kind;
}

}  // namespace tarnwick::registration
