// What every command takes from how the tool was invoked (options.started):
// the extensions it was built or installed for, and whether a per-user
// command may act at all when run as root.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"
#include "register/cli/options.h"

namespace tarnwick::registration {

// The extensions to register or check for: those named with
// --extension-id, else the installed list beside the tool
// (PREFIX/share/tarnwick/extension-ids, one ID a line), else this build's.
std::vector<std::string> extensionIdsToCheck(const Options& options);

// The origins a manifest allows: those named, else the extensions above
// (so that an application can register at every start with no argument).
std::vector<std::string> originsToAllow(const Options& options);

// As root, a per-user command (options.command) acts in the home that HOME
// names: refused when run through sudo, or when another user owns that home.
os::Status refuseUnderSudo(const Options& options);

}  // namespace tarnwick::registration
