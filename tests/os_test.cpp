// The POSIX platform itself, where the operating system's behaviour matters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "frames.h"
#include "host/host.h"
#include "opener.h"
#include "platform/host_platform.h"
#include "platform/os.h"
#include "platform/os_atomic_write.h"
#include "platform/os_process.h"
#include "process.h"
#include "scratch.h"

namespace tarnwick::testing {
namespace {

volatile sig_atomic_t interruptions = 0;
void countInterruption(int) { interruptions = interruptions + 1; }

// The host serves frames on this thread, its standard streams on pipes,
// with a timer signal arriving every 200 microseconds, installed without
// SA_RESTART, so that its blocked reads and writes keep failing with EINTR.
// The thread that feeds it blocks the signal, so every one lands here. Its
// replies must still be exact.
TEST(SystemStreams, InterruptedCallsAreRetried) {
  int input[2], output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const int savedInput = dup(0), savedOutput = dup(1);
  dup2(input[0], 0);
  dup2(output[1], 1);
  close(input[0]);
  close(output[1]);

  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  std::thread feeder([&] {
    const std::string frames = frame("{}") + frame(deepArray(100000)) + frame("[1]");
    for (std::size_t at = 0; at < frames.size(); at += 4096) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (write(input[1], frames.data() + at, std::min<std::size_t>(4096, frames.size() - at)) <=
          0) {
        break;
      }
    }
    close(input[1]);
  });
  pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);

  struct sigaction action {
  }, previous{};
  action.sa_handler = countInterruption;
  sigaction(SIGALRM, &action, &previous);
  const itimerval every{{0, 200}, {0, 200}}, off{};
  setitimer(ITIMER_REAL, &every, nullptr);
  runHost(*makeSystemPlatform());
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  // A host that stopped early leaves the feeder's writes to fail, not block.
  const auto previousPipe = signal(SIGPIPE, SIG_IGN);
  dup2(savedInput, 0);
  dup2(savedOutput, 1);
  close(savedInput);
  close(savedOutput);
  feeder.join();
  signal(SIGPIPE, previousPipe);
  std::string replies_;
  char buffer[256];
  for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;) {
    replies_.append(buffer, static_cast<std::size_t>(n));
  }
  close(output[0]);
  EXPECT_GT(interruptions, 0) << "no read was interrupted; the test proved nothing";
  EXPECT_EQ(replies_, replies(kOkFalse, 3));
}

// Pieces written together reach a pipe whole and in order, however the
// pipe takes them: more pieces than one call takes, empty ones among them,
// and writes cut short in the middle of a piece while the reader lags (a
// standard output the browser left non-blocking).
TEST(SystemStreams, PiecesWrittenTogetherArriveWholeAndInOrder) {
  std::vector<std::string> texts;
  std::string expected;
  for (std::size_t i = 0; i < 40; ++i) {
    texts.push_back(i % 7 == 3 ? std::string()
                               : std::string(997 * (i % 5) + 13, static_cast<char>('a' + i % 26)));
    expected += texts.back();
  }
  texts.push_back(std::string(300000, 'z'));  // more than a pipe holds
  expected += texts.back();
  const std::vector<std::string_view> pieces(texts.begin(), texts.end());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Non-blocking, a write takes what the pipe has room for and no more.
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[3001];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  const os::Status wrote = os::writeAll(ends[1], pieces);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  ASSERT_TRUE(wrote.ok()) << wrote.message();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

class SystemFiles : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  std::unique_ptr<Platform> platform = makeSystemPlatform();
};

