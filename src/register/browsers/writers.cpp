/*
 * Works out which sandboxes could have written or replaced a path by testing the path, and every
 * entry on the way to it, against what each sandbox may write. The constructor keeps each
 * SandboxReach twice: as given in sandboxes_, and with its directories resolved in resolved_ at
 * the same index, with realHome_ kept beside home_ in the same way. reaches tests both forms, so a
 * path is caught whether it is named through a link or through the link's target. writersOf builds
 * the clauses, redirectorsOf merges those for a directory and its parent, linksWithin finds how
 * far a walk may follow links, and ownerOf names the sandbox whose own directory holds a path.
 */
#include "register/browsers/writers.h"

#include <algorithm>

#include "platform/os.h"
#include "util/paths.h"

namespace tarnwick::registration {

Writers::Writers(std::string home, std::vector<SandboxReach> sandboxes,
                 std::vector<std::string> unbounded)
    : home_(std::move(home)), sandboxes_(std::move(sandboxes)), unbounded_(std::move(unbounded)) {
  // A path that cannot be resolved is kept as given, so resolved_ still gets one entry per sandbox
  // and a failed resolution only repeats the first test.
  const auto real = [](const std::string& path) {
    std::string resolved;
    return os::resolvedPath(path, &resolved).ok() ? resolved : path;
  };
  realHome_ = home_.empty() ? home_ : real(home_);
  // Each sandbox is copied here, so sandboxes_ keeps the text as given while resolved_ receives
  // the resolved copy at the same index.
  for (SandboxReach sandbox : sandboxes_) {
    sandbox.sandboxDirectory = real(sandbox.sandboxDirectory);
    for (std::string& directory : sandbox.writes) directory = real(directory);
    resolved_.push_back(std::move(sandbox));
  }
}

bool Writers::reaches(const SandboxReach& sandbox, const std::string& at) const {
  // The index comes from the reference's address, so `sandbox` must be an element of sandboxes_
  // itself, never a copy; resolved_[index] is then its resolved twin.
  const std::size_t index = static_cast<std::size_t>(&sandbox - sandboxes_.data());
  return reachesAs(sandbox, home_, at) || reachesAs(resolved_[index], realHome_, at);
}

bool Writers::reachesAs(const SandboxReach& sandbox, const std::string& home,
                        const std::string& at) const {
  if (isWithin(at, sandbox.sandboxDirectory)) return true;
  if (std::any_of(sandbox.writes.begin(), sandbox.writes.end(),
                  [&](const std::string& directory) { return isWithin(at, directory); })) {
    return true;
  }
  // Unknown passes this test just as Given does, and an empty home grants nothing.
  if (sandbox.home == SandboxReach::HomeAccess::None || home.empty() || !isBelow(at, home)) {
    return false;
  }
  // The entry of the home that `at` lies in: writable unless it is hidden
  // or one the sandbox is kept out of.
  const std::string_view below = std::string_view(at).substr(home == "/" ? 1 : home.size() + 1);
  // With home "/Users/ann", the path "/Users/ann/Documents/x" gives "Documents", which is writable
  // unless homeExcept lists it; "/Users/ann/.ssh/x" gives ".ssh", which is hidden and so is not.
  const std::string_view first = below.substr(0, below.find('/'));
  return !first.starts_with(".") && std::find(sandbox.homeExcept.begin(), sandbox.homeExcept.end(),
                                              first) == sandbox.homeExcept.end();
}

std::vector<std::string> Writers::writersOf(const std::string& path,
                                            const std::string& except) const {
  std::vector<std::string> found;
  std::vector<os::WayEntry> entries;
  const os::Status resolved = os::entriesOnTheWay(path, &entries);
  // Each entry where it is and as named, from the top down; and the path
  // as given, resolved or not.
  std::vector<std::string> places;
  for (const os::WayEntry& entry : entries) {
    // A link's name goes before what it resolved to, so when a sandbox reaches both, the clause
    // names the link.
    if (!entry.named.empty() && entry.named != entry.at) places.push_back(entry.named);
    places.push_back(entry.at);
  }
  places.push_back(path);
  // /proc/<pid>/root and its kind lead into another process's view of the
  // files, a sandbox's own among them.
  const auto onProc = std::find_if(places.begin(), places.end(),
                                   [](const std::string& at) { return isBelow(at, "/proc"); });
  // Only the first place on /proc is reported, once.
  if (onProc != places.end())
    found.push_back(*onProc +
                    " lies on /proc, which shows other "
                    "processes' files");
  for (const SandboxReach& sandbox : sandboxes_) {
    // This is compared as text, so a sandbox is skipped only when its directory is spelled exactly
    // as `except`.
    if (!except.empty() && sandbox.sandboxDirectory == except) continue;
    // The first entry it could replace: what lies below goes with it.
    const auto at = std::find_if(places.begin(), places.end(),
                                 [&](const std::string& place) { return reaches(sandbox, place); });
    if (at == places.end()) continue;
    const SandboxReach& real = resolved_[static_cast<std::size_t>(&sandbox - sandboxes_.data())];
    const bool sandboxDirectory =
        isWithin(*at, sandbox.sandboxDirectory) || isWithin(*at, real.sandboxDirectory);
    found.push_back(sandbox.displayName + " can replace " + *at +
                    (sandboxDirectory ? ", in its own directory" : ": " + sandbox.why));
  }
  // The places found before resolution failed were still checked above; the failure itself is
  // added last, as one more clause.
  if (!resolved.ok()) found.push_back(path + " does not resolve (" + resolved.message() + ")");
  return found;
}

std::vector<std::string> Writers::redirectorsOf(const std::string& path,
                                                const std::string& sandboxDirectory) const {
  std::vector<std::string> found;
  const auto add = [&](const std::vector<std::string>& clauses) {
    for (const std::string& clause : clauses) {
      // A path that is not there yet is no redirection by itself.
      if (clause.find(" does not resolve (") != std::string::npos) continue;
      if (std::find(found.begin(), found.end(), clause) == found.end()) found.push_back(clause);
    }
  };
  // The parent is checked with no exception, so even the sandbox that owns `sandboxDirectory` is
  // reported if it can replace an entry above it; a clause that both calls produce appears once.
  add(writersOf(os::parentOf(path)));
  add(writersOf(path, sandboxDirectory));
  return found;
}

std::string Writers::linksWithin(const std::string& path) const {
  std::string prefix;
  // Prefixes end at each slash after the leading one: for "/a/b/c" they are "/a", "/a/b" and
  // "/a/b/c". If a sandbox reaches "/a/b", the answer is "/a".
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    prefix = slash == std::string::npos ? path : path.substr(0, slash);
    for (const SandboxReach& sandbox : sandboxes_) {
      if (reaches(sandbox, prefix)) return os::parentOf(prefix);
    }
    if (slash == std::string::npos) return path;
  }
}

const SandboxReach* Writers::ownerOf(const std::string& path) const {
  std::string real;
  // The sandbox directories are resolved afresh here rather than taken from resolved_. The pointer
  // returned points into sandboxes_ and stays valid while this Writers does.
  if (!os::resolvedPath(path, &real).ok()) real = path;
  for (const SandboxReach& sandbox : sandboxes_) {
    std::string sandboxDirectory;
    if (!os::resolvedPath(sandbox.sandboxDirectory, &sandboxDirectory).ok())
      sandboxDirectory = sandbox.sandboxDirectory;
    if (isWithin(path, sandbox.sandboxDirectory) || isWithin(real, sandboxDirectory))
      return &sandbox;
  }
  return nullptr;
}

}  // namespace tarnwick::registration
