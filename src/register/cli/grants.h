// The support directory granted to a sandboxed browser that does not
// reach it already: for a Flatpak, one entry in the user's override of the
// app, recorded where the app cannot write, and taken back only if install
// added it. A Snap's `home` plug reaches it: nothing is granted.
#pragma once

#include <string>

#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/cli/console.h"
#include "register/cli/options.h"

namespace tarnwick::registration {

// Gives `app`'s sandbox the support directory, unless it reaches it
// already; `said` tells which, in a line of install's report.
os::Status grantSupport(const Options& options, const SandboxedApp& app, const Machine& here,
                        std::string* said);

// Takes back the grant install added to `app`, as the user's own record
// says (nothing in the app's directory can make it take one away), saying
// what it did; a failure counts in `failed`.
void takeBackGrant(const Options& options, const SandboxedApp& app, const Machine& here,
                   Console& console, int* failed);

}  // namespace tarnwick::registration
