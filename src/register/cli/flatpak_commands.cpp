// install, uninstall and the doctor for Flatpak browsers (flatpak.h).
#include "register/cli/flatpak_commands.h"

#include <algorithm>
#include <cerrno>

#include "platform/os_process.h"
#include "register/browsers/flatpak_apps.h"
#include "register/browsers/machine.h"
#include "register/cli/console.h"
#include "register/cli/options.h"
#include "register/placement/placement.h"
#include "register/readers/key_file.h"
#include "register/rules/manifest.h"
#include "register/rules/sandbox_permissions.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

constexpr std::size_t kHostLimit = std::size_t{256} << 20;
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
bool grantRecorded(const Options& options, const FlatpakApp& app, const PathContext& context) {
  const std::string records = grantRecords(context);
  os::Walk walk;
  std::string record;
  return os::walkToDirectory(records, walkRules(options, records, false), &walk).ok() &&
         walk.levels.back().readFile(app.id, 4096, &record).ok() && record == kRecordText;
}

os::Status forgetGrant(const Options& options, const FlatpakApp& app, const PathContext& context) {
  const std::string records = grantRecords(context);
  os::Walk walk;
  if (os::Status reached = os::walkToDirectory(records, walkRules(options, records, false), &walk);
      !reached.ok()) {
    return reached;
  }
  return walk.levels.back().removeFile(app.id);
}

// How install and uninstall walk to a directory inside the app's own.
os::WalkRules inApp(const Options& options, const FlatpakApp& app, const std::string& directory,
                    bool create) {
  return sandboxWalkRules(options, app.appData, directory, create);
}

