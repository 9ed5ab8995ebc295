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
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// The directory a filesystems entry shows, absolute, or nothing for the
// entries that show no part of the home (host-os, xdg-run/..., ...).
std::optional<std::string> entryDirectory(std::string_view entry, const std::string& home) {
  if (entry == "host") return std::string("/");
  // The XDG directories, with an optional path below; the user directories
  // by their usual names (xdg-user-dirs), the base directories by the XDG
  // defaults flatpak falls back to (common/flatpak-context.c).
  static constexpr std::pair<std::string_view, std::string_view> kXdg[] = {
      {"xdg-desktop", "Desktop"},     {"xdg-documents", "Documents"},
      {"xdg-download", "Downloads"},  {"xdg-music", "Music"},
      {"xdg-pictures", "Pictures"},   {"xdg-public-share", "Public"},
      {"xdg-templates", "Templates"}, {"xdg-videos", "Videos"},
      {"xdg-config", ".config"},      {"xdg-cache", ".cache"},
      {"xdg-data", ".local/share"}};
  for (const auto& [name, directory] : kXdg) {
    if (entry == name ||
        (entry.starts_with(name) && entry.size() > name.size() && entry[name.size()] == '/')) {
      return home + "/" + std::string(directory) + std::string(entry.substr(name.size()));
    }
  }
  if (entry == "home" || entry == "~") return home;
  if (entry.starts_with("~/")) return home + std::string(entry.substr(1));
  if (entry.starts_with("/")) return std::string(entry);
  return std::nullopt;
}

std::string readPermissions(const std::string& path) {
  std::string text;
  if (!os::readRegularFile(path, std::size_t{1} << 20, &text).ok()) text.clear();
  return text;
}

// Where earlier versions recorded a grant: beside the copy, inside the
// app's directory, which its sandbox writes. Such a record proves nothing.
constexpr const char* kSandboxGrantRecord = "granted";

std::string overridesOf(const PathContext& context) {
  return userInstallation(context) + "/overrides";
}

// Where install records each grant it added, in a file named by the app's
// ID: the user's own state directory, which a sandbox that was not granted
// the home cannot write. (One granted the home can write anything of the
// user's, its overrides too; it never gets a grant from install.)
std::string grantRecords(const PathContext& context) {
  return context.home + "/.local/state/tarnwick/flatpak-grants";
}
const std::string kRecordText = std::string(kSupportGrant) + "\n";

std::string supportOf(const PathContext& context) {
  return context.home + "/" + std::string(kSupportDirectory);
}

// Whether the user's record says that install added the grant for `app`.
bool grantRecorded(const Machine& here, const SandboxedApp& app) {
  const std::string records = grantRecords(here.context);
  os::Walk walk;
  std::string record;
  return os::walkToDirectory(records, walkRules(here, records, false), &walk).ok() &&
         walk.levels.back().readFile(app.id, 4096, &record).ok() && record == kRecordText;
}

os::Status forgetGrant(const Machine& here, const SandboxedApp& app) {
  const std::string records = grantRecords(here.context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(records, walkRules(here, records, false), &walk);
      !reached.ok()) {
    return reached;
  }
  return walk.levels.back().removeFile(app.id);
}

