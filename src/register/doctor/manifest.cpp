// The doctor's examination of one manifest, in the stages the browser's
// own checks and ours come in.
#include "register/doctor/manifest.h"

#include <algorithm>
#include <string>

#include "platform/os.h"
#include "platform/os_systems.h"
#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/browsers/app_bundle.h"
#include "register/browsers/machine.h"
#include "register/doctor/trial_runs.h"
#include "register/probes/trial_run.h"
#include "register/rules/gatekeeper.h"
#include "register/rules/manifest.h"
#include "register/rules/trust.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

// Every directory from the root down to `path`'s parent must let other users
// through, or their browsers cannot reach the file. Under a `root` that
// stands for another system's "/", the walk ends at that root: what lies
// above it is not part of that system.
std::vector<std::string> unsearchableAncestors(const std::string& path, const Root& root) {
  const std::string top = root.around(path).top();
  std::vector<std::string> closed;
  for (std::string directory = os::parentOf(path);; directory = os::parentOf(directory)) {
    os::FileInfo info;
    if (os::fileInfo(directory, &info).ok() && !info.searchableByOthers()) {
      closed.push_back(directory);
    }
    if (directory == top || directory == "/" || directory == ".") break;
  }
  return closed;
}

}  // namespace

Examination examineManifest(const std::string& file, bool systemWide, const Root& root,
                            const std::vector<std::string>& extensionIds,
                            const Confinement& confinement, const Reinstall& again) {
  const os::StatusOr<std::string> read = readBoundedFile(file);
  return examineReadManifest(file, read, systemWide, root, extensionIds, confinement, again);
}

namespace {

// One examination of a manifest, in the stages the browser's own checks
// and ours come in. Each stage adds its findings to `result`; one that
// returns false has found what ends the examination.
class ManifestExamination {
 public:
  ManifestExamination(const std::string& file, bool systemWide, const Root& root,
                      const Confinement& confinement, const Reinstall& again)
      : file_(file),
        systemWide_(systemWide),
        root_(root),
        confinement_(confinement),
        again_(again),
        registerAgain_(": register again with `" + again.command(systemWide, root) + "`") {}

  Examination run(const os::StatusOr<std::string>& read,
                  const std::vector<std::string>& extensionIds) {
    if (!judgeManifest(read, extensionIds)) return std::move(result_);
    remedyForForbidden();
    everyUserReadsManifest();
    whoElseChoseManifest();
    if (!judgeHost()) return std::move(result_);
    whoElseCouldReplaceHost();
    macNotes();
    if (mayStart()) trialRuns();
    return std::move(result_);
  }

 private:
  // What the browser checks of the manifest, and which of the extensions
  // it would start the host for ("allowed_origins", matched as
  // native_process_launcher.cc's MatchesSecurityOrigin does).
  bool judgeManifest(const os::StatusOr<std::string>& read,
                     const std::vector<std::string>& extensionIds) {
    if (!read.ok()) {
      result_.problems.push_back("the manifest " + file_ + " cannot be read (" +
                                 read.status().message() + ")" + registerAgain_);
      return false;
    }
    manifest_ = checkManifest(*read, kHostName);
    for (const std::string& rule : manifest_.problems) {
      result_.problems.push_back("the manifest " + file_ + " is refused: " + rule + registerAgain_);
    }
    for (const std::string& id : extensionIds) {
      (manifest_.allows(id) ? allowed_ : forbidden_).push_back(id);
    }
    return true;
  }

  // The remedy keeps the extensions the manifest allows already, and the
  // host it names (a sandbox's copy is install's to make): install writes
  // exactly what it is given.
  void remedyForForbidden() {
    if (!manifest_.problems.empty() || forbidden_.empty()) return;
    std::string ids, command = again_.command(systemWide_, root_, false);
    if (!confinement_.sandbox && manifest_.hostPath.starts_with("/")) {
      command.append(" ").append(words::kHost).append(" ").append(shellWord(manifest_.hostPath));
    }
    std::vector<std::string> wanted;
    for (const std::string& origin : manifest_.origins) {
      constexpr std::string_view kScheme = "chrome-extension://";
      if (origin.starts_with(kScheme) && origin.size() == kScheme.size() + 33) {
        wanted.push_back(origin.substr(kScheme.size(), 32));
      }
    }
    for (const std::string& id : forbidden_) {
      ids += (ids.empty() ? "" : ", ") + id;
      wanted.push_back(id);
    }
    for (const std::string& id : wanted) {
      command.append(" ").append(words::kExtensionId).append(" ").append(shellWord(id));
    }
    result_.problems.push_back("the manifest " + file_ + " does not allow the Tarnwick extension" +
                               (forbidden_.size() == 1 ? " " : "s ") + ids +
                               " in \"allowed_origins\": register again with: " + command);
  }

