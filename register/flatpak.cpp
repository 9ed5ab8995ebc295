#include "flatpak.h"

#include <algorithm>
#include <cerrno>

#include "console.h"
#include "machine.h"
#include "manifest.h"
#include "options.h"
#include "placement.h"
#include "platform/process.h"

namespace tarnwick::registration {
namespace {

std::optional<std::string> nonEmpty(const char* name) {
  std::optional<std::string> value = os::environmentVariable(name);
  if (value && value->empty()) value.reset();
  return value;
}

bool startsWithDirectory(const std::string& path, const std::string& directory) {
  if (directory == "/") return !path.empty() && path.front() == '/';
  return path == directory ||
         (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
          path[directory.size()] == '/');
}

// GLib's key files: "[group]" lines, "key=value" lines (spaces around the
// "=" dropped), "#" comments. A list value is split at each ";" that no
// "\" escapes; "\s", "\n", "\t", "\r" and "\\" stand for their characters.
struct KeyLine {
  std::size_t begin, end;  // the line's bytes in the text, its newline included
  std::string group;       // the group it is in
  bool header = false;
  std::string key;  // empty for a group header, a comment or a blank
  std::string value;
};

std::vector<KeyLine> keyFileLines(std::string_view text) {
  std::vector<KeyLine> lines;
  std::string group;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t newline = text.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    KeyLine parsed{at, end, group, false, {}, {}};
    std::size_t lead = line.find_first_not_of(" \t");
    line.remove_prefix(std::min(lead, line.size()));
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      group = std::string(line.substr(1, line.size() - 2));
      parsed.group = group;
      parsed.header = true;
    } else if (!line.empty() && line.front() != '#') {
      if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        std::string_view value = line.substr(equals + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        parsed.key = std::string(key);
        parsed.value = std::string(value);
      }
    }
    lines.push_back(parsed);
    at = end;
  }
  return lines;
}

std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      item.push_back(next == 's'   ? ' '
                     : next == 'n' ? '\n'
                     : next == 't' ? '\t'
                     : next == 'r' ? '\r'
                                   : next);
    } else if (c == ';') {
      items.push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

std::string escapedItem(std::string_view item) {
  std::string escaped;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    if (c == ' ' && i == 0) {
      escaped += "\\s";
    } else if (c == '\\' || c == ';') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The last line of `key` in `group`: GLib keeps the last of duplicates.
const KeyLine* findKey(const std::vector<KeyLine>& lines, std::string_view group,
                       std::string_view key) {
  const KeyLine* found = nullptr;
  for (const KeyLine& line : lines) {
    if (line.group == group && line.key == key) found = &line;
  }
  return found;
}

// The directory a filesystems entry shows, absolute, or nothing for the
// entries that show no part of the home (host-os, xdg-run/..., ...).
std::optional<std::string> entryDirectory(std::string_view entry, const std::string& home) {
  if (entry == "host") return std::string("/");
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
  if (const std::optional<std::string> dir = nonEmpty("FLATPAK_USER_DIR")) return *dir;
  return nonEmpty("XDG_DATA_HOME").value_or(context.home + "/.local/share") + "/flatpak";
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
    if (!configHome.empty() && below.compare(0, configHome.size() + 1, configHome + "/") == 0) {
      below = below.substr(configHome.size());
      break;
    }
  }
  std::vector<FlatpakApp> found;
  for (const std::string& id : ids) {
    if (!isFlatpakId(id)) continue;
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
  // everything given before.
  std::vector<Grant> granted;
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
      std::erase_if(granted, [&](const Grant& g) { return g.directory == *directory; });
      if (!removed) granted.push_back({*directory, {mode != "ro", raw, file.path}});
    }
  }
  return granted;
}

std::optional<Access> accessTo(const std::vector<PermissionFile>& files, const std::string& home,
                               const std::string& path) {
  const std::vector<Grant> granted = grantsOf(files, home);
  const Grant* decides = nullptr;
  for (const Grant& g : granted) {
    if (startsWithDirectory(path, g.directory) &&
        (!decides || g.directory.size() > decides->directory.size())) {
      decides = &g;
    }
  }
  if (!decides) return std::nullopt;
  return decides->access;
}

