// What a command asks of the machine: which browsers, for whom, and where.
// The command line (cli/options.h) reads it; the layers below take it as it
// is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/os_systems.h"
#include "util/root.h"

namespace tarnwick::registration {

struct Selection {
  std::vector<std::string> browsers;      // families named with --browser
  bool everyUser = false;                 // --system: for every user of the machine
  bool all = false;                       // --all: also the browsers not installed here
  std::optional<std::string> directory;   // --dir, absolute
  System targetSystem = currentSystem();  // whose locations (--os)
  Root root;                              // --root, else this machine
  std::optional<std::string> app;         // a macOS browser's .app, for unknown forks
  std::vector<std::string> packages;      // sandboxed packages named by their ID
  // The user's home, asked of the system once, when the tool starts; none
  // when the system gives none.
  std::optional<std::string> home;
};

}  // namespace tarnwick::registration