  // Every user's browser must be able to read every user's manifest, and
  // no one but root may replace it.
  void everyUserReadsManifest() {
    if (!systemWide_) return;
    os::FileInfo info;
    if (os::fileInfo(file_, &info).ok() && !info.readableByOthers()) {
      result_.problems.push_back("the manifest " + file_ +
                                 " is not readable by other users: chmod 644 " + shellWord(file_));
    }
    for (const std::string& closed : unsearchableAncestors(file_, root_)) {
      result_.problems.push_back("the directory " + closed + " keeps other users out: chmod o+x " +
                                 shellWord(closed));
    }
    result_.security = othersCanReplace(file_, root_);
  }

  // Per user, the user and root may change what the user's browser reads;
  // so may whoever owns the manifest, who decides what it says anyway. But
  // what another user's manifest names is theirs to choose: it is never
  // started as this user, and no remedy is built from a path that they, or
  // a sandbox, chose.
  void whoElseChoseManifest() {
    userTrusted_.push_back(os::userId());
    if (os::FileInfo info; os::linkInfo(file_, &info).ok()) {
      userTrusted_.push_back(info.owner);
      if (info.owner != os::userId() && info.owner != 0) othersManifest_ = info.owner;
    }
    othersChose_ = othersManifest_ || confinement_.sandbox.has_value() ||
                   (confinement_.writers && !confinement_.writers->writersOf(file_).empty());
    if (systemWide_) return;
    for (const std::string& line :
         replaceableBy(file_, "manifest", userTrusted_, Root(), true,
                       "can point the browser at a program of their own")) {
      result_.security.push_back(line);
    }
  }

  // The program the manifest names: there, a regular file, and one that
  // every user it is registered for may run.
  bool judgeHost() {
    const std::string& host = manifest_.hostPath;
    if (host.empty() || host[0] != '/') return false;
    os::FileInfo info;
    if (const os::Status found = os::fileInfo(host, &info); !found.ok()) {
      result_.problems.push_back(
          "the host " + host + " named by " + file_ +
          (found.notFound() ? " does not exist" : " cannot be reached (" + found.message() + ")") +
          ": reinstall Tarnwick, or register the host installed beside this tool with `" +
          again_.command(systemWide_, root_) + "`");
      return false;
    }
    if (info.type != os::FileType::Regular) {
      result_.problems.push_back("the host " + host +
                                 " is not a regular file: register the host installed beside this "
                                 "tool with `" +
                                 again_.command(systemWide_, root_) + "`");
      return false;
    }
    const std::string noRemedy =
        " (no command is given: the manifest that names it was written where someone else could)";
    if (!os::mayExecute(host) || (systemWide_ && !info.searchableByOthers())) {
      result_.problems.push_back("the host " + host + " is not executable" +
                                 (systemWide_ ? " by every user" : "") +
                                 (othersChose_ ? noRemedy : ": chmod 755 " + shellWord(host)));
      return false;
    }
    if (systemWide_) {
      for (const std::string& closed : unsearchableAncestors(host, root_)) {
        result_.problems.push_back("the directory " + closed + " keeps other users from the host" +
                                   (othersChose_ ? noRemedy : ": chmod o+x " + shellWord(closed)));
      }
    }
    return true;
  }

  // The browser runs whatever program is at the host's path: whoever can
  // replace it chooses what the browsers that read the manifest run.
  void whoElseCouldReplaceHost() {
    const std::string& host = manifest_.hostPath;
    const std::vector<std::string> hostExposed =
        systemWide_
            ? replaceableBy(host, "host", othersTrusted(file_, root_), Root(), false,
                            "can make every user's browser run a program of their own",
                            !othersChose_)
            : replaceableBy(host, "host", userTrusted_, Root(), true,
                            "can make the browser run a program of their own", !othersChose_);
    result_.security.insert(result_.security.end(), hostExposed.begin(), hostExposed.end());
  }

