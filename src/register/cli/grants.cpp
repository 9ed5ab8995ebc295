#include "register/cli/grants.h"

#include <algorithm>
#include <cerrno>

#include "platform/os_process.h"
#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/cli/console.h"
#include "register/cli/options.h"
#include "register/placement/placement.h"
#include "register/readers/key_file.h"
#include "register/rules/manifest.h"
#include "register/rules/sandbox_permissions.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// Where earlier versions recorded a grant: beside the copy, inside the
// app's directory, which its sandbox writes. Such a record proves nothing.
constexpr const char* kSandboxGrantRecord = "granted";

// The user's overrides directory, and the app's file in it.
std::string overridesOf(const PathContext& context) {
  return userInstallation(context) + "/overrides";
}

// Where install records each grant it added, in a file named by the app's
// ID: the user's own state directory, which a sandbox that was not granted
// the home cannot write. (One granted the home can write anything of the
// user's, its overrides too; it never gets a grant from install.)
std::string grantRecords(const PathContext& context) {
  return context.home + "/.local/state/tarnwick/flatpak-grants";
}
const std::string kRecordText = std::string(kSupportGrant) + "\n";

// Whether the user's record says that install added the grant for `app`.
bool grantRecorded(const Options& options, const SandboxedApp& app, const Machine& here) {
  const PathContext& context = here.context;
  const std::string records = grantRecords(context);
  os::Walk walk;
  std::string record;
  return os::walkToDirectory(records, walkRules(options, here.writers, records, false), &walk)
             .ok() &&
         walk.levels.back().readFile(app.id, 4096, &record).ok() && record == kRecordText;
}

os::Status forgetGrant(const Options& options, const SandboxedApp& app, const Machine& here) {
  const PathContext& context = here.context;
  const std::string records = grantRecords(context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(records, walkRules(options, here.writers, records, false), &walk);
      !reached.ok()) {
    return reached;
  }
  return walk.levels.back().removeFile(app.id);
}

// Adds the support directory to the user's override of `app`: through
// `flatpak override --user` where flatpak is there to run (never as root,
// who would run what PATH finds), else by writing the same key file.
os::Status addGrant(const Options& options, const SandboxedApp& app, const Machine& here) {
  const PathContext& context = here.context;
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
  const std::string directory = overridesOf(context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(directory, walkRules(options, here.writers, directory, true), &walk);
      !reached.ok()) {
    return reached;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  if (os::Status read = held.readFile(app.id, std::size_t{1} << 20, &text);
      !read.ok() && !read.notFound()) {
    return read;
  }
  return held.replaceFile(app.id, withListEntry(text, "Context", "filesystems", kSupportGrant),
                          0644);
}

// Takes the grant install added out of the user's override of `app`,
// leaving every other entry as it was, and the file gone once empty.
// (`flatpak override --nofilesystem` would add a refusal instead.)
os::Status removeGrant(const Options& options, const SandboxedApp& app, const Machine& here) {
  const PathContext& context = here.context;
  const std::string directory = overridesOf(context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(directory, walkRules(options, here.writers, directory, false), &walk);
      !reached.ok()) {
    return reached.notFound() ? os::Status() : reached;
  }
  const os::HeldDirectory& held = walk.levels.back();
  std::string text;
  if (os::Status read = held.readFile(app.id, std::size_t{1} << 20, &text); !read.ok()) {
    return read.notFound() ? os::Status() : read;
  }
  const std::string left = withoutListEntry(text, "Context", "filesystems", kSupportGrant);
  if (left == text) return {};
  return left.empty() ? held.removeFile(app.id) : held.replaceFile(app.id, left, 0644);
}

}  // namespace