std::vector<std::string> sandboxCommand(const FlatpakApp& app, const PathContext& context,
                                        const std::string& hostPath) {
  std::string bwrap;
  for (const char* candidate : {"/usr/bin/bwrap", "/bin/bwrap"}) {
    if (os::isExecutableFile(candidate)) {
      bwrap = candidate;
      break;
    }
  }
  if (bwrap.empty()) return {};
  std::vector<std::string> command{bwrap, "--unshare-all", "--die-with-parent"};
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
  std::sort(granted.begin(), granted.end(),
            [](const Grant& a, const Grant& b) { return a.directory.size() < b.directory.size(); });
  for (const Grant& g : granted) {
    if (!startsWithDirectory(g.directory, context.home) || !os::pathExists(g.directory)) continue;
    add({g.access.writable ? "--bind" : "--ro-bind", g.directory, g.directory});
  }
  add({"--bind", app.appData, app.appData, "--ro-bind", "/dev/null", "/.flatpak-info"});
  add({"--setenv", "XDG_CONFIG_HOME", app.appData + "/config", "--setenv", "XDG_DATA_HOME",
       app.appData + "/data", "--chdir", os::parentOf(hostPath), "--"});
  // A sandbox that cannot be made here (no user namespaces) is no verdict
  // on the registration.
  os::ProcessOptions probe;
  probe.arguments = command;
  probe.arguments.push_back("/bin/true");
  const os::Completion tried =
      os::runToCompletion(probe, "", os::monotonicMilliseconds() + 10000, 4096);
  if (!tried.started.ok() || !tried.exit.exited || tried.exit.status != 0) return {};
  return command;
}

std::vector<std::string> keyFileList(std::string_view text, std::string_view group,
                                     std::string_view key) {
  const std::vector<KeyLine> lines = keyFileLines(text);
  const KeyLine* line = findKey(lines, group, key);
  return line ? splitList(line->value) : std::vector<std::string>{};
}

std::string withListEntry(std::string_view text, std::string_view group, std::string_view key,
                          std::string_view entry) {
  const std::vector<KeyLine> lines = keyFileLines(text);
  std::string result(text);
  if (const KeyLine* line = findKey(lines, group, key)) {
    std::string value = line->value;
    if (!value.empty() && value.back() != ';') value += ';';
    value += escapedItem(entry) + ";";
    result.replace(line->begin, line->end - line->begin, std::string(key) + "=" + value + "\n");
    return result;
  }
  // A key new to its group goes after the group's last entry, as GLib
  // adds it.
  std::optional<std::size_t> after;
  for (const KeyLine& line : lines) {
    if (line.group == group && (line.header || !line.key.empty())) after = line.end;
  }
  const std::string added = std::string(key) + "=" + escapedItem(entry) + ";\n";
  if (after) {
    std::size_t at = *after;
    if (result[at - 1] != '\n') result.insert(at++, "\n");
    result.insert(at, added);
    return result;
  }
  if (!result.empty() && result.back() != '\n') result += '\n';
  if (!result.empty()) result += '\n';
  return result + "[" + std::string(group) + "]\n" + added;
}

std::string withoutListEntry(std::string_view text, std::string_view group, std::string_view key,
                             std::string_view entry) {
  const std::vector<KeyLine> lines = keyFileLines(text);
  std::string result;
  for (const KeyLine& line : lines) {
    std::string_view raw = text.substr(line.begin, line.end - line.begin);
    if (line.group == group && line.key == key) {
      std::string value;
      for (const std::string& item : splitList(line.value)) {
        if (item != entry) value += escapedItem(item) + ";";
      }
      if (value.empty()) continue;
      result += std::string(key) + "=" + value + "\n";
    } else {
      result += raw;
    }
  }
  // A group left with no key goes, with the blank lines before it.
  const std::vector<KeyLine> left = keyFileLines(result);
  const bool groupEmpty = std::none_of(left.begin(), left.end(), [&](const KeyLine& line) {
    return line.group == group && !line.key.empty();
  });
  if (!groupEmpty) return result;
  std::string kept;
  for (const KeyLine& line : left) {
    if (line.group != group) kept += result.substr(line.begin, line.end - line.begin);
  }
  while (!kept.empty() && (kept.back() == '\n') &&
         (kept.size() == 1 || kept[kept.size() - 2] == '\n')) {
    kept.pop_back();
  }
  return kept.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : kept;
}

