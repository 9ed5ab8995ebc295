/*
 * Turns the browser tables into real paths. resolve expands each path's leading placeholder from a
 * PathContext or else places the path under the root, and contextFromEnvironment fills that
 * context from the environment. pathPresent checks such a path, where a "*" may stand in a name,
 * by listing one directory and recursing on the rest of the path.
 */
#include "register/browsers/locations.h"

#include "platform/os.h"
#include "register/browsers/tables.h"

namespace tarnwick::registration {
namespace {

// Only a placeholder at the very start is expanded: "{config}/chromium" with configHome
// "/home/u/.config" gives "/home/u/.config/chromium". An empty path stays empty, so a member that
// a row leaves out is not turned into the root.
std::string expand(const std::string& path, const PathContext& context) {
  const std::pair<std::string_view, const std::string*> placeholders[] = {
      {"{config}", &context.configHome},
      {"{xdg}", &context.xdgConfigHome},
      {"{helium}", &context.heliumConfigHome},
      {"{home}", &context.home}};
  for (const auto& [placeholder, value] : placeholders) {
    if (path.compare(0, placeholder.size(), placeholder) == 0) {
      return *value + path.substr(placeholder.size());
    }
  }
  return path.empty() ? path : context.root.placed(path);
}

}  // namespace

const std::vector<Browser>& browserTable(System system) {
  return system == System::Linux ? linuxBrowsers() : macBrowsers();
}

std::optional<std::string> nonEmptyVariable(const char* name) {
  std::optional<std::string> value = os::environmentVariable(name);
  if (value && value->empty()) value.reset();
  return value;
}

PathContext contextFromEnvironment(const std::string& home) {
  PathContext context;
  context.home = home;
  context.xdgConfigHome = nonEmptyVariable("XDG_CONFIG_HOME").value_or(home + "/.config");
  // CHROME_CONFIG_HOME counts whenever it is set: set but empty, the
  // browser's profile is "chromium" in whatever directory it was started in
  // (chrome/common/chrome_paths_linux.cc), which "." stands for here.
  const std::optional<std::string> chromeConfig = os::environmentVariable("CHROME_CONFIG_HOME");
  context.configHome = !chromeConfig           ? context.xdgConfigHome
                       : chromeConfig->empty() ? std::string(".")
                                               : *chromeConfig;
  context.heliumConfigHome = nonEmptyVariable("HELIUM_CONFIG_HOME").value_or(context.xdgConfigHome);
  // An unknown login name becomes an empty one.
  context.user = os::userName().value_or("");
  return context;
}

Browser resolve(const Browser& browser, const PathContext& context) {
  Browser resolved = browser;
  for (std::string* path : {&resolved.profile, &resolved.userHosts, &resolved.systemHosts,
                            &resolved.fallbackHosts, &resolved.policies}) {
    *path = expand(*path, context);
  }
  for (std::vector<std::string>* paths :
       {&resolved.programs, &resolved.moreUserHosts, &resolved.moreSystemHosts}) {
    for (std::string& path : *paths) path = expand(path, context);
  }
  return resolved;
}

// Only neighbouring rows are merged, so a family's key appears once only if its rows sit together
// in the table.
std::vector<std::string> browserKeys(System system) {
  std::vector<std::string> keys;
  for (const Browser& browser : browserTable(system)) {
    if (keys.empty() || keys.back() != browser.key) keys.push_back(browser.key);
  }
  return keys;
}

namespace {

// Whether `name` matches `pattern`, where each "*" stands for any run of
// characters.
bool matchesWildcard(std::string_view name, std::string_view pattern) {
  // Only the first "*" is split on here; the rest of the pattern recurses. Example: "app-*"
  // against "app-123" matches the prefix "app-", then the empty rest matches at the end of the
  // name.
  const std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  if (name.substr(0, star) != pattern.substr(0, star)) return false;
  const std::string_view rest = pattern.substr(star + 1);
  // at runs up to name.size() inclusive, so a star may also match nothing.
  for (std::size_t at = star; at <= name.size(); ++at) {
    if (matchesWildcard(name.substr(at), rest)) return true;
  }
  return false;
}

}  // namespace

bool pathPresent(const std::string& path) {
  const std::size_t star = path.find('*');
  if (star == std::string::npos) return os::pathExists(path);
  const std::size_t start = path.rfind('/', star);
  const std::size_t end = path.find('/', star);
  // A star in the first component, with no directory before it to list, never matches.
  if (start == std::string::npos || start == 0) return false;
  const std::string directory = path.substr(0, start);
  const std::string pattern =
      path.substr(start + 1, end == std::string::npos ? end : end - start - 1);
  const std::string rest = end == std::string::npos ? "" : path.substr(end);
  std::vector<std::string> names;
  // A directory that cannot be listed counts as nothing there.
  if (!os::listDirectory(directory, &names).ok()) return false;
  for (const std::string& name : names) {
    // Each matching name is tried until one leads to something present; a later star in rest is
    // handled by the recursion.
    if (matchesWildcard(name, pattern) && pathPresent(directory + "/" + name + rest)) return true;
  }
  return false;
}

std::string manifestPath(const std::string& directory) { return directory + "/" + kManifestFile; }

}  // namespace tarnwick::registration
