// A sandbox like a Flatpak browser's, to start its copy of the host in.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "register/browsers/flatpak_apps.h"
#include "register/browsers/locations.h"

namespace tarnwick::registration {

// A bwrap command that starts a program as the app's sandbox would: the
// system's /usr and /etc for the runtime's, a home of nothing but the app's
// own directory and what its permissions grant, /.flatpak-info, and a
// session of its own. It fails, saying why, where bwrap is not there or
// cannot make that sandbox (which the app can bring about, by pointing its
// manifest or a link outside its directory): then nothing is to be started.
os::Status sandboxCommand(const FlatpakApp& app, const PathContext& context,
                          const std::string& hostPath, std::vector<std::string>* command);

}  // namespace tarnwick::registration
