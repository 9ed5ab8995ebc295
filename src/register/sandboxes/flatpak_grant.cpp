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
namespace {

// Where earlier versions recorded a grant: beside the copy, inside the
// app's directory, which its sandbox writes. Such a record proves nothing.
constexpr const char* kSandboxGrantRecord = "granted";

}  // namespace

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

bool grantRecorded(const Machine& machine, const SandboxedApp& app) {
  const std::string records = grantRecords(machine.context);
  os::Walk walk;
  std::string record;
  return os::walkToDirectory(records, walkRules(machine, records, false), &walk).ok() &&
         walk.levels.back().readFile(app.id, 4096, &record).ok() && record == kRecordText;
}

os::Status forgetGrant(const Machine& machine, const SandboxedApp& app) {
  const std::string records = grantRecords(machine.context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(records, walkRules(machine, records, false), &walk);
      !reached.ok()) {
    return reached;
  }
  return walk.levels.back().removeFile(app.id);
}

// Adds the support directory to the user's override of `app`: through
// `flatpak override --user` where flatpak is there to run (never as root,
// who would run what PATH finds), else by writing the same key file.
os::Status addGrant(const Machine& machine, const SandboxedApp& app) {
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
  const std::string directory = overridesOf(machine.context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(directory, walkRules(machine, directory, true), &walk);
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
os::Status removeGrant(const Machine& machine, const SandboxedApp& app) {
  const std::string directory = overridesOf(machine.context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(directory, walkRules(machine, directory, false), &walk);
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

os::StatusOr<std::string> grantSupport(const Machine& machine, const SandboxedApp& app) {
  const PathContext& context = machine.context;
  const std::string support = supportOf(context);
  // flatpak shows a granted directory only once it is there.
  {
    os::Walk walk;
    if (os::Status made = os::walkToDirectory(support, walkRules(machine, support, true), &walk);
        !made.ok()) {
      return made;
    }
  }
  const XdgPlaces places = xdgPlaces(context);
  if (const std::optional<Access> access =
          accessTo(permissionsOf(permissionFiles(app, context), places), support);
      access && access->writable) {
    return access->entry == kSupportGrant && grantRecorded(machine, app)
               ? "granted " + support + " already (in " + access->file + ")"
               : "nothing to grant: its sandbox may write " + support + " already (" +
                     access->entry + " in " + access->file + ")";
  }
  // flatpak exposes what a link there leads to: a support directory that
  // another sandbox could point elsewhere would hand this one that place.
  if (const std::vector<std::string> others =
          machine.writers.redirectorsOf(support, app.sandboxDirectory);
      !others.empty()) {
    return os::Status::failure(EPERM, "not granted: " + support +
                                          " could lead elsewhere, and the grant with it (" +
                                          others.front() + ")");
  }
  // The record goes first, so that a grant never exists without it.
  const std::string records = grantRecords(context);
  if (const auto recorded = placeFile(walkRules(machine, records, true), records, app.id,
                                      kRecordText, 0644, os::userId());
      !recorded.ok()) {
    return recorded.status();
  }
  os::Status granted = addGrant(machine, app);
  const std::optional<Access> access =
      accessTo(permissionsOf(permissionFiles(app, context), places), support);
  if (granted.ok() && !(access && access->writable)) {
    granted = os::Status::failure(
        EPERM, "the grant of " + support + " does not take: " +
                   (access ? access->entry + " in " + access->file + " still decides"
                           : std::string("flatpak did not record it")));
  }
  if (!granted.ok()) {
    // Undone as far as it goes; what is reported is why the grant failed.
    (void)removeGrant(machine, app);
    (void)forgetGrant(machine, app);
    return granted;
  }
  return "granted its sandbox " + support + " and nothing else (in " + overridesOf(context) + "/" +
         app.id + ")";
}

Withdrawn withdrawSupportGrant(const Machine& machine, const SandboxedApp& app) {
  Withdrawn taken;
  const PathContext& context = machine.context;
  const auto failure = [&](const std::string& what, const os::Status& status) {
    taken.failures.push_back(
        os::Status::failure(status.error(), "could not remove " + what + ": " + status.message()));
  };
  // A record where earlier versions kept it, inside the app's directory,
  // shows nothing: the grant stays, and the user is told. The record
  // itself goes with the copy.
  os::Walk copy;
  std::string record, override;
  const bool oldRecord =
      os::walkToDirectory(app.copyDirectory, walkRules(machine, app.copyDirectory, false), &copy)
          .ok() &&
      copy.levels.back().readFile(kSandboxGrantRecord, 4096, &record).ok();
  if (oldRecord) (void)copy.levels.back().removeFile(kSandboxGrantRecord);
  if (grantRecorded(machine, app)) {
    if (const os::Status removed = removeGrant(machine, app); !removed.ok()) {
      failure("the grant in " + overridesOf(context) + "/" + app.id, removed);
      return taken;
    }
    taken.lines.push_back("removed the grant of " + std::string(kSupportGrant) + " from " + app.id);
    if (const os::Status gone = forgetGrant(machine, app); !gone.ok() && !gone.notFound()) {
      failure(grantRecords(context) + "/" + app.id, gone);
    }
    return taken;
  }
  if (oldRecord &&
      os::readRegularFile(overridesOf(context) + "/" + app.id, 1 << 20, &override).ok()) {
    const std::vector<std::string> entries = keyFileList(override, "Context", "filesystems");
    if (std::find(entries.begin(), entries.end(), kSupportGrant) != entries.end()) {
      taken.lines.push_back("left the grant of " + std::string(kSupportGrant) + " in " +
                            overridesOf(context) + "/" + app.id +
                            ": its record lies in the app's own directory, which the app can "
                            "write, so it does not show that install added it; if you did not "
                            "grant it yourself, take it out of that file");
    }
  }
  return taken;
}

}  // namespace tarnwick::registration
