// The directories install made for a user's browsers, so that uninstall
// takes back exactly those: ~/.config and a browser's configuration
// directory where they were missing (--all registers for browsers that
// never ran), and the record's own. They are noted in
// ~/.local/state/tarnwick/made-directories, a line each; uninstall removes
// each once empty, and never one that holds anything. The record can only
// narrow what uninstall removes: a directory is removed only where it lies
// on the way to a manifest directory of the uninstall's, below the home.
#pragma once

#include <string>
#include <vector>

#include "platform/status.h"
#include "register/browsers/machine.h"

namespace tarnwick::registration {

// The directories below `home` on the way to `directory`, itself included,
// that are not there: what writing a file there makes.
std::vector<std::string> missingBelow(const std::string& home, const std::string& directory);

// Adds `made` to the user's record.
os::Status noteMadeDirectories(const Machine& machine, const std::vector<std::string>& made);

// Removes the recorded directories that lie on the way to `directories`
// (the browsers' manifest directories uninstall acts on) and are empty, deepest
// first, and takes them out of the record; the record, and what was made
// for it, go once it is empty. What it removed, a line each.
std::vector<std::string> removeMadeDirectories(const Machine& machine,
                                               const std::vector<std::string>& directories);

}  // namespace tarnwick::registration
