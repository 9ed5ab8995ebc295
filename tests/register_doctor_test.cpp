// The doctor and status: the verdicts of the browser's rules, the policies
// on both systems, and the self-test as the command prints it.
#include <fcntl.h>

#include <thread>

#include "register/doctor/browser.h"
#include "register/doctor/examination.h"
#include "register/doctor/manifest.h"
#include "register/probes/trial_run.h"
#include "register/readers/property_list.h"
#include "register/rules/lookup.h"
#include "register/rules/manifest.h"
#include "register/rules/policy.h"
#include "register_fixture.h"
#include "verdict_cases.h"

namespace tarnwick::testing {
namespace {

// On macOS the policies are the managed preferences of one domain: the
// machine's file and the user's, merged key by key, the user's first.
TEST_F(Register, MacPoliciesAreTheManagedPreferences) {
  registration::PathContext context;
  context.root = Root(scratch / "root");
  context.user = "ann";
  const std::string managed = context.root.placed("/Library/Managed Preferences/");
  const std::string machineFile = managed + "org.chromium.Chromium.plist";
  const std::string userFile = managed + "ann/org.chromium.Chromium.plist";
  const std::string blockAll =
      "<key>NativeMessagingBlocklist</key><array><string>*</string></array>";
  const std::string userLevelOn = "<key>NativeMessagingUserLevelHosts</key><true/>";
  const std::string allowOurs =
      "<key>NativeMessagingAllowlist</key><array><string>com.tarnwick.host</string></array>";
  const std::string blockAsText = "<key>NativeMessagingBlocklist</key><string>*</string>";
  const struct {
    const char* rule;
    std::vector<std::pair<std::string, std::string>> files;  // path, its entries
    bool userLevelHosts, blocked;
    std::vector<std::string> sources, unread;
  } cases[] = {
      // clang-format off
      {"none", {}, true, false, {}, {}},
      {"the machine's", {{machineFile, kUserLevelOff}}, false, false, {machineFile}, {}},
      {"the user's", {{userFile, kUserLevelOff}}, false, false, {userFile}, {}},
      {"the user's first", {{machineFile, kUserLevelOff}, {userFile, userLevelOn}}, true, false, {}, {}},
      {"merged key by key", {{machineFile, blockAll}, {userFile, allowOurs}}, true, false, {}, {}},
      {"blocked", {{machineFile, blockAll}}, true, true, {machineFile}, {}},
      {"a value of the wrong type", {{machineFile, blockAsText}}, true, false, {}, {}},
      {"a file plutil cannot read", {{machineFile, "</plist>"}}, true, false, {}, {machineFile}},
      // clang-format on
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::filesystem::remove_all(context.root.directory());
    writeStandInPlutil(context.root.directory());
    for (const auto& [file, entries] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      writeFile(file, entries == "</plist>" ? entries : plist(entries));
    }
    const registration::Policy policy = registration::readManagedPreferences(
        "org.chromium.Chromium", context, registration::Writers{});
    const std::vector<std::string>& unread = policy.unreadable;
    EXPECT_EQ(policy.userLevelHosts, c.userLevelHosts);
    EXPECT_EQ(policy.blocked, c.blocked);
    EXPECT_EQ(policy.sources, c.sources);
    ASSERT_EQ(unread.size(), c.unread.size());
    for (std::size_t i = 0; i < unread.size(); ++i) {
      EXPECT_EQ(unread[i].rfind(c.unread[i] + ": ", 0), 0u) << unread[i];
    }
  }
}

// Each macOS browser's doctor reads its own domain: every channel of Chrome
// reads Chrome's, Chromium its app's own bundle identifier.
TEST_F(Register, EachMacBrowserReadsItsOwnPreferenceDomain) {
  const std::string root = scratch / "root";
  const std::string real = scratch / "tarnwick-host-copy";
  std::filesystem::copy_file(hostBinary(), real);
  writeStandInPlutil(root);
  for (const auto& [app, id] : {std::pair{"Chromium", "org.chromium.Chromium"},
                                std::pair{"Google Chrome Beta", "com.google.Chrome.beta"}}) {
    const std::string contents = root + "/Applications/" + app + ".app/Contents";
    std::filesystem::create_directories(contents);
    writeFile(contents + "/Info.plist",
              plist(std::string("<key>CFBundleIdentifier</key><string>") + id + "</string>"));
  }
  const std::vector<std::string> scope{"--os", "macos", "--root", root};
  ASSERT_EQ(runScoped({"install", "--extension-id", kId, "--host", real}, scope).status, 0);
  const std::string managed = root + "/Library/Managed Preferences/";
  std::filesystem::create_directories(managed);
  writeFile(managed + "org.chromium.Chromium.plist", plist(kUserLevelOff));
  writeFile(managed + "com.google.Chrome.plist",
            plist("<key>NativeMessagingBlocklist</key><array><string>*</string></array>"));
  const HostExit result =
      runScoped({"doctor", "--browser", "chromium", "--browser", "chrome"}, scope);
  EXPECT_EQ(result.status, 1) << result.output << result.errors;
  for (const std::string& said : std::vector<std::string>{
           "Chromium: FAILS",
           "NativeMessagingUserLevelHosts is false (" + managed + "org.chromium.Chromium.plist)",
           "Chrome Beta: FAILS",
           "NativeMessagingBlocklist blocks com.tarnwick.host (" + managed +
               "com.google.Chrome.plist)"}) {
    EXPECT_NE(result.output.find(said), std::string::npos) << said << "\n" << result.output;
  }
}

// Each rule that decides a verdict, on its own: the case breaks one rule, and
// the verdict must name it. Each runs in a scratch root of its own, with a
// system-wide Chromium registration that is healthy unless the case says
// otherwise.
TEST_F(Register, EachRuleDecidesTheVerdict) {
  // The host inside the root, so that everything judged lies under it: the
  // directories above the root (a Mac's private $TMPDIR) are not.
  const std::string real = scratch / "root/opt/tarnwick/tarnwick-host";
  const std::string system = "/etc/chromium/native-messaging-hosts";
  struct Case {
    const char* rule;
    std::function<void(const std::string& root)> breakIt;
    int status;
    std::string said;
  };
  const std::vector<Case> cases{
      {"healthy as registered", [](const std::string&) {}, 0, "Chromium: healthy"},
      {"a system-wide manifest others cannot read",
       [&](const std::string& root) {
         chmod((root + system + "/com.tarnwick.host.json").c_str(), 0600);
       },
       1, "is not readable by other users"},
      {"a directory that keeps others out",
       [&](const std::string& root) { chmod((root + "/etc/chromium").c_str(), 0700); }, 1,
       "keeps other users out"},
      {"a host behind a loop of links",
       [&](const std::string&) {
         std::filesystem::remove(real);
         std::filesystem::create_symlink(real, real);
       },
       1, "cannot be reached (Too many levels of symbolic links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const std::string root = scratch / "root";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(os::parentOf(real));
    std::filesystem::copy_file(hostBinary(), real);
    ASSERT_EQ(run({"install", "--system", "--all", "--browser", "chromium", "--extension-id", kId,
                   "--host", real, "--root", root})
                  .status,
              0);
    c.breakIt(root);
    const HostExit result = run({"doctor", "--browser", "chromium", "--root", root});
    EXPECT_EQ(result.status, c.status) << result.output << result.errors;
    EXPECT_NE((result.output + result.errors).find(c.said), std::string::npos)
        << result.output << result.errors;
    chmod((root + "/etc/chromium").c_str(), 0755);
  }
}

// Standard input closed, as under cron: the doctor's pipes never take its
// number, and the host it starts still gets its request.
TEST_F(Register, DoctorWorksWithItsStandardStreamsClosed) {
  const std::string real = std::filesystem::canonical(hostBinary()).string();
  ASSERT_EQ(
      run({"install", "--dir", scratch / "hosts", "--extension-id", kId, "--host", real}).status,
      0);
  for (int closed : {0, 1}) {
    HostRun tool;
    tool.program = TARNWICK_REGISTER_BINARY;
    tool.arguments = {"doctor", "--dir", scratch / "hosts", "--os", "linux", "--extension-id", kId};
    tool.closedDescriptors = {closed};
    const HostExit result = runHostBinary(tool);
    EXPECT_EQ(result.status, 0) << "stream " << closed << " closed: " << result.output;
  }
}

TEST_F(Register, StatusShowsEachRegistrationAndAMissingHost) {
  browserHasRun(config + "/chromium");
  browserHasRun(config + "/google-chrome");
  EXPECT_NE(run({"status"}).output.find("not registered anywhere"), std::string::npos);
  ASSERT_EQ(
      run({"install", "--extension-id", kId, "--extension-id", kOtherId, "--host", host}).status,
      0);

  std::string output = run({"status"}).output;
  EXPECT_NE(output.find("Chromium: " + manifestIn("chromium") + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("Chrome, Vivaldi, Helium and Opera: " + manifestIn("google-chrome")),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("allows: chrome-extension://" + kOtherId + "/"), std::string::npos);
  EXPECT_EQ(output.find("MISSING"), std::string::npos);

  std::filesystem::remove(host);
  output = run({"status"}).output;
  EXPECT_NE(output.find("host: " + host + "  (MISSING)"), std::string::npos) << output;
}

// The doctor's remedy for an extension the manifest does not allow works
// when pasted: it keeps the extension allowed already, the host and the
// browser, and for every user it goes through sudo, by the tool's own path,
// in the same tree.
TEST_F(Register, TheRemedyForAnotherExtensionWorksWhenPasted) {
  browserHasRun(config + "/chromium");
  const std::string real = std::filesystem::canonical(hostBinary()).string();
  const std::string root = scratch / "root";
  const std::string staged = root + "/opt/tarnwick/tarnwick-host";
  std::filesystem::create_directories(root + "/opt/tarnwick");
  std::filesystem::copy_file(hostBinary(), staged);
  const std::string tool = std::filesystem::canonical(TARNWICK_REGISTER_BINARY).string();
  struct Case {
    std::vector<std::string> scope;
    std::string host, remedy;
  };
  const Case cases[] = {
      // First, as the browser reads a user's manifest before every user's.
      {{"--browser", "chromium", "--os", "linux", "--system", "--root", root},
       staged,
       "sudo " + tool + " install --system --browser chromium --root " + root + " --host " +
           staged},
      // Per user, by the path the shell needs now (the tool is not on PATH).
      {{"--browser", "chromium"},
       real,
       std::string(TARNWICK_REGISTER_BINARY) + " install --browser chromium --host " + real},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remedy);
    ASSERT_EQ(runScoped({"install", "--extension-id", kId, "--host", c.host}, c.scope).status, 0);
    HostExit result = runScoped({"doctor", "--extension-id", kOtherId}, c.scope);
    EXPECT_EQ(result.status, 1);
    const std::string said = "register again with: ";
    const std::size_t at = result.output.find(said);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string remedy =
        result.output.substr(at + said.size(), result.output.find('\n', at) - at - said.size());
    EXPECT_EQ(remedy, c.remedy + " --extension-id " + kId + " --extension-id " + kOtherId);
    // Pasted, as root where it asks for sudo: the words after the program.
    std::vector<std::string> words;
    for (std::size_t start = 0; start < remedy.size();) {
      const std::size_t space = std::min(remedy.find(' ', start), remedy.size());
      words.push_back(remedy.substr(start, space - start));
      start = space + 1;
    }
    const std::ptrdiff_t program = words[0] == "sudo" ? 1 : 0;
    ASSERT_EQ(run(std::vector<std::string>(words.begin() + program + 1, words.end())).status, 0);
    for (const std::string& id : {kId, kOtherId}) {
      result = runScoped({"doctor", "--extension-id", id}, c.scope);
      EXPECT_EQ(result.status, 0) << result.output;
    }
  }
}

// What stands at the manifest's name is read only if it is a regular file:
// a FIFO does not hang the tool, an endless device does not exhaust it.
TEST_F(Register, OnlyRegularFilesAreRead) {
  for (const char* browser : {"microsoft-edge", "vivaldi"}) {
    browserHasRun(config + "/" + browser);
    std::filesystem::create_directories(config + "/" + browser + "/NativeMessagingHosts");
  }
  mkfifo(manifestIn("microsoft-edge").c_str(), 0644);
  std::filesystem::create_symlink("/dev/zero", manifestIn("vivaldi"));
  for (const char* subcommand : {"status", "uninstall", "doctor"}) {
    HostRun tool;
    tool.program = TARNWICK_REGISTER_BINARY;
    tool.arguments = {subcommand, "--os", "linux"};
    if (std::string(subcommand) == "doctor")
      tool.arguments.insert(tool.arguments.end(), {"--extension-id", kId});
    tool.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
    tool.timeoutSeconds = 20;
    const HostExit result = runHostBinary(tool);
    EXPECT_FALSE(result.timedOut) << subcommand;
    EXPECT_TRUE(result.exited) << subcommand;
    EXPECT_NE(result.output.find("not a regular file"), std::string::npos) << result.output;
    if (std::string(subcommand) == "status") {
      EXPECT_EQ(result.status, 1) << result.output;
      EXPECT_NE(result.output.find(manifestIn("microsoft-edge") + "\n  BROKEN: it cannot be read"),
                std::string::npos)
          << result.output;
    }
  }
}

// A sandbox's own words may say things on standard error (snap run's
// WARNING: lines): handed the host's standard error on descriptor 3, the
// self-test blames the host only for what the host said.
TEST(TrialRun, WhatTheSandboxSaysIsNotTheHosts) {
  const std::string kOrigin = "chrome-extension://" + kId + "/";
  const std::string real = std::filesystem::canonical(hostBinary()).string();
  const std::vector<std::string> warns{
      "/bin/sh", "-c", "echo 'WARNING: a word of the sandbox' >&2; exec \"$0\" \"$@\" 2>&3 3>&-"};
  const registration::TrialRun apart = registration::trialRun(real, kOrigin, warns, {}, 3);
  EXPECT_TRUE(apart.browserFailures.empty()) << apart.browserFailures.front();
  EXPECT_TRUE(apart.contractBreaches.empty()) << apart.contractBreaches.front();
  // What the host itself says there is still its own.
  const std::vector<std::string> hostSays{
      "/bin/sh", "-c",
      "echo 'WARNING: a word of the sandbox' >&2; echo oops >&3; exec \"$0\" \"$@\" 2>&3 3>&-"};
  const registration::TrialRun said = registration::trialRun(real, kOrigin, hostSays, {}, 3);
  ASSERT_EQ(said.contractBreaches.size(), 1u);
  EXPECT_EQ(said.contractBreaches.front(), "it wrote to standard error: \"oops\\x0a\"");
}

// The self-test's clocks, shortened: a host that never replies is stopped
// once the doctor's patience runs out (the browser would wait for ever); one
// that replies late, or does not exit once its input closes, breaks only its
// own contract, which the browser does not check.
TEST(TrialRun, HungSlowAndLingeringHostsAreJudgedByTheClock) {
  ScratchDirectory scratch;
  const std::string real = std::filesystem::canonical(hostBinary()).string();
  const registration::TrialRunTimes impatient{.patienceMs = 300, .limitMs = 300};
  const registration::TrialRunTimes patient{.patienceMs = 5000, .limitMs = 300};
  const struct {
    std::string script;
    registration::TrialRunTimes times;
    std::string browserFailure, contractBreach;
  } cases[] = {
      {"sleep 30", impatient,
       "it sent no whole reply within 0.3 s, so the extension would wait for ever", ""},
      {"sleep 0.8; exec " + real, patient, "", ", where it must within 0.3 s"},
      {real + "; sleep 30", patient, "", "it did not exit within 0.3 s of its input closing"},
  };
  for (const auto& c : cases) {
    const std::string host = scratch / "host";
    writeFile(host, "#!/bin/sh\n" + c.script + "\n");
    chmod(host.c_str(), 0755);
    const registration::TrialRun test =
        registration::trialRun(host, "chrome-extension://" + kId + "/", {}, c.times);
    const auto said = [](const std::vector<std::string>& lines, const std::string& what) {
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(what) != std::string::npos;
      });
    };
    EXPECT_EQ(test.browserFailures.empty(), c.browserFailure.empty()) << c.script;
    if (!c.browserFailure.empty()) {
      EXPECT_TRUE(said(test.browserFailures, c.browserFailure)) << c.script;
    } else {
      EXPECT_TRUE(said(test.contractBreaches, c.contractBreach)) << c.script;
    }
  }
}

// The doctor runs the registered host as a browser would, and tells what
// the browser would make of it (the verdict) apart from what the host breaks
// of its own contract (a line of its own, which never changes the verdict).
TEST_F(Register, DoctorNamesWhatWouldStopTheBrowser) {
  const std::string hosts = scratch / "hosts";
  const std::string stand = scratch / "stand-in";
  const std::string real = std::filesystem::canonical(hostBinary()).string();
  struct Case {
    std::string script;  // the host, as a shell script; empty: the real host
    bool starts;         // the browser would get a reply
    std::string expected;
  };
  const std::vector<Case> cases{
      {"", true, "host contract: kept"},
      {"printf garbage", false, "its reply claims to be 1651663207 bytes long"},
      {"kill -SEGV $$", false,
       "it ended without sending a whole reply; it was killed by signal 11"},
      {"printf '\\002\\000\\000\\000{'", false,
       "it sent only part of one: \"\\x02\\x00\\x00\\x00{\""},
      // What the browser takes, though the host breaks its contract (the
      // hung, the slow and the lingering host: TrialRun below).
      {"echo oops >&2; exec " + real, true, "it wrote to standard error: \"oops\\x0a\""},
      {"printf '\\013\\000\\000\\000{\"ok\":true}'", false,
       "it exited without reading its request"},
      {"head -c 19 >/dev/null; printf '\\014\\000\\000\\000{\"ok\": true}'", true,
       "it replied with \"\\x0c\\x00\\x00\\x00{\"ok\": true}\" instead of"},
      {real + "; printf x", true, "it wrote stray output after its reply: \"x\""},
      // A flood is read and dropped; only its start is kept and shown.
      {real + "; head -c 100000000 /dev/zero", true,
       "it wrote stray output after its reply: \"\\x00"},
      // A child left holding the host's output is stopped with the host's
      // group; a daemon in a session of its own is found and named.
      {"sleep 30 & echo $! > '" + scratch / "left-behind" + "'; exec " + real, true,
       "host contract: kept"},
      {"[ \"$1\" = chrome-extension://" + kId + "/ ] && [ \"$(pwd -P)\" = '" +
           std::filesystem::canonical(scratch.path()).string() +
           "' ] && [ \"$PATH\" = /usr/bin:/bin ] && exec " + real,
       true, "host contract: kept"},
      // A script without "#!" is run by /bin/sh, as execvp runs it.
      {"#exec " + real, true, "host contract: kept"},
  };
  std::vector<Case> all = cases;
  // A daemon of this run's own, which no other run of the test can start.
  const std::string daemon = "sleep 31." + std::to_string(getpid());
  // Only Linux lets the doctor adopt what a host leaves behind.
  if (currentSystem() == System::Linux) {
    all.push_back(
        {"setsid " + daemon + " & exec " + real, true, "it left a process running after it: "});
  }
  for (const Case& c : all) {
    std::string program = real;
    if (!c.script.empty()) {
      const bool shebang = c.script[0] != '#';
      writeFile(stand, (shebang ? "#!/bin/sh\n" + c.script : c.script.substr(1)) + "\n");
      chmod(stand.c_str(), 0755);
      program = stand;
    }
    ASSERT_EQ(run({"install", "--dir", hosts, "--extension-id", kId, "--host", program}).status, 0);
    const HostExit result = run({"doctor", "--dir", hosts});
    EXPECT_EQ(result.status, c.starts ? 0 : 1) << c.script << "\n" << result.output;
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << c.script << "\n"
                                                                 << result.output << result.errors;
  }
  // The daemon named was stopped.
  for (const ProcessEntry& entry : listProcesses()) {
    EXPECT_FALSE(entry.state[0] != 'Z' && entry.command == daemon) << entry.id;
  }
  // The child left behind is gone (or a zombie that nobody has reaped yet).
  const std::string left = readFile(scratch / "left-behind");
  ASSERT_FALSE(left.empty());
  const HostExit state = runHostBinary(
      {.program = "/bin/ps", .arguments = {"-o", "stat=", "-p", left.substr(0, left.size() - 1)}});
  EXPECT_TRUE(state.output.empty() || state.output[0] == 'Z') << state.output;

  // Broken registrations: a host that is gone, a manifest the browser refuses.
  std::filesystem::remove(stand);
  HostExit result = run({"doctor", "--dir", hosts});
  EXPECT_NE(result.output.find("the host " + stand + " named by"), std::string::npos)
      << result.output;
  writeFile(hosts + "/com.tarnwick.host.json",
            R"({"name":"com.tarnwick.host","description":"","path":"relative","type":"stdio",)"
            R"("allowed_origins":["chrome-extension://*/"]})");
  result = run({"doctor", "--dir", hosts});
  EXPECT_EQ(result.status, 1);
  for (const char* rule : {"\"description\" must be", "\"path\" must be absolute",
                           "no extension origin the browser takes"}) {
    EXPECT_NE(result.output.find(rule), std::string::npos) << rule << "\n" << result.output;
  }
}

// Without the desktop's URL opener where a browser lets the host look,
// "open" hands nothing over: the doctor warns of it (the opener hidden, as
// root, in a private mount namespace), and only then.
TEST_F(Register, DoctorWarnsOfAMissingUrlOpener) {
  if (geteuid() != 0 || access("/usr/bin/xdg-open", X_OK) != 0 ||
      access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "needs root, unshare(1), and an xdg-open to hide";
  }
  const std::string hosts = scratch / "hosts";
  ASSERT_EQ(run({"install", "--extension-id", kId, "--host", host, "--dir", hosts}).status, 0);
  const std::string doctor = registration::shellWord(TARNWICK_REGISTER_BINARY) +
                             " doctor --os linux --extension-id " + kId + " --dir " +
                             registration::shellWord(hosts);
  for (const bool hidden : {false, true}) {
    const HostExit result = runHostBinary(
        {.program = "/usr/bin/unshare",
         .arguments = {
             "--mount", "--propagation", "private", "/bin/sh", "-c",
             (hidden ? "mount --bind /dev/null /usr/bin/xdg-open && exec " : "exec ") + doctor}});
    EXPECT_EQ(result.output.find("warning: the host finds no xdg-open") != std::string::npos,
              hidden)
        << result.output << result.errors;
  }
}

// Opening is not harmless: a FIFO's waiting writer wakes, a device may act.
// A manifest name that leads to one is described, and never opened, by
// status, the doctor and uninstall.
TEST_F(Register, ReadersOpenOnlyRegularFiles) {
  const std::string hosts = scratch / "hosts";
  std::filesystem::create_directories(hosts);
  const std::string fifo = scratch / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink(fifo, hosts + "/com.tarnwick.host.json");
  std::atomic<bool> woken = false;
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // until a reader opens it
    woken = true;
    if (fd >= 0) close(fd);
  });
  for (const char* command : {"status", "doctor", "uninstall"}) {
    const HostExit result = runProgram({command, "--dir", hosts});
    EXPECT_TRUE(result.exited) << command;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woken) << command << " opened the FIFO\n" << result.output;
  }
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  close(release);
}

}  // namespace
}  // namespace tarnwick::testing
