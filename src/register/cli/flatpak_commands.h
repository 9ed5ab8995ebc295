// install and uninstall for Flatpak browsers: a copy of the host inside the
// app's directory, the manifest there, and the one grant of the support
// directory, taken back only if install added it.
#pragma once

#include <string>
#include <vector>

#include "register/browsers/machine.h"
#include "register/cli/console.h"
#include "register/cli/options.h"

namespace tarnwick::registration {

// Registers the host, at `host`, for `origins` with each Flatpak browser
// the options select; `written` and `failed` count registrations.
void installFlatpaks(const Options& options, const Machine& here, const std::string& host,
                     const std::vector<std::string>& origins, Console& console, int* written,
                     int* failed);

// Takes away what installFlatpaks made: the manifest, the copy, and the
// grant it added (never one it found).
void uninstallFlatpaks(const Options& options, const Machine& here, Console& console, int* removed,
                       int* failed);

}  // namespace tarnwick::registration
