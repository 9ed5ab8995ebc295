// Who besides the user and root could have written a path: each sandbox on
// the machine, from what it really may write, and /proc. Every decision to
// follow a link, trust a manifest, register a host or start a program asks
// this one model, built once per command. (Other users are judged by
// rules/trust.h, on the owners and modes of the same entries.)
//
// A sandbox runs as the user: a Flatpak writes its ~/.var/app/<id> and the
// directories its permissions grant; a Snap writes ~/snap/<name> and, while
// its `home` plug is connected (or snapd cannot say), every non-hidden path
// of the home but ~/snap (snapd's interfaces/builtin/home.go:
// `owner @{HOME}/[^s.]** rwkl` and its siblings). A sandbox that may write
// the home's hidden files too (a Flatpak with `home` or `host`) is no
// boundary for the user's files at all: it is named, and not guarded
// against.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::registration {

struct SandboxReach {
  std::string shown;                // "Flatpak org.chromium.Chromium", "Snap chromium"
  std::string own;                  // ~/.var/app/<id>, ~/snap/<name>
  std::vector<std::string> writes;  // further directories its permissions let it write
  // A snap's `home` interface: not there or not connected, connected, or
  // not known (snapd cannot say). Both of the last let it write every
  // non-hidden path of the home but ~/snap.
  enum class HomePlug { None, Connected, Unknown };
  HomePlug homePlug = HomePlug::None;
  std::string why;  // how it may write beyond its own, as a clause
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
  // clause ("Snap x can replace ..."). Empty when none could.
  std::vector<std::string> writersOf(const std::string& path, const std::string& except = {}) const;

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
