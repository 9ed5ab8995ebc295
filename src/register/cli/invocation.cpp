#include "register/cli/invocation.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/rules/gatekeeper.h"
#include "register/rules/manifest.h"

namespace tarnwick::registration {
namespace {

// What the installed layout puts at `relative` from the tool's directory:
// the host and the shared data, where the packager's directories put them
// (TARNWICK_HOST_FROM_BIN, TARNWICK_DATA_FROM_BIN: CMake's install
// directories, relative to the tool's).
std::string installedBeside(const std::string& tool, std::string_view relative) {
  std::string at = os::parentOf(tool);
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (part == "..") {
      at = os::parentOf(at);
    } else if (!part.empty() && part != ".") {
      if (at != "/") at.push_back('/');
      at.append(part);
    }
  }
  return at;
}

std::string hostBeside(const std::string& tool) {
  return installedBeside(tool, TARNWICK_HOST_FROM_BIN);
}

}  // namespace

// The host beside this tool. Homebrew links only bin/ into its prefix, so a
// tool started as PREFIX/bin/tarnwick-register is followed to its keg
// (PREFIX/Cellar/NAME/VERSION), and the keg is named through PREFIX/opt/NAME,
// the link that upgrades keep. Otherwise the host beside the path as
// invoked, then beside the tool's real place; the first that is there wins.
os::Status defaultHost(const std::string& selfPath, std::string* host) {
  if (selfPath.empty()) {
    return os::Status::invalid(
        std::string("this program's own path is not known: give the host with ") + words::kHost);
  }
  std::vector<std::string> candidates;
  std::string real;
  if (os::resolvedPath(selfPath, &real).ok()) {
    if (const std::optional<std::string> lasting = upgradeProofPath(real)) {
      candidates.push_back(hostBeside(*lasting));
    }
  }
  candidates.push_back(hostBeside(selfPath));
  if (!real.empty()) candidates.push_back(hostBeside(real));
  *host = candidates.front();
  for (const std::string& candidate : candidates) {
    if (os::isExecutableFile(candidate)) {
      *host = candidate;
      break;
    }
  }
  return {};
}

std::string toolAsTyped(const std::string& selfPath) {
  std::string self;
  if (selfPath.empty() || !os::resolvedPath(selfPath, &self).ok()) return words::kTool;
  // The first on PATH is the one the shell runs.
  const std::string path = os::environmentVariable("PATH").value_or("");
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string directory = path.substr(start, end - start);
    start = end + 1;
    if (directory.empty() || directory[0] != '/') continue;
    const std::string candidate = directory + "/" + words::kTool;
    if (!os::isExecutableFile(candidate)) continue;
    std::string found;
    if (os::resolvedPath(candidate, &found).ok() && found == self) return words::kTool;
    break;
  }
  return shellWord(selfPath);
}

// As root, a per-user command acts in the home that HOME names: run
// through sudo, that is seldom the user's who ran it, and a home that
// another user owns is theirs to change under root's feet.
os::Status refuseUnderSudo(const Options& options) {
  const std::string& what = options.command;
  if (options.everyUser || options.directory || !os::runningAsRoot()) return {};
  const std::string home = options.home.value_or("");
  if (const std::optional<std::string> sudoUser = os::environmentVariable("SUDO_USER")) {
    return os::Status::failure(EPERM, std::string("run through sudo, a per-user ") + what +
                                          " would act on the home in HOME (" + home + "), not on " +
                                          *sudoUser + "'s: use " + words::kSystem +
                                          " for every user, or run it without "
                                          "sudo");
  }
  os::FileInfo info;
  if (!home.empty() && os::fileInfo(home, &info).ok() && info.owner != 0) {
    return os::Status::failure(EPERM, std::string("HOME is ") + home + ", which belongs to user " +
                                          std::to_string(info.owner) + ": as root, a per-user " +
                                          what +
                                          " would act in their home; run it as that user, "
                                          "or use " +
                                          words::kSystem + " for every user");
  }
  return {};
}

// The extensions the doctor checks for: those named with --extension-id,
// else the installed list beside the tool (share/tarnwick/extension-ids in
// the install's data directory, one ID a line), else the list this build was
// made with.
std::vector<std::string> extensionIdsToCheck(const Options& options) {
  const std::string& selfPath = options.self;
  std::vector<std::string> ids;
  const auto add = [&](const std::string& origin) {
    const std::string id = origin.substr(19, 32);  // chrome-extension://<id>/
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const std::string& origin : options.origins) add(origin);
  if (!ids.empty() || selfPath.empty()) return ids;
  std::string listed;
  const std::string file = installedBeside(selfPath, TARNWICK_DATA_FROM_BIN "/extension-ids");
  if (!readBoundedFile(file, &listed).ok()) listed = TARNWICK_EXTENSION_IDS;
  std::string line;
  for (const char c : listed + "\n") {
    if (c == '\n' || c == ',') {
      if (const std::optional<std::string> origin = extensionOrigin(line)) add(*origin);
      line.clear();
    } else if (c != '\r' && c != ' ') {
      line.push_back(c);
    }
  }
  return ids;
}

std::vector<std::string> originsToAllow(const Options& options) {
  std::vector<std::string> origins = options.origins;
  if (origins.empty()) {
    for (const std::string& id : extensionIdsToCheck(options)) {
      origins.push_back("chrome-extension://" + id + "/");
    }
  }
  return origins;
}

}  // namespace tarnwick::registration