  // What macOS and Homebrew do around the host.
  void macNotes() {
    const std::string& host = manifest_.hostPath;
    for (const std::string& problem : gatekeeperProblems(host)) result_.problems.push_back(problem);
    if (const std::optional<std::string> warning = quarantineWarning(host)) {
      result_.notes.push_back(*warning);
    }
    if (const std::optional<std::string> lasting = upgradeProofPath(host)) {
      result_.notes.push_back("warning: " + host +
                              " is inside a versioned Homebrew keg, which the next upgrade "
                              "deletes: register again with `" +
                              again_.command(systemWide_, root_) + " " + words::kHost + " " +
                              shellWord(*lasting) + "`");
    }
  }

  // Whether the host may be started here. A manifest the browser refuses
  // starts nothing, so there is nothing to try. Root never starts a program
  // that another user can change (the host, the manifest that names it, or
  // a directory above either; the browser itself never runs as root); the
  // program another user's manifest names is theirs to choose; and a
  // program a sandbox could have replaced or named would run with all of
  // the user's rights outside it.
  bool mayStart() {
    if (!manifest_.problems.empty()) return false;
    const std::string& host = manifest_.hostPath;
    result_.notes.push_back("host: " + host);
    if (std::optional<std::string> warning = openerWarning()) result_.notes.push_back(*warning);
    if (std::optional<std::string> refused = rootRefusal(host, file_)) {
      result_.notes.push_back(*refused);
      return false;
    }
    if (othersManifest_) {
      result_.security.push_back(
          "the manifest " + file_ + " belongs to user " + std::to_string(*othersManifest_) +
          ", who chooses what it starts: the doctor does not run that as you");
      result_.notes.push_back("self-test: not run, as the manifest belongs to user " +
                              std::to_string(*othersManifest_));
      return false;
    }
    if (confinement_.sandbox && !confinement_.sandbox->made.ok()) {
      result_.notes.push_back(
          "self-test: not run, as the host is started only inside a sandbox like "
          "the browser's, and " +
          confinement_.sandbox->made.status().message());
      return false;
    }
    // Outside the sandbox that could have written it, it never runs: not
    // when another sandbox could have replaced the host or the manifest that
    // names it, nor when either leads onto /proc or nowhere.
    if (confinement_.writers) {
      const std::string within = confinement_.sandbox ? confinement_.sandbox->within : "";
      std::vector<std::string> writers = confinement_.writers->writersOf(host, within);
      const std::vector<std::string> naming = confinement_.writers->writersOf(file_, within);
      writers.insert(writers.end(), naming.begin(), naming.end());
      if (!writers.empty()) {
        result_.notes.push_back("self-test: not run, as " + writers.front() +
                                (within.empty()
                                     ? ", and the browser runs it outside any sandbox"
                                     : ", which the sandbox it would run in cannot stop"));
        return false;
      }
    }
    return true;
  }

  // The host started as each allowed extension would start it; a sandbox
  // that could not be made has ended the examination before.
  void trialRuns() {
    result_.absorb(
        startedAsAllowed(manifest_.hostPath, allowed_,
                         confinement_.sandbox ? *confinement_.sandbox->made : Confined{}));
    result_.selfTested = !allowed_.empty();
  }

  const std::string& file_;
  const bool systemWide_;
  const Root& root_;
  const Confinement& confinement_;
  const Reinstall& again_;
  const std::string registerAgain_;
  Examination result_;
  Manifest manifest_;
  std::vector<std::string> allowed_, forbidden_;
  std::vector<unsigned> userTrusted_;
  std::optional<unsigned> othersManifest_;
  bool othersChose_ = false;
};

}  // namespace

Examination examineReadManifest(const std::string& file, const os::StatusOr<std::string>& read,
                                bool systemWide, const Root& root,
                                const std::vector<std::string>& extensionIds,
                                const Confinement& confinement, const Reinstall& again) {
  return ManifestExamination(file, systemWide, root, confinement, again).run(read, extensionIds);
}

}  // namespace tarnwick::registration
