/*
 * Builds the doctor's findings for one sandboxed browser. It first checks that the browser can be
 * examined and has made its profile. It then reads the manifest once from the sandbox's own
 * directory, asks the app's kind how the named host would be confined, and passes both to
 * examineReadManifest as a per-user manifest. After that it adds the kind's own findings and, when
 * the manifest names the copy install places, compares that copy with the installed host. Notes
 * end up in this order: the manifest path, the manifest's notes, the copy verdict, then the kind's
 * notes.
 */
#include "register/doctor/sandboxed.h"

#include <cerrno>

#include "platform/os.h"
#include "register/base/command_words.h"
#include "register/doctor/manifest.h"
#include "register/placement/placement.h"
#include "register/placement/registration.h"
#include "register/rules/manifest.h"

namespace tarnwick::registration {

Examination examineSandboxed(const Machine& machine, const SandboxedApp& app,
                             const std::vector<std::string>& ids, const std::string& installed) {
  Examination examination;
  if (!app.registrable.ok()) {
    examination.problems.push_back("cannot be examined: " + app.registrable.message());
    return examination;
  }
  if (notStartedYet(machine, app)) {
    examination.notStarted = true;
    examination.notes.push_back("it has not made " + app.profile +
                                " yet: start it once, then register again with " +
                                words::toolCommand({words::kInstall}));
    return examination;
  }
  const std::string file = manifestPath(app.hosts);
  std::string hostPath;
  // The sandbox writes its directory: a link there is not followed, as it
  // may lead anywhere of the user's; and what it wrote is read once.
  const os::StatusOr<std::string> read = readSandboxManifest(machine, app, kManifestLimit);
  // A link on the way is refused with ELOOP, and only then is the manifest not examined at all.
  // hostPath stays empty, so the kind is asked about no host and the copy check is skipped.
  if (!read.ok() && read.status().error() == ELOOP) {
    examination.problems.push_back(
        "the manifest " + file + " cannot be read: " + read.status().message() +
        ": register again with " + words::toolCommand({words::kInstall}));
  } else {
    if (read.ok()) hostPath = checkManifest(*read, kHostName).hostPath;
    // When no host is named, because the read failed or the manifest names none, no sandbox is
    // made and the reason goes to examineReadManifest in its place.
    const Confinement::Sandbox sandbox{hostPath.empty() ? os::Status::invalid("no host is named")
                                                        : app.kind->confine(machine, app, hostPath),
                                       app.sandboxDirectory};
    const Confinement confinement{sandbox, &machine.writers};
    // This assignment replaces the whole examination, which is still empty at this point.
    examination =
        examineReadManifest(file, read, false, Root(), ids, confinement, Reinstall{"", {}, {}});
  }
  examination.notes.insert(examination.notes.begin(), "uses " + file);
  // What its kind says of it: the host's place, and what it reaches.
  const SandboxFindings found = app.kind->examine(machine, app, hostPath);
  examination.problems.insert(examination.problems.end(), found.problems.begin(),
                              found.problems.end());
  if (hostPath.empty()) {
    examination.notes.insert(examination.notes.end(), found.notes.begin(), found.notes.end());
    return examination;
  }
  // The copy as install made it: the host installed beside this tool.
  std::string copy, expected;
  os::Walk walk;
  // A verdict is given only when the manifest names the copy and every read and walk succeeds; any
  // failure leaves no note. The installed host is read up to 256 MiB (256 << 20 bytes), and the
  // copy at most one byte past that host's size.
  if (hostPath == app.hostCopy() && !installed.empty() &&
      os::readRegularFile(installed, std::size_t{256} << 20, &expected).ok() &&
      os::walkToDirectory(app.copyDirectory, walkRules(machine, app.copyDirectory, false), &walk)
          .ok() &&
      walk.levels.back().readFile("tarnwick-host", expected.size() + 1, &copy).ok()) {
    examination.notes.push_back(
        copy == expected ? "the copy is the host installed at " + installed
                         : "warning: the copy is not the host installed at " + installed +
                               ": register again with " + words::toolCommand({words::kInstall}));
  }
  examination.notes.insert(examination.notes.end(), found.notes.begin(), found.notes.end());
  return examination;
}

}  // namespace tarnwick::registration
