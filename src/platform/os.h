// The operating system, for every program of the project: files and
// directories, atomic replacement, the host's standard streams, randomness,
// clocks, the user, the program's own path and extended attributes.
// Processes are in os_process.h. This layer and its implementation are the only
// code that includes the system's headers or asks which system it runs on.
//
// Every call that can fail says why through a Status (status.h): success,
// or the errno of the step that failed (with a reason of its own where no
// errno fits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "util/byte_source.h"

namespace tarnwick::os {

// ---- Files and directories ------------------------------------------------

enum class FileType { Regular, Directory, Fifo, Other };

struct FileInfo {
  FileType type = FileType::Other;
  unsigned mode = 0;   // the permission bits, 07777 at most
  unsigned owner = 0;  // the owning user's id
  bool link = false;   // a symbolic link itself (only from linkInfo)
  bool readableByOthers() const { return (mode & 04) != 0; }
  bool searchableByOthers() const { return (mode & 01) != 0; }
  // Whether users other than the owner may replace what is in it: writable
  // by its group or by everyone, and not sticky (as /tmp is).
  bool writableByOthers() const { return (mode & 022) != 0 && (mode & 01000) == 0; }
};

// What is at `path`, following symbolic links; the failure says why nothing
// usable is (missing, a loop of links, no permission on the way).
Status fileInfo(const std::string& path, FileInfo* info);
// What is at `path` itself: a symbolic link is described, not followed.
Status linkInfo(const std::string& path, FileInfo* info);
// Sets the permission bits, or the owner (keeping the group), of `path`.
Status setMode(const std::string& path, unsigned mode);
Status setOwner(const std::string& path, unsigned owner);
bool pathExists(const std::string& path);
// Whether this process may execute the file at `path`.
bool mayExecute(const std::string& path);
// Whether `path` is a regular file (through links) that this process may
// execute.
bool isExecutableFile(const std::string& path);

// Makes `path` a directory, with every missing parent. Succeeds when it is a
// directory afterwards, whether or not it was there before; fails with
// ENOTDIR when something else is in the way. Each directory it creates gets
// `mode` exactly, whatever the umask, when `mode` is given (the umask is set
// aside for each mkdir, so call it with a mode only while no other thread
// creates files), and 0777 less the umask otherwise; the parent of each one
// it creates is synced, so that the new entry survives a crash.
Status createDirectories(const std::string& path, std::optional<unsigned> mode = std::nullopt);

// Whether this process runs inside a Flatpak sandbox (its /.flatpak-info is
// there).
bool inFlatpakSandbox();
// Whether what is written at `path`, or below it, would outlive the sandbox
// this process runs in: the nearest directory of `path` that exists is not
// on the sandbox's own root file system, which is thrown away with it. Only
// the places the app's permissions bring in (its ~/.var/app directory, a
// granted directory) are kept.
bool outlivesSandbox(const std::string& path);

// The mode files are written with, and whether the umask is known to leave
// every bit of it: then a new file has it from its creation, and no second
// call sets it.
struct WriteMode {
  WriteMode(unsigned modeBits, bool spared = false)  // NOLINT: a mode converts
      : bits(modeBits), sparedByUmask(spared) {}
  unsigned bits;
  bool sparedByUmask;
};

// The process's umask. It is set aside for an instant to be read, so it is
// asked while no other thread creates files (the host asks once, first).
unsigned currentUmask();

// Replaces the file at `path` with `bytes` in one step: readers see the old
// content or the new, never a part, and never a file with another mode than
// `mode`, whatever the umask. On failure the target is as it was and nothing
// else is left behind, with one exception: a failed sync of the directory
// after the rename, when the new content is in place but its durability was
// not confirmed. With `clearAbandoned`, temporary files that writers killed
// before their rename left behind are removed first.
// (What a crash leaves on each system: syncFile in os_posix.cpp.)
// The bytes come from `bytes` as it hands them over.
Status writeFileAtomically(const std::string& path, ByteSource& bytes, WriteMode mode,
                           bool clearAbandoned = true);
inline Status writeFileAtomically(const std::string& path, std::string_view bytes, WriteMode mode,
                                  bool clearAbandoned = true) {
  PiecesSource source(std::span(&bytes, 1));
  return writeFileAtomically(path, source, mode, clearAbandoned);
}

// The text of the regular file (a symbolic link to one is fine) at `path`,
// of at most `limit` bytes. It is opened without blocking, so that a FIFO or
// a device at that name neither hangs nor exhausts the reader; those fail
// as "not a regular file".
Status readRegularFile(const std::string& path, std::size_t limit, std::string* text);

// ---- Paths walked by descriptor ---------------------------------------------
//
// For programs that run as root in directories others may share: a
// directory is reached from "/" down, one component at a time, each opened
// without following a link, and everything done in it afterwards goes
// through that descriptor, so it happens in the directory that was checked,
// whatever is renamed or linked at its path meanwhile.

// A directory held open. Entries are named relative to it and, when they
// are links, are never followed.
class HeldDirectory {
 public:
  HeldDirectory() = default;
  HeldDirectory(int fd, std::string path, std::string name);
  HeldDirectory(HeldDirectory&& other) noexcept;
  HeldDirectory& operator=(HeldDirectory&& other) noexcept;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory();

