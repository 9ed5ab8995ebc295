/*
 * Judges who besides root and the trusted users could replace a manifest, a host or a manifest
 * directory, and words each finding as a sentence with its remedy. replaceableBy walks the
 * exposures os::exposuresOf reports for a path, skips those above the root and, per user,
 * directories only a group may write, and picks a relocation, a chown, a chmod or no command.
 * othersCanReplace first reports a manifest or parent directory that is a link, then adds what
 * replaceableBy finds with every group counted. readableAgain uses replaceableBy and the sandbox
 * writers only to decide whether a chmod may be offered.
 */
#include "register/rules/trust.h"

#include "platform/os.h"
#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/browsers/writers.h"
#include "util/paths.h"

namespace tarnwick::registration {

std::vector<std::string> replaceableBy(const std::string& path, const std::string& kind,
                                       const std::vector<unsigned>& trusted, const Root& root,
                                       bool perUser, const std::string& consequence,
                                       bool remedies) {
  std::vector<std::string> found;
  const std::string noRemedy =
      " (no command is given: the path was named by someone else, and could point anywhere)";
  for (const os::Exposure& exposure : os::exposuresOf(path, trusted)) {
    const std::string& at = exposure.path;
    // That system's "/" is `root`: what lies above it is not judged.
    if (root.isAbove(at)) continue;
    // Per user, a directory that only its group may write is common (a
    // group of one's own) and not counted.
    if (perUser && !exposure.owned && (exposure.mode & 02) == 0) continue;
    // A link is named as a link even when it is the path itself; otherwise the path takes its kind
    // and anything above it is "the directory", e.g. kind "host" at /opt/h/host exposed through
    // /opt/h gives "the directory /opt/h".
    const std::string subject = (exposure.link ? "the link "
                                 : at == path  ? "the " + kind + " "
                                               : std::string("the directory ")) +
                                at;
    // Without remedies, every finding ends in noRemedy, whatever kind of exposure it is.
    if (!remedies) {
      found.push_back(subject +
                      (exposure.owned
                           ? " belongs to user " + std::to_string(exposure.owner)
                           : std::string(" can be written by users other than its owner")) +
                      ", who " + consequence + noRemedy);
    } else if (exposure.owned && kind == "host" && at != path && !exposure.link) {
      // A directory of another user's above the host is theirs (their
      // home, say): the remedy is a host elsewhere, never taking it.
      found.push_back(subject + " belongs to user " + std::to_string(exposure.owner) + ", who " +
                      consequence + ": register a host that lies in directories of " +
                      (perUser ? "yours or root's" : "root's only, such as under /usr/local"));
    } else if (exposure.owned) {
      // Per user, the chown hands the path to the current user, by name if one is found, else by
      // numeric id; system-wide, to root.
      const std::string owner =
          perUser ? os::userName().value_or(std::to_string(os::userId())) : std::string("root");
      found.push_back(subject + " belongs to user " + std::to_string(exposure.owner) + ", who " +
                      consequence + ": chown " + shellWord(owner) + " " + shellWord(at));
    } else {
      // Per user only others lose write access, since directories that only a group may write were
      // skipped above; system-wide both group and others do.
      found.push_back(subject + " can be written by users other than its owner, who " +
                      consequence + ": chmod " + (perUser ? "o-w " : "go-w ") + shellWord(at));
    }
  }
  return found;
}

std::vector<unsigned> othersTrusted(const std::string& file, const Root& root) {
  // When `root` holds the file and the process is not root, the current user is trusted too;
  // otherwise only root is.
  if (root.holds(file) && !os::runningAsRoot()) return {os::userId()};
  return {};
}

std::vector<std::string> othersCanReplace(const std::string& file, const Root& root) {
  const Root judged = root.around(file);
  const std::vector<unsigned> trusted = othersTrusted(file, root);
  std::vector<std::string> found;
  os::FileInfo info;
  if (os::linkInfo(file, &info).ok() && info.link) {
    found.push_back("the manifest " + file + " is a symbolic link: whoever can change what " +
                    "it points to can redirect every user's browser: register again with " +
                    words::systemInstallCommand(judged));
  }
  if (os::linkInfo(os::parentOf(file), &info).ok() && info.link) {
    found.push_back("the directory " + os::parentOf(file) +
                    " is a symbolic link, which install refuses: whoever can change what it "
                    "points to can redirect every user's browser: make it a directory of "
                    "root's and register again with " +
                    words::systemInstallCommand(judged));
  }
  // System-wide, so perUser is false and a directory its group may write counts as well.
  for (const std::string& line :
       replaceableBy(file, "manifest", trusted, judged, false,
                     "can point every user's browser at a program of their own")) {
    found.push_back(line);
  }
  return found;
}

std::string readableAgain(const std::string& directory, bool systemWide, const Writers& writers) {
  // chmod follows a link: a path that someone else could have replaced gets
  // no command built from it.
  const std::vector<std::string> others =
      replaceableBy(directory, "directory",
                    systemWide ? std::vector<unsigned>{} : std::vector<unsigned>{os::userId()},
                    Root(), !systemWide, "could have put something else there");
  // Only the first finding is quoted: one path that someone else could have replaced is enough to
  // give no chmod at all.
  if (!others.empty()) return "(no command is given: " + others.front() + ")";
  if (const std::vector<std::string> sandboxes = writers.writersOf(directory); !sandboxes.empty()) {
    return "(no command is given: " + sandboxes.front() + ")";
  }
  // E.g. systemWide true gives "with `sudo chmod 755 DIR`", with DIR passed through shellWord; per
  // user the sudo is left out.
  return std::string("with `") + (systemWide ? "sudo " : "") + "chmod 755 " + shellWord(directory) +
         "`";
}

}  // namespace tarnwick::registration
