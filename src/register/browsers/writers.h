// Who besides the user and root could have written a path: each sandbox on
// the machine, from what it really may write, and /proc. Every decision to
// follow a link, trust a manifest, register a host or start a program asks
// this one model, built once per command. (Other users are judged by
// rules/trust.h, on the owners and modes of the same entries.)
//
// A sandbox runs as the user, and writes its own directory, the
// directories its permissions grant, and, where it was given the home (or
// whoever gives it cannot say), every path of the home whose first entry is
// not hidden. What each kind of sandbox may write, its own file says
// (src/register/sandboxes/). A sandbox that may write the home's hidden
// files too is no boundary for the user's files at all: it is named, and
// not guarded against.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::registration {

struct SandboxReach {
  std::string displayName;          // its kind and name, as its kind shows them
  std::string sandboxDirectory;     // the directory of its own, which it writes
  std::vector<std::string> writes;  // further directories its permissions let it write
  // Whether it was given the non-hidden paths of the home: not, given, or
  // not known (whoever gives it cannot say), which counts as given.
  enum class HomeAccess { None, Given, Unknown };
  HomeAccess home = HomeAccess::None;
  std::string why;  // how it may write beyond its own, as a clause
  // The entries of the home it may not write all the same.
  std::vector<std::string> homeExcept{};
};

class Writers {
 public:
  Writers() = default;
  Writers(std::string home, std::vector<SandboxReach> sandboxes,
          std::vector<std::string> unbounded);

  // Who could have written the absolute `path`, or an entry on the way to
  // it, as named or through the links it leads through: each sandbox but
  // the one whose own directory is `except`, a path on /proc (which names
  // another process's files), and a path that does not resolve, each as a
  // clause ("<shown> can replace ..."). Empty when none could.
  std::vector<std::string> writersOf(const std::string& path, const std::string& except = {}) const;

  // Who could make the directory `path` lead elsewhere: each sandbox that
  // could replace an entry above it, or the entry itself, but for the
  // sandbox whose own directory is `sandboxDirectory` (which writes inside
  // it, not the entry). flatpak and bwrap follow a link where they expose a
  // path, so a grant there reaches wherever they point it. A clause each,
  // as writersOf says it; empty when none could.
  std::vector<std::string> redirectorsOf(const std::string& path,
                                         const std::string& sandboxDirectory) const;

  // The deepest directory above `path` (by its text) at which no sandbox
  // may replace an entry: a walk to `path` follows links only there.
  // `path` itself when none may.
  std::string linksWithin(const std::string& path) const;

  // The sandbox whose own directory holds `path`, by its text or where it
  // resolves to; nullptr when none does.
  const SandboxReach* ownerOf(const std::string& path) const;

  const std::string& home() const { return home_; }
  const std::vector<SandboxReach>& sandboxes() const { return sandboxes_; }
  // The sandboxes that may write the home's hidden files: each a sentence.
  const std::vector<std::string>& unbounded() const { return unbounded_; }

 private:
  bool reaches(const SandboxReach& sandbox, const std::string& at) const;
  bool reachesAs(const SandboxReach& sandbox, const std::string& home, const std::string& at) const;

  std::string home_;
  // The same places with their links resolved, as the entries a path's
  // resolution visits name them (a home behind a link, as on a Mac).
  std::string realHome_;
  std::vector<SandboxReach> resolved_;
  std::vector<SandboxReach> sandboxes_;
  std::vector<std::string> unbounded_;
};

}  // namespace tarnwick::registration