  const std::string& path() const { return path_; }  // as it was reached
  const std::string& name() const { return name_; }  // its entry in the level above
  Status info(FileInfo* info) const;
  // What is at the entry `name` itself; a link is described, not followed.
  Status entryInfo(const std::string& name, FileInfo* info) const;
  // Gives the directory `owner` (keeping the group), then `mode`, and checks
  // afterwards that both hold: a user who owned it until the first step can
  // no longer change it after, and the check says so if they did before.
  Status setOwnerAndMode(unsigned owner, unsigned mode) const;
  // Whether it is held only to search it (it could not be read when it was
  // reached): such a descriptor can neither list nor sync the directory,
  // so once made readable it is reached again.
  bool searchOnly() const;
  // The regular file at `name`, of at most `limit` bytes. A link, a FIFO or
  // a device there fails without being opened.
  Status readFile(const std::string& name, std::size_t limit, std::string* text) const;
  // The text of the symbolic link `name`, which is not followed; fails with
  // EINVAL when `name` is not a link.
  Status readLink(const std::string& name, std::string* target) const;
  // Replaces `name` as writeFileAtomically does.
  Status replaceFile(const std::string& name, std::string_view bytes, unsigned mode) const;
  Status removeFile(const std::string& name) const;
  Status removeDirectory(const std::string& name) const;  // only an empty one
  int descriptor() const { return fd_; }                  // for this layer's own use

