// What the doctor finds of one place a browser reads (manifest.h, browser.h,
// sandboxed.h), and how a remedy names the command that registers it again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/root.h"

namespace tarnwick::registration {

struct Examination {
  std::vector<std::string> problems;  // each says what is wrong and what to do
  std::vector<std::string> notes;     // what was looked at and passed
  std::vector<std::string> contract;  // the host's own contract, apart from the verdict
  // What lets someone other than root redirect every user's browser: a
  // system-wide manifest, or a directory above it, that another may write.
  std::vector<std::string> security;
  // A browser that has not been started yet: nothing to judge until it is.
  bool notStarted = false;
  // Whether the host was started as the browser would start it.
  bool selfTested = false;
  bool healthy() const { return problems.empty(); }
  // Adds what `part` found after what was found already.
  void absorb(Examination part);
};

// How a remedy names the command that registers the examined place again,
// to be pasted as it stands: this program by its path (`tool`), for the
// sudo that every user's registration needs (root's PATH seldom holds a
// user's ~/.local/bin), else as the user's shell finds it
// (words::toolName); the words that choose the place (--browser KEY, --app
// PATH, --dir DIR; shell-quoted), and those the user chose besides (the
// extensions named with --extension-id).
struct Reinstall {
  std::string tool;
  std::vector<std::string> place;
  std::vector<std::string> chosen;
  // The command, for every user's registration or one user's, in the tree
  // under `root` where one was given; with the user's choices unless
  // `withChosen` is false (a remedy that names the extensions itself).
  std::string command(bool systemWide, const Root& root, bool withChosen = true) const;
};

}  // namespace tarnwick::registration
