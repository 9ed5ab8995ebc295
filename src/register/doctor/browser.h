// Why a browser would or would not start the host: its policies, its own
// lookup to the manifest it would use (rules/lookup.h, rules/policy.h), and
// that manifest (manifest.h).
#pragma once

#include <string>
#include <vector>

#include "register/browsers/locations.h"
#include "register/browsers/writers.h"
#include "register/doctor/examination.h"

namespace tarnwick::registration {

// Follows `browser`'s own lookup (policy, per-user, system-wide, fallback)
// to the manifest it would use and examines it for `extensionIds`;
// `context` locates the policies, and `writers` says who else could have
// written what it would start.
// `again` names the tool and the user's choices for a remedy (its place is
// the browser's).
Examination examineBrowser(const Browser& browser, const PathContext& context,
                           const Writers& writers, const std::vector<std::string>& extensionIds,
                           const Reinstall& again);

}  // namespace tarnwick::registration
