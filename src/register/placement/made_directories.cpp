/*
 * Keeps a per-user record, one path per line, of directories install made below the home, and
 * takes them back on uninstall. noteMadeDirectories merges new paths in, together with the
 * record's own missing ancestors. removeMadeDirectories removes only recorded ancestors of the
 * given manifest directories, deepest first and only when empty. Once nothing else is noted, it
 * drops the record and its own directories. Every walk goes by descriptor as walkRules say.
 */
#include "register/placement/made_directories.h"

#include <algorithm>
#include <cerrno>

#include "register/placement/placement.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

constexpr char kRecordName[] = "made-directories";
// At most 1 MiB (1 << 20 bytes) of the record is read.
constexpr std::size_t kRecordLimit = std::size_t{1} << 20;

std::string recordDirectory(const Machine& machine) {
  return machine.home + "/.local/state/tarnwick";
}

// A record that cannot be reached or read counts as empty, so removal then does nothing. Blank
// lines are skipped and a last line without a newline is kept: "a\n\nb" gives {"a","b"}.
std::vector<std::string> readRecord(const Machine& machine) {
  const std::string directory = recordDirectory(machine);
  os::Walk walk;
  std::string text;
  if (!os::walkToDirectory(directory, walkRules(machine, directory, false), &walk).ok() ||
      !walk.levels.back().readFile(kRecordName, kRecordLimit, &text).ok()) {
    return {};
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

os::Status writeRecord(const Machine& machine, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\n");
  const std::string directory = recordDirectory(machine);
  return placeFile(walkRules(machine, directory, true), directory, kRecordName, text, 0644,
                   os::userId())
      .status();
}

// Counts slashes. Sorting by this, greatest first, removes children before parents: /h/.config/x
// (3) comes before /h/.config (2).
std::size_t depth(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// Removes the empty directory `path`, reached by descriptor as uninstall
// walks; whether it is gone (removed now, or already).
bool removeIfEmpty(const Machine& machine, const std::string& path) {
  const std::string parent = os::parentOf(path);
  os::Walk walk;
  const os::Status reached = os::walkToDirectory(parent, walkRules(machine, parent, false), &walk);
  // A parent that cannot be reached counts as gone only when it does not exist. A directory that
  // still holds anything is not removed, and the result is false.
  if (!reached.ok()) return reached.notFound();
  const os::Status removed = walk.levels.back().removeDirectory(path.substr(parent.size() + 1));
  return removed.ok() || removed.notFound();
}

}  // namespace

std::vector<std::string> missingBelow(const std::string& home, const std::string& directory) {
  std::vector<std::string> missing;
  if (home.empty() || !isBelow(directory, home) || directory == home) return missing;
  // Stops at each slash after the home. With home /home/u and /home/u/.config/b, it checks
  // /home/u/.config, then the whole path once find gives npos, which ends the loop; results run
  // shallowest first.
  for (std::size_t slash = home.size(); slash != std::string::npos;) {
    slash = directory.find('/', slash + 1);
    const std::string at = directory.substr(0, slash);
    if (!os::pathExists(at)) missing.push_back(at);
  }
  return missing;
}

os::Status noteMadeDirectories(const Machine& machine, const std::vector<std::string>& made) {
  if (made.empty() || machine.home.empty()) return {};
  std::vector<std::string> lines = readRecord(machine);
  std::vector<std::string> adding = made;
  // What the record itself makes is the record's to take back too.
  for (const std::string& sandboxDirectory : missingBelow(machine.home, recordDirectory(machine))) {
    adding.push_back(sandboxDirectory);
  }
  // The record's missing ancestors are found before writeRecord makes them. Paths already noted
  // are skipped, and with nothing new there is no write.
  const std::size_t before = lines.size();
  for (const std::string& directory : adding) {
    if (std::find(lines.begin(), lines.end(), directory) == lines.end()) lines.push_back(directory);
  }
  if (lines.size() == before) return {};
  return writeRecord(machine, lines);
}

std::vector<std::string> removeMadeDirectories(const Machine& machine,
                                               const std::vector<std::string>& directories) {
  std::vector<std::string> said;
  std::vector<std::string> record = readRecord(machine);
  if (record.empty()) return said;
  // Only what lies on the way to a manifest directory taken back, below
  // the home, whatever the record says.
  const auto onTheWay = [&](const std::string& path) {
    return isBelow(path, machine.home) && path != machine.home &&
           std::any_of(directories.begin(), directories.end(),
                       [&](const std::string& directory) { return isWithin(directory, path); });
  };
  std::vector<std::string> removable;
  std::copy_if(record.begin(), record.end(), std::back_inserter(removable), onTheWay);
  std::sort(removable.begin(), removable.end(),
            [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  for (const std::string& directory : removable) {
    // Checked before removing, so a directory that is already gone leaves the record without a
    // "removed" line. One that is not empty stays in the record.
    const bool existed = os::pathExists(directory);
    if (!removeIfEmpty(machine, directory)) continue;
    if (existed) said.push_back("removed " + directory);
    std::erase(record, directory);
  }
  // Once nothing else is noted, the record goes, and what was made for it.
  const std::string sandboxDirectory = recordDirectory(machine);
  // True when every remaining line is the record's directory or one of its ancestors, and also
  // when none are left.
  const bool onlyItsOwn = std::all_of(record.begin(), record.end(), [&](const std::string& line) {
    return isWithin(sandboxDirectory, line);
  });
  if (!onlyItsOwn) {
    (void)writeRecord(machine, record);
    return said;
  }
  os::Walk walk;
  if (os::walkToDirectory(sandboxDirectory, walkRules(machine, sandboxDirectory, false), &walk)
          .ok()) {
    (void)walk.levels.back().removeFile(kRecordName);
  }
  // Once the record file is gone, its directory and any recorded ancestors are removed deepest
  // first, each only if it is below the home, present and empty.
  std::sort(record.begin(), record.end(),
            [](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
  for (const std::string& directory : record) {
    if (isBelow(directory, machine.home) && os::pathExists(directory) &&
        removeIfEmpty(machine, directory)) {
      said.push_back("removed " + directory);
    }
  }
  return said;
}

}  // namespace tarnwick::registration
