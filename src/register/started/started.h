// How the tool was started, asked of the system once as it starts: its own
// path, the host and the extension IDs installed beside it, the working
// directory, the home and who owns it, and whether it runs as root through
// sudo. The commands work on this value and ask the system none of it again.
#pragma once

#include <optional>
#include <string>

#include "platform/status.h"

namespace tarnwick::registration {

struct Started {
  std::string self;  // the path it was started by; "" when not known
  std::string real;  // its real path; "" when not known
  // How a command to paste names the tool: its bare name where the first
  // one on PATH is this very program, else its path, shell-quoted.
  std::string asTyped;
  // How a command run through sudo names it: its real path, shell-quoted
  // (root's PATH seldom holds a user's ~/.local/bin), else its bare name.
  std::string forSudo;
  std::optional<std::string> workingDirectory;
  std::optional<std::string> home;
  std::optional<unsigned> homeOwner;    // the owner of `home`, where it is there
  bool root = false;                    // the effective user is root
  std::optional<std::string> sudoUser;  // as sudo sets SUDO_USER
  // The host beside the tool: through Homebrew's opt link where the tool
  // is in a keg, else beside the path as invoked, else beside its real
  // place; the first that is there, or the first place when none is. A
  // failure when the tool's own path is not known.
  os::StatusOr<std::string> defaultHost = os::Status::invalid("");
  bool defaultHostThere = false;  // an executable file is at defaultHost
  // The host built beside a tool run from its build tree, where it is.
  std::optional<std::string> builtHost;
  // The extensions installed beside the tool (share/tarnwick/extension-ids
  // in the install's data directory, one ID a line), else this build's
  // list; as written there, unchecked. None when the tool's own path is
  // not known.
  std::string listedIds;
};

// Asks the system how the tool started as `self` (its path as invoked;
// "" when not known) was started.
Started startedAs(const std::string& self);

// `path` as an absolute path against `workingDirectory`, without "." and
// ".." components or a trailing "/"; no link is resolved. A relative path
// stays as it is where the working directory is not known.
std::string absoluteFrom(const std::optional<std::string>& workingDirectory,
                         const std::string& path);

// Whether `path` names a directory, as --root must.
bool isDirectory(const std::string& path);

}  // namespace tarnwick::registration
