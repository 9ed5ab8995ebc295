// uninstall's part of a registration: what it takes back, and what it
// leaves, walked to by descriptor as install does.
#include <iterator>

#include "platform/os.h"
#include "register/base/command_words.h"
#include "register/placement/placement.h"
#include "register/placement/registration.h"
#include "register/readers/bounded_file.h"
#include "register/rules/manifest.h"
#include "register/rules/trust.h"

namespace tarnwick::registration {

namespace {

// Removes the manifest of `registration` when it is ours (broken or not)
// and no browser outside the registration reads it, and its directory with
// it when that is the browsers' own and now empty.
Removed removeOwnManifest(const Machine& machine, const Registration& registration,
                          bool keepDirectories) {
  Removed done;
  const std::string& directory = registration.directory;
  const std::string file = manifestPath(directory);
  os::Walk walk;
  const os::Status reached =
      os::walkToDirectory(directory, walkRules(machine, directory, false), &walk);
  // A directory that shuts out even its owner may hold a manifest of
  // ours: that is a failure, with what makes it readable again.
  const auto unreadable = [&](const os::Status& failure) {
    done.failures.push_back(os::Status::failure(
        failure.error(), "could not read " + file + " (" + failure.message() +
                             "): make its directory readable again " +
                             readableAgain(directory, registration.systemWide, machine.writers) +
                             ", then uninstall again"));
  };
  if (!reached.ok()) {
    if (reached.error() == EACCES) {
      unreadable(reached);
    } else if (!reached.notFound() && os::pathExists(file)) {
      done.lines.push_back("left " + file + " alone: " + reached.message());
    }
    return done;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  const os::Status read = held.readFile(kManifestFile, kOwnManifestLimit, &text);
  if (read.error() == EACCES) {
    unreadable(read);
    return done;
  }
  if (!read.ok() && !read.notFound()) {
    done.lines.push_back("left " + file + " alone: " + read.message());
  }
  // What stands at our manifest's name and names no other host is ours,
  // broken (cut short, say) or not.
  if (!read.ok() || namesAnotherHost(text)) return done;
  const bool broken = !isOurManifest(text);
  if (!registration.alsoReadBy.empty()) {
    done.lines.push_back("kept " + file + ": " + joined(registration.alsoReadBy) +
                         " reads it too (name it with " + words::kBrowser +
                         " to remove it as well)");
    return done;
  }
  const os::Status unlinked = held.removeFile(kManifestFile);
  // Gone already: another uninstall running at the same time took it.
  if (unlinked.notFound()) return done;
  if (!unlinked.ok()) {
    done.failures.push_back(os::Status::failure(
        unlinked.error(), "could not remove " + file + ": " + unlinked.message() +
                              needsRoot(registration, unlinked)));
    return done;
  }
  done.lines.push_back("removed " + file + (broken ? " (it was no valid manifest)" : ""));
  ++done.removed;
  // A manifest directory of the browsers' own goes too once empty; a
  // directory the user gave stays.
  if (registration.browsersDirectory && !keepDirectories && walk.levels.size() >= 2 &&
      walk.levels[walk.levels.size() - 2].removeDirectory(held.name()).ok()) {
    done.lines.push_back("removed " + directory);
  }
  return done;
}

// A sandboxed browser's grant and copy of the host, which go after the
// manifest that names them.
Removed removeSandboxCopy(const Machine& machine, const SandboxedApp& app) {
  Removed done;
  Withdrawn taken = app.kind->withdrawGrant(machine, app);
  for (std::string& line : taken.lines) done.lines.push_back(std::move(line));
  for (os::Status& failure : taken.failures) done.failures.push_back(std::move(failure));
  os::Walk copy;
  if (!os::walkToDirectory(app.copyDirectory, walkRules(machine, app.copyDirectory, false), &copy)
           .ok()) {
    return done;
  }
  const os::HeldDirectory& held = copy.levels.back();
  if (const os::Status gone = held.removeFile("tarnwick-host"); gone.ok()) {
    done.lines.push_back("removed " + app.hostCopy());
    ++done.removed;
  } else if (!gone.notFound()) {
    done.failures.push_back(os::Status::failure(
        gone.error(), "could not remove " + app.hostCopy() + ": " + gone.message()));
  }
  (void)copy.levels[copy.levels.size() - 2].removeDirectory(held.name());  // only when empty
  return done;
}

}  // namespace

Removed removeRegistration(const Machine& machine, const Registration& registration,
                           bool keepDirectories) {
  Removed done = removeOwnManifest(machine, registration, keepDirectories);
  if (!registration.sandbox) return done;
  Removed copy = removeSandboxCopy(machine, *registration.sandbox);
  std::move(copy.lines.begin(), copy.lines.end(), std::back_inserter(done.lines));
  std::move(copy.failures.begin(), copy.failures.end(), std::back_inserter(done.failures));
  done.removed += copy.removed;
  return done;
}

}  // namespace tarnwick::registration
