#include "register/probes/trial_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "host/framing.h"
#include "platform/os.h"
#include "platform/os_process.h"
#include "platform/os_systems.h"
#include "util/hex.h"

namespace tarnwick::registration {
namespace {

constexpr std::string_view kPing = "{\"type\":\"ping\"}";

// A time in milliseconds as a person reads it: "5 s", "0.3 s", "2.5 s".
std::string seconds(std::int64_t milliseconds) {
  const std::int64_t tenths = milliseconds % 1000 / 100;
  std::string text = std::to_string(milliseconds / 1000);
  if (tenths > 0) {
    text.push_back('.');
    text.push_back(static_cast<char>('0' + tenths));
  }
  text.append(" s");
  return text;
}
// The longest message the browser takes from a host
// (chrome/browser/extensions/api/messaging/native_message_process_host.cc,
// kMaximumNativeMessageSize).
constexpr std::uint32_t kBrowserMessageLimit = 1024 * 1024;
// What the self-test keeps of each stream: far more than a good host ever
// writes, and little enough that a host flooding its output costs nothing.
constexpr std::size_t kKeptBytes = 64 * 1024;

// Bytes as readable text: printable ASCII as it is, the rest as \xNN.
std::string shown(std::string_view bytes, std::size_t limit = 48) {
  std::string text;
  for (const char c : bytes.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text.push_back(c);
    } else {
      text += "\\x";
      appendHex(text, std::span(&byte, 1));
    }
  }
  if (bytes.size() > limit) text += "...";
  return "\"" + text + "\"";
}

// What a browser started from the desktop hands down, reduced to what
// matters to a host; PATH as a desktop session sets it at the least. macOS's
// allocator setting goes along too: a sanitized host needs it to keep its
// standard error quiet there.
constexpr const char* kBrowserPath[] = {"/usr/bin", "/bin"};

std::vector<std::string> browserEnvironment() {
  std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
  for (const char* name :
       {"HOME", "USER", "LOGNAME", "LANG", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY",
        "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "MallocNanoZone"}) {
    if (const std::optional<std::string> value = os::environmentVariable(name)) {
      environment.push_back(std::string(name) + "=" + *value);
    }
  }
  return environment;
}

}  // namespace

bool urlOpenerReachable() {
  const std::string opener(urlOpener(currentSystem()));
  return std::any_of(std::begin(kBrowserPath), std::end(kBrowserPath), [&](const char* directory) {
    return os::isExecutableFile(std::string(directory) + "/" + opener);
  });
}

namespace {

// Starts the host as the browser does, with `options` made for it.
os::Status startAsBrowser(os::ProcessOptions& options, const std::vector<std::string>& sandbox,
                          const std::string& host, const std::string& origin, os::Process* child) {
  options.arguments = sandbox;
  options.arguments.insert(options.arguments.end(), {host, origin});
  options.environment = browserEnvironment();
  options.workingDirectory = os::parentOf(host);
  options.input = options.output = options.errors = os::Stream::pipe();
  // A session of its own, and so a group, so that a hung host and anything
  // it started can be stopped together, and none of them has the doctor's
  // terminal to type into.
  options.grouping = os::Grouping::OwnSession;
  // What it left unread is asked after it has gone.
  options.watchInput = true;
  os::Status started = os::Process::start(options, child);
  if (!started.ok() && started.error() == ENOEXEC) {
    // execvp runs a file the kernel does not take as a program with the
    // shell, as a script (base/process/launch_posix.cc starts hosts so).
    options.arguments = sandbox;
    options.arguments.insert(options.arguments.end(), {"/bin/sh", host, origin});
    started = os::Process::start(options, child);
  }
  return started;
}

// The length the first message claims, as the browser reads it: four bytes
// in native byte order.
std::optional<std::uint32_t> claimedLength(const std::string& output) {
  if (output.size() < 4) return std::nullopt;
  std::uint32_t length = 0;
  std::memcpy(&length, output.data(), 4);
  return length;
}

// What one run of the host did with its ping.
struct Watched {
  os::Captured captured;
  std::int64_t answered = 0;    // milliseconds until the reply was whole
  bool replied = false;         // a whole message came, or one longer than the browser takes
  bool ignoredRequest = false;  // it never read its request
  bool exited = false;
  std::string ending;  // how it ended, when not with status 0
  int group = 0;       // its process group
};

// Sends the ping, waits for a whole reply, then closes the host's input and
// waits for it to end; a host that does not is stopped with its group.
Watched watch(os::Process& child, const TrialRunTimes& times) {
  Watched run;
  const std::int64_t begun = os::monotonicMilliseconds();
  const bool requestRefused = !child.write(frame(kPing)).ok();  // gone before it could read
  const std::string& output = run.captured.output;
  const auto whole = [&] {
    const std::optional<std::uint32_t> length = claimedLength(output);
    return length && (*length > kBrowserMessageLimit || output.size() >= 4 + std::size_t{*length});
  };
  // Until the message is whole or the output ends: a host that exits may
  // still have bytes in the pipe.
  child.collect(run.captured, begun + times.patienceMs, kKeptBytes,
                [&] { return whole() || child.output() < 0; });
  run.answered = os::monotonicMilliseconds() - begun;
  run.replied = whole();
  // A host that is gone without reading its request races the browser: the
  // browser writes the request as the host starts, and once the host has
  // exited that write fails and the extension gets an error instead of the
  // reply (native_message_process_host.cc, HandleWriteResult).
  const std::optional<std::size_t> unread = child.unreadInput();
  child.closeInput();
  child.collect(run.captured, os::monotonicMilliseconds() + times.limitMs, kKeptBytes,
                [&] { return child.hasExited() && child.output() < 0 && child.errors() < 0; });
  run.exited = child.hasExited();
  // Whatever the host left running in its group goes with it, and a host
  // that does not exit is stopped.
  run.group = child.id();
  child.kill();
  const os::Exit exit = child.exit().value_or(os::Exit{});
  if (run.exited && !exit.exited) run.ending = "it was killed by " + os::signalName(exit.signal);
  if (run.exited && exit.exited && exit.status != 0) {
    run.ending = "it exited with status " + std::to_string(exit.status);
  }
  // Unread at the reply, and then gone: it never read it.
  run.ignoredRequest = requestRefused || (run.exited && unread && *unread > 0);
  return run;
}

// Why the browser would get no reply from `run`; else what the host broke
// of its own contract.
TrialRun judgeRun(const Watched& run, const TrialRunTimes& times) {
  TrialRun result;
  const std::string& output = run.captured.output;
  const std::optional<std::uint32_t> claimed = claimedLength(output);
  if (!run.replied) {
    std::string why = run.exited ? "it ended without sending a whole reply"
                                 : "it sent no whole reply within " + seconds(times.patienceMs) +
                                       ", so the extension would wait for ever (it was stopped)";
    if (!output.empty()) why += "; it sent only part of one: " + shown(output);
    if (!run.ending.empty()) why += "; " + run.ending;
    result.browserFailures.push_back(why);
  } else if (*claimed > kBrowserMessageLimit) {
    result.browserFailures.push_back("its reply claims to be " + std::to_string(*claimed) +
                                     " bytes long, more than the browser takes (" +
                                     std::to_string(kBrowserMessageLimit) + ")");
  } else if (run.ignoredRequest) {
    result.browserFailures.push_back(
        "it exited without reading its request, so the browser's write of the request fails "
        "whenever the host is quicker, and the extension then gets an error instead of the reply");
  } else {
    const std::string expected = frame(kReplyTrue);
    const std::size_t length = 4 + std::size_t{*claimed};
    if (output.compare(0, length, expected) != 0) {
      result.contractBreaches.push_back("it replied with " + shown(output.substr(0, length)) +
                                        " instead of " + shown(expected));
    }
    if (run.answered > times.limitMs) {
      result.contractBreaches.push_back("it replied after " + seconds(run.answered) +
                                        ", where it must within " + seconds(times.limitMs));
    }
    if (output.size() > length || run.captured.outputDropped > 0) {
      result.contractBreaches.push_back("it wrote stray output after its reply: " +
                                        shown(std::string_view(output).substr(length)));
    }
    if (!run.exited) {
      result.contractBreaches.push_back("it did not exit within " + seconds(times.limitMs) +
                                        " of its input closing (it was stopped)");
    } else if (!run.ending.empty()) {
      result.contractBreaches.push_back(run.ending);
    }
  }
  if (!run.captured.errors.empty()) {
    result.contractBreaches.push_back("it wrote to standard error: " +
                                      shown(run.captured.errors, 120));
  }
  return result;
}

// Orphans: a daemon the host started reaches us once its parent is gone;
// what a stopped one leaves in turn, the next round finds. A sandbox's own
// processes (bwrap's inner one, in a session of its own) may still be on
// their way out when the host has gone: what ends by itself within the
// limit was no daemon of the host's, and is only reaped.
std::vector<std::string> stopStrays(int group, const TrialRunTimes& times) {
  std::vector<std::string> left;
  const std::int64_t settled = os::monotonicMilliseconds() + times.limitMs;
  const auto running = [&](const os::ChildProcess& stray) {
    return stray.group != group && !stray.zombie;
  };
  for (int round = 0; round < 5; ++round) {
    std::vector<os::ChildProcess> strays = os::childProcesses();
    while (std::any_of(strays.begin(), strays.end(), running) &&
           os::monotonicMilliseconds() < settled) {
      os::sleepMilliseconds(20);
      strays = os::childProcesses();
    }
    if (strays.empty()) break;
    for (const os::ChildProcess& stray : strays) {
      // One of the host's own group was stopped with it, or one that has
      // ended: it only needs reaping.
      if (running(stray)) {
        left.push_back("it left a process running after it: " + std::to_string(stray.id) + " (" +
                       shown(stray.command, 80) + "), which was stopped");
      }
      os::killChild(stray.id);
    }
  }
  return left;
}

}  // namespace

TrialRun trialRun(const std::string& host, const std::string& origin,
                  const std::vector<std::string>& sandbox, const TrialRunTimes& times,
                  int hostErrors) {
  // Whatever a host leaves running in a session of its own becomes ours
  // when it exits, so that it can be found and stopped.
  static const bool adopting = os::adoptOrphans();
  TrialRun result;
  os::ProcessOptions options;
  options.errorsDescriptor = hostErrors;
  os::Process child;
  if (const os::Status started = startAsBrowser(options, sandbox, host, origin, &child);
      !started.ok()) {
    result.browserFailures.push_back("it could not be started: " + started.message());
    return result;
  }
  const Watched run = watch(child, times);
  result = judgeRun(run, times);
  if (adopting) {
    for (std::string& left : stopStrays(run.group, times)) {
      result.contractBreaches.push_back(std::move(left));
    }
  }
  return result;
}

}  // namespace tarnwick::registration
