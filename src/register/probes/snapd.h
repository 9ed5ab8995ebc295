// What snapd says of a snap: whether its `home` plug is connected, which
// is what lets the copy of the host inside it reach the support directory
// in the real home.
#pragma once

#include <optional>
#include <string>

#include "register/browsers/locations.h"

namespace tarnwick::registration {

// Whether the snap `name` has its `home` plug connected, as snapd's
// /v2/connections tells; nothing, with `why` saying so, when snapd does
// not answer within a few seconds or answers something else.
std::optional<bool> homeConnected(const std::string& name, const PathContext& context,
                                  std::string* why);

}  // namespace tarnwick::registration
