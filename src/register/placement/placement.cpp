#include "register/placement/placement.h"

#include "register/browsers/locations.h"
#include "register/rules/manifest.h"
#include "util/paths.h"

namespace tarnwick::registration {

// The package tool sets the owner of a staged tree.
unsigned ownerFor(bool systemWide, const Machine& machine) {
  return systemWide && (machine.context.root.isThisMachine() || os::runningAsRoot()) ? 0
                                                                                     : os::userId();
}

std::vector<unsigned> trustedUsers() {
  if (os::runningAsRoot()) return {};
  return {os::userId()};
}

// Links inside the tree under --root mean that system's paths, not this
// one's; and a manifest directory that is a link is for install to refuse,
// not to follow.
os::WalkRules walkRules(const Machine& machine, const std::string& directory, bool create) {
  os::WalkRules rules;
  rules.trusted = trustedUsers();
  const Root& root = machine.context.root;
  rules.linksWithin = root.holds(directory) ? root.top() : os::parentOf(directory);
  // Both are directories above `directory`: the shorter allows fewer links.
  const std::string safe = machine.writers.linksWithin(directory);
  if (rules.linksWithin.size() > safe.size()) rules.linksWithin = safe;
  if (create) rules.create = 0755;
  return rules;
}

namespace {

std::string octal(unsigned mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3)
    digits.push_back(static_cast<char>('0' + ((mode >> shift) & 7U)));
  return digits;
}

// What keeps the manifest in `directory` from being exactly as install
// makes it, each a phrase; empty when nothing does. The browser's trust
// rests on all of it: a link, another owner, or a mode or a directory that
// others may write would let someone else point the browser at a program
// of their own. So a manifest is "unchanged" only when its content and
// every one of these are as install makes them.
std::vector<std::string> flawsOf(const os::HeldDirectory& directory, const std::string& name,
                                 unsigned mode, unsigned owner) {
  std::vector<std::string> flaws;
  os::FileInfo info;
  if (directory.entryInfo(name, &info).ok()) {
    if (info.link) {
      flaws.push_back("it was a symbolic link");
    } else if (info.type != os::FileType::Regular) {
      flaws.push_back("it was not a regular file");
    } else {
      if (info.owner != owner) flaws.push_back("it belonged to user " + std::to_string(info.owner));
      if (info.mode != mode) flaws.push_back("its mode was " + octal(info.mode));
    }
  }
  if (directory.info(&info).ok()) {
    if (info.owner != owner) {
      flaws.push_back("its directory belonged to user " + std::to_string(info.owner));
    }
    if (info.mode != 0755) flaws.push_back("its directory's mode was " + octal(info.mode));
  }
  return flaws;
}

// Makes the manifest directory as install makes it: 0755, owned by `owner`.
os::Status repairDirectory(const os::HeldDirectory& directory, unsigned owner) {
  os::FileInfo info;
  if (os::Status found = directory.info(&info); !found.ok()) return found;
  const os::Status repaired = directory.setOwnerAndMode(owner, 0755);
  if (repaired.ok() || info.owner == owner) return repaired;
  return os::Status::failure(repaired.error(), "its directory belongs to user " +
                                                   std::to_string(info.owner) +
                                                   ", who could replace it, and cannot be given "
                                                   "back (" +
                                                   repaired.message() + ")");
}

}  // namespace

os::StatusOr<Placed> placeFile(const os::WalkRules& rules, const std::string& directory,
                               const std::string& name, const std::string& content, unsigned mode,
                               unsigned owner) {
  os::Status done;
  Placed placed;
  bool judged = false;
  // An uninstall running at the same time may take the directory away
  // between its making and the write: then it is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    os::Walk walk;
    done = os::walkToDirectory(directory, rules, &walk);
    if (done.ok()) {
      const os::HeldDirectory& held = walk.levels.back();
      if (!judged) {
        placed.repaired = flawsOf(held, name, mode, owner);
        std::string current;
        placed.unchanged = placed.repaired.empty() &&
                           held.readFile(name, content.size() + 1, &current).ok() &&
                           current == content;
        judged = true;
      }
      if (placed.unchanged) return placed;
      done = repairDirectory(held, owner);
      // Made readable, a directory held only to search it is reached again.
      if (done.ok() && held.searchOnly()) continue;
      if (done.ok()) done = held.replaceFile(name, content, mode);
      if (!done.ok()) walk.undo();
    }
    if (!done.notFound()) break;
  }
  if (!done.ok()) return done;
  return placed;
}

os::StatusOr<Placed> placeManifest(const os::WalkRules& rules, const std::string& directory,
                                   const std::string& manifest, unsigned owner) {
  return placeFile(rules, directory, kManifestFile, manifest, 0644, owner);
}

os::StatusOr<std::string> readSandboxManifest(const Machine& machine, const SandboxedApp& app,
                                              std::size_t limit) {
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(app.hosts, walkRules(machine, app.hosts, false), &walk);
      !reached.ok()) {
    return reached;
  }
  std::string text;
  if (os::Status read = walk.levels.back().readFile(kManifestFile, limit, &text); !read.ok()) {
    return read;
  }
  return text;
}

}  // namespace tarnwick::registration
