// Snap browsers. Each reads manifests where its snap puts its configuration
// below ~/snap/<name>/, and may run programs only there; the copy lies in
// ~/snap/<name>/common/tarnwick. Its `home` interface, while connected,
// reaches the support directory in the real home (and every other
// non-hidden path of it: snapd's interfaces/builtin/home.go).
//
// What snapd says of the snaps' home interface, it alone knows: it is asked
// over its socket.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "register/browsers/locations.h"
#include "register/browsers/sandboxed_apps.h"

namespace tarnwick::registration {

const SandboxKind& snapKind();

// The snaps whose `home` plug is connected, as snapd's /v2/connections
// lists them, or why snapd could not say: it is not there, did not answer
// within a few seconds, or answered something else.
struct HomeConnections {
  os::Status asked;
  std::set<std::string> snaps;
};
// The socket is reached under the context's root without following a link
// below it.
HomeConnections homeConnections(const PathContext& context);

// The snaps `reply` (snapd's whole HTTP answer to a connections request
// for the home interface) lists with a connected `home` plug.
os::Status parseHomeConnections(std::string_view reply, std::set<std::string>* snaps);

}  // namespace tarnwick::registration