 private:
  int fd_ = -1;
  std::string path_;
  std::string name_;
};

struct WalkRules {
  // A symbolic link is followed only within this absolute prefix of the
  // path (itself included), and only when root or a user of `trusted` owns
  // it and the directory that holds it: a link nobody else could have put
  // there. Below it, a link fails the walk. "" follows none.
  std::string linksWithin = "/";
  std::vector<unsigned> trusted;  // besides root
  // Directories missing on the way are made with this mode exactly (their
  // parents synced); without it, a missing one fails the walk.
  std::optional<unsigned> create;
};

// The directories from "/" down to the absolute `path`, each held. On
// success the last is the directory at `path` and `made` counts how many at
// the end were made by this walk. On failure the directories it made are
// removed again.
struct Walk {
  std::vector<HeldDirectory> levels;
  std::size_t made = 0;
  // Removes the directories this walk made, deepest first, as far as they
  // are empty.
  void undo();
};
Status walkToDirectory(const std::string& path, const WalkRules& rules, Walk* walk);

// Who besides root and the `trusted` users could replace what is at the
// absolute `path`: each entry on the way to it, and on the way to what its
// links lead to, that another user owns, or that others may write (group
// or everyone; a sticky directory such as /tmp protects what root or a
// trusted user owns in it, as the kernel does). Empty when nobody can.
struct Exposure {
  std::string path;
  bool link = false;   // the entry is a symbolic link
  bool owned = false;  // it belongs to `owner`, who is not trusted
  unsigned owner = 0;
  unsigned mode = 0;  // otherwise its mode lets others write it
};
std::vector<Exposure> exposuresOf(const std::string& path, const std::vector<unsigned>& trusted);

// Every entry that resolving the absolute `path` visits, in order: "/", each
// component, and where each symbolic link on the way leads, by where it
// really is (`at`) and, for one named in `path` itself, as named there
// (`named`). Fails, with what was visited so far, where an entry is missing
// or unreachable (ENOENT, EACCES) or the links do not end (ELOOP).
struct WayEntry {
  std::string at;
  std::string named;  // "" for an entry a link led to
  FileInfo info;      // the entry itself: a link is described
};
Status entriesOnTheWay(const std::string& path, std::vector<WayEntry>* entries);

Status removeFile(const std::string& path);
Status removeDirectory(const std::string& path);  // only an empty one

// The names of the entries of `path`, without "." and "..", unsorted.
Status listDirectory(const std::string& path, std::vector<std::string>* names);

// The value of the extended attribute `name` of the file at `path`, or
// nothing when it has none (or the system has no such attributes).
std::optional<std::string> extendedAttribute(const std::string& path, const std::string& name);

// The working directory, or nothing when it cannot be had (removed, or
// above a directory the user may not search).
std::optional<std::string> workingDirectory();

// `path` as an absolute path, resolved against the working directory,
// without "." and ".." components or a trailing "/"; no link is resolved.
std::string absolutePath(const std::string& path);

// `path` with every symbolic link, "." and ".." resolved (realpath(3)); the
// failure says why when something on the way is missing or unreachable.
Status resolvedPath(const std::string& path, std::string* resolved);

// The directory part of `path`, as dirname(1) says it: "/" for "/x", "." for
// a bare name.
std::string parentOf(const std::string& path);

// ---- Local sockets -----------------------------------------------------------

// Sends `request` to the stream socket `name` in `directory` (AF_UNIX),
// closes its sending side, and reads what comes back until the other end
// closes, at most `limit` bytes. The connect itself waits under the same
// `deadline` (monotonicMilliseconds) as the rest, so a peer that never
// accepts (a full backlog, a hung server) fails with ETIMEDOUT. A link at
// `name` is not followed (ELOOP); nobody listening fails with the
// connect's errno.
Status askLocalSocket(const HeldDirectory& directory, const std::string& name,
                      std::string_view request, std::size_t limit, std::int64_t deadline,
                      std::string* reply);

// ---- The host's standard streams -----------------------------------------

// Makes the standard streams safe to use: SIGPIPE is ignored (a reader that
// has gone makes writes fail instead), and a standard stream that is closed
// is put on /dev/null, so its number is never handed to a file opened later.
// A failure means even that failed, and the streams must not be used.
Status prepareStandardStreams();

// Reads between 1 and into.size() bytes from `fd` into `into`, setting
// `got`, retrying interrupted reads and waiting while a non-blocking
// descriptor has nothing. At the end of the input `got` is 0 and the read
// succeeds.
Status readSome(int fd, std::span<char> into, std::size_t* got);

// Writes every byte to `fd`, retrying interrupted writes and waiting while a
// non-blocking descriptor is full.
Status writeAll(int fd, std::string_view bytes);
// The same for text in pieces, written in order with as few calls as the
// system allows (writev), none of them copied together first.
Status writeAll(int fd, std::span<const std::string_view> pieces);

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// ---- Randomness, clocks, the user, the program -----------------------------

// Fills `bytes` from the kernel's random source; fails when none is to be had.
Status fillRandom(std::span<unsigned char> bytes);

// Seconds since 1970-01-01 00:00:00 UTC, with the fraction kept.
double wallClockSeconds();

// Milliseconds on a clock that never jumps, for deadlines.
std::int64_t monotonicMilliseconds();
// Waits `milliseconds`, or less when a signal comes.
void sleepMilliseconds(std::int64_t milliseconds);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// $HOME when it is an absolute path, else the password entry of the real
// user; nothing when neither gives an absolute path.
std::optional<std::string> homeDirectory();

// The login name of the effective user, from the password database; nothing
// when it has no entry.
std::optional<std::string> userName();

bool runningAsRoot();  // the effective user is root
unsigned userId();     // the effective user's id

// This program's own path as the system reports it, every link resolved.
Status executablePath(std::string* path);

// The path this program was started by, with no link resolved (a link that
// upgrades keep stays the path): `argumentZero` made absolute when it names
// a path, looked up in PATH when it is a bare name; executablePath() when
// neither finds an executable file.
Status invokedPath(const std::string& argumentZero, std::string* path);

// "signal 9 (Killed)".
std::string signalName(int number);

}  // namespace tarnwick::os