// Adds the support directory to the user's override of `app`: through
// `flatpak override --user` where flatpak is there to run (never as root,
// who would run what PATH finds), else by writing the same key file.
os::Status addGrant(const Machine& here, const SandboxedApp& app) {
  if (!os::runningAsRoot()) {
    os::ProcessOptions run;
    run.arguments = {"flatpak", "override", "--user", std::string("--filesystem=") + kSupportGrant,
                     app.id};
    run.searchPath = true;
    const os::Completion done = os::runToCompletion(run, "", os::monotonicMilliseconds() + 30000);
    if (done.started.ok()) {
      if (done.exit.exited && done.exit.status == 0) return {};
      std::string said = done.streams.errors.substr(0, done.streams.errors.find('\n'));
      return os::Status::failure(
          EIO, "flatpak override failed" + (said.empty() ? std::string() : ": " + said));
    }
    if (!done.started.notFound()) return done.started;
  }
  const std::string directory = overridesOf(here.context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(directory, walkRules(here, directory, true), &walk);
      !reached.ok()) {
    return reached;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  if (os::Status read = held.readFile(app.id, std::size_t{1} << 20, &text);
      !read.ok() && !read.notFound()) {
    return read;
  }
  return held.replaceFile(app.id, withListEntry(text, "Context", "filesystems", kSupportGrant),
                          0644);
}

// Takes the grant install added out of the user's override of `app`,
// leaving every other entry as it was, and the file gone once empty.
// (`flatpak override --nofilesystem` would add a refusal instead.)
os::Status removeGrant(const Machine& here, const SandboxedApp& app) {
  const std::string directory = overridesOf(here.context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(directory, walkRules(here, directory, false), &walk);
      !reached.ok()) {
    return reached.notFound() ? os::Status() : reached;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  if (os::Status read = held.readFile(app.id, std::size_t{1} << 20, &text); !read.ok()) {
    return read.notFound() ? os::Status() : read;
  }
  const std::string left = withoutListEntry(text, "Context", "filesystems", kSupportGrant);
  if (left == text) return {};
  return left.empty() ? held.removeFile(app.id) : held.replaceFile(app.id, left, 0644);
}

class FlatpakKind final : public SandboxKind {
 public:
  std::string_view name() const override { return "Flatpak"; }

  bool packs(const Browser& browser, std::string_view id) const override {
    return std::find(browser.flatpaks.begin(), browser.flatpaks.end(), id) !=
           browser.flatpaks.end();
  }

  std::vector<SandboxedApp> packagesOf(const Browser& browser, const PathContext& context,
                                       const std::vector<std::string>* named) const override {
    // Inside the sandbox the browser's configuration home is the app's own;
    // its manifest directory keeps its place below it.
    const std::string below = belowConfigHome(browser.userHosts, context);
    std::vector<SandboxedApp> found;
    for (const std::string& id : named ? *named : browser.flatpaks) {
      if (!isFlatpakId(id)) continue;
      for (const bool system : {false, true}) {
        const std::string app =
            (system ? systemInstallation(context) : userInstallation(context)) + "/app/" + id;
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
        flatpak.machineWide = system;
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
    std::vector<SandboxReach> sandboxes;
    for (const bool system : {false, true}) {
      const std::string apps =
          (system ? systemInstallation(context) : userInstallation(context)) + "/app";
      std::vector<std::string> ids;
      if (!os::listDirectory(apps, &ids).ok()) ids.clear();
      std::sort(ids.begin(), ids.end());
      for (const std::string& id : ids) {
        if (!isFlatpakId(id)) continue;
        SandboxedApp app;
        app.id = id;
        app.installation = apps + "/" + id;
        app.machineWide = system;
        SandboxReach reach{"Flatpak " + id,
                           home + "/.var/app/" + id,
                           {},
                           SandboxReach::HomeAccess::None,
                           "its permissions let it write there"};
        for (const Grant& grant : grantsOf(permissionFiles(app, context), home)) {
          if (!grant.access.writable) continue;
          if (isWithin(home, grant.directory)) {
            unbounded->push_back("the Flatpak app " + id + " may write the whole home (" +
                                 grant.access.entry + " in " + grant.access.file +
                                 "), its hidden files too: nothing of the user's is safe from it");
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
  os::Status confine(const SandboxedApp& app, const PathContext& context,
                     const std::string& hostPath, std::vector<std::string>* made,
                     int* hostErrors) const override {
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
    // a narrower grant lies over it, then the app's own directory.
    std::vector<Grant> granted = grantsOf(permissionFiles(app, context), context.home);
    std::sort(granted.begin(), granted.end(), [](const Grant& a, const Grant& b) {
      return a.directory.size() < b.directory.size();
    });
    for (const Grant& g : granted) {
      if (!isWithin(g.directory, context.home) || !os::pathExists(g.directory)) continue;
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
    if (const std::optional<Access> access =
            accessTo(permissionFiles(app, context), context.home, support);
        access && access->writable) {
      return {{},
              access->entry == kSupportGrant && grantRecorded(here, app)
                  ? "granted " + support + " already (in " + access->file + ")"
                  : "nothing to grant: its sandbox may write " + support + " already (" +
                        access->entry + " in " + access->file + ")"};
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
        accessTo(permissionFiles(app, context), context.home, support);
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
    const std::vector<PermissionFile> files = permissionFiles(app, context);
    const std::string support = supportOf(context);
    // Inside the sandbox /usr is the runtime's and the home is hidden but
    // for the app's own directory and its grants.
    if (!isWithin(hostPath, app.own) && !accessTo(files, context.home, hostPath)) {
      findings.problems.push_back("the host " + hostPath + " is outside what " + app.name +
                                  "'s sandbox shows: run " + words::toolCommand({words::kInstall}) +
                                  ", which copies it into " + app.own);
    }
    const std::optional<Access> access = accessTo(files, context.home, support);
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

std::string systemInstallation(const PathContext& context) {
  return context.root + "/var/lib/flatpak";
}

std::vector<PermissionFile> permissionFiles(const SandboxedApp& app, const PathContext& context) {
  std::vector<std::string> paths{app.installation + "/current/active/metadata"};
  const std::string system = systemInstallation(context) + "/overrides/";
  const std::string user = userInstallation(context) + "/overrides/";
  if (app.machineWide) paths.push_back(system + "global");
  paths.push_back(user + "global");
  if (app.machineWide) paths.push_back(system + app.id);
  paths.push_back(user + app.id);
  std::vector<PermissionFile> files;
  for (const std::string& path : paths) {
    files.push_back({path, keyFileList(readPermissions(path), "Context", "filesystems")});
  }
  return files;
}

std::vector<Grant> grantsOf(const std::vector<PermissionFile>& files, const std::string& home) {
  // Merged as flatpak merges contexts: by the entry's path, the later file
  // replacing the earlier; "!path" takes a path away, and a ":reset" on it
  // everything given before. Keyed by path, so that an override of a
  // hundred thousand entries merges in one pass.
  std::map<std::string, Grant> granted;
  for (const PermissionFile& file : files) {
    for (const std::string& raw : file.filesystems) {
      std::string_view entry = raw;
      const bool removed = entry.starts_with("!");
      if (removed) entry.remove_prefix(1);
      std::string_view mode;
      if (const std::size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
        mode = entry.substr(colon + 1);
        entry = entry.substr(0, colon);
      }
      if (removed && mode == "reset") granted.clear();
      const std::optional<std::string> directory = entryDirectory(entry, home);
      if (!directory) continue;
      if (removed) {
        granted.erase(*directory);
      } else {
        granted.insert_or_assign(*directory, Grant{*directory, {mode != "ro", raw, file.path}});
      }
    }
  }
  std::vector<Grant> merged;
  merged.reserve(granted.size());
  for (auto& entry : granted) merged.push_back(std::move(entry.second));
  return merged;
}

std::optional<Access> accessTo(const std::vector<PermissionFile>& files, const std::string& home,
                               const std::string& path) {
  const std::vector<Grant> granted = grantsOf(files, home);
  const Grant* decides = nullptr;
  for (const Grant& g : granted) {
    if (isWithin(path, g.directory) &&
        (!decides || g.directory.size() > decides->directory.size())) {
      decides = &g;
    }
  }
  if (!decides) return std::nullopt;
  return decides->access;
}

const SandboxKind& flatpakKind() {
  static const FlatpakKind kind;
  return kind;
}

}  // namespace tarnwick::registration
