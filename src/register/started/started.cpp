/*
 * Gathers the Started value once: the tool's real path, how commands should name it, the working
 * directory, the home and its owner, and whether it runs as root through sudo. The host and the
 * extension-ID list are looked for at build-time relative paths from the tool's directory. The
 * host is tried first through the Homebrew opt link, then beside the invoked path, then beside the
 * real one. absoluteFrom and isDirectory work on such paths later, without touching this value.
 */
#include "register/started/started.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/readers/bounded_file.h"
#include "register/rules/gatekeeper.h"

namespace tarnwick::registration {
namespace {

// What the installed layout puts at `relative` from the tool's directory:
// the host and the shared data, where the packager's directories put them
// (TARNWICK_HOST_FROM_BIN, TARNWICK_DATA_FROM_BIN: CMake's install
// directories, relative to the tool's).
std::string installedBeside(const std::string& tool, std::string_view relative) {
  // Walks `relative` one component at a time from the tool's directory: ".." goes up, "" and "."
  // are skipped, and anything else is appended; for a tool in /usr/bin, "../libexec/tarnwick"
  // gives /usr/libexec/tarnwick.
  std::string at = os::parentOf(tool);
  while (!relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (part == "..") {
      at = os::parentOf(at);
    } else if (!part.empty() && part != ".") {
      // Keeps "/" from becoming "//" where ".." has reached the top.
      if (at != "/") at.push_back('/');
      at.append(part);
    }
  }
  return at;
}

std::string hostBeside(const std::string& tool) {
  return installedBeside(tool, TARNWICK_HOST_FROM_BIN);
}

// Homebrew links only bin/ into its prefix, so a tool started as
// PREFIX/bin/tarnwick-register is followed to its keg
// (PREFIX/Cellar/NAME/VERSION), and the keg is named through
// PREFIX/opt/NAME, the link that upgrades keep.
std::string findDefaultHost(const Started& started) {
  std::vector<std::string> candidates;
  if (!started.real.empty()) {
    if (const std::optional<std::string> lasting = upgradeProofPath(started.real)) {
      candidates.push_back(hostBeside(*lasting));
    }
  }
  candidates.push_back(hostBeside(started.self));
  if (!started.real.empty()) candidates.push_back(hostBeside(started.real));
  for (const std::string& candidate : candidates) {
    if (os::isExecutableFile(candidate)) return candidate;
  }
  // Where no candidate is executable, the first one still comes back, and startedAs records it as
  // not there.
  return candidates.front();
}

// The first on PATH is the one the shell runs.
std::string nameAsTyped(const Started& started) {
  if (started.real.empty()) return words::kTool;
  const std::string path = os::environmentVariable("PATH").value_or("");
  // Running up to size() inclusive makes a trailing ":" a last empty entry; empty and relative
  // entries are skipped. Only the first directory holding an executable tool counts: if it
  // resolves elsewhere, the loop stops and the quoted invoked path is used.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string directory = path.substr(start, end - start);
    start = end + 1;
    if (directory.empty() || directory[0] != '/') continue;
    const std::string candidate = directory + "/" + words::kTool;
    if (!os::isExecutableFile(candidate)) continue;
    std::string found;
    if (os::resolvedPath(candidate, &found).ok() && found == started.real) return words::kTool;
    break;
  }
  return shellWord(started.self);
}

}  // namespace

Started startedAs(const std::string& self) {
  Started started;
  started.self = self;
  if (!self.empty()) {
    if (std::string real; os::resolvedPath(self, &real).ok()) started.real = real;
  }
  // Placed after real is set, since nameAsTyped and findDefaultHost read it.
  started.asTyped = nameAsTyped(started);
  started.forSudo = started.real.empty() ? std::string(words::kTool) : shellWord(started.real);
  started.workingDirectory = os::workingDirectory();
  started.home = os::homeDirectory();
  if (os::FileInfo info; started.home && os::fileInfo(*started.home, &info).ok()) {
    started.homeOwner = info.owner;
  }
  started.root = os::runningAsRoot();
  started.sudoUser = os::environmentVariable("SUDO_USER");
  if (self.empty()) {
    started.defaultHost = os::Status::invalid(
        std::string("this program's own path is not known: give the host with ") + words::kHost);
  } else {
    const std::string host = findDefaultHost(started);
    started.defaultHostThere = os::isExecutableFile(host);
    started.defaultHost = host;
  }
  if (!started.real.empty()) {
    // Two levels above the real path: for /src/build/bin/tarnwick-register, this is
    // /src/build/tarnwick-host.
    const std::string built = os::parentOf(os::parentOf(started.real)) + "/tarnwick-host";
    if (os::isExecutableFile(built)) started.builtHost = built;
  }
  // The list is read beside the invoked path; when that path is unknown or the read fails, the
  // build's own TARNWICK_EXTENSION_IDS is used.
  os::StatusOr<std::string> listed =
      self.empty()
          ? os::Status::invalid("the tool's own path is not known")
          : readBoundedFile(installedBeside(self, TARNWICK_DATA_FROM_BIN "/extension-ids"));
  started.listedIds = listed.ok() ? std::move(listed).value() : TARNWICK_EXTENSION_IDS;
  return started;
}

std::string absoluteFrom(const std::optional<std::string>& workingDirectory,
                         const std::string& path) {
  std::filesystem::path absolute(path);
  if (!absolute.is_absolute()) {
    // A relative path without a working directory comes back unnormalized.
    if (!workingDirectory) return path;
    absolute = std::filesystem::path(*workingDirectory) / absolute;
  }
  // With working directory /home/a, "x/../y/" normalizes to /home/a/y/, and the trailing "/" is
  // then stripped.
  std::string result = absolute.lexically_normal().string();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool isDirectory(const std::string& path) {
  os::FileInfo info;
  return os::fileInfo(path, &info).ok() && info.type == os::FileType::Directory;
}

}  // namespace tarnwick::registration
