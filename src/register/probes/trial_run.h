// The host started as a browser starts it, and what came back: the part of
// the doctor that runs a program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::registration {

// Runs the host at `host` as the browser does for the extension at
// `origin`: the origin as its only argument, its own directory as the
// working directory, pipes for standard input and output, the environment
// of a browser started from the desktop with PATH=/usr/bin:/bin, and a file
// without "#!" run by /bin/sh, as execvp runs one that fails with ENOEXEC
// (base/process/launch_posix.cc). It sends {"type":"ping"} and watches what
// comes back.
struct TrialRun {
  // Why the browser would get no reply: the host could not be started, it
  // ended or hung without sending a whole message, the message was longer
  // than the browser takes (1 MiB, native_message_process_host.cc), or it
  // exited without reading its request (then the browser's write of it
  // fails, by chance). Empty when the extension would get a reply.
  std::vector<std::string> browserFailures;
  // What the host breaks of its own contract, which the browser does not
  // check: exactly {"ok":true} within 2 s, nothing on standard error,
  // nothing after the reply, exit status 0 within 2 s of its input
  // closing, and nothing left running after it.
  std::vector<std::string> contractBreaches;
};
// How long the self-test waits. The browser waits for a reply for ever;
// the doctor waits `patienceMs` before it calls a host hung. The host's own
// promise is a reply within `limitMs`, and an exit within `limitMs` of its
// input closing. Tests shorten them.
struct TrialRunTimes {
  std::int64_t patienceMs = 5000;
  std::int64_t limitMs = 2000;
};
// With `sandbox`, the host runs inside it: the words are put before the
// host's own (bwrap and its arguments). Either way the host runs in a
// session of its own, with no terminal: what it started could otherwise
// type into the terminal the doctor runs in (TIOCSTI). A sandbox whose words
// say things of their own on standard error hand the host's on descriptor
// 3 (`hostErrors`): only what the host says there is its own.
TrialRun trialRun(const std::string& host, const std::string& origin,
                  const std::vector<std::string>& sandbox = {}, const TrialRunTimes& times = {},
                  int hostErrors = 2);

// Whether the host, started so, finds the desktop's URL opener (xdg-open,
// open on macOS) on its PATH: without it "open" hands nothing over.
bool urlOpenerReachable();

}  // namespace tarnwick::registration
