#include "register/sandboxes/flatpak_grant.h"

#include <cerrno>

#include "platform/os.h"
#include "platform/os_process.h"
#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/placement/placement.h"
#include "register/readers/key_file.h"
#include "register/sandboxes/flatpak.h"
#include "util/paths.h"

namespace tarnwick::registration {

std::string overridesOf(const PathContext& context) {
  return userInstallation(context) + "/overrides";
}

std::string grantRecords(const PathContext& context) {
  return context.home + "/.local/state/tarnwick/flatpak-grants";
}
const std::string kRecordText = std::string(kSupportGrant) + "\n";

std::string supportOf(const PathContext& context) {
  return context.home + "/" + std::string(kSupportDirectory);
}

bool grantRecorded(const Machine& here, const SandboxedApp& app) {
  const std::string records = grantRecords(here.context);
  os::Walk walk;
  std::string record;
  return os::walkToDirectory(records, walkRules(here, records, false), &walk).ok() &&
         walk.levels.back().readFile(app.id, 4096, &record).ok() && record == kRecordText;
}

os::Status forgetGrant(const Machine& here, const SandboxedApp& app) {
  const std::string records = grantRecords(here.context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(records, walkRules(here, records, false), &walk);
      !reached.ok()) {
    return reached;
  }
  return walk.levels.back().removeFile(app.id);
}

// Adds the support directory to the user's override of `app`: through
// `flatpak override --user` where flatpak is there to run (never as root,
// who would run what PATH finds), else by writing the same key file.
os::Status addGrant(const Machine& here, const SandboxedApp& app) {
  if (!os::runningAsRoot()) {
    os::ProcessOptions run;
    run.arguments = {"flatpak", "override", "--user", std::string("--filesystem=") + kSupportGrant,
                     app.id};
    run.searchPath = true;
    const os::Completion done = os::runToCompletion(run, "", os::monotonicMilliseconds() + 30000);
    if (done.started.ok()) {
      if (done.exit.exited && done.exit.status == 0) return {};
      std::string said = done.streams.errors.substr(0, done.streams.errors.find('\n'));
      return os::Status::failure(
          EIO, "flatpak override failed" + (said.empty() ? std::string() : ": " + said));
    }
    if (!done.started.notFound()) return done.started;
  }
  const std::string directory = overridesOf(here.context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(directory, walkRules(here, directory, true), &walk);
      !reached.ok()) {
    return reached;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  if (os::Status read = held.readFile(app.id, std::size_t{1} << 20, &text);
      !read.ok() && !read.notFound()) {
    return read;
  }
  // Only a file GLib reads is edited: anything else would be read another
  // way after the edit than before.
  if (const KeyFileList read = readKeyFileList(text, "Context", "filesystems"); !read.status.ok()) {
    return os::Status::invalid(directory + "/" + app.id +
                               " is not a key file that flatpak reads (" + read.status.message() +
                               "): correct it, then register again");
  }
  return held.replaceFile(app.id, withListEntry(text, "Context", "filesystems", kSupportGrant),
                          0644);
}

// Takes the grant install added out of the user's override of `app`,
// leaving every other entry as it was, and the file gone once empty.
// (`flatpak override --nofilesystem` would add a refusal instead.)
os::Status removeGrant(const Machine& here, const SandboxedApp& app) {
  const std::string directory = overridesOf(here.context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(directory, walkRules(here, directory, false), &walk);
      !reached.ok()) {
    return reached.notFound() ? os::Status() : reached;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  if (os::Status read = held.readFile(app.id, std::size_t{1} << 20, &text); !read.ok()) {
    return read.notFound() ? os::Status() : read;
  }
  if (const KeyFileList read = readKeyFileList(text, "Context", "filesystems"); !read.status.ok()) {
    return os::Status::invalid(directory + "/" + app.id +
                               " is not a key file that flatpak reads (" + read.status.message() +
                               "): the grant is left in it");
  }
  const std::string left = withoutListEntry(text, "Context", "filesystems", kSupportGrant);
  if (left == text) return {};
  return left.empty() ? held.removeFile(app.id) : held.replaceFile(app.id, left, 0644);
}

}  // namespace tarnwick::registration
