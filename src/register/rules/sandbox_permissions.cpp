#include "register/rules/sandbox_permissions.h"

#include <algorithm>
#include <map>

#include "platform/os.h"
#include "register/base/text.h"
#include "register/readers/key_file.h"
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

}  // namespace

std::vector<PermissionFile> permissionFiles(const SandboxedApp& app, const PathContext& context) {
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

std::vector<std::string> sandboxProblems(const SandboxedApp& app, const PathContext& context,
                                         const std::string& hostPath) {
  std::vector<std::string> problems;
  if (app.kind == SandboxKind::Snap) {
    // Inside the snap, /usr is its base's, and it may run programs of the
    // home only in its own ~/snap/<name>.
    if (!isWithin(hostPath, app.own)) {
      problems.push_back("the host " + hostPath + " is outside what " + app.shown() +
                         " may run: run tarnwick-register install, which copies it into " +
                         app.copyDirectory);
    }
    return problems;
  }
  const std::vector<PermissionFile> files = permissionFiles(app, context);
  const std::string support = context.home + "/" + std::string(kSupportDirectory);
  // Inside the sandbox /usr is the runtime's and the home is hidden but for
  // the app's own directory and its grants.
  if (!isWithin(hostPath, app.own) && !accessTo(files, context.home, hostPath)) {
    problems.push_back("the host " + hostPath + " is outside what " + app.name +
                       "'s sandbox shows: run tarnwick-register install, which copies it into " +
                       app.own);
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