TEST_F(SystemFiles, CreateDirectoryMakesEveryMissingParent) {
  const std::string deep = scratch / "Library/Application Support/Tarnwick/BrowserStatus";
  EXPECT_TRUE(platform->createDirectory(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(platform->createDirectory(deep));  // already there
}

#ifdef __linux__
// A link of /proc (a process's open descriptor) leads to the file it was
// opened on, whatever its text says: once that directory is removed, the
// text names "DIR (deleted)", which anyone may create. So a walk follows no
// link there, even one root owns.
TEST_F(SystemFiles, WalksFollowNoLinkOfProc) {
  const std::string gone = scratch / "gone";
  std::filesystem::create_directory(gone);
  const int held = ::open(gone.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  std::filesystem::remove(gone);
  std::filesystem::create_directory(gone + " (deleted)");
  const std::string link = "/proc/self/fd/" + std::to_string(held);
  os::WalkRules rules;
  rules.linksWithin = link;
  rules.trusted = {static_cast<unsigned>(::geteuid())};
  rules.create = 0755;
  os::Walk walk;
  const os::Status walked = os::walkToDirectory(link + "/made", rules, &walk);
  ::close(held);
  EXPECT_FALSE(walked.ok());
  EXPECT_EQ(walked.error(), ELOOP) << walked.message();
  EXPECT_FALSE(std::filesystem::exists(gone + " (deleted)/made"));
}
#endif

// The registration tool's security core, as an ordinary user can set it
// up: a walk follows this user's own links only where it may, and stops at
// one below that; what it holds stays the directory it walked to, whatever
// is swapped in at its name afterwards.
TEST_F(SystemFiles, AWalkFollowsOnlyTheLinksItMayAndHoldsWhatItReached) {
  const std::string real = scratch / "real";
  std::filesystem::create_directories(real + "/dir");
  std::filesystem::create_directory_symlink(real, scratch / "via");
  os::WalkRules rules;
  rules.trusted = {static_cast<unsigned>(::geteuid())};
  rules.linksWithin = scratch / "via";
  os::Walk walk;
  ASSERT_TRUE(os::walkToDirectory(scratch / "via/dir", rules, &walk).ok());
  // Below where links may stand, the same link stops the walk.
  rules.linksWithin = scratch.path();
  os::Walk stopped;
  const os::Status refused = os::walkToDirectory(scratch / "via/dir", rules, &stopped);
  EXPECT_EQ(refused.error(), ELOOP) << refused.message();
  EXPECT_TRUE(stopped.levels.empty());

  // The walked-to directory is moved away and a link to another put in its
  // place: what is written through the walk lands in the one it reached.
  std::filesystem::rename(real, scratch / "moved");
  std::filesystem::create_directories(scratch / "elsewhere/dir");
  std::filesystem::create_directory_symlink(scratch / "elsewhere", real);
  ASSERT_TRUE(walk.levels.back().replaceFile("written", "x", 0644).ok());
  EXPECT_TRUE(std::filesystem::exists(scratch / "moved/dir/written"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "elsewhere/dir/written"));
}

// Who else could replace a path: a directory on the way that others may
// write (group or everyone), unless it is sticky, which protects what this
// user owns in it; and what a link leads to as well as the link.
TEST_F(SystemFiles, ExposuresNameWhatOthersCouldReplace) {
  const unsigned me = static_cast<unsigned>(::geteuid());
  for (const char* name : {"open", "group", "sticky", "mine"}) {
    std::filesystem::create_directory(scratch / name);
    writeFile(scratch / name + "/file", "");
  }
  chmod((scratch / "open").c_str(), 0777);
  chmod((scratch / "group").c_str(), 0775);
  chmod((scratch / "sticky").c_str(), 01777);
  chmod((scratch / "mine").c_str(), 0755);
  std::filesystem::create_symlink(scratch / "open/file", scratch / "mine/link");
  // Compared where they are: what a link led to is named by its real path,
  // and the scratch directory may lie behind a link itself (as on a Mac).
  const std::string real = std::filesystem::canonical(scratch.path()).string();
  const auto exposed = [&](const std::string& path) {
    std::vector<std::string> found;
    for (const os::Exposure& exposure : os::exposuresOf(path, {me})) {
      const std::string at = std::filesystem::weakly_canonical(exposure.path).string();
      if (at.starts_with(real + "/")) found.push_back(at.substr(real.size() + 1));
    }
    return found;
  };
  EXPECT_EQ(exposed(scratch / "open/file"), std::vector<std::string>{"open"});
  EXPECT_EQ(exposed(scratch / "group/file"), std::vector<std::string>{"group"});
  EXPECT_EQ(exposed(scratch / "sticky/file"), std::vector<std::string>{});
  EXPECT_EQ(exposed(scratch / "mine/file"), std::vector<std::string>{});
  EXPECT_EQ(exposed(scratch / "mine/link"), std::vector<std::string>{"open"});
}

// A local server that never accepts, its backlog full (a hung snapd):
// the question ends at its deadline, connect included. A link in the
// socket's place is not followed.
TEST_F(SystemFiles, ALocalSocketThatNeverAcceptsEndsAtTheDeadline) {
  const std::string path = scratch / "server.socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    waiting.push_back(client);
    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
  }
  os::WalkRules rules;
  rules.trusted = {static_cast<unsigned>(::geteuid())};
  os::Walk walk;
  // (By its real path: the scratch directory may lie behind a link, as on
  // a Mac.)
  ASSERT_TRUE(
      os::walkToDirectory(std::filesystem::canonical(scratch.path()).string(), rules, &walk).ok());
  std::string reply;
  const os::Status full = os::askLocalSocket(walk.levels.back(), "server.socket", "GET", 1024,
                                             os::monotonicMilliseconds() + 200, &reply);
  // (xnu refuses a connect to a full backlog at once.)
  EXPECT_TRUE(full.error() == ETIMEDOUT || full.error() == ECONNREFUSED) << full.message();
  std::filesystem::create_symlink(path, scratch / "link.socket");
  EXPECT_EQ(os::askLocalSocket(walk.levels.back(), "link.socket", "GET", 1024,
                               os::monotonicMilliseconds() + 200, &reply)
                .error(),
            ELOOP);
  for (const int client : waiting) ::close(client);
  ::close(listener);
}

TEST_F(SystemFiles, CreateDirectoryFailsWhenAFileIsInTheWay) {
  writeFile(scratch / "file", "x");
  EXPECT_FALSE(platform->createDirectory(scratch / "file"));
  EXPECT_FALSE(platform->createDirectory(scratch / "file/below"));
  EXPECT_EQ(readFile(scratch / "file"), "x");
}

TEST_F(SystemFiles, AtomicWriteReplacesTheWholeFilePrivately) {
  const std::string path = scratch / "chrome.json";
  writeFile(path, "a much longer previous content");
  // Whatever the umask the host started with, even one that would leave
  // the owner nothing, and the usual one (which the mode is created under).
  for (const mode_t startedWith : {mode_t{0777}, mode_t{0022}}) {
    const mode_t previousMask = umask(startedWith);
    const bool written = makeSystemPlatform()->writeFileAtomically(path, "new");
    umask(previousMask);
    ASSERT_TRUE(written);
    EXPECT_EQ(readFile(path), "new");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "umask " << startedWith;
    EXPECT_EQ(listDirectory(scratch.path()), std::vector<std::string>{"chrome.json"});
  }
}

TEST_F(SystemFiles, FailedWriteLeavesThePreviousFileAndNothingElse) {
  const std::string path = scratch / "capture-request.json";
  writeFile(path, "previous");
  std::filesystem::create_directory(scratch / "directory");
  EXPECT_FALSE(platform->writeFileAtomically(scratch / "missing/file.json", "x"));
  EXPECT_FALSE(platform->writeFileAtomically(scratch / "directory", "x"));
  EXPECT_FALSE(platform->writeFileAtomically(scratch / std::string(250, 'n'), "x"));

  // A file size limit makes the data write itself fail part-way.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{4, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool limitedWrite = platform->writeFileAtomically(path, std::string(100000, 'x'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(limitedWrite) << "the limited write succeeded";

  EXPECT_EQ(readFile(path), "previous");
  EXPECT_EQ(listDirectory(scratch.path()),
            (std::vector<std::string>{"capture-request.json", "directory"}));
  EXPECT_TRUE(listDirectory(scratch / "directory").empty());
}

// The atomic write's steps, each made to fail in turn on a real directory:
// the target keeps its old content and no temporary file stays behind. Only
// a failed sync of the directory, after the rename, leaves the new content.
class FaultyFile final : public os::TemporaryFile {
 public:
  FaultyFile(std::unique_ptr<os::TemporaryFile> real, const std::string& failing)
      : real_(std::move(real)), failing_(failing) {}
  const std::string& name() const override { return real_->name(); }
  os::Status write(std::span<const std::string_view> pieces) override {
    // Half the bytes reach the file before the failure, as when a disk fills.
    if (failing_ != "write") return real_->write(pieces);
    const std::string_view half = pieces[0].substr(0, pieces[0].size() / 2);
    EXPECT_TRUE(real_->write(std::span(&half, 1)).ok());
    return os::Status::failure(ENOSPC);
  }
  os::Status sync() override {
    return failing_ == "sync file" ? os::Status::failure(EIO) : real_->sync();
  }

 private:
  std::unique_ptr<os::TemporaryFile> real_;
  const std::string& failing_;
};

class FaultyDirectory final : public os::Directory {
 public:
  FaultyDirectory(std::unique_ptr<os::Directory> real, std::string failing)
      : real_(std::move(real)), failing_(std::move(failing)) {}
  os::Status createTemporary(const std::string& target, os::WriteMode mode,
                             std::unique_ptr<os::TemporaryFile>* file) override {
    if (failing_ == "create") return os::Status::failure(EMFILE);
    ++creates;
    std::unique_ptr<os::TemporaryFile> real;
    const os::Status created = real_->createTemporary(target, mode, &real);
    if (created.ok()) *file = std::make_unique<FaultyFile>(std::move(real), failing_);
    return created;
  }
  os::Status clearAbandoned(const std::string& target) override {
    return real_->clearAbandoned(target);
  }
  os::Status rename(const std::string& from, const std::string& to) override {
    if (failing_ == "rename") return os::Status::failure(EXDEV);
    // Another writer's clean-up takes the new file for abandoned just
    // before the rename, once.
    if (failing_ == "rename finds no file" && renames++ == 0) {
      EXPECT_TRUE(real_->remove(from).ok());
      return os::Status::failure(ENOENT);
    }
    // Another writer's clean-up runs at the moment of the rename: a file
    // still open (and so locked) must survive it.
    if (failing_ == "clean-up at the rename") {
      EXPECT_TRUE(real_->clearAbandoned(to).ok());
    }
    return real_->rename(from, to);
  }
  os::Status remove(const std::string& name) override { return real_->remove(name); }
  os::Status sync() override {
    return failing_ == "sync directory" ? os::Status::failure(EIO) : real_->sync();
  }

 private:
  std::unique_ptr<os::Directory> real_;
  std::string failing_;
  int renames = 0;

 public:
  int creates = 0;  // temporary files made
};

TEST_F(SystemFiles, EachFailingStepOfTheAtomicWriteKeepsTheTarget) {
  const struct {
    const char* step;
    int error;
    const char* content;  // of the target afterwards
    int creates = 1;      // temporary files it takes
  } cases[] = {{"create", EMFILE, "previous", 0},
               {"write", ENOSPC, "previous"},
               {"sync file", EIO, "previous"},
               {"rename", EXDEV, "previous"},
               {"sync directory", EIO, "new content"},
               {"nothing", 0, "new content"},
               // A new file that vanished before its rename is written again ...
               {"rename finds no file", 0, "new content", 2},
               // ... which a file kept open (locked) until renamed never needs.
               {"clean-up at the rename", 0, "new content", 1}};
  for (const auto& step : cases) {
    SCOPED_TRACE(step.step);
    writeFile(scratch / "chrome.json", "previous");
    std::unique_ptr<os::Directory> real;
    ASSERT_TRUE(os::openDirectory(scratch.path(), &real).ok());
    FaultyDirectory directory(std::move(real), step.step);
    const os::Status status = os::replaceFile(directory, "chrome.json", "new content", 0600, true);
    EXPECT_EQ(status.error(), step.error) << status.message();
    EXPECT_EQ(directory.creates, step.creates);
    EXPECT_EQ(readFile(scratch / "chrome.json"), step.content);
    EXPECT_EQ(listDirectory(scratch.path()), std::vector<std::string>{"chrome.json"});
  }
}

// The one way to start a process: what the child is given, what it cannot
// start with, and the bound on what is kept of its output.
// A child that has ended keeps its id, and its group's, until kill() has
// stopped the group: reaped earlier, the id could pass to someone else's
// process, and kill() would stop a stranger's group (the doctor, as root,
// any process on the machine).
TEST(SystemProcesses, AnEndedChildsGroupIdStaysItsOwnUntilKilled) {
  os::ProcessOptions options;
  options.arguments = {"/usr/bin/true"};
  os::Process child;
  ASSERT_TRUE(os::Process::start(options, &child).ok());
  const int id = child.id();
  ASSERT_TRUE(child.wait(os::monotonicMilliseconds() + 20'000));
  EXPECT_TRUE(child.exit()->exited);
#ifdef __linux__  // where an unreaped zombie still answers for its group
  EXPECT_EQ(::kill(-id, 0), 0) << "the group's id was given up before kill()";
#endif
  child.kill();
  EXPECT_EQ(::kill(-id, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

#ifdef __linux__
// The doctor lists its children to stop what a host left behind, while
// processes around it end: one that ends as it is read is skipped, never a
// failure of the doctor (whose read of /proc once threw, "No such
// process"), and a child that stays is found, with its command line.
TEST(SystemProcesses, ChildrenAreListedWhileOthersEnd) {
  os::ProcessOptions stays;
  stays.arguments = {"/bin/sleep", "30"};
  os::Process child;
  ASSERT_TRUE(os::Process::start(stays, &child).ok());
  std::atomic<bool> done{false};
  std::thread churn([&] {
    os::ProcessOptions brief;
    brief.arguments = {"/usr/bin/true"};
    while (!done) {
      std::vector<os::Process> batch(8);
      for (os::Process& process : batch) (void)os::Process::start(brief, &process);
      for (os::Process& process : batch) process.kill();
    }
  });
  bool found = true;
  std::string failure;
  const std::int64_t until = os::monotonicMilliseconds() + 1'000;
  while (os::monotonicMilliseconds() < until && failure.empty() && found) {
    try {
      const std::vector<os::ChildProcess> children = os::childProcesses();
      found = std::any_of(children.begin(), children.end(),
                          [&](const os::ChildProcess& entry) { return entry.id == child.id(); });
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }
  done = true;
  churn.join();
  // (Its command line is there once its exec is done, which may be a
  // moment after the start returns.)
  std::string command;
  for (const os::ChildProcess& entry : os::childProcesses()) {
    if (entry.id == child.id()) command = entry.command;
  }
  child.kill();
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(found);
  EXPECT_EQ(command, "/bin/sleep 30");
}
#endif

// A program that starts another can keep that one's errors apart from its
// own: the errors pipe is the child's descriptor 3, its standard error the
// null device.
TEST(SystemProcesses, ErrorsCanBeKeptApartOnDescriptorThree) {
  os::ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", "echo own >&2; echo theirs >&3"};
  options.output = options.errors = os::Stream::pipe();
  options.errorsDescriptor = 3;
  os::Process child;
  ASSERT_TRUE(os::Process::start(options, &child).ok());
  os::Captured captured;
  child.collect(captured, os::monotonicMilliseconds() + 10'000, 4096);
  EXPECT_EQ(captured.errors, "theirs\n");
  EXPECT_EQ(captured.output, "");
  ASSERT_TRUE(child.wait(os::monotonicMilliseconds() + 10'000).has_value());
  EXPECT_EQ(child.exit()->status, 0);
}

TEST(SystemProcesses, ChildGetsExactlyWhatItIsGiven) {
  ScratchDirectory scratch;
  const std::int64_t deadline = os::monotonicMilliseconds() + 20'000;
  os::ProcessOptions options;
  options.arguments = {"/bin/sh", "-c", "pwd; echo \"$ONLY ${HOME-no home}\"; cat; echo err >&2"};
  options.environment = {"ONLY=this"};
  options.workingDirectory = scratch.path();
  options.input = options.output = options.errors = os::Stream::pipe();
  os::Completion run = os::runToCompletion(options, "from the input\n", deadline);
  ASSERT_TRUE(run.started.ok()) << run.started.message();
  EXPECT_EQ(run.streams.output, std::filesystem::canonical(scratch.path()).string() +
                                    "\nthis no home\nfrom the input\n");
  EXPECT_EQ(run.streams.errors, "err\n");
  EXPECT_TRUE(run.exit.exited && run.exit.status == 0);

  // What cannot be started says why, and nothing runs.
  options.arguments = {scratch / "missing"};
  EXPECT_EQ(os::runToCompletion(options, "", deadline).started.error(), ENOENT);
  // (a program that is there on every system, so that only the directory
  // can be what is missing)
  options.arguments = {"/bin/sh", "-c", "exit 0"};
  options.workingDirectory = scratch / "missing";
  EXPECT_EQ(os::runToCompletion(options, "", deadline).started.error(), ENOENT);

  // A flood is read to its end and dropped past the bound.
  options.workingDirectory.clear();
  options.arguments = {"/bin/sh", "-c", "head -c 1000000 /dev/zero; echo done >&2"};
  run = os::runToCompletion(options, "", deadline, 1000);
  EXPECT_EQ(run.streams.output, std::string(1000, '\0'));
  EXPECT_EQ(run.streams.outputDropped, 999000u);
  EXPECT_EQ(run.streams.errors, "done\n");

  // Past the deadline the whole group goes, the child's own children too.
  options.arguments = {"/bin/sh", "-c", "sleep 30 & echo $!; wait"};
  run = os::runToCompletion(options, "", os::monotonicMilliseconds() + 300);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.exit.signal, SIGKILL);
  options.arguments = {"/bin/ps", "-o", "stat=", "-p",
                       run.streams.output.substr(0, run.streams.output.size() - 1)};
  const std::string state = os::runToCompletion(options, "", deadline).streams.output;
  EXPECT_TRUE(state.empty() || state[0] == 'Z') << "the sleeper is still there: " << state;

  // What a child that has gone left unread is known after its input is
  // closed: asked of its own end of the pipe, the one end that answers on
  // macOS as on Linux.
  for (const auto& [script, unread] :
       {std::pair{"exit 0", 5u}, std::pair{"head -c 2 >/dev/null", 3u}}) {
    options.arguments = {"/bin/sh", "-c", script};
    options.watchInput = true;
    os::Process child;
    ASSERT_TRUE(os::Process::start(options, &child).ok());
    EXPECT_TRUE(child.write("12345").ok()) << script;
    child.closeInput();
    ASSERT_TRUE(child.wait(deadline)) << script;
    EXPECT_EQ(child.unreadInput(), std::optional<std::size_t>(unread)) << script;
  }
}

// What the README promises of every file the host writes, seen in the system
// calls themselves (strace, on Linux): the new file's bytes are written and
// synced before the rename that makes it the target; the directory is synced
// after the rename; a directory made on the way is made durable by syncing
// its parent; and all of it happens before the reply goes out. A directory
// sync that fails makes the reply false.
TEST(SystemDurability, EveryWriteIsSyncedBeforeTheReply) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace here";
  ScratchDirectory scratch;
  const std::string trace = scratch / "trace";
  HostRun traced;
  traced.program = "/usr/bin/strace";
  traced.arguments = {
      "-f",        "-qq", "-o",
      trace,       "-e",  "trace=openat,write,fsync,mkdir,mkdirat,rename,renameat,renameat2",
      hostBinary()};
  traced.pieces = {frame(R"({"type":"capture","browser":"chrome","url":"u"})")};
  // LeakSanitizer cannot work under a tracer, and says so.
  traced.environment = {{"HOME", scratch / "home"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  HostExit result = runHostBinary(traced);
  if (result.status != 0 && result.output.empty()) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(result.output, kOkTrue) << result.errors;

  std::map<std::string, std::string> paths;  // descriptor -> path
  std::set<std::string> madeUnsynced, writtenUnsynced, renamedUnsynced;
  std::map<std::string, std::string> temporary;  // temporary name -> descriptor
  std::set<std::string> created;                 // descriptors of new files
  std::vector<std::string> targets;
  const std::regex call(R"(^\d+ +(\w+)\((.*)\) += (-?\d+).*$)");
  const std::regex openat(R"re(^(AT_FDCWD|\d+), "([^"]*)", ([A-Z_|]+).*)re");
  const std::regex rename(R"re(^(\d+), "([^"]*)", (\d+), "([^"]*)".*)re");
  std::ifstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m, a;
    if (!std::regex_match(line, m, call) || m[3] == "-1") continue;
    const std::string name = m[1], args = m[2], value = m[3];
    const std::string first = args.substr(0, args.find(','));
    if (name == "openat" && std::regex_match(args, a, openat)) {
      const std::string base = a[1] == "AT_FDCWD" ? "" : paths[a[1]] + "/";
      paths[value] = base + a[2].str();
      created.erase(value);
      if (a[3].str().find("O_CREAT") != std::string::npos) {
        temporary[a[2]] = value;
        created.insert(value);
      }
    } else if (name == "mkdir" || name == "mkdirat") {
      const std::size_t quote = args.find('"');
      madeUnsynced.insert(
          os::parentOf(args.substr(quote + 1, args.find('"', quote + 1) - quote - 1)));
    } else if (name == "write" && first == "1") {
      // The reply: everything before it is on stable storage.
      EXPECT_TRUE(madeUnsynced.empty() && writtenUnsynced.empty() && renamedUnsynced.empty())
          << "replied before every sync";
      EXPECT_EQ(targets, (std::vector<std::string>{"chrome.json", "capture-request.json"}));
    } else if (name == "write" && created.count(first) == 1) {
      writtenUnsynced.insert(first);
    } else if (name == "fsync") {
      writtenUnsynced.erase(first);
      madeUnsynced.erase(paths[first]);
      renamedUnsynced.erase(paths[first]);
    } else if (name == "renameat" && std::regex_match(args, a, rename)) {
      EXPECT_EQ(writtenUnsynced.count(temporary[a[2]]), 0u) << "renamed before its sync: " << a[2];
      EXPECT_TRUE(temporary.count(a[2])) << a[2] << " was not written as a new file";
      renamedUnsynced.insert(paths[a[1]]);
      targets.push_back(a[4]);
    }
  }
  EXPECT_EQ(targets.size(), 2u) << readFile(trace);

  // The second fsync of a ping whose directories are there is the
  // directory's, after the rename: it fails, and so does the request.
  traced.arguments = {"-f",        "-qq",         "-o", "/dev/null",
                      "-e",        "trace=fsync", "-e", "inject=fsync:error=EIO:when=2",
                      hostBinary()};
  traced.pieces = {frame(R"({"type":"ping","browser":"chrome"})")};
  result = runHostBinary(traced);
  EXPECT_EQ(result.output, kOkFalse);
}

class SystemEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = getenv("HOME")) savedHome_ = home;
  }
  void TearDown() override {
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::unique_ptr<Platform> platform = makeSystemPlatform();

 private:
  std::optional<std::string> savedHome_;
};

TEST_F(SystemEnvironment, HomeIsHomeWhenAbsoluteElseTheUsersEntry) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  const std::string fromDatabase = entry->pw_dir;
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(platform->homeDirectory(), "/some/where");
  for (const char* unusable : {"relative/home", "", "."}) {
    setenv("HOME", unusable, 1);
    EXPECT_EQ(platform->homeDirectory(), fromDatabase) << "HOME=" << unusable;
  }
  unsetenv("HOME");
  EXPECT_EQ(platform->homeDirectory(), fromDatabase);
  // Inside a Snap, HOME is the snap's own directory, and the user's home is
  // SNAP_REAL_HOME, where the application looks; a relative one is no home.
  setenv("HOME", "/home/u/snap/chromium/3000", 1);
  setenv("SNAP_REAL_HOME", "/home/u", 1);
  EXPECT_EQ(platform->homeDirectory(), "/home/u");
  setenv("SNAP_REAL_HOME", "relative", 1);
  EXPECT_EQ(platform->homeDirectory(), "/home/u/snap/chromium/3000");
  unsetenv("SNAP_REAL_HOME");
}

// The program's own path, as the system reports it (/proc on Linux,
// _NSGetExecutablePath on a Mac): this very test program, links resolved.
TEST_F(SystemEnvironment, OwnPathIsThisProgram) {
  std::string self;
  ASSERT_TRUE(os::executablePath(&self).ok());
  EXPECT_EQ(std::filesystem::path(self).filename(), "tarnwick_tests");
  EXPECT_EQ(std::filesystem::canonical(self).string(), self);
  for (const std::string& invoked : {self, std::string("no-such-program-anywhere")}) {
    std::string found;
    EXPECT_TRUE(os::invokedPath(invoked, &found).ok());
    EXPECT_EQ(found, self) << invoked;
  }
}

TEST_F(SystemEnvironment, IdentifiersAreFreshVersion4Uuids) {
  const std::regex form(kNoncePattern);
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::optional<std::string> id = platform->newIdentifier();
    ASSERT_TRUE(id);
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST_F(SystemEnvironment, TimeIsNowWithItsFraction) {
  const double before = static_cast<double>(time(nullptr));
  const double first = platform->currentTime();
  usleep(2000);
  const double second = platform->currentTime();
  EXPECT_GE(first, before);
  EXPECT_LE(first, before + 2);
  EXPECT_GT(second, first);
  EXPECT_LT(second - first, 1.0);  // finer than whole seconds
}

// The opener gets exactly the URL, /dev/null for its standard streams, none
// of the host's other descriptors, and a session of its own. On a Mac this
// is what POSIX_SPAWN_SETSID and POSIX_SPAWN_CLOEXEC_DEFAULT must give.
TEST(SystemOpener, OpenerIsIsolatedFromTheHost) {
  ScratchDirectory scratch;
  const std::string record = scratch / "record";
  const int leaked = 50;  // inheritable on purpose, clear of what the shell uses
  const int original = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(dup2(original, leaked), leaked);
  close(original);
  writeOpener(scratch.path(), record, leaked);
  const std::string savedPath = getenv("PATH");
  setenv("PATH", (scratch.path() + ":/usr/bin:/bin").c_str(), 1);
  makeSystemPlatform()->openUrl("tarnwick://open");
  setenv("PATH", savedPath.c_str(), 1);
  close(leaked);
  const std::string fd = "fd" + std::to_string(leaked);
  EXPECT_EQ(
      awaitOpenerRecord(record, 1),
      "args:tarnwick://open\nfd0:/dev/null\nfd1:/dev/null\nfd2:/dev/null\n" + fd + ":\nleader\n");
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// A temporary file that nobody holds was left by a killed writer and goes;
// one still locked belongs to a writer at work and stays, as does anything
// that is not a temporary file of the target.
TEST_F(SystemFiles, AbandonedTemporaryFilesAreCleared) {
  const std::string abandoned = ".chrome.json.0123456789abcdef";
  const std::string live = ".chrome.json.fedcba9876543210";
  const std::vector<std::string> unrelated{".chrome.json.0123", ".edge.json.0123456789abcdef",
                                           "chrome.json.0123456789abcdef"};
  for (const auto& name : unrelated) writeFile(scratch / name, "keep");
  writeFile(scratch / abandoned, "{\"brow");
  writeFile(scratch / live, "{\"browser\"");
  const int holder = open((scratch / live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  ASSERT_TRUE(platform->writeFileAtomically(scratch / "chrome.json", "{}"));
  close(holder);
  std::vector<std::string> expected = unrelated;
  expected.push_back(live);
  expected.push_back("chrome.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listDirectory(scratch.path()), expected);
}

// Real file systems that refuse the write: full, and read-only. Mounting
// needs privileges that not every machine grants, and Linux's mount(2).
#if defined(__linux__)
// The small tmpfs is mounted in SetUp, where a skip ends the test (in a
// helper it would only end the helper).
class MountedFileSystem : public SystemFiles {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (mount("tmpfs", scratch.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(scratch.path().c_str(), MNT_DETACH);
  }

 private:
  bool mounted_ = false;
};

TEST_F(MountedFileSystem, FullFileSystemKeepsThePreviousFile) {
  const std::string path = scratch / "capture-request.json";
  ASSERT_TRUE(platform->writeFileAtomically(path, "previous"));
  EXPECT_FALSE(platform->writeFileAtomically(path, std::string(256 * 1024, 'x')));
  EXPECT_EQ(readFile(path), "previous");
  EXPECT_EQ(listDirectory(scratch.path()), std::vector<std::string>{"capture-request.json"});
}

TEST_F(MountedFileSystem, ReadOnlyFileSystemKeepsThePreviousFile) {
  const std::string path = scratch / "chrome.json";
  ASSERT_TRUE(platform->writeFileAtomically(path, "previous"));
  ASSERT_EQ(mount(nullptr, scratch.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  EXPECT_FALSE(platform->writeFileAtomically(path, "new"));
  EXPECT_FALSE(platform->createDirectory(scratch / "BrowserStatus"));
  EXPECT_EQ(readFile(path), "previous");
}

#endif  // __linux__

}  // namespace
}  // namespace tarnwick::testing
