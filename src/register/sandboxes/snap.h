// Snap browsers. Each reads manifests where its snap puts its configuration
// below ~/snap/<name>/, and may run programs only there; the copy lies in
// ~/snap/<name>/common/tarnwick. Its `home` interface, while connected,
// reaches the support directory in the real home (and every other
// non-hidden path of it: snapd's interfaces/builtin/home.go).
//
// What snapd says of the snaps' home interface, it alone knows: it is asked
// over its socket.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "register/browsers/locations.h"
#include "register/browsers/sandboxed_apps.h"

namespace tarnwick::registration {

const SandboxKind& snapKind();

// What snapd says a snap's connected plugs let it write: every non-hidden
// path of the home (home), the removable media (/media, /run/media, /mnt:
// interfaces/builtin/removable_media.go), the paths its personal-files and
// system-files plugs name for writing; and why it is no boundary at all,
// where a plug reaches what could widen it (snapd-control, docker, lxd,
// mount-control, a write path with a pattern in it).
struct SnapPlugs {
  bool home = false;
  std::vector<std::string> writes;
  std::vector<std::string> widening;
};
// The snaps with their connected plugs, as snapd's /v2/connections lists
// them, or why snapd could not say: it is not there, did not answer within
// a few seconds, or answered something else. The socket is reached under
// the context's root without following a link below it.
os::StatusOr<std::map<std::string, SnapPlugs>> snapConnections(const PathContext& context);

// The connected plugs of each snap that `reply` (snapd's whole HTTP answer
// to a connections request) lists. `home` stands for "$HOME" in the paths
// the plugs name.
os::StatusOr<std::map<std::string, SnapPlugs>> parseConnections(std::string_view reply,
                                                                const std::string& home);

// What the installed `snaps` may write, as snapd says their plugs are
// connected; every one of them unbounded where snapd cannot say.
Reaches snapReaches(const PathContext& context, const std::vector<std::string>& snaps);

}  // namespace tarnwick::registration
