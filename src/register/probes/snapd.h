// What snapd says of the snaps' `home` plugs: a snap whose plug is
// connected may write every non-hidden path of the user's home
// (interfaces/builtin/home.go), which is also what lets the copy of the
// host inside it reach the support directory.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "register/browsers/locations.h"

namespace tarnwick::registration {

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
