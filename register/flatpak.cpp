/*
 * Finds which of a browser's Flatpak apps are installed and rebuilds, from each app's metadata and
 * override files, the filesystem grants its sandbox gets. installedFlatpaks yields FlatpakApp
 * records. permissionFiles lists an app's permission files in merge order, grantsOf merges them,
 * and accessTo picks the grant that decides a path. sandboxCommand turns those grants into a bwrap
 * command imitating the sandbox and checks it starts. sandboxProblems reports a host or support
 * directory the sandbox cannot reach or write.
 */
#include "flatpak.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "console.h"
#include "machine.h"
#include "manifest.h"
#include "options.h"
#include "placement.h"
#include "platform/os_process.h"
#include "readers/key_file.h"

namespace tarnwick::registration {
namespace {

// True when path is directory itself or lies below it at a '/' boundary, so /home/ab is not below
// /home/a; the root directory contains every absolute path.
bool startsWithDirectory(const std::string& path, const std::string& directory) {
  if (directory == "/") return !path.empty() && path.front() == '/';
  return path == directory ||
         (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
          path[directory.size()] == '/');
}

// The directory a filesystems entry shows, absolute, or nothing for the
// entries that show no part of the home (host-os, xdg-run/..., ...).
std::optional<std::string> entryDirectory(std::string_view entry, const std::string& home) {
  if (entry == "host") return std::string("/");
  if (entry == "home" || entry == "~") return home;
  // ~/Music becomes home + "/Music".
  if (entry.starts_with("~/")) return home + std::string(entry.substr(1));
  if (entry.starts_with("/")) return std::string(entry);
  return std::nullopt;
}

std::string readPermissions(const std::string& path) {
  std::string text;
  // A file that cannot be read within 1 MiB (1 << 20 bytes) counts as empty, so it adds no
  // entries.
  if (!os::readRegularFile(path, std::size_t{1} << 20, &text).ok()) text.clear();
  return text;
}

}  // namespace

// An id needs at least three dot-separated elements, none empty or starting with a digit, of
// letters, digits and '_', with '-' only in the last one. For example, org.example.App passes and
// example.App fails. Invalid ids never become part of a path.
bool isFlatpakId(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = id.find('.', start);
    // On the last element dot is npos, so dot - start wraps round and substr takes the rest of the
    // id.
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
  // Without FLATPAK_USER_DIR, a home of /home/u gives /home/u/.local/share/flatpak unless
  // XDG_DATA_HOME is given.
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
  for (const std::string& configHome : {context.configHome, context.xdgConfigHome}) {
    // Comparing against configHome + "/" keeps the match on a directory boundary. For example,
    // /home/u/.config/B/hosts under /home/u/.config leaves /B/hosts, which then sits below the
    // app's data/config. If neither home matches, the whole path is kept below config.
    if (!configHome.empty() && below.compare(0, configHome.size() + 1, configHome + "/") == 0) {
      below = below.substr(configHome.size());
      break;
    }
  }
  std::vector<FlatpakApp> found;
  for (const std::string& id : ids) {
    if (!isFlatpakId(id)) continue;
    // The user installation is tried first. The break lists an app found in both installations
    // once, as the user's.
    for (const bool system : {false, true}) {
      const std::string app =
          (system ? systemInstallation(context) : userInstallation(context)) + "/app/" + id;
      if (!os::pathExists(app)) continue;
      const std::string data = context.home + "/.var/app/" + id;
      found.push_back({id, browser.name, app, system, data, data + "/config" + below});
      break;
    }
  }
  return found;
}

std::vector<PermissionFile> permissionFiles(const FlatpakApp& app, const PathContext& context) {
  // Order matters, since grantsOf lets a later file replace an earlier one: metadata, then global
  // overrides, then the app's own, with system overrides read only for a system-installed app.
  std::vector<std::string> paths{app.installation + "/current/active/metadata"};
  const std::string system = systemInstallation(context) + "/overrides/";
  const std::string user = userInstallation(context) + "/overrides/";
  if (app.systemInstallation) paths.push_back(system + "global");
  paths.push_back(user + "global");
  if (app.systemInstallation) paths.push_back(system + app.id);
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
      // The mode is whatever follows the last colon. ~/Music:ro gives read-only; no mode, or any
      // mode but ro, counts as writable.
      if (const std::size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
        mode = entry.substr(colon + 1);
        entry = entry.substr(0, colon);
      }
      // A !...:reset clears all earlier grants, even when its own entry names no directory.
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
  // The map yields the grants sorted by directory string, one per directory.
  for (auto& entry : granted) merged.push_back(std::move(entry.second));
  return merged;
}

std::optional<Access> accessTo(const std::vector<PermissionFile>& files, const std::string& home,
                               const std::string& path) {
  const std::vector<Grant> granted = grantsOf(files, home);
  const Grant* decides = nullptr;
  // The longest matching directory decides. With home writable and home/Music read-only,
  // home/Music/a is read-only; no match gives nullopt. Directories are unique, so lengths never
  // tie between two matches.
  for (const Grant& g : granted) {
    if (startsWithDirectory(path, g.directory) &&
        (!decides || g.directory.size() > decides->directory.size())) {
      decides = &g;
    }
  }
  if (!decides) return std::nullopt;
  return decides->access;
}

os::Status sandboxCommand(const FlatpakApp& app, const PathContext& context,
                          const std::string& hostPath, std::vector<std::string>* made) {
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
  // Where /bin and the like are symlinks into /usr, the same relative links are made inside the
  // sandbox.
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
  // Grants of equal length cannot contain one another, so the unstable sort leaves no order
  // between them that matters.
  std::sort(granted.begin(), granted.end(),
            [](const Grant& a, const Grant& b) { return a.directory.size() < b.directory.size(); });
  for (const Grant& g : granted) {
    // Only existing directories within the home are bound, so a host grant of / adds nothing here.
    if (!startsWithDirectory(g.directory, context.home) || !os::pathExists(g.directory)) continue;
    add({g.access.writable ? "--bind" : "--ro-bind", g.directory, g.directory});
  }
  // Binding the app's own directory after the grants lays it over any read-only grant covering it.
  add({"--bind", app.appData, app.appData, "--ro-bind", "/dev/null", "/.flatpak-info"});
  // The command ends at "--", so a program and its arguments are appended after it; the working
  // directory is the host's own directory.
  add({"--setenv", "XDG_CONFIG_HOME", app.appData + "/config", "--setenv", "XDG_DATA_HOME",
       app.appData + "/data", "--chdir", os::parentOf(hostPath), "--"});
  // Whether the sandbox can be made here at all (user namespaces) and
  // reaches the host's directory.
  os::ProcessOptions probe;
  probe.arguments = command;
  probe.arguments.push_back("/usr/bin/true");
  probe.errors = os::Stream::pipe();
  probe.grouping = os::Grouping::OwnSession;
  // The probe runs /usr/bin/true in the sandbox and gives up 10000 ms from now.
  const os::Completion tried =
      os::runToCompletion(probe, "", os::monotonicMilliseconds() + 10000, 4096);
  if (!tried.started.ok()) return tried.started;
  if (!tried.exit.exited || tried.exit.status != 0) {
    const std::string& said = tried.streams.errors;
    // Only the first line of bwrap's error output goes into the message.
    return os::Status::invalid(
        "bwrap could not make the sandbox" +
        (said.empty() ? std::string() : ": " + said.substr(0, said.find('\n'))));
  }
  *made = std::move(command);
  return {};
}

os::Status readSandboxManifest(const Options& options, const FlatpakApp& app, std::string* text) {
  os::Walk walk;
  // The manifest is reached through the sandbox's walk rules rather than by its plain path, then
  // read from the last directory reached.
  if (os::Status reached = os::walkToDirectory(
          app.hosts, sandboxWalkRules(options, app.appData, app.hosts, false), &walk);
      !reached.ok()) {
    return reached;
  }
  return walk.levels.back().readFile(kManifestFile, kManifestLimit, text);
}

std::vector<std::string> sandboxProblems(const FlatpakApp& app, const PathContext& context,
                                         const std::string& hostPath) {
  std::vector<std::string> problems;
  const std::vector<PermissionFile> files = permissionFiles(app, context);
  const std::string support = context.home + "/" + kSupportDirectory;
  // Inside the sandbox /usr is the runtime's and the home is hidden but for
  // the app's own directory and its grants.
  if (!startsWithDirectory(hostPath, app.appData) && !accessTo(files, context.home, hostPath)) {
    problems.push_back("the host " + hostPath + " is outside what " + app.name +
                       "'s sandbox shows: run tarnwick-register install, which copies it into " +
                       app.appData);
  }
  const std::optional<Access> access = accessTo(files, context.home, support);
  // When a grant decides the support directory, the message names its entry and the file it came
  // from. The suggested command is quoted word by word so it can be pasted.
  if (!access || !access->writable) {
    problems.push_back(
        app.name + "'s sandbox may not write to " + support +
        (access ? " (" + access->entry + " in " + access->file + ")" : std::string()) +
        ", so the host answers every ping and capture with {\"ok\":false}: run "
        "tarnwick-register install, or: flatpak override --user " +
        shellWord(std::string("--filesystem=") + kSupportGrant) + " " + shellWord(app.id));
  }
  return problems;
}

}  // namespace tarnwick::registration
