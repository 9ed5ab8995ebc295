// Where each browser looks for native-messaging host manifests, per system,
// as read from the browsers' own source. Both systems' tables are plain data,
// available (and tested) everywhere; only the choice of the one that applies
// depends on where the tool runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_systems.h"
#include "util/root.h"

namespace tarnwick::registration {

// One browser build ("Chrome Beta"), one row of the tables; a member a row
// leaves out is empty. Paths in the table may start with a
// placeholder that `resolve` expands:
//   {config}  the configuration home of Chromium-based browsers on Linux:
//             $CHROME_CONFIG_HOME (when set at all: "." when it is empty),
//             else $XDG_CONFIG_HOME, else ~/.config
//   {xdg}     $XDG_CONFIG_HOME, else ~/.config
//   {helium}  $HELIUM_CONFIG_HOME, else {xdg}
//   {home}    the user's home directory
// A "*" in a program's path stands for any part of one name (a build in a
// versioned directory).
// macOS: where a browser's policies come from: the managed values of a
// fixed preference domain, or of the app's own bundle identifier (the
// CFBundleIdentifier of the Info.plist of the first of its programs that is
// an .app on this machine); on Linux, none.
struct PolicyDomain {
  enum class Kind { None, Named, AppBundle };
  Kind kind = Kind::None;
  std::string name{};  // the domain, when Named

  PolicyDomain() = default;
  // The tables name their domains as text.
  PolicyDomain(const char* named) : kind(Kind::Named), name(named) {}  // NOLINT
  static PolicyDomain appBundle() {
    PolicyDomain domain;
    domain.kind = Kind::AppBundle;
    return domain;
  }
};

// Where every macOS build that is not branded Google's reads system-wide
// manifests: Chromium's (chrome/common/chrome_paths.cc).
inline constexpr const char* kMacChromiumHosts =
    "/Library/Application Support/Chromium/NativeMessagingHosts";

struct Browser {
  std::string key{};   // the family, as --browser takes it: "chrome"
  std::string name{};  // as shown: "Chrome Beta"
  // The browser's own configuration directory; its presence means that the
  // user has run the browser.
  std::string profile{};
  // Where the browser looks for manifests, in this order: per user (unless a
  // policy forbids it) then `moreUserHosts`, system-wide then
  // `moreSystemHosts`, then a fallback that only some read. Registering
  // writes the first of each scope; the others are read, never written.
  std::string userHosts{};
  std::string systemHosts{};
  std::string fallbackHosts{};  // empty when there is none
  std::vector<std::string> moreUserHosts{};
  std::vector<std::string> moreSystemHosts{};
  // Where its program lives once installed for the whole machine.
  std::vector<std::string> programs{};
  // Linux: the managed policy directory (JSON files), empty when not known.
  std::string policies{};
  // macOS: the preference domain whose managed values are the browser's
  // policies.
  PolicyDomain policyDomain{};
  // macOS: the installed app's Info.plist names the user data directory
  // (CrProductDirName), which then replaces `profile` and `userHosts`.
  bool profileFromApp = false;
};

// The table for `system`, placeholders unexpanded.
const std::vector<Browser>& browserTable(System system);

// What the placeholders stand for, and where "/" is: every path of the
// table that does not start with a placeholder (the system-wide directories,
// the programs, the policies, the sandboxes' directories) is taken under
// `root`, which is empty for the machine's own.
struct PathContext {
  std::string home;
  std::string configHome;     // {config}
  std::string xdgConfigHome;  // {xdg}
  Root root{};
  std::string heliumConfigHome{};  // {helium}
  std::string user{};              // the login name, which names managed preferences
};

// The environment variable `name`, unless it is unset or empty.
std::optional<std::string> nonEmptyVariable(const char* name);

// The context of the current process: `home`, the effective user's login
// name, and the environment variables as the browsers read them (a variable that is set but empty
// is not used).
PathContext contextFromEnvironment(const std::string& home);

// `browser` with every placeholder expanded and every other path under the
// context's root.
Browser resolve(const Browser& browser, const PathContext& context);

// The families, as --browser takes them.
std::vector<std::string> browserKeys(System system);

// The name the extension connects to; also the manifest's file name, with
// ".json".
inline constexpr std::string_view kHostName = "com.tarnwick.host";

// The manifest of the host in a manifest directory, and its name there.
inline constexpr const char* kManifestFile = "com.tarnwick.host.json";
std::string manifestPath(const std::string& directory);

// Whether something is at `path`, where a "*" may stand for any part of a
// name (of any name but its first component).
bool pathPresent(const std::string& path);

}  // namespace tarnwick::registration