namespace {

constexpr const char* kGrantRecord = "granted";
constexpr std::size_t kHostLimit = std::size_t{256} << 20;

// The user's overrides directory, and the app's file in it.
std::string overridesOf(const PathContext& context) {
  return userInstallation(context) + "/overrides";
}

// Adds the support directory to the user's override of `app`: through
// `flatpak override --user` where flatpak is there to run (never as root,
// who would run what PATH finds), else by writing the same key file.
os::Status addGrant(const Options& options, const FlatpakApp& app, const PathContext& context) {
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
  const std::string directory = overridesOf(context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(directory, walkRules(options, directory, true), &walk);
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
os::Status removeGrant(const Options& options, const FlatpakApp& app, const PathContext& context) {
  const std::string directory = overridesOf(context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(directory, walkRules(options, directory, false), &walk);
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

// Gives the app's sandbox Tarnwick's support directory, unless its
// permissions already do; `said` tells which.
os::Status grantSupport(const Options& options, const FlatpakApp& app, const PathContext& context,
                        std::string* said) {
  const std::string support = context.home + "/" + kSupportDirectory;
  // flatpak shows a granted directory only once it is there.
  {
    os::Walk walk;
    if (os::Status made = os::walkToDirectory(support, walkRules(options, support, true), &walk);
        !made.ok()) {
      return made;
    }
  }
  if (const std::optional<Access> access =
          accessTo(permissionFiles(app, context), context.home, support);
      access && access->writable) {
    *said = "its sandbox may write to " + support + " already (" + access->entry + " in " +
            access->file + "): no grant added";
    return {};
  }
  // The record goes first, so that a grant never exists without it.
  std::vector<std::string> flaws;
  bool unchanged = false;
  if (os::Status recorded =
          placeFile(options, app.copyDirectory(), kGrantRecord, std::string(kSupportGrant) + "\n",
                    0644, os::userId(), &flaws, &unchanged);
      !recorded.ok()) {
    return recorded;
  }
  os::Status granted = addGrant(options, app, context);
  const std::optional<Access> access =
      accessTo(permissionFiles(app, context), context.home, support);
  if (granted.ok() && !(access && access->writable)) {
    granted = os::Status::failure(
        EPERM, "the grant of " + support + " does not take: " +
                   (access ? access->entry + " in " + access->file + " still decides"
                           : std::string("flatpak did not record it")));
  }
  if (!granted.ok()) {
    removeGrant(options, app, context);
    os::removeFile(app.copyDirectory() + "/" + kGrantRecord);
    return granted;
  }
  *said = "granted its sandbox " + support + " and nothing else (in " + overridesOf(context) + "/" +
          app.id + ")";
  return {};
}

// The app that packages a browser of the selection: by its known ID, or by
// the one browser named with --browser.
std::optional<FlatpakApp> namedFlatpak(const Options& options, const Machine& here,
                                       const std::string& id) {
  const Browser* packaged = nullptr;
  for (const Browser& browser : here.all) {
    if (std::find(browser.flatpaks.begin(), browser.flatpaks.end(), id) != browser.flatpaks.end()) {
      packaged = &browser;
    }
  }
  if (!packaged && !options.browsers.empty()) packaged = &firstOf(here, options.browsers.front());
  if (!packaged) return std::nullopt;
  const std::vector<FlatpakApp> found = installedFlatpaks(*packaged, {id}, here.context);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace

std::vector<FlatpakApp> selectedFlatpaks(const Options& options, const Machine& here) {
  std::vector<FlatpakApp> apps;
  if (options.system || options.directory) return apps;
  if (!options.flatpaks.empty()) {
    for (const std::string& id : options.flatpaks) {
      if (const std::optional<FlatpakApp> app = namedFlatpak(options, here, id)) {
        apps.push_back(*app);
      }
    }
    return apps;
  }
  for (const Browser& browser : here.browsers) {
    for (const FlatpakApp& app : installedFlatpaks(browser, browser.flatpaks, here.context)) {
      const bool seen = std::any_of(apps.begin(), apps.end(),
                                    [&](const FlatpakApp& other) { return other.id == app.id; });
      if (!seen) apps.push_back(app);
    }
  }
  return apps;
}

void installFlatpaks(const Options& options, const Machine& here, const std::string& host,
                     const std::vector<std::string>& origins, Console& console, int* written,
                     int* failed) {
  const std::vector<FlatpakApp> apps = selectedFlatpaks(options, here);
  for (const std::string& id : options.flatpaks) {
    if (std::none_of(apps.begin(), apps.end(),
                     [&](const FlatpakApp& app) { return app.id == id; })) {
      console.err << "tarnwick-register: no Flatpak app " << id << " is installed here\n";
      ++*failed;
    }
  }
  if (apps.empty()) return;
  std::string program;
  if (const os::Status read = os::readRegularFile(host, kHostLimit, &program); !read.ok()) {
    console.err << "tarnwick-register: could not read " << host << " to copy it: " << read.message()
                << "\n";
    ++*failed;
    return;
  }
  const unsigned owner = os::userId();
  for (const FlatpakApp& app : apps) {
    const std::string where = app.name + " (Flatpak " + app.id + ")";
    std::vector<std::string> flaws;
    bool copyUnchanged = false, manifestUnchanged = false;
    os::Status done = placeFile(options, app.copyDirectory(), "tarnwick-host", program, 0755, owner,
                                &flaws, &copyUnchanged);
    if (!done.ok()) {
      console.err << "tarnwick-register: could not copy the host to " << app.hostCopy() << " for "
                  << where << ": " << done.message() << "\n";
      ++*failed;
      continue;
    }
    const std::optional<std::string> manifest = manifestText(app.hostCopy(), origins);
    done = manifest
               ? placeManifest(options, app.hosts, *manifest, owner, &flaws, &manifestUnchanged)
               : os::Status::failure(EINVAL, "the copy's path is not valid UTF-8");
    std::string granted;
    if (done.ok()) done = grantSupport(options, app, here.context, &granted);
    if (!done.ok()) {
      console.err << "tarnwick-register: could not register for " << where << ": " << done.message()
                  << "\n";
      ++*failed;
      continue;
    }
    ++*written;
    console.out << "registered for " << where << ": " << manifestPath(app.hosts)
                << (manifestUnchanged ? " (unchanged)" : "") << "\n  host copy: " << app.hostCopy()
                << (copyUnchanged ? " (unchanged)" : "") << "\n  " << granted << "\n";
  }
}

void uninstallFlatpaks(const Options& options, const Machine& here, Console& console, int* removed,
                       int* failed) {
  for (const FlatpakApp& app : selectedFlatpaks(options, here)) {
    const auto failure = [&](const std::string& what, const os::Status& status) {
      console.err << "tarnwick-register: could not remove " << what << ": " << status.message()
                  << "\n";
      ++*failed;
    };
    // The manifest, when it is this host's.
    os::Walk walk;
    if (os::walkToDirectory(app.hosts, walkRules(options, app.hosts, false), &walk).ok()) {
      const os::HeldDirectory& held = walk.levels.back();
      std::string text;
      if (held.readFile(kManifestFile, kManifestLimit, &text).ok() && isOurManifest(text)) {
        if (const os::Status gone = held.removeFile(kManifestFile); gone.ok()) {
          console.out << "removed " << manifestPath(app.hosts) << "\n";
          ++*removed;
          if (!options.keepDirectories && walk.levels.size() >= 2) {
            walk.levels[walk.levels.size() - 2].removeDirectory(held.name());
          }
        } else if (!gone.notFound()) {
          failure(manifestPath(app.hosts), gone);
        }
      }
    }
    // The grant install added (the record says so), then the copy.
    os::Walk copy;
    const std::string directory = app.copyDirectory();
    if (!os::walkToDirectory(directory, walkRules(options, directory, false), &copy).ok()) continue;
    const os::HeldDirectory& held = copy.levels.back();
    std::string record;
    if (held.readFile(kGrantRecord, 4096, &record).ok() &&
        record == std::string(kSupportGrant) + "\n") {
      if (const os::Status taken = removeGrant(options, app, here.context); !taken.ok()) {
        failure("the grant in " + overridesOf(here.context) + "/" + app.id, taken);
        continue;
      }
      console.out << "removed the grant of " << kSupportGrant << " from " << app.id << "\n";
      held.removeFile(kGrantRecord);
    }
    if (const os::Status gone = held.removeFile("tarnwick-host"); gone.ok()) {
      console.out << "removed " << app.hostCopy() << "\n";
      ++*removed;
    } else if (!gone.notFound()) {
      failure(app.hostCopy(), gone);
    }
    copy.levels[copy.levels.size() - 2].removeDirectory(held.name());
  }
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