os::Status grantSupport(const Options& options, const SandboxedApp& app, const Machine& here,
                        std::string* said) {
  const PathContext& context = here.context;
  const std::string support = context.home + "/" + std::string(kSupportDirectory);
  if (app.kind == SandboxKind::Snap) {
    // A snap reaches the home through its home interface, which only
    // snapd (and the user, with snap connect) can give.
    const SandboxReach* reach = here.writers.ownerOf(app.own);
    const SandboxReach::HomePlug plug = reach ? reach->homePlug : SandboxReach::HomePlug::Unknown;
    *said = plug == SandboxReach::HomePlug::Connected
                ? "nothing to grant: it may write " + support +
                      " already (its home interface is connected)"
            : plug == SandboxReach::HomePlug::Unknown
                ? "nothing granted: it may write " + support +
                      " only while its home interface is connected, which snapd could not "
                      "tell; to see: snap connections " +
                      shellWord(app.id)
                : "nothing granted, and it may not write " + support +
                      " until its home interface is connected: snap connect " +
                      shellWord(app.id + ":home");
    return {};
  }
  // flatpak shows a granted directory only once it is there.
  {
    os::Walk walk;
    if (os::Status made =
            os::walkToDirectory(support, walkRules(options, here.writers, support, true), &walk);
        !made.ok()) {
      return made;
    }
  }
  if (const std::optional<Access> access =
          accessTo(permissionFiles(app, context), context.home, support);
      access && access->writable) {
    *said = access->entry == kSupportGrant && grantRecorded(options, app, here)
                ? "granted " + support + " already (in " + access->file + ")"
                : "nothing to grant: its sandbox may write " + support + " already (" +
                      access->entry + " in " + access->file + ")";
    return {};
  }
  // The record goes first, so that a grant never exists without it.
  std::vector<std::string> flaws;
  bool unchanged = false;
  const std::string records = grantRecords(context);
  if (os::Status recorded = placeFile(walkRules(options, here.writers, records, true), records,
                                      app.id, kRecordText, 0644, os::userId(), &flaws, &unchanged);
      !recorded.ok()) {
    return recorded;
  }
  os::Status granted = addGrant(options, app, here);
  const std::optional<Access> access =
      accessTo(permissionFiles(app, context), context.home, support);
  if (granted.ok() && !(access && access->writable)) {
    granted = os::Status::failure(
        EPERM, "the grant of " + support + " does not take: " +
                   (access ? access->entry + " in " + access->file + " still decides"
                           : std::string("flatpak did not record it")));
  }
  if (!granted.ok()) {
    // Undone as far as it goes; what is reported is why the grant failed.
    (void)removeGrant(options, app, here);
    (void)forgetGrant(options, app, here);
    return granted;
  }
  *said = "granted its sandbox " + support + " and nothing else (in " + overridesOf(context) + "/" +
          app.id + ")";
  return {};
}

void takeBackGrant(const Options& options, const SandboxedApp& app, const Machine& here,
                   Console& console, int* failed) {
  const PathContext& context = here.context;
  if (app.kind != SandboxKind::Flatpak) return;
  const auto failure = [&](const std::string& what, const os::Status& status) {
    console.err << "tarnwick-register: could not remove " << what << ": " << status.message()
                << "\n";
    ++*failed;
  };
  if (grantRecorded(options, app, here)) {
    if (const os::Status taken = removeGrant(options, app, here); !taken.ok()) {
      failure("the grant in " + overridesOf(context) + "/" + app.id, taken);
      return;
    }
    console.out << "removed the grant of " << kSupportGrant << " from " << app.id << "\n";
    if (const os::Status gone = forgetGrant(options, app, here); !gone.ok() && !gone.notFound()) {
      failure(grantRecords(context) + "/" + app.id, gone);
    }
    return;
  }
  // A record where earlier versions kept it, inside the app's directory,
  // shows nothing: the grant stays, and the user is told.
  os::Walk copy;
  std::string record, override;
  if (os::walkToDirectory(app.copyDirectory,
                          walkRules(options, here.writers, app.copyDirectory, false), &copy)
          .ok() &&
      copy.levels.back().readFile(kSandboxGrantRecord, 4096, &record).ok() &&
      os::readRegularFile(overridesOf(context) + "/" + app.id, 1 << 20, &override).ok()) {
    const std::vector<std::string> entries = keyFileList(override, "Context", "filesystems");
    if (std::find(entries.begin(), entries.end(), kSupportGrant) != entries.end()) {
      console.out << "left the grant of " << kSupportGrant << " in " << overridesOf(context) << "/"
                  << app.id
                  << ": its record lies in the app's own directory, which the app can "
                     "write, so it does not show that install added it; if you did not "
                     "grant it yourself, take it out of that file\n";
    }
  }
}

}  // namespace tarnwick::registration
