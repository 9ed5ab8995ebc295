// A sandbox like a sandboxed browser's, to start its copy of the host in.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "register/browsers/locations.h"
#include "register/browsers/sandboxed_apps.h"

namespace tarnwick::registration {

// The words that start a program as the app's sandbox would, put before
// the program's own. For a Flatpak, a bwrap command: the system's /usr and
// /etc for the runtime's, a home of nothing but the app's own directory
// and what its permissions grant, /.flatpak-info, and a session of its
// own. For a Snap, snap's own `snap run --shell <name>`, on this system
// only. It fails, saying why, where neither is there or bwrap cannot make
// the sandbox (which the app can bring about, by pointing its manifest or
// a link outside its directory): then nothing is to be started.
os::Status sandboxCommand(const SandboxedApp& app, const PathContext& context,
                          const std::string& hostPath, std::vector<std::string>* command);

}  // namespace tarnwick::registration
