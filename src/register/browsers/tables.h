// The browser tables, one file a system: where each browser reads, with
// the browsers' own source files named beside the rows that surprise.
// Private to browsers/: everything else asks locations.h (browserTable).
#pragma once

#include <vector>

#include "register/browsers/locations.h"

namespace tarnwick::registration {

const std::vector<Browser>& linuxBrowsers();
const std::vector<Browser>& macBrowsers();

}  // namespace tarnwick::registration
