// What the doctor finds of a browser in a sandbox.
#pragma once

#include <string>
#include <vector>

#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/doctor/examination.h"

namespace tarnwick::registration {

// A sandboxed browser reads its own directory and starts the host inside
// its sandbox: the host must be there, and may keep what it writes only
// where the sandbox reaches. What the sandbox's directory holds, and what
// its manifest names, is started only inside the sandbox. `installed` is
// the host installed beside the tool ("" when none is known), which the
// copy should be.
Examination examineSandboxed(const Machine& machine, const SandboxedApp& app,
                             const std::vector<std::string>& ids, const std::string& installed);

}  // namespace tarnwick::registration