// Adds the support directory to the user's override of `app`: through
// `flatpak override --user` where flatpak is there to run (never as root,
// who would run what PATH finds), else by writing the same key file.
os::Status addGrant(const Options& options, const FlatpakApp& app, const PathContext& context) {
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
          os::walkToDirectory(directory, walkRules(options, directory, true), &walk);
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
os::Status removeGrant(const Options& options, const FlatpakApp& app, const PathContext& context) {
  const std::string directory = overridesOf(context);
  os::Walk walk;
  if (os::Status reached =
          os::walkToDirectory(directory, walkRules(options, directory, false), &walk);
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

// Gives the app's sandbox Tarnwick's support directory, unless its
// permissions already do; `said` tells which.
os::Status grantSupport(const Options& options, const FlatpakApp& app, const PathContext& context,
                        std::string* said) {
  const std::string support = context.home + "/" + std::string(kSupportDirectory);
  // flatpak shows a granted directory only once it is there.
  {
    os::Walk walk;
    if (os::Status made = os::walkToDirectory(support, walkRules(options, support, true), &walk);
        !made.ok()) {
      return made;
    }
  }
  if (const std::optional<Access> access =
          accessTo(permissionFiles(app, context), context.home, support);
      access && access->writable) {
    *said = "its sandbox may write to " + support + " already (" + access->entry + " in " +
            access->file + "): no grant added";
    return {};
  }
  // The record goes first, so that a grant never exists without it.
  std::vector<std::string> flaws;
  bool unchanged = false;
  const std::string records = grantRecords(context);
  if (os::Status recorded = placeFile(walkRules(options, records, true), records, app.id,
                                      kRecordText, 0644, os::userId(), &flaws, &unchanged);
      !recorded.ok()) {
    return recorded;
  }
  os::Status granted = addGrant(options, app, context);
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
    (void)removeGrant(options, app, context);
    (void)forgetGrant(options, app, context);
    return granted;
  }
  *said = "granted its sandbox " + support + " and nothing else (in " + overridesOf(context) + "/" +
          app.id + ")";
  return {};
}

}  // namespace

void installFlatpaks(const Options& options, const Machine& here, const std::string& host,
                     const std::vector<std::string>& origins, Console& console, int* written,
                     int* failed) {
  const std::vector<FlatpakApp> apps = selectedFlatpaks(options, here);
  for (const std::string& id : options.flatpaks) {
    if (std::none_of(apps.begin(), apps.end(),
                     [&](const FlatpakApp& app) { return app.id == id; })) {
      console.err << "tarnwick-register: no Flatpak app " << id << " is installed here\n";
      ++*failed;
    }
  }
  if (apps.empty()) return;
  std::string program;
  if (const os::Status read = os::readRegularFile(host, kHostLimit, &program); !read.ok()) {
    console.err << "tarnwick-register: could not read " << host << " to copy it: " << read.message()
                << "\n";
    ++*failed;
    return;
  }
  const unsigned owner = os::userId();
  for (const FlatpakApp& app : apps) {
    const std::string where = app.name + " (Flatpak " + app.id + ")";
    std::vector<std::string> flaws;
    bool copyUnchanged = false, manifestUnchanged = false;
    os::Status done = placeFile(inApp(options, app, app.copyDirectory(), true), app.copyDirectory(),
                                "tarnwick-host", program, 0755, owner, &flaws, &copyUnchanged);
    if (!done.ok()) {
      console.err << "tarnwick-register: could not copy the host to " << app.hostCopy() << " for "
                  << where << ": " << done.message() << "\n";
      ++*failed;
      continue;
    }
    std::string manifest;
    done = manifestText(app.hostCopy(), origins, &manifest);
    if (done.ok()) {
      done = placeManifest(inApp(options, app, app.hosts, true), app.hosts, manifest, owner, &flaws,
                           &manifestUnchanged);
    }
    std::string granted;
    if (done.ok()) done = grantSupport(options, app, here.context, &granted);
    if (!done.ok()) {
      console.err << "tarnwick-register: could not register for " << where << ": " << done.message()
                  << "\n";
      ++*failed;
      continue;
    }
    ++*written;
    console.out << "registered for " << where << ": " << manifestPath(app.hosts)
                << (manifestUnchanged ? " (unchanged)" : "") << "\n  host copy: " << app.hostCopy()
                << (copyUnchanged ? " (unchanged)" : "") << "\n  " << granted << "\n";
  }
}

void uninstallFlatpaks(const Options& options, const Machine& here, Console& console, int* removed,
                       int* failed) {
  for (const FlatpakApp& app : selectedFlatpaks(options, here)) {
    const auto failure = [&](const std::string& what, const os::Status& status) {
      console.err << "tarnwick-register: could not remove " << what << ": " << status.message()
                  << "\n";
      ++*failed;
    };
    // The manifest, when it is this host's.
    os::Walk walk;
    if (os::walkToDirectory(app.hosts, inApp(options, app, app.hosts, false), &walk).ok()) {
      const os::HeldDirectory& held = walk.levels.back();
      std::string text;
      if (held.readFile(kManifestFile, kOwnManifestLimit, &text).ok() && isOurManifest(text)) {
        if (const os::Status gone = held.removeFile(kManifestFile); gone.ok()) {
          console.out << "removed " << manifestPath(app.hosts) << "\n";
          ++*removed;
          if (!options.keepDirectories && walk.levels.size() >= 2) {
            // Removed only when empty: one that holds anything else stays.
            (void)walk.levels[walk.levels.size() - 2].removeDirectory(held.name());
          }
        } else if (!gone.notFound()) {
          failure(manifestPath(app.hosts), gone);
        }
      }
    }
    // The grant install added, as the user's own record says: nothing in
    // the app's directory can make uninstall take away a grant.
    const bool recorded = grantRecorded(options, app, here.context);
    if (recorded) {
      if (const os::Status taken = removeGrant(options, app, here.context); !taken.ok()) {
        failure("the grant in " + overridesOf(here.context) + "/" + app.id, taken);
        continue;
      }
      console.out << "removed the grant of " << kSupportGrant << " from " << app.id << "\n";
      if (const os::Status gone = forgetGrant(options, app, here.context);
          !gone.ok() && !gone.notFound()) {
        failure(grantRecords(here.context) + "/" + app.id, gone);
      }
    }
    // Then the copy.
    os::Walk copy;
    const std::string directory = app.copyDirectory();
    if (!os::walkToDirectory(directory, inApp(options, app, directory, false), &copy).ok())
      continue;
    const os::HeldDirectory& held = copy.levels.back();
    std::string record;
    if (held.readFile(kSandboxGrantRecord, 4096, &record).ok()) {
      std::string override;
      if (!recorded &&
          os::readRegularFile(overridesOf(here.context) + "/" + app.id, 1 << 20, &override).ok()) {
        const std::vector<std::string> entries = keyFileList(override, "Context", "filesystems");
        if (std::find(entries.begin(), entries.end(), kSupportGrant) != entries.end()) {
          console.out << "left the grant of " << kSupportGrant << " in "
                      << overridesOf(here.context) << "/" << app.id
                      << ": its record lies in the app's own directory, which the app can "
                         "write, so it does not show that install added it; if you did not "
                         "grant it yourself, take it out of that file\n";
        }
      }
      (void)held.removeFile(kSandboxGrantRecord);  // goes with the copy; only its directory stays
    }
    if (const os::Status gone = held.removeFile("tarnwick-host"); gone.ok()) {
      console.out << "removed " << app.hostCopy() << "\n";
      ++*removed;
    } else if (!gone.notFound()) {
      failure(app.hostCopy(), gone);
    }
    (void)copy.levels[copy.levels.size() - 2].removeDirectory(held.name());  // only when empty
  }
}

}  // namespace tarnwick::registration
