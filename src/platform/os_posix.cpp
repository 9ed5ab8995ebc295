// The operating-system layer on POSIX systems (Linux and macOS).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/os.h"
#include "platform/os_atomic_write.h"
#include "util/hex.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>  // _NSGetExecutablePath
#include <stdlib.h>       // arc4random_buf
#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#else
// The headers that cross-compile for macOS lack sys/xattr.h; this is
// libSystem's declaration.
extern "C" ssize_t getxattr(const char* path, const char* name, void* value, size_t size,
                            uint32_t position, int options);
#endif
#else
#include <linux/magic.h>  // PROC_SUPER_MAGIC
#include <sys/random.h>
#include <sys/vfs.h>  // fstatfs
#include <sys/xattr.h>
#endif

namespace tarnwick::os {
namespace {

class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  ~ScopedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events`; any outcome other than an
// interrupted wait lets the caller try its call again and see what it says.
void awaitReady(int fd, short events) {
  pollfd watched{fd, events, 0};
  while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
  }
}

int retryingFsync(int fd) {
  int result;
  do {
    result = ::fsync(fd);
  } while (result < 0 && errno == EINTR);
  return result;
}

// The durability of an atomic replacement, explained here once: a written
// file's data must reach the disk before the rename that makes it the
// target does, or a crash could leave an empty or partial file under the
// target's name; the rename itself lasts once the directory is synced
// (syncDirectoryDescriptor). On Linux both are fsync, so the new content
// survives a power cut once the call returns. On macOS fsync stops at the
// drive's cache, and a full flush (F_FULLFSYNC) costs tens of milliseconds
// per request on Apple's SSDs; F_BARRIERFSYNC orders the data before later
// writes, the rename included, which is what the replacement needs: after a
// power cut the previous content may come back, but never an empty or torn
// one. File systems that refuse it get fsync.
Status syncFile(int fd) {
#if defined(__APPLE__)
  if (::fcntl(fd, F_BARRIERFSYNC) == 0) return {};
#endif
  return retryingFsync(fd) == 0 ? Status() : Status::fromErrno();
}

// A rename or a new entry is durable only once its directory is synced. Some
// file systems cannot sync a directory at all; there it is as durable as it
// will get.
Status syncDirectoryDescriptor(int dir) {
  if (retryingFsync(dir) == 0) return {};
  const int error = errno;
  if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP) return {};
  return Status::failure(error);
}

Status syncDirectoryAt(const std::string& path) {
  const ScopedDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.get() < 0 ? Status::fromErrno() : syncDirectoryDescriptor(dir.get());
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes one directory with `mode` exactly when it is given: the umask is
// set aside for the one call, so the directory never exists with another
// mode and nothing has to open it afterwards (which a mode the umask took
// the owner's bits from would refuse to anyone but root). Without a mode,
// 0777 less the umask.
// `name` is relative to the directory `dir` (AT_FDCWD: a path).
int makeDirectoryAt(int dir, const std::string& name, std::optional<unsigned> mode) {
  if (!mode) return ::mkdirat(dir, name.c_str(), 0777);
  const mode_t saved = ::umask(0);
  const int made = ::mkdirat(dir, name.c_str(), static_cast<mode_t>(*mode));
  const int error = errno;
  ::umask(saved);
  errno = error;
  return made;
}

// Temporary files are named "." + target + "." + 16 hex digits, and locked by
// their writer from creation until the rename.
constexpr std::size_t kNoiseDigits = 16;

bool isTemporaryOf(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + 2 + kNoiseDigits || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.') {
    return false;
  }
  return entry.substr(name.size() + 2).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

class PosixTemporaryFile final : public TemporaryFile {
 public:
  PosixTemporaryFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  Status write(std::span<const std::string_view> pieces) override {
    return writeAll(fd_.get(), pieces);
  }
  Status sync() override { return syncFile(fd_.get()); }

 private:
  ScopedDescriptor fd_;
  std::string name_;
};

// Everything happens relative to the directory opened once, so the
// temporary file, the rename and the sync all concern the same place.
class PosixDirectory final : public Directory {
 public:
  explicit PosixDirectory(int fd) : fd_(fd) {}

  Status createTemporary(const std::string& target, WriteMode mode,
                         std::unique_ptr<TemporaryFile>* file) override {
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::array<unsigned char, kNoiseDigits / 2> noise{};
      if (const Status random = fillRandom(noise); !random.ok()) {
        return Status::failure(random.error(), "no randomness for a temporary name");
      }
      std::string name;
      name.reserve(target.size() + 2 + kNoiseDigits);
      name.append(".").append(target).append(".");
      appendHex(name, noise, HexCase::Lower);
      const int fd =
          ::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                   static_cast<mode_t>(mode.sparedByUmask ? mode.bits : 0600));
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return Status::fromErrno();
      }
      auto created = std::make_unique<PosixTemporaryFile>(fd, name);
      // Where locks are not supported the file goes unlocked; clean-ups
      // there cannot lock it either, so they leave it alone.
      int locked;
      do {
        locked = ::flock(fd, LOCK_EX);
      } while (locked < 0 && errno == EINTR);
      // The mode is set on the descriptor, before any byte is written, so
      // that it does not depend on the umask and no reader ever sees
      // another one; where the umask leaves it whole, it is there already.
      if (!mode.sparedByUmask && ::fchmod(fd, static_cast<mode_t>(mode.bits)) != 0) {
        const Status failed = Status::fromErrno();
        ::unlinkat(fd_.get(), name.c_str(), 0);
        return failed;
      }
      *file = std::move(created);
      return {};
    }
    return Status::failure(EEXIST);
  }

  // A writer's lock goes with its process, so a lock that can be taken
  // marks a file whose writer was killed before its rename.
  Status clearAbandoned(const std::string& target) override {
    const int listing = ::dup(fd_.get());
    if (listing < 0) return Status::fromErrno();
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
      const Status failed = Status::fromErrno();
      ::close(listing);
      return failed;
    }
    // The copy shares the directory's read position: an earlier listing
    // would leave it at the end.
    ::rewinddir(entries);
    while (const dirent* entry = ::readdir(entries)) {
      if (!isTemporaryOf(entry->d_name, target)) continue;
      const ScopedDescriptor abandoned(
          ::openat(fd_.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (abandoned.get() >= 0 && ::flock(abandoned.get(), LOCK_EX | LOCK_NB) == 0) {
        ::unlinkat(fd_.get(), entry->d_name, 0);
      }
    }
    ::closedir(entries);
    return {};
  }

  Status rename(const std::string& from, const std::string& to) override {
    return ::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0 ? Status()
                                                                           : Status::fromErrno();
  }

  Status remove(const std::string& name) override {
    return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 ? Status() : Status::fromErrno();
  }

  Status sync() override { return syncDirectoryDescriptor(fd_.get()); }

 private:
  ScopedDescriptor fd_;
};

}  // namespace

namespace {
void describe(const struct stat& status, FileInfo* info) {
  info->type = S_ISREG(status.st_mode)    ? FileType::Regular
               : S_ISDIR(status.st_mode)  ? FileType::Directory
               : S_ISFIFO(status.st_mode) ? FileType::Fifo
                                          : FileType::Other;
  info->mode = static_cast<unsigned>(status.st_mode & 07777);
  info->owner = static_cast<unsigned>(status.st_uid);
  info->link = S_ISLNK(status.st_mode);
}
}  // namespace

Status fileInfo(const std::string& path, FileInfo* info) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Status::fromErrno();
  describe(status, info);
  return {};
}

Status linkInfo(const std::string& path, FileInfo* info) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return Status::fromErrno();
  describe(status, info);
  return {};
}

Status setMode(const std::string& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? Status() : Status::fromErrno();
}

Status setOwner(const std::string& path, unsigned owner) {
  return ::chown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(-1)) == 0
             ? Status()
             : Status::fromErrno();
}

bool pathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool mayExecute(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool isExecutableFile(const std::string& path) {
  FileInfo info;
  return fileInfo(path, &info).ok() && info.type == FileType::Regular && mayExecute(path);
}

bool inFlatpakSandbox() { return pathExists("/.flatpak-info"); }

// The sandbox's root is a file system of its own (a tmpfs that bwrap makes);
// what the app may keep is mounted into it from outside, so it lies on
// another device.
bool outlivesSandbox(const std::string& path) {
  struct stat root {};
  if (::stat("/", &root) != 0) return false;
  std::string existing = path;
  struct stat info {};
  while (::stat(existing.c_str(), &info) != 0) {
    if (errno != ENOENT || existing == "/" || existing.find('/') == std::string::npos) return false;
    existing = parentOf(existing);
  }
  return info.st_dev != root.st_dev;
}

Status createDirectories(const std::string& path, std::optional<unsigned> mode) {
  if (path.empty()) return Status::failure(ENOENT);
  if (isDirectory(path)) return {};
  // Each ancestor in turn, then the path itself. A refused mkdir is not
  // decisive (an existing ancestor may answer EACCES rather than EEXIST):
  // what counts is whether the prefix is a directory afterwards. The first
  // one that is not names the real cause; everything below it would only
  // say ENOENT.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/') {
      if (makeDirectoryAt(AT_FDCWD, prefix, mode) == 0) {
        // The new entry is durable only once its parent is synced.
        if (Status synced = syncDirectoryAt(parentOf(prefix)); !synced.ok()) return synced;
      } else {
        const int error = errno;
        if (!isDirectory(prefix)) {
          struct stat info {};
          if (::stat(prefix.c_str(), &info) == 0) return Status::failure(ENOTDIR);
          if (::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            return Status::failure(ENOENT, prefix + " is a symbolic link that leads nowhere");
          }
          return Status::failure(error);
        }
      }
    }
    if (end == std::string::npos) return {};
  }
}

Status openDirectory(const std::string& path, std::unique_ptr<Directory>* directory) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Status::fromErrno();
  *directory = std::make_unique<PosixDirectory>(fd);
  return {};
}

unsigned currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

Status writeFileAtomically(const std::string& path, ByteSource& bytes, WriteMode mode,
                           bool clearAbandoned) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return Status::failure(EINVAL);
  std::unique_ptr<Directory> directory;
  if (Status opened = openDirectory(parentOf(path), &directory); !opened.ok()) return opened;
  return replaceFile(*directory, path.substr(slash + 1), bytes, mode, clearAbandoned);
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Reads the regular file `fd`, which must be the file `expected` describes
// (found before it was opened), up to `limit` bytes.
Status readOpenedFile(int fd, const struct stat& expected, std::size_t limit, std::string* text) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Status::fromErrno();
  if (!S_ISREG(info.st_mode)) return Status::failure(EINVAL, "not a regular file");
  if (!sameFile(info, expected)) return Status::failure(EAGAIN, "it changed while being opened");
  const Status tooLarge =
      Status::failure(EFBIG, "too large: over " + std::to_string(limit / 1024) + " KiB");
  if (static_cast<std::size_t>(info.st_size) > limit) return tooLarge;
  std::string read;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::fromErrno();
    if (got == 0) break;
    read.append(buffer, static_cast<std::size_t>(got));
    if (read.size() > limit) return tooLarge;  // it grew while being read
  }
  *text = std::move(read);
  return {};
}

// Opening is not harmless: a FIFO blocks, a device may act on being
// opened. So only what is already known to be a regular file is opened, and
// the descriptor is checked to be that same file.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

Status readRegularFile(const std::string& path, std::size_t limit, std::string* text) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return Status::fromErrno();
  if (!S_ISREG(before.st_mode)) return Status::failure(EINVAL, "not a regular file");
  const ScopedDescriptor fd(::open(path.c_str(), kReadFlags));
  if (fd.get() < 0) return Status::fromErrno();
  return readOpenedFile(fd.get(), before, limit, text);
}

Status removeFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? Status() : Status::fromErrno();
}

Status removeDirectory(const std::string& path) {
  return ::rmdir(path.c_str()) == 0 ? Status() : Status::fromErrno();
}

Status listDirectory(const std::string& path, std::vector<std::string>* names) {
  DIR* entries = ::opendir(path.c_str());
  if (entries == nullptr) return Status::fromErrno();
  names->clear();
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(entries);
  return {};
}

// ---- Paths walked by descriptor ---------------------------------------------

HeldDirectory::HeldDirectory(int fd, std::string path, std::string name)
    : fd_(fd), path_(std::move(path)), name_(std::move(name)) {}

HeldDirectory::HeldDirectory(HeldDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)) {}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    name_ = std::move(other.name_);
  }
  return *this;
}

HeldDirectory::~HeldDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

Status HeldDirectory::info(FileInfo* info) const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return Status::fromErrno();
  describe(status, info);
  return {};
}

Status HeldDirectory::entryInfo(const std::string& name, FileInfo* info) const {
  struct stat status {};
  if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Status::fromErrno();
  describe(status, info);
  return {};
}

bool HeldDirectory::searchOnly() const {
#if defined(O_PATH)
  const int flags = ::fcntl(fd_, F_GETFL);
  return flags >= 0 && (flags & O_PATH) != 0;
#else
  return false;
#endif
}

namespace {

// A directory held only to search it (Linux's O_PATH, where it may not be
// read) cannot be changed through its descriptor: it is changed through
// /proc/self/fd, which names exactly the directory held, never a path that
// someone could have swapped since.
int changeOwner(int fd, uid_t owner) {
  if (::fchown(fd, owner, static_cast<gid_t>(-1)) == 0) return 0;
#if defined(O_PATH)
  if (errno == EBADF) return ::fchownat(fd, "", owner, static_cast<gid_t>(-1), AT_EMPTY_PATH);
#endif
  return -1;
}

int changeMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0) return 0;
#if defined(O_PATH)
  if (errno == EBADF) return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode);
#endif
  return -1;
}

}  // namespace

Status HeldDirectory::setOwnerAndMode(unsigned owner, unsigned mode) const {
  FileInfo now;
  if (Status found = info(&now); !found.ok()) return found;
  if (now.owner != owner && changeOwner(fd_, static_cast<uid_t>(owner)) != 0) {
    return Status::fromErrno();
  }
  // Asked again: before the owner changed, its owner could still change
  // the mode, so the earlier answer may be stale.
  if (Status found = info(&now); !found.ok()) return found;
  if (now.mode != mode && changeMode(fd_, static_cast<mode_t>(mode)) != 0) {
    return Status::fromErrno();
  }
  if (Status found = info(&now); !found.ok()) return found;
  if (now.owner != owner || now.mode != mode) {
    return Status::failure(EPERM, path_ + " changed while it was being repaired");
  }
  return {};
}

Status HeldDirectory::readFile(const std::string& name, std::size_t limit,
                               std::string* text) const {
  struct stat before {};
  if (::fstatat(fd_, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return Status::fromErrno();
  if (S_ISLNK(before.st_mode)) return Status::failure(ELOOP, "a symbolic link");
  if (!S_ISREG(before.st_mode)) return Status::failure(EINVAL, "not a regular file");
  const ScopedDescriptor fd(::openat(fd_, name.c_str(), kReadFlags | O_NOFOLLOW));
  if (fd.get() < 0) return Status::fromErrno();
  return readOpenedFile(fd.get(), before, limit, text);
}

Status HeldDirectory::replaceFile(const std::string& name, std::string_view bytes,
                                  unsigned mode) const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Status::fromErrno();
  PosixDirectory directory(copy);
  return os::replaceFile(directory, name, bytes, mode, true);
}

Status HeldDirectory::removeFile(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), 0) == 0 ? Status() : Status::fromErrno();
}

Status HeldDirectory::removeDirectory(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 ? Status() : Status::fromErrno();
}

namespace {

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::string joinedPath(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

bool trustedUser(unsigned user, const std::vector<unsigned>& trusted) {
  return user == 0 || std::find(trusted.begin(), trusted.end(), user) != trusted.end();
}

// The text of the link `name` in `dir`.
Status linkTarget(int dir, const std::string& name, std::string* target) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t size = ::readlinkat(dir, name.c_str(), buffer.data(), buffer.size());
  if (size < 0) return Status::fromErrno();
  if (static_cast<std::size_t>(size) >= buffer.size()) return Status::failure(ENAMETOOLONG);
  target->assign(buffer.data(), static_cast<std::size_t>(size));
  return {};
}

// A directory below an unreadable one may still be reached by one that may
// only search it (O_PATH, O_SEARCH), where the system has such a mode.
int openDirectoryAt(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
#if defined(O_PATH)
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
#elif defined(O_SEARCH)
  if (fd < 0 && errno == EACCES) {
    fd = ::openat(dir, name.c_str(), O_SEARCH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
#endif
  return fd;
}

constexpr int kMostLinks = 40;  // as the kernels' own bound on a path's links

// Whether the directory open at `fd` is on Linux's /proc, whose links (a
// process's fd/N, cwd, root, exe) lead to an open file by reference: their
// text only names where that file was, which anyone may have taken since.
// macOS has no such file system (its /dev/fd entries are no links).
bool onProcessFileSystem(int fd) {
#if defined(__linux__)
  struct statfs system {};
  return ::fstatfs(fd, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace

void Walk::undo() {
  for (; made > 0 && levels.size() >= 2; --made) {
    const std::string name = levels.back().name();
    levels.pop_back();
    if (!levels.back().removeDirectory(name).ok()) break;
  }
  made = 0;
}

Status walkToDirectory(const std::string& path, const WalkRules& rules, Walk* walk) {
  walk->levels.clear();
  walk->made = 0;
  if (path.empty() || path[0] != '/') return Status::invalid(path + " is not absolute");
  if (path.size() >= PATH_MAX) {
    return Status::failure(ENAMETOOLONG, "the path is longer than the system allows");
  }
  const int top = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return Status::fromErrno();
  walk->levels.emplace_back(top, "/", "");
  // Each component to go, with whether a link may stand there: those
  // within `linksWithin`, and those that a link there led to.
  // Each one is named in messages as the caller named it (its `shown`
  // path); one that a link led to, by where it is.
  struct Step {
    std::string name;
    bool linksAllowed;
    std::string shown;
  };
  std::vector<Step> steps;  // in reverse, the next one last
  const std::vector<std::string> wanted = componentsOf(path);
  const std::size_t linkDepth =
      rules.linksWithin.empty() ? 0 : componentsOf(rules.linksWithin).size();
  std::vector<std::string> shown{""};
  for (const std::string& name : wanted) shown.push_back(shown.back() + "/" + name);
  for (std::size_t i = wanted.size(); i-- > 0;) {
    steps.push_back({wanted[i], i < linkDepth, shown[i + 1]});
  }
  int links = 0;
  // The failure of a step names the directory where it is not the one asked for.
  const auto failedAt = [&](int error, const std::string& at) {
    return at == path ? Status::failure(error)
                      : Status::failure(error, at + ": " + std::strerror(error));
  };
  const auto fail = [&](Status failure) {
    walk->undo();
    walk->levels.clear();
    return failure;
  };
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    HeldDirectory& here = walk->levels.back();
    if (step.name == ".") continue;
    const std::string at = !step.shown.empty() ? step.shown
                           : step.name == ".." ? parentOf(here.path())
                                               : joinedPath(here.path(), step.name);
    int fd = openDirectoryAt(here.descriptor(), step.name);
    if (fd < 0 && errno == ENOENT && rules.create && step.name != "..") {
      const int madeNow = makeDirectoryAt(here.descriptor(), step.name, rules.create);
      const int error = errno;
      if (madeNow != 0 && error != EEXIST) return fail(failedAt(error, at));
      if (madeNow == 0) {
        // The new entry is durable only once its parent is synced.
        if (Status synced = syncDirectoryDescriptor(here.descriptor()); !synced.ok())
          return fail(synced);
      }
      fd = openDirectoryAt(here.descriptor(), step.name);
      if (fd >= 0 && madeNow == 0) {
        walk->levels.emplace_back(fd, at, step.name);
        ++walk->made;
        continue;
      }
    }
    if (fd >= 0) {
      walk->levels.emplace_back(fd, at, step.name);
      continue;
    }
    const int error = errno;
    struct stat entry {};
    if (::fstatat(here.descriptor(), step.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(entry.st_mode)) {
      return fail(failedAt(error, at));
    }
    // A link: followed only where it may be, and only when nobody but root
    // or a trusted user could have put it there.
    if (!step.linksAllowed) {
      return fail(Status::failure(ELOOP, at + " is a symbolic link, which is not followed here"));
    }
    if (onProcessFileSystem(here.descriptor())) {
      return fail(Status::failure(
          ELOOP, at + " is a link of /proc, which leads to an open file rather than to the path "
                      "its text names, so it is not followed"));
    }
    FileInfo holder;
    if (Status found = here.info(&holder); !found.ok()) return fail(found);
    const unsigned owner = static_cast<unsigned>(entry.st_uid);
    std::string why;
    if (!trustedUser(owner, rules.trusted)) {
      why = "belongs to user " + std::to_string(owner);
    } else if (!trustedUser(holder.owner, rules.trusted)) {
      why = "stands in a directory of user " + std::to_string(holder.owner);
    } else if (holder.writableByOthers()) {
      why = "stands in a directory others may write";
    }
    if (!why.empty()) {
      return fail(Status::failure(
          ELOOP, at + " is a symbolic link that " + why + ", so it is not followed"));
    }
    if (++links > kMostLinks) return fail(Status::failure(ELOOP, at + ": too many links"));
    std::string target;
    if (Status read = linkTarget(here.descriptor(), step.name, &target); !read.ok())
      return fail(read);
    const std::vector<std::string> through = componentsOf(target);
    for (std::size_t i = through.size(); i-- > 0;) steps.push_back({through[i], true, ""});
    if (!target.empty() && target[0] == '/') {
      walk->levels.resize(1);  // from the top again
      walk->made = 0;
    }
  }
  return {};
}

Status entriesOnTheWay(const std::string& path, std::vector<WayEntry>* entries) {
  entries->clear();
  // Each step with the path to name it by: as the caller named it, or, for
  // one that a link led to, nothing.
  std::vector<std::pair<std::string, std::string>> steps;
  std::string named;
  for (const std::string& name : componentsOf(path)) {
    named += "/" + name;
    steps.emplace_back(name, named);
  }
  std::reverse(steps.begin(), steps.end());
  std::string here = "/";
  int links = 0;
  struct stat status {};
  const auto visit = [&](const std::string& at, const std::string& as) {
    WayEntry entry{at, as, {}};
    describe(status, &entry.info);
    entries->push_back(std::move(entry));
  };
  if (::lstat("/", &status) != 0) return Status::fromErrno();
  visit("/", "/");
  while (!steps.empty()) {
    const auto [name, shown] = steps.back();
    steps.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      here = parentOf(here);
      continue;
    }
    const std::string at = joinedPath(here, name);
    if (::lstat(at.c_str(), &status) != 0) {
      return Status::failure(errno, at + ": " + std::strerror(errno));
    }
    visit(at, shown);
    if (!S_ISLNK(status.st_mode)) {
      here = at;
      continue;
    }
    std::string target;
    if (++links > kMostLinks) return Status::failure(ELOOP, at + ": too many links");
    if (Status read = linkTarget(AT_FDCWD, at, &target); !read.ok()) return read;
    const std::vector<std::string> through = componentsOf(target);
    for (std::size_t i = through.size(); i-- > 0;) steps.emplace_back(through[i], "");
    if (!target.empty() && target[0] == '/') here = "/";
  }
  return {};
}

std::vector<Exposure> exposuresOf(const std::string& path, const std::vector<unsigned>& trusted) {
  std::vector<Exposure> found;
  std::vector<WayEntry> entries;
  (void)entriesOnTheWay(path, &entries);  // what is missing, nobody can replace
  for (const WayEntry& entry : entries) {
    const FileInfo& info = entry.info;
    Exposure exposure{entry.named.empty() ? entry.at : entry.named, info.link, false, info.owner,
                      info.mode};
    if (!trustedUser(info.owner, trusted)) {
      exposure.owned = true;
      found.push_back(exposure);
    } else if (!info.link && info.writableByOthers()) {
      found.push_back(exposure);
    }
  }
  return found;
}

std::optional<std::string> extendedAttribute(const std::string& path, const std::string& name) {
  const auto get = [&](void* value, std::size_t size) {
#if defined(__APPLE__)
    return ::getxattr(path.c_str(), name.c_str(), value, size, 0, 0);
#else
    return ::getxattr(path.c_str(), name.c_str(), value, size);
#endif
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = get(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // it grew in between: again
  }
  return std::nullopt;
}

std::optional<std::string> workingDirectory() {
  std::error_code error;
  std::string path = std::filesystem::current_path(error).string();
  if (error || path.empty() || path[0] != '/') return std::nullopt;
  return path;
}

std::string absolutePath(const std::string& path) {
  std::error_code error;
  std::string result = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error) result = path;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

Status resolvedPath(const std::string& path, std::string* resolved) {
  char buffer[PATH_MAX] = {};
  if (::realpath(path.c_str(), buffer) == nullptr) return Status::fromErrno();
  *resolved = buffer;
  return {};
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status prepareStandardStreams() {
  // A browser that has gone away must not kill the program with SIGPIPE;
  // the failed write says the same thing more quietly.
  ::signal(SIGPIPE, SIG_IGN);
  // A stream left closed would hand its number to the next file opened, and
  // output meant for the stream would land in that file.
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);  // takes the lowest free number: fd
    if (null < 0) return Status::fromErrno();
    if (null != fd) {
      ::close(null);
      return Status::failure(EBADF, "standard stream " + std::to_string(fd) + " stays closed");
    }
  }
  return {};
}

Status HeldDirectory::readLink(const std::string& name, std::string* target) const {
  return linkTarget(fd_, name, target);
}

Status askLocalSocket(const HeldDirectory& directory, const std::string& name,
                      std::string_view request, std::size_t limit, std::int64_t deadline,
                      std::string* reply) {
  struct stat status {};
  if (::fstatat(directory.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return Status::fromErrno();
  }
  if (S_ISLNK(status.st_mode)) return Status::failure(ELOOP);
  if (!S_ISSOCK(status.st_mode)) return Status::failure(ENOTSOCK);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
#if defined(__linux__)
  // The socket is held without following a link (O_PATH) and reached
  // through its descriptor's own name, so nothing put
  // in its place after the check above is ever connected to.
  const ScopedDescriptor held(
      ::openat(directory.descriptor(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (held.get() < 0) return Status::fromErrno();
  if (::fstat(held.get(), &status) != 0) return Status::fromErrno();
  if (!S_ISSOCK(status.st_mode)) return Status::failure(ENOTSOCK);
  const std::string path = "/proc/self/fd/" + std::to_string(held.get());
#else
  // (By its path elsewhere: no snapd, the one server asked, runs there.)
  const std::string path = joinedPath(directory.path(), name);
#endif
  if (path.size() >= sizeof address.sun_path) return Status::failure(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
#if defined(SOCK_CLOEXEC)
  const ScopedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  const ScopedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (socket.get() >= 0) (void)::fcntl(socket.get(), F_SETFD, FD_CLOEXEC);
#endif
  if (socket.get() < 0) return Status::fromErrno();
#if defined(SO_NOSIGPIPE)
  // A write to a peer that has gone fails, raising no SIGPIPE (macOS;
  // Linux's send takes MSG_NOSIGNAL below).
  const int one = 1;
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return Status::fromErrno();
  const auto wait = [&](short events) -> Status {
    const std::int64_t left = deadline - monotonicMilliseconds();
    if (left <= 0) return Status::failure(ETIMEDOUT);
    pollfd one{socket.get(), events, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(std::min<std::int64_t>(left, 60000)));
    if (ready < 0 && errno != EINTR) return Status::fromErrno();
    return {};
  };
  // A connect that cannot be taken at once: Linux refuses it with EAGAIN
  // while the backlog is full (and it is tried again), others report it in
  // progress and say how it ended through SO_ERROR.
  while (true) {
    const int connected =
        ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (connected == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (monotonicMilliseconds() >= deadline) return Status::failure(ETIMEDOUT);
      (void)::poll(nullptr, 0, 10);
      continue;
    }
    if (errno != EINPROGRESS) return Status::fromErrno();
    for (pollfd writable{socket.get(), POLLOUT, 0}; ::poll(&writable, 1, 0) <= 0;) {
      if (Status waited = wait(POLLOUT); !waited.ok()) return waited;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
      return Status::fromErrno();
    }
    if (failure != 0) return Status::failure(failure);
    break;
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
#if defined(MSG_NOSIGNAL)
    const ssize_t wrote =
        ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
#else
    const ssize_t wrote = ::send(socket.get(), request.data() + sent, request.size() - sent, 0);
#endif
    if (wrote >= 0) {
      sent += static_cast<std::size_t>(wrote);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status waited = wait(POLLOUT); !waited.ok()) return waited;
    } else if (errno != EINTR) {
      return Status::fromErrno();
    }
  }
  (void)::shutdown(socket.get(), SHUT_WR);
  reply->clear();
  std::array<char, 4096> buffer{};
  while (true) {
    const ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
    if (got == 0) return {};
    if (got > 0) {
      if (reply->size() + static_cast<std::size_t>(got) > limit) {
        return Status::failure(EFBIG,
                               "the reply is longer than " + std::to_string(limit) + " bytes");
      }
      reply->append(buffer.data(), static_cast<std::size_t>(got));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (Status waited = wait(POLLIN); !waited.ok()) return waited;
    } else if (errno != EINTR) {
      return Status::fromErrno();
    }
  }
}

Status readSome(int fd, std::span<char> into, std::size_t* got) {
  *got = 0;
  while (true) {
    const ssize_t read = ::read(fd, into.data(), into.size());
    if (read >= 0) {
      *got = static_cast<std::size_t>(read);
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      awaitReady(fd, POLLIN);
      continue;
    }
    return Status::fromErrno();
  }
}

namespace {

// After a failed write: whether to write again, the call interrupted or a
// non-blocking descriptor full (waited on until it takes more).
bool mayWriteAgain(int fd) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  awaitReady(fd, POLLOUT);
  return true;
}

}  // namespace

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (mayWriteAgain(fd)) continue;
      return Status::fromErrno();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status writeAll(int fd, std::span<const std::string_view> pieces) {
  // The pieces go sixteen at a time (no system takes fewer in one call),
  // gathered on the stack; `skip` bytes of the first are out already.
  constexpr std::size_t kBatch = 16;
  std::size_t next = 0, skip = 0;
  while (true) {
    std::array<struct iovec, kBatch> vectors{};
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < kBatch; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(skip) : pieces[i];
      if (!piece.empty()) vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    if (count == 0) return {};
    const ssize_t written = ::writev(fd, vectors.data(), static_cast<int>(count));
    if (written < 0) {
      if (mayWriteAgain(fd)) continue;
      return Status::fromErrno();
    }
    for (auto left = static_cast<std::size_t>(written); next < pieces.size();) {
      const std::size_t rest = pieces[next].size() - skip;
      if (left < rest) {
        skip += left;
        break;
      }
      left -= rest;
      ++next;
      skip = 0;
    }
  }
}

Status fillRandom(std::span<unsigned char> bytes) {
#if defined(__APPLE__)
  arc4random_buf(bytes.data(), bytes.size());
  return {};
#else
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno();
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
#endif
}

double wallClockSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::int64_t monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void sleepMilliseconds(std::int64_t milliseconds) {
  const timespec wait{static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>((milliseconds % 1000) * 1'000'000)};
  (void)::nanosleep(&wait, nullptr);
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// A field of the password-database entry of `uid`, when it has one.
std::optional<std::string> passwordEntry(uid_t uid, char* passwd::*field) {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 4) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) continue;
    if (error != 0 || found == nullptr || found->*field == nullptr) return std::nullopt;
    return std::string(found->*field);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home);
  }
  const std::optional<std::string> directory = passwordEntry(::getuid(), &passwd::pw_dir);
  if (!directory || directory->empty() || directory->front() != '/') return std::nullopt;
  return directory;
}

std::optional<std::string> userName() {
  const std::optional<std::string> name = passwordEntry(::geteuid(), &passwd::pw_name);
  if (!name || name->empty()) return std::nullopt;
  return name;
}

bool runningAsRoot() { return ::geteuid() == 0; }

unsigned userId() { return static_cast<unsigned>(::geteuid()); }

Status executablePath(std::string* path) {
  char buffer[PATH_MAX] = {};
#if defined(__APPLE__)
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return Status::failure(ENAMETOOLONG);
#else
  if (::readlink("/proc/self/exe", buffer, sizeof buffer - 1) <= 0) return Status::fromErrno();
#endif
  char resolved[PATH_MAX] = {};
  *path = ::realpath(buffer, resolved) != nullptr ? resolved : buffer;
  return {};
}

Status invokedPath(const std::string& argumentZero, std::string* path) {
  if (argumentZero.find('/') != std::string::npos) {
    if (isExecutableFile(argumentZero)) {
      *path = absolutePath(argumentZero);
      return {};
    }
  } else if (!argumentZero.empty()) {
    const std::string search = environmentVariable("PATH").value_or("");
    for (std::size_t start = 0; start <= search.size();) {
      std::size_t end = search.find(':', start);
      if (end == std::string::npos) end = search.size();
      const std::string directory = end == start ? "." : search.substr(start, end - start);
      if (isExecutableFile(directory + "/" + argumentZero)) {
        *path = absolutePath(directory + "/" + argumentZero);
        return {};
      }
      start = end + 1;
    }
  }
  return executablePath(path);
}

std::string signalName(int number) {
  const char* name = ::strsignal(number);
  std::string text = name != nullptr ? name : "";
  // macOS's strsignal appends the number itself ("Killed: 9").
  const std::string suffix = ": " + std::to_string(number);
  if (text.size() > suffix.size() && text.ends_with(suffix))
    text.resize(text.size() - suffix.size());
  return "signal " + std::to_string(number) + (text.empty() ? "" : " (" + text + ")");
}

}  // namespace tarnwick::os
