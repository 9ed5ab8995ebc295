// The host that an examined manifest names, started as the browser starts
// it (probes/trial_run.h), and what the doctor says of each run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "register/browsers/sandboxed_apps.h"
#include "register/doctor/examination.h"

namespace tarnwick::registration {

// Starts `host` once for each of the extensions `allowed` (their IDs), as
// the browser would start it for that extension, inside `confined` where
// that holds words: each run that gets no reply is a problem with what to
// do, each that does a note, and what the host keeps or breaks of its own
// contract goes apart from the verdict.
// A warning where the host, started as the browser starts it, finds no URL
// opener: then "open" requests hand nothing over.
std::optional<std::string> openerWarning();

// Why root does not start `host`, named by `manifest`: another user can
// change either, or a directory above either; nothing where root may.
std::optional<std::string> rootRefusal(const std::string& host, const std::string& manifest);

Examination startedAsAllowed(const std::string& host, const std::vector<std::string>& allowed,
                             const Confined& confined);

}  // namespace tarnwick::registration
