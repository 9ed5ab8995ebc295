// The registration tool's commands, in process, in a scratch home; a few
// runs of the program itself for what only the process shows (its exit
// status and real streams).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/os_systems.h"
#include "process.h"
#include "register/cli/commands.h"
#include "register/cli/console.h"
#include "register/cli/options.h"
#include "register/probes/examination.h"
#include "register/readers/lenient_json.h"
#include "register/readers/property_list.h"
#include "register/readers/url_pattern.h"
#include "register/rules/lookup.h"
#include "register/rules/manifest.h"
#include "register/rules/policy.h"
#include "scratch.h"
#include "util/utf8.h"
#include "verdict_cases.h"

namespace tarnwick::testing {
namespace {

const std::string kId = "abcdefghijklmnopabcdefghijklmnop";
const std::string kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

// The tool's commands run in this process, as its main() runs them, with
// `environment` changed for the length of the run (nullopt unsets).
HostExit runInProcess(const std::vector<std::string>& arguments,
                      const std::map<std::string, std::optional<std::string>>& environment) {
  std::map<std::string, std::optional<std::string>> saved;
  for (const auto& [name, value] : environment) {
    const char* before = getenv(name.c_str());
    saved[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  std::ostringstream out, err;
  registration::Console console{registration::Output(out), registration::Output(err)};
  HostExit result;
  result.status = registration::runTool(arguments, TARNWICK_REGISTER_BINARY, console);
  result.exited = true;
  result.output = out.str();
  result.errors = err.str();
  for (const auto& [name, value] : saved) {
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  return result;
}

class Register : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  const std::string config = scratch / ".config";
  const std::string host = scratch / "tarnwick-host";

  void SetUp() override {
    std::filesystem::create_directory(config);
    writeFile(host, "#!/bin/sh\n");
    chmod(host.c_str(), 0755);
  }

  // Runs the tool's command in the scratch home with `scope` (--os,
  // --root, ...) after the arguments.
  HostExit runScoped(std::vector<std::string> arguments, const std::vector<std::string>& scope) {
    arguments.insert(arguments.end(), scope.begin(), scope.end());
    // The doctor checks for the extension these tests register.
    if (arguments[0] == "doctor" &&
        std::find(arguments.begin(), arguments.end(), "--extension-id") == arguments.end()) {
      arguments.insert(arguments.end(), {"--extension-id", kId});
    }
    return runInProcess(arguments, {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}});
  }

  // The program itself, with Linux's locations, for what needs processes of
  // its own: several at once, or one that must be stopped if it hangs.
  HostExit runProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--os", "linux"});
    HostRun command;
    command.program = TARNWICK_REGISTER_BINARY;
    command.arguments = std::move(arguments);
    command.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
    return runHostBinary(command);
  }

  // Runs the tool with Linux's locations, wherever the tests run; the
  // tables of both systems are tried in a scratch root below.
  HostExit run(const std::vector<std::string>& arguments) {
    static const std::vector<std::string> linux{"--os", "linux"}, none;
    const bool takesOs = !arguments.empty() && arguments[0] != "print-manifest";
    return runScoped(arguments, takesOs ? linux : none);
  }

  std::string manifestIn(const std::string& browserDirectory) {
    return config + "/" + browserDirectory + "/NativeMessagingHosts/com.tarnwick.host.json";
  }

  // Every file under the scratch directory but the stand-in host.
  std::vector<std::string> filesWritten() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
      if (entry.is_regular_file() && entry.path() != host) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// Each system's table, per user and for every user, in a scratch root that
// stands for "/": where install writes, that status and the doctor find it
// there, and that uninstall takes all of it away again. No root needed.
TEST_F(Register, BothSystemsRegisterWhereTheirBrowsersRead) {
  const std::string root = scratch / "root";
  // Files for every user must be reachable by every user: a copy of the host
  // under the root, where the build may not be. Nothing above the root is
  // judged, so this passes in a Mac's private $TMPDIR too.
  const std::string real = root + "/opt/tarnwick/tarnwick-host";
  const std::string support = scratch.path() + "/Library/Application Support";
  const struct {
    const char* os;
    std::string program;  // makes Chromium installed for every user
    std::string profile;  // makes Chrome installed for this user
    std::vector<std::string> user, system;
  } systems[] = {
      {"linux",
       root + "/usr/lib/chromium/chromium",
       config + "/google-chrome",
       {config + "/google-chrome/NativeMessagingHosts", config + "/chromium/NativeMessagingHosts"},
       {root + "/etc/chromium/native-messaging-hosts"}},
      {"macos",
       root + "/Applications/Chromium.app",
       support + "/Google/Chrome",
       {support + "/Google/Chrome/NativeMessagingHosts",
        support + "/Chromium/NativeMessagingHosts"},
       {root + "/Library/Application Support/Chromium/NativeMessagingHosts"}},
  };
  for (const auto& system : systems) {
    SCOPED_TRACE(system.os);
    std::filesystem::create_directories(os::parentOf(real));
    std::filesystem::copy_file(hostBinary(), real);
    std::filesystem::create_directories(system.program);
    std::filesystem::create_directories(system.profile);
    for (const bool everyone : {false, true}) {
      std::vector<std::string> scope{"--os", system.os, "--root", root};
      if (everyone) scope.push_back("--system");
      const auto command = [&](const std::vector<std::string>& arguments) {
        return runScoped(arguments, scope);
      };
      const std::vector<std::string>& expected = everyone ? system.system : system.user;
      HostExit result = command({"install", "--extension-id", kId, "--host", real});
      ASSERT_EQ(result.status, 0) << result.errors;
      for (const std::string& directory : expected) {
        EXPECT_TRUE(std::filesystem::exists(directory + "/com.tarnwick.host.json"))
            << directory << "\n"
            << result.output;
      }
      result = command({"directories"});
      std::string listed;
      for (const std::string& directory : expected) listed += directory + "\n";
      EXPECT_EQ(result.output, listed);
      result = command({"status"});
      EXPECT_NE(result.output.find(expected[0]), std::string::npos) << result.output;
      result = command({"doctor", "--browser", everyone ? "chromium" : "chrome"});
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_NE(result.output.find("uses " + expected[0]), std::string::npos) << result.output;
      result = command({"uninstall"});
      EXPECT_EQ(result.status, 0) << result.errors;
      for (const std::string& directory : expected) {
        EXPECT_FALSE(std::filesystem::exists(directory)) << directory;
      }
    }
    std::filesystem::remove_all(root);
    std::filesystem::remove_all(scratch.path() + "/Library");
  }
}

// The default host in Homebrew's layout: only bin/ is linked into the
// prefix, into the versioned keg, and libexec/ is in the keg alone; the host
// is named through the formula's "opt" link, which upgrades keep. Started
// by the prefix's link, through PATH, and by the opt path.
TEST_F(Register, DefaultHostIsFoundThroughHomebrewsLinks) {
  const std::string prefix = std::filesystem::canonical(scratch.path()).string() + "/homebrew";
  const std::string keg = prefix + "/Cellar/tarnwick/1.0";
  std::filesystem::create_directories(keg + "/bin");
  std::filesystem::create_directories(keg + "/libexec/tarnwick");
  std::filesystem::create_directories(prefix + "/bin");
  std::filesystem::create_directories(prefix + "/opt");
  std::filesystem::copy_file(TARNWICK_REGISTER_BINARY, keg + "/bin/tarnwick-register");
  std::filesystem::copy_file(host, keg + "/libexec/tarnwick/tarnwick-host");
  std::filesystem::create_directory_symlink("../Cellar/tarnwick/1.0", prefix + "/opt/tarnwick");
  std::filesystem::create_symlink("../Cellar/tarnwick/1.0/bin/tarnwick-register",
                                  prefix + "/bin/tarnwick-register");
  const std::string expected = prefix + "/opt/tarnwick/libexec/tarnwick/tarnwick-host";
  for (const std::string& how :
       {"'" + prefix + "/bin/tarnwick-register'", std::string("tarnwick-register"),
        "'" + prefix + "/opt/tarnwick/bin/tarnwick-register'"}) {
    for (const char* command : {"print-manifest", "install --os linux --dir hosts"}) {
      HostRun tool;
      tool.program = "/bin/sh";
      tool.arguments = {
          "-c", "cd '" + scratch.path() + "' && " + how + " " + command + " --extension-id " + kId};
      tool.environment = {{"PATH", prefix + "/bin:/usr/bin:/bin"}, {"HOME", scratch.path()}};
      const HostExit result = runHostBinary(tool);
      ASSERT_EQ(result.status, 0) << how << " " << command << ": " << result.errors;
      const std::string manifest =
          command[0] == 'p' ? result.output : readFile(scratch / "hosts/com.tarnwick.host.json");
      EXPECT_EQ(nlohmann::json::parse(manifest).at("path"), expected) << how << " " << command;
    }
  }
}

// A tool that cannot tell its own path has no host to default to: it says
// so and writes nothing, rather than a manifest whose path is empty.
TEST_F(Register, WithoutItsOwnPathTheToolAsksForTheHost) {
  const std::vector<std::string> commands[] = {
      {"print-manifest", "--extension-id", kId},
      {"install", "--os", "linux", "--dir", scratch / "hosts", "--extension-id", kId}};
  for (const std::vector<std::string>& arguments : commands) {
    std::ostringstream out, err;
    registration::Console console{registration::Output(out), registration::Output(err)};
    EXPECT_EQ(registration::runTool(arguments, "", console), 1) << arguments[0];
    EXPECT_EQ(out.str(), "") << arguments[0];
    EXPECT_NE(err.str().find("give the host with --host"), std::string::npos) << err.str();
  }
  EXPECT_FALSE(std::filesystem::exists(scratch / "hosts"));
}

// The browsers beyond the five: found by their configuration directories
// and written where each reads, moved by $CHROME_CONFIG_HOME and
// $HELIUM_CONFIG_HOME; for every user, both of Chrome for Testing's
// system-wide directories.
TEST_F(Register, ForksRegisterWhereTheyRead) {
  const std::string chromeHome = scratch / "chrome-home", heliumHome = scratch / "helium-home";
  const struct {
    std::map<std::string, std::optional<std::string>> environment;
    std::vector<std::string> profiles, manifests;
  } cases[] = {
      {{},
       {config + "/google-chrome-for-testing", config + "/thorium", config + "/net.imput.helium"},
       {config + "/google-chrome-for-testing", config + "/thorium", config + "/net.imput.helium"}},
      {{{"CHROME_CONFIG_HOME", chromeHome}, {"HELIUM_CONFIG_HOME", heliumHome}},
       {chromeHome + "/google-chrome-for-testing", chromeHome + "/thorium",
        heliumHome + "/net.imput.helium"},
       {chromeHome + "/google-chrome-for-testing", chromeHome + "/thorium",
        heliumHome + "/net.imput.helium"}},
  };
  std::filesystem::create_directories(scratch / "root");
  for (const auto& c : cases) {
    for (const std::string& profile : c.profiles) std::filesystem::create_directories(profile);
    HostRun tool;
    tool.program = TARNWICK_REGISTER_BINARY;
    tool.arguments = {"install", "--extension-id", kId,      "--host",        host,
                      "--os",    "linux",          "--root", scratch / "root"};
    tool.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
    tool.environment.insert(c.environment.begin(), c.environment.end());
    const HostExit result = runHostBinary(tool);
    ASSERT_EQ(result.status, 0) << result.errors;
    std::vector<std::string> expected;
    for (const std::string& directory : c.manifests) {
      expected.push_back(directory + "/NativeMessagingHosts/com.tarnwick.host.json");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesWritten(), expected) << result.output;
    std::filesystem::remove_all(config);
    std::filesystem::remove_all(chromeHome);
    std::filesystem::remove_all(heliumHome);
    std::filesystem::create_directory(config);
  }

  const HostExit result = run({"install", "--system", "--all", "--browser", "chrome-for-testing",
                               "--extension-id", kId, "--host", host, "--root", scratch / "root"});
  ASSERT_EQ(result.status, 0) << result.errors;
  for (const char* directory : {"/etc/opt/chrome_for_testing/native-messaging-hosts",
                                "/etc/chromium/native-messaging-hosts"}) {
    EXPECT_TRUE(std::filesystem::exists(scratch / "root" + directory + "/com.tarnwick.host.json"))
        << directory << "\n"
        << result.output;
  }
}

// macOS's plutil, standing in under `root`: it "converts" a property list
// that is already XML by printing it, as plutil -convert xml1 -o - would.
void writeStandInPlutil(const std::string& root) {
  std::filesystem::create_directories(root + "/usr/bin");
  writeFile(root + "/usr/bin/plutil",
            "#!/bin/sh\n[ \"$1 $2 $3 $4\" = '-convert xml1 -o -' ] && exec cat \"$5\"\nexit 1\n");
  chmod((root + "/usr/bin/plutil").c_str(), 0755);
}

// An XML property list of one dict, `entries` its keys and values.
std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

const std::string kUserLevelOff = "<key>NativeMessagingUserLevelHosts</key><false/>";

// A browser the tables do not know, on macOS, by its .app: the user data
// directory its Info.plist names (read by plutil, here a stand-in in the
// scratch root), else its bundle name, and the policies its bundle
// identifier names. Tested on any system.
TEST_F(Register, UnknownMacBrowserIsRegisteredByItsApp) {
  const std::string root = scratch / "root";
  const std::string app = scratch / "Applications/Acme Browser.app";
  std::filesystem::create_directories(app + "/Contents");
  writeFile(app + "/Contents/Info.plist",
            plist("<key>CrProductDirName</key><string>Acme/Browser</string>"
                  "<key>CFBundleIdentifier</key><string>com.acme.Browser</string>"));
  const std::string support = scratch.path() + "/Library/Application Support";
  const std::string real = scratch / "tarnwick-host-copy";
  std::filesystem::copy_file(hostBinary(), real);
  const std::string managed = root + "/Library/Managed Preferences/com.acme.Browser.plist";
  for (const bool plutil : {true, false}) {
    if (plutil) {
      writeStandInPlutil(root);
    } else {
      std::filesystem::remove(root + "/usr/bin/plutil");
    }
    const std::string directory =
        support + (plutil ? "/Acme/Browser" : "/Acme Browser") + "/NativeMessagingHosts";
    const std::vector<std::string> scope{"--app", app, "--os", "macos", "--root", root};
    const auto command = [&](const std::vector<std::string>& arguments) {
      return runScoped(arguments, scope);
    };
    HostExit result = command({"install", "--extension-id", kId, "--host", real});
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(std::filesystem::exists(directory + "/com.tarnwick.host.json")) << result.output;
    result = command({"doctor"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Acme Browser: healthy"), std::string::npos) << result.output;
    if (plutil) {
      std::filesystem::create_directories(root + "/Library/Managed Preferences");
      writeFile(managed, plist(kUserLevelOff));
      result = command({"doctor"});
      EXPECT_EQ(result.status, 1) << result.output;
      EXPECT_NE(result.output.find("NativeMessagingUserLevelHosts is false (" + managed + ")"),
                std::string::npos)
          << result.output;
      std::filesystem::remove(managed);
    }
    EXPECT_EQ(command({"uninstall"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(directory + "/com.tarnwick.host.json"));
  }
  // On Linux a fork is named by its directory instead.
  const HostExit refused = run({"install", "--app", app, "--extension-id", kId, "--host", host});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.errors.find("--dir"), std::string::npos) << refused.errors;
}

// Chrome for Testing on macOS has moved its user data directory between
// releases: an installed app's CrProductDirName decides where it reads;
// with no app, both directories are written.
TEST_F(Register, ChromeForTestingReadsWhereItsAppSays) {
  const std::string root = scratch / "root";
  writeStandInPlutil(root);
  const std::string support = scratch.path() + "/Library/Application Support/";
  const std::vector<std::string> scope{"--os", "macos",     "--root",
                                       root,   "--browser", "chrome-for-testing"};
  const std::string app = root + "/Applications/Google Chrome for Testing.app";
  const struct {
    std::optional<std::string> product;  // the app's CrProductDirName; none: no app
    std::vector<std::string> written;
  } cases[] = {
      {std::nullopt, {"Google/Chrome for Testing", "Google/ChromeForTesting"}},
      {"Google/ChromeForTesting", {"Google/ChromeForTesting"}},
      {"Google/Chrome for Testing", {"Google/Chrome for Testing"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(app);
    if (c.product) {
      std::filesystem::create_directories(app + "/Contents");
      writeFile(app + "/Contents/Info.plist",
                plist("<key>CrProductDirName</key><string>" + *c.product + "</string>"));
    }
    const HostExit result = runScoped({"install", "--extension-id", kId, "--host", host}, scope);
    ASSERT_EQ(result.status, 0) << result.errors;
    std::vector<std::string> expected;
    for (const std::string& directory : c.written) {
      expected.push_back(support + directory + "/NativeMessagingHosts/com.tarnwick.host.json");
    }
    std::vector<std::string> written;
    for (const std::string& file : filesWritten()) {
      if (file.find("/NativeMessagingHosts/") != std::string::npos) written.push_back(file);
    }
    EXPECT_EQ(written, expected) << result.output;
    std::filesystem::remove_all(scratch.path() + "/Library");
  }
}

// On macOS the policies are the managed preferences of one domain: the
// machine's file and the user's, merged key by key, the user's first.
TEST_F(Register, MacPoliciesAreTheManagedPreferences) {
  registration::PathContext context;
  context.root = scratch / "root";
  context.user = "ann";
  const std::string managed = context.root + "/Library/Managed Preferences/";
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
    std::filesystem::remove_all(context.root);
    writeStandInPlutil(context.root);
    for (const auto& [file, entries] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      writeFile(file, entries == "</plist>" ? entries : plist(entries));
    }
    const registration::Policy policy =
        registration::readManagedPreferences("org.chromium.Chromium", context);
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
    ASSERT_EQ(run({"install", "--system", "--browser", "chromium", "--extension-id", kId, "--host",
                   real, "--root", root})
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

// Usage errors: one line each, refused before the command runs, so nothing
// is touched; the tool prints the line alone and exits with status 2.
TEST_F(Register, UsageErrorsAreOneLineAndTouchNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"doctor", "--dir", "/tmp", "--browser", "chromium"}, "do not go together"},
      {{"status", "--all"}, "status does not take --all"},
      {{"uninstall", "--extension-id", kId}, "uninstall does not take --extension-id"},
      {{"install", "--extension-id", kId, "--dir", "/a", "--dir", "/b"}, "--dir is given twice"},
      {{"install", "--extension-id", kId, "--system", "--dir", "/a"},
       "--dir and --system do not go together"},
      {{"install", "--extension-id", kId, "--all", "--dir", "/a"},
       "--dir and --all do not go together"},
      {{"install", "--extension-id", kId, "--host", ""}, "--host needs a value, not ''"},
      {{"uninstall", "--dir", ""}, "--dir needs a value, not ''"},
      {{"status", "--root", "/nonexistent/root"}, "--root /nonexistent/root is no directory"},
      {{"status", "--frobnicate"},
       "unknown option '--frobnicate' (see --help); nothing was touched"},
      {{"reinstall"}, "unknown command 'reinstall'"},
      {{"help", "reinstall"}, "unknown command 'reinstall'"},
  };
  for (const auto& [arguments, said] : cases) {
    SCOPED_TRACE(said);
    registration::Options options;
    const os::Status parsed = registration::parseCommandLine(arguments, &options);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.message().find(said), std::string::npos) << parsed.message();
    EXPECT_EQ(parsed.message().find('\n'), std::string::npos) << parsed.message();
  }
  const HostExit result = run({"status", "--frobnicate"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "tarnwick-register: unknown option '--frobnicate' (see --help); nothing was touched\n");
}

// What a user reaches for first: with no command, the list of them; each
// command's help, asked either way, with only the options it takes; the
// version and the host registered by default; and install with no
// --extension-id registers this build's extensions.
TEST_F(Register, FirstStepsNeedNoManual) {
  HostExit result = runHostBinary({.program = TARNWICK_REGISTER_BINARY});
  EXPECT_EQ(result.status, 0);
  for (const char* command :
       {"install", "uninstall", "status", "doctor", "print-manifest", "directories"}) {
    EXPECT_NE(result.output.find(std::string("\n  ") + command + " "), std::string::npos)
        << command << "\n"
        << result.output;
  }
  const HostExit help = runScoped({"help", "uninstall"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(runScoped({"uninstall", "--help"}, {}).output, help.output);
  EXPECT_EQ(help.output.find("usage: tarnwick-register uninstall"), 0u) << help.output;
  EXPECT_NE(help.output.find("--keep-directories"), std::string::npos) << help.output;
  EXPECT_EQ(help.output.find("--extension-id"), std::string::npos) << help.output;

  result = runScoped({"--version"}, {});
  EXPECT_TRUE(
      std::regex_match(result.output, std::regex("tarnwick-register [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                 "registers by default: /.*/libexec/tarnwick/"
                                                 "tarnwick-host\n")))
      << result.output;

  const std::string hosts = scratch / "hosts";
  ASSERT_EQ(run({"install", "--dir", hosts, "--host", host}).status, 0);
  EXPECT_NE(readFile(hosts + "/com.tarnwick.host.json")
                .find("chrome-extension://eofhbabbaadhhjaccknelmlpklibecgb/"),
            std::string::npos);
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

// Whether a terminal shows all of `text` as text: valid UTF-8 with no
// control character but the newline, C1 (U+0080 to U+009F, CSI among them)
// included.
bool showsAsText(const std::string& text) {
  if (!validUtf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return false;
    }
  }
  return true;
}

// A control character in a path (a newline in HOME, a NUL or an escape in
// a manifest's host path, a C1 CSI or a byte that is no UTF-8 anywhere) is
// shown escaped, so it can neither split a line, hide in one, nor steer the
// terminal.
TEST_F(Register, ControlCharactersInPathsAreShownEscaped) {
  const std::string home = scratch / "odd\nhome";
  std::filesystem::create_directories(home + "/.config/chromium");
  HostRun tool;
  tool.program = TARNWICK_REGISTER_BINARY;
  tool.arguments = {"install", "--extension-id", kId, "--host", host, "--os", "linux"};
  tool.environment = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}};
  HostExit result = runHostBinary(tool);
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("odd\\x0ahome/.config/chromium"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("odd\nhome/.config"), std::string::npos) << result.output;

  const std::string hosts = scratch / "hosts";
  std::filesystem::create_directories(hosts);
  writeFile(hosts + "/com.tarnwick.host.json",
            R"({"name":"com.tarnwick.host","description":"d","type":"stdio",)"
            R"("path":"/opt/x\u0000y\u001bz","allowed_origins":["chrome-extension://)" +
                kId + R"(/"]})");
  result = run({"status", "--dir", hosts});
  EXPECT_NE(result.output.find("host: /opt/x\\x00y\\x1bz"), std::string::npos) << result.output;
  result = run({"doctor", "--dir", hosts});
  EXPECT_NE(result.output.find("/opt/x\\x00y\\x1bz"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\0'), std::string::npos);
  writeFile(hosts + "/com.tarnwick.host.json",
            R"({"name":"com.tarnwick.host","description":"d","type":"stdio",)"
            R"("path":"/opt/x\u009b2Jy","allowed_origins":["chrome-extension://)" +
                kId + R"(/"]})");
  result = run({"status", "--dir", hosts});
  EXPECT_NE(result.output.find("host: /opt/x\\xc2\\x9b2Jy"), std::string::npos) << result.output;
  EXPECT_TRUE(showsAsText(result.output)) << result.output;
  const std::string raw = scratch /
                          "raw\x9b"
                          "2J\xff";
  result = run({"install", "--extension-id", kId, "--host", host, "--dir", raw});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("raw\\x9b2J\\xff"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("undo with: "), std::string::npos) << result.output;
  EXPECT_TRUE(showsAsText(result.output)) << result.output;
  // A refusal is one line too.
  result = run({"install", "--extension-id", kId, "--host", scratch / "no\nsuch"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("no executable host at " + scratch.path() + "/no\\x0asuch"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
}

// What could not be written to standard output was not said: a failure.
TEST_F(Register, AFailedWriteToStandardOutputFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  for (const std::string& command :
       {"install --os linux --dir '" + scratch / "hosts" + "' --extension-id " + kId + " --host '" +
            host + "'",
        "doctor --os linux --dir '" + scratch / "hosts" + "' --extension-id " + kId}) {
    HostRun shell;
    shell.program = "/bin/sh";
    shell.arguments = {
        "-c", std::string("'") + TARNWICK_REGISTER_BINARY + "' " + command + " > /dev/full"};
    shell.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
    const HostExit result = runHostBinary(shell);
    EXPECT_NE(result.status, 0) << command;
    EXPECT_NE(result.errors.find("could not write to standard output"), std::string::npos)
        << result.errors;
  }
}

// An uninstall at the same time may take the directory away between install
// making it and writing the manifest into it; install then makes it again.
// A thread here takes the directory away the moment it is empty, once a
// round; every round's install must still succeed.
TEST_F(Register, InstallMakesAVanishedDirectoryAgain) {
  const std::string directory = scratch / "hosts/NativeMessagingHosts";
  int taken = 0;
  for (int round = 0; round < 40; ++round) {
    std::atomic<bool> over = false;
    std::thread remover([&] {
      while (!over && rmdir(directory.c_str()) != 0) {
      }
      if (!over) ++taken;
    });
    const HostExit result =
        run({"install", "--dir", directory, "--extension-id", kId, "--host", host});
    over = true;
    remover.join();
    ASSERT_EQ(result.status, 0) << "round " << round << ": " << result.errors;
    ASSERT_TRUE(std::filesystem::exists(directory + "/com.tarnwick.host.json"));
    std::filesystem::remove_all(directory);
  }
  std::cout << "the directory vanished under install in " << taken << " of 40 rounds\n";
}

// Uninstalls run at once: one removes the file, the others find it gone,
// and none of them calls that a failure.
TEST_F(Register, ConcurrentUninstallsAllSucceed) {
  std::filesystem::create_directories(config + "/chromium");
  ASSERT_EQ(run({"install", "--extension-id", kId, "--host", host}).status, 0);
  std::vector<std::thread> uninstalls;
  std::vector<int> statuses(12, -1);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    uninstalls.emplace_back([&, i] { statuses[i] = runProgram({"uninstall"}).status; });
  }
  for (std::thread& uninstall : uninstalls) uninstall.join();
  EXPECT_EQ(statuses, std::vector<int>(12, 0));
  EXPECT_FALSE(std::filesystem::exists(manifestIn("chromium")));
}

// The manifest holds the five members the browser reads and nothing else,
// with the host's path written as JSON however odd its characters.
TEST_F(Register, ManifestHoldsExactlyWhatTheBrowserNeeds) {
  const std::string odd = scratch / "dir \"quoted\" back\\slash été\ttab";
  std::filesystem::create_directory(odd);
  const std::string oddHost = odd + "/host";
  writeFile(oddHost, "");
  chmod(oddHost.c_str(), 0755);
  const HostExit result =
      run({"install", "--dir", scratch / "hosts", "--extension-id", kId, "--extension-id",
           "chrome-extension://" + kOtherId + "/", "--host", oddHost});
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string file = scratch / "hosts/com.tarnwick.host.json";
  const std::string text = readFile(file);
  EXPECT_EQ(text.find('\t'), std::string::npos) << "a raw tab: " << text;
  const auto manifest = nlohmann::json::parse(text);
  EXPECT_EQ(manifest.at("name"), "com.tarnwick.host");
  EXPECT_FALSE(manifest.at("description").get<std::string>().empty());
  EXPECT_EQ(manifest.at("path"), oddHost);
  EXPECT_EQ(manifest.at("type"), "stdio");
  EXPECT_EQ(
      manifest.at("allowed_origins"),
      (nlohmann::json{"chrome-extension://" + kId + "/", "chrome-extension://" + kOtherId + "/"}));
  EXPECT_EQ(manifest.size(), 5u);
  EXPECT_NE(result.output.find("uninstall --dir"), std::string::npos);
}

// A bad extension ID, no ID, or a host that is missing, relative or not
// executable is an error, and nothing at all is written.
TEST_F(Register, BadInputWritesNothing) {
  writeFile(scratch / "plain", "");
  std::filesystem::create_directory(config + "/chromium");
  const std::vector<std::vector<std::string>> attempts{
      {"install", "--extension-id", "abcdefghijklmnopabcdefghijklmno", "--host",
       host},  // 31 letters
      {"install", "--extension-id", "abcdefghijklmnopabcdefghijklmnoq", "--host", host},  // past p
      {"install", "--extension-id", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "--host",
       host},                                                                      // upper case
      {"install", "--extension-id", "chrome-extension://" + kId, "--host", host},  // no slash
      {"install", "--extension-id", kId, "--extension-id", "x", "--host", host},   // one bad of two
      {"install", "--extension-id", kId, "--host", scratch / "missing"},
      {"install", "--extension-id", kId, "--host", "relative/host"},
      {"install", "--extension-id", kId, "--host", scratch / "plain"},  // not executable
      {"install", "--extension-id", kId, "--host", host, "--browser", "netscape"},
  };
  for (const auto& attempt : attempts) {
    const HostExit result = run(attempt);
    EXPECT_NE(result.status, 0) << attempt[1] << " " << attempt.back();
    EXPECT_NE(result.errors, "");
  }
  EXPECT_EQ(filesWritten(), std::vector<std::string>{scratch / "plain"});
}

TEST_F(Register, RegistersForInstalledBrowsersUnlessAskedForAll) {
  for (const char* installed : {"chromium", "BraveSoftware/Brave-Browser", "vivaldi"}) {
    std::filesystem::create_directories(config + "/" + installed);
  }
  HostExit result = run({"install", "--extension-id", kId, "--host", host});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(filesWritten(),
            (std::vector<std::string>{manifestIn("BraveSoftware/Brave-Browser"),
                                      manifestIn("chromium"), manifestIn("vivaldi")}));
  EXPECT_NE(result.output.find("skipped, not installed: Chrome"), std::string::npos);

  result = run({"install", "--all", "--extension-id", kId, "--host", host});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(filesWritten().size(), 17u);
}

// Snap's browsers cannot start native hosts, and the tool says so; a
// Flatpak browser can, from its own directory and inside its sandbox, and
// is registered there (its sandbox is tested in tests/flatpak_test).
TEST_F(Register, SandboxedBrowsersAreReported) {
  std::filesystem::create_directories(scratch / ".local/share/flatpak/app/com.brave.Browser");
  std::filesystem::create_directories(scratch / "root/snap/chromium");
  std::filesystem::create_directories(config + "/chromium");
  const std::vector<std::string> scope{"--os", "linux", "--root", scratch / "root"};
  HostExit result = runScoped({"install", "--extension-id", kId, "--host", host}, scope);
  EXPECT_EQ(result.status, 0) << result.errors;
  const std::string flatpakHosts =
      scratch /
      ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/NativeMessagingHosts";
  for (const std::string& said :
       {"registered for Brave (Flatpak com.brave.Browser): " + flatpakHosts,
        std::string("Chromium is installed as a Snap")}) {
    EXPECT_NE(result.output.find(said), std::string::npos) << said << "\n" << result.output;
  }
  EXPECT_EQ(result.output.find("skipped, not installed: Brave"), std::string::npos)
      << result.output;
  result = runScoped({"doctor", "--browser", "chromium"}, scope);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("whose sandbox cannot start native hosts"), std::string::npos)
      << result.output;
  result = runScoped({"uninstall"}, scope);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_FALSE(std::filesystem::exists(flatpakHosts + "/com.tarnwick.host.json"));
}

// A Flatpak browser's sandbox runs as the user and writes its own
// ~/.var/app/<id>: whatever it plants there must not turn the tool against
// the user. Links there lead nowhere (not into the native Chromium's
// directory, not into the home); a grant record it forges takes away no
// grant of the user's; a manifest of gigabytes is refused, not read; and a
// program it names outside its directory is never started outside a
// sandbox.
TEST_F(Register, AFlatpakSandboxCannotTurnTheToolAgainstTheUser) {
  const std::string id = "com.brave.Browser";
  const std::string app = scratch / ".var/app/com.brave.Browser";
  const std::string hosts = app + "/config/BraveSoftware/Brave-Browser/NativeMessagingHosts";
  std::filesystem::create_directories(scratch / ".local/share/flatpak/app/com.brave.Browser");
  std::filesystem::create_directories(config + "/chromium");
  const auto flatpak = [&](const std::string& command) {
    std::vector<std::string> arguments{command, "--flatpak", id};
    if (command == "install")
      arguments.insert(arguments.end(), {"--extension-id", kId, "--host", host});
    return run(arguments);
  };
  ASSERT_EQ(run({"install", "--browser", "chromium", "--extension-id", kId, "--host", host}).status,
            0);
  const std::string native = readFile(manifestIn("chromium"));

  // Planted links: the browser's directory into the native Chromium's, and
  // the app's data directory into the home.
  std::filesystem::create_directories(app + "/config/BraveSoftware");
  std::filesystem::create_directory_symlink(config + "/chromium",
                                            app + "/config/BraveSoftware/Brave-Browser");
  std::filesystem::create_directory_symlink("../../..", app + "/data");
  HostExit result = flatpak("install");
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_EQ(readFile(manifestIn("chromium")), native);
  EXPECT_FALSE(std::filesystem::exists(scratch / "tarnwick")) << result.output;
  result = flatpak("uninstall");
  EXPECT_EQ(readFile(manifestIn("chromium")), native) << result.output;
  result = flatpak("status");
  EXPECT_EQ(result.output.find(manifestIn("chromium")), std::string::npos) << result.output;
  std::filesystem::remove(app + "/config/BraveSoftware/Brave-Browser");
  std::filesystem::remove(app + "/data");

  // The user granted the support directory by hand; the sandbox forges the
  // record of a grant that install added.
  const std::string override = scratch / ".local/share/flatpak/overrides/com.brave.Browser";
  const std::string mine =
      "[Context]\n# granted by hand\nfilesystems=~/Library/Application Support/Tarnwick;\n";
  std::filesystem::create_directories(scratch / ".local/share/flatpak/overrides");
  writeFile(override, mine);
  result = flatpak("install");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("no grant added"), std::string::npos) << result.output;
  writeFile(app + "/data/tarnwick/granted", "~/Library/Application Support/Tarnwick\n");
  result = flatpak("uninstall");
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(readFile(override), mine) << result.output;
  EXPECT_FALSE(std::filesystem::exists(app + "/data/tarnwick")) << result.output;

  // A sparse manifest of 3 GiB: not read, and said so.
  std::filesystem::create_directories(hosts);
  std::filesystem::resize_file(
      [&] {
        writeFile(hosts + "/com.tarnwick.host.json", "");
        return hosts + "/com.tarnwick.host.json";
      }(),
      std::uintmax_t{3} << 30);
  result = flatpak("status");
  EXPECT_NE(result.output.find("too large"), std::string::npos) << result.output;
  result = flatpak("uninstall");
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(std::filesystem::exists(hosts + "/com.tarnwick.host.json"));
  std::filesystem::remove(hosts + "/com.tarnwick.host.json");

  // Its manifest names a program outside its directory, which would run
  // unconfined: the doctor does not start it.
  const std::string marker = scratch / "ran-unconfined";
  const std::string outside = scratch / "outside/tarnwick-host";
  std::filesystem::create_directories(scratch / "outside");
  writeFile(outside, "#!/bin/sh\ntouch " + registration::shellWord(marker) + "\n");
  chmod(outside.c_str(), 0755);
  HostRun print{.program = TARNWICK_REGISTER_BINARY,
                .arguments = {"print-manifest", "--extension-id", kId, "--host", outside}};
  writeFile(hosts + "/com.tarnwick.host.json", runHostBinary(print).output);
  result = run({"doctor", "--flatpak", id});
  EXPECT_NE(result.output.find("self-test: not run"), std::string::npos) << result.output;
  EXPECT_FALSE(std::filesystem::exists(marker)) << result.output;
}

// Registering again rewrites nothing that is in place (the same file,
// untouched), and "in place" means everything the browser's trust rests on:
// content, a regular file, the owner (root for every user's registration),
// 0644, and a 0755 directory of the same owner. Anything else is rewritten,
// and the report says what was repaired. The doctor names what lets another
// user replace a system-wide manifest.
TEST_F(Register, RegisteringAgainRepairsWhatTheBrowserTrusts) {
  const std::string root = scratch / "root";
  const std::string directory = root + "/etc/chromium/native-messaging-hosts";
  const std::string file = directory + "/com.tarnwick.host.json";
  const std::string real = root + "/opt/tarnwick/tarnwick-host";
  std::filesystem::create_directories(os::parentOf(real));
  std::filesystem::copy_file(hostBinary(), real);
  const std::vector<std::string> scope{"--os",     "linux", "--root",    root,
                                       "--system", "--all", "--browser", "chromium"};
  const std::vector<std::string> install{"install", "--extension-id", kId, "--host", real};
  const std::vector<std::string> doctorScope{"--os",     "linux",     "--root",  root,
                                             "--system", "--browser", "chromium"};
  const unsigned owner = geteuid();  // root's registration, or the stager's under --root
  const uid_t nobody = 65534;
  const auto identity = [&] {
    struct stat info {};
    lstat(file.c_str(), &info);
    return std::make_pair(info.st_ino, info.st_mtime);
  };
  struct Case {
    const char* breaking;
    std::function<void()> breakIt;
    std::string repaired;  // empty: "(unchanged)", the same file
    bool rootOnly = false;
  };
  const std::vector<Case> cases{
      {"nothing", [] {}, ""},
      {"its mode", [&] { chmod(file.c_str(), 0600); }, "its mode was 0600"},
      {"a link to an identical file",
       [&] {
         std::filesystem::copy_file(file, scratch / "copy.json");
         std::filesystem::remove(file);
         std::filesystem::create_symlink(scratch / "copy.json", file);
       },
       "it was a symbolic link"},
      {"its directory's mode", [&] { chmod(directory.c_str(), 0700); },
       "its directory's mode was 0700"},
      {"another content", [&] { writeFile(file, readFile(file) + " "); }, "", false},
      {"its owner", [&] { ASSERT_EQ(chown(file.c_str(), nobody, static_cast<gid_t>(-1)), 0); },
       "it belonged to user 65534", true},
      {"its directory's owner",
       [&] { ASSERT_EQ(chown(directory.c_str(), nobody, static_cast<gid_t>(-1)), 0); },
       "its directory belonged to user 65534", true},
  };
  ASSERT_EQ(runScoped(install, scope).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breaking);
    if (c.rootOnly && geteuid() != 0) continue;  // only root can give files away
    const auto before = identity();
    c.breakIt();
    if (std::string(c.breaking) != "nothing") {
      // The doctor sees what another user could do with it.
      const HostExit doctor = runScoped({"doctor"}, doctorScope);
      if (c.rootOnly) {
        EXPECT_NE(doctor.output.find("belongs to user 65534, who can point every user's browser"),
                  std::string::npos)
            << doctor.output;
        EXPECT_EQ(doctor.status, 1);
      }
    }
    const HostExit result = runScoped(install, scope);
    ASSERT_EQ(result.status, 0) << result.errors;
    if (c.repaired.empty() && std::string(c.breaking) == "nothing") {
      EXPECT_NE(result.output.find(file + " (unchanged)"), std::string::npos) << result.output;
      EXPECT_EQ(identity(), before);
    } else {
      EXPECT_EQ(result.output.find("(unchanged)"), std::string::npos) << result.output;
      if (!c.repaired.empty()) {
        EXPECT_NE(result.output.find("(repaired: " + c.repaired + ")"), std::string::npos)
            << result.output;
      }
    }
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, owner);
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, owner);
  }
  // A directory above it that its group may write is named by the doctor.
  chmod((root + "/etc/chromium").c_str(), 0775);
  const HostExit doctor = runScoped({"doctor"}, doctorScope);
  EXPECT_EQ(doctor.status, 1);
  EXPECT_NE(doctor.output.find("security: the directory " + root +
                               "/etc/chromium can be written by users other than its owner"),
            std::string::npos)
      << doctor.output;
}

TEST_F(Register, UninstallRemovesExactlyWhatInstallWrote) {
  std::filesystem::create_directories(config + "/chromium/NativeMessagingHosts");
  std::filesystem::create_directories(config + "/microsoft-edge");
  const std::string neighbour = config + "/chromium/NativeMessagingHosts/org.other.host.json";
  writeFile(neighbour, "{\"name\":\"org.other.host\"}");
  std::filesystem::create_directories(config + "/vivaldi");
  ASSERT_EQ(run({"install", "--extension-id", kId, "--host", host}).status, 0);
  // A file with the host's name that is not its manifest stays.
  writeFile(manifestIn("vivaldi"), "{\"name\":\"something.else\"}");

  const HostExit result = run({"uninstall"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(filesWritten(), (std::vector<std::string>{neighbour, manifestIn("vivaldi")}));
  EXPECT_FALSE(std::filesystem::exists(config + "/microsoft-edge/NativeMessagingHosts"));
  EXPECT_TRUE(std::filesystem::exists(config + "/chromium/NativeMessagingHosts"));
}

TEST_F(Register, StatusShowsEachRegistrationAndAMissingHost) {
  std::filesystem::create_directories(config + "/chromium");
  std::filesystem::create_directories(config + "/google-chrome");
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

// One file can serve several browsers: Vivaldi falls back to Chrome's
// per-user manifest. Acting on some browsers says so, and never removes a
// file that a browser not named still reads.
TEST_F(Register, SharedFilesAreNamedAndKeptForTheirOtherReaders) {
  std::filesystem::create_directories(config + "/google-chrome");
  std::filesystem::create_directories(config + "/vivaldi");
  HostExit result = run({"install", "--browser", "chrome", "--extension-id", kId, "--host", host});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("also read by Vivaldi"), std::string::npos) << result.output;
  EXPECT_FALSE(std::filesystem::exists(manifestIn("vivaldi")));

  result = run({"uninstall", "--browser", "chrome"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("kept " + manifestIn("google-chrome") + ": Vivaldi reads it too"),
            std::string::npos)
      << result.output;
  EXPECT_TRUE(std::filesystem::exists(manifestIn("google-chrome")));

  result = run({"uninstall", "--browser", "chrome", "--browser", "vivaldi"});
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(std::filesystem::exists(manifestIn("google-chrome")));
}

// Modes do not depend on the umask: created directories 0755, manifests
// 0644, so that other users' browsers can read a system-wide registration.
TEST_F(Register, ModesDoNotDependOnTheUmask) {
  const std::string nested = scratch / "a/b/NativeMessagingHosts";
  const mode_t saved = umask(0777);
  const HostExit result =
      run({"install", "--dir", nested, "--extension-id", kId, "--extension-id", kId,
           "--extension-id", "chrome-extension://" + kId + "/", "--host", host});
  umask(saved);
  ASSERT_EQ(result.status, 0) << result.errors;
  for (const std::string& path : {scratch / "a", scratch / "a/b", nested}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << path;
  }
  struct stat info {};
  ASSERT_EQ(stat((nested + "/com.tarnwick.host.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // A repeated extension ID is allowed once.
  EXPECT_EQ(nlohmann::json::parse(readFile(nested + "/com.tarnwick.host.json"))["allowed_origins"],
            nlohmann::json::array({"chrome-extension://" + kId + "/"}));
}

// The undo command is one shell word per argument, however odd the name,
// and undoing leaves the directory given, empty as it is: a directory given
// with --dir is the user's, even one named as a browser names its own.
TEST_F(Register, UndoCommandIsOneShellWordPerArgument) {
  const std::string odd = scratch / "x'; touch INJECTED; echo '/NativeMessagingHosts";
  const HostExit result = run({"install", "--dir", odd, "--extension-id", kId, "--host", host});
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::size_t undo = result.output.find("undo with: ");
  ASSERT_NE(undo, std::string::npos);
  const std::string command =
      result.output.substr(undo + 11, result.output.find('\n', undo) - undo - 11);
  EXPECT_EQ(command.substr(0, 1), "/");  // the tool by its absolute path
  HostRun shell;
  shell.program = "/bin/sh";
  shell.arguments = {"-c", command};
  shell.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
  EXPECT_EQ(runHostBinary(shell).status, 0);
  EXPECT_FALSE(std::filesystem::exists(scratch / "INJECTED"));
  EXPECT_FALSE(std::filesystem::exists(odd + "/com.tarnwick.host.json"));
  EXPECT_TRUE(std::filesystem::is_directory(odd));
}

// What stands at the manifest's name is read only if it is a regular file:
// a FIFO does not hang the tool, an endless device does not exhaust it.
TEST_F(Register, OnlyRegularFilesAreRead) {
  for (const char* browser : {"microsoft-edge", "vivaldi"}) {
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
  }
}

// A failed place does not stop the others; each failure names its own
// cause, and the exit status says that something failed.
TEST_F(Register, AFailedPlaceDoesNotStopTheOthers) {
  std::filesystem::create_directories(config + "/microsoft-edge");
  std::filesystem::create_directories(config + "/google-chrome");
  writeFile(config + "/google-chrome/NativeMessagingHosts", "in the way");
  const HostExit result = run({"install", "--extension-id", kId, "--host", host});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("google-chrome/NativeMessagingHosts/com.tarnwick.host.json: Not a "
                               "directory"),
            std::string::npos)
      << result.errors;
  EXPECT_TRUE(std::filesystem::exists(manifestIn("microsoft-edge")));
  EXPECT_NE(result.output.find("undo with:"), std::string::npos);
}

// A registration that would land in the wrong place, or cannot be made,
// says what it needs: through sudo a per-user one would land in the home
// that HOME names, not the user's; without root, every user's cannot be
// written.
TEST_F(Register, RefusedScopesSayWhatTheyNeed) {
  std::filesystem::create_directories(config + "/chromium");
  HostExit result;
  if (geteuid() == 0) {
    HostRun sudo;
    sudo.program = TARNWICK_REGISTER_BINARY;
    sudo.arguments = {"install", "--extension-id", kId, "--host", host, "--os", "linux"};
    sudo.environment = {
        {"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}, {"SUDO_USER", "ann"}};
    result = runHostBinary(sudo);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("use --system"), std::string::npos) << result.errors;
    // It acts where HOME points, which under sudo need not be root's home.
    EXPECT_NE(result.errors.find("the home in HOME (" + scratch.path() + ")"), std::string::npos)
        << result.errors;
  } else {
    std::filesystem::create_directories(scratch / "root/etc");
    chmod((scratch / "root/etc").c_str(), 0555);
    result = run({"install", "--system", "--all", "--browser", "chromium", "--extension-id", kId,
                  "--host", host, "--root", scratch / "root"});
    chmod((scratch / "root/etc").c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("Permission denied (registering for every user needs root"),
              std::string::npos)
        << result.errors;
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
      {"sleep 30", false, "it sent no whole reply within 5 s"},
      {"kill -SEGV $$", false,
       "it ended without sending a whole reply; it was killed by signal 11"},
      {"printf '\\002\\000\\000\\000{'", false,
       "it sent only part of one: \"\\x02\\x00\\x00\\x00{\""},
      // What the browser takes, though the host breaks its contract.
      {real + "; sleep 30", true,
       "host contract: broken (the browser does not check it): it did not exit"},
      {"echo oops >&2; exec " + real, true, "it wrote to standard error: \"oops\\x0a\""},
      // (How much later depends on the machine's load: 2.5 s or a little more.)
      {"sleep 2.5; exec " + real, true, " s, where it must within 2 s"},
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

// Every command the tool prints for pasting is one shell word per argument,
// whatever the path holds: bash reads each word back as exactly the text,
// runs nothing hidden in it, and the line holds no control character.
TEST_F(Register, PrintedCommandsPasteAsTheyWereMeant) {
  const std::string marker = scratch / "injected";
  for (const std::string& text :
       {std::string("plain/path"), std::string(""), std::string("it's"), "$(touch " + marker + ")",
        "`touch " + marker + "`", "'; touch " + marker + "; echo '", std::string("new\nline\ttab"),
        std::string("\x1b[1A\x1b[2Kforged"), std::string("ü \\ \""),
        std::string("csi\xc2\x9b"
                    "2J"),
        std::string("not\x9b"
                    "utf8\xff\xc2")}) {
    const std::string word = registration::shellWord(text);
    EXPECT_TRUE(showsAsText(word) && word.find('\n') == std::string::npos) << word;
    const HostExit echoed =
        runHostBinary({.program = "/bin/bash", .arguments = {"-c", "printf %s " + word}});
    EXPECT_EQ(echoed.output, text) << word;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The doctor's remedy, pasted, does what it says and nothing else.
  const std::string odd = scratch / "x'; touch injected; echo '";
  std::filesystem::create_directories(odd);
  writeFile(odd + "/h", "#!/bin/sh\n");
  chmod((odd + "/h").c_str(), 0644);
  const std::string hosts = scratch / "hosts";
  runScoped({"install", "--extension-id", kId, "--host", host, "--dir", hosts}, {});
  HostRun print{.program = TARNWICK_REGISTER_BINARY,
                .arguments = {"print-manifest", "--extension-id", kId, "--host", odd + "/h"}};
  writeFile(hosts + "/com.tarnwick.host.json", runHostBinary(print).output);
  HostExit result = run({"doctor", "--dir", hosts});
  const std::size_t remedy = result.output.find("chmod 755 ");
  ASSERT_NE(remedy, std::string::npos) << result.output;
  const std::string command =
      result.output.substr(remedy, result.output.find('\n', remedy) - remedy);
  runHostBinary(
      {.program = "/bin/bash",
       .arguments = {"-c", "cd " + registration::shellWord(scratch.path()) + " && " + command}});
  EXPECT_TRUE(os::isExecutableFile(odd + "/h")) << command;
  EXPECT_FALSE(std::filesystem::exists(scratch / "injected")) << command;

  // The undo line of a --dir that holds a newline and terminal controls is
  // one line, and pasted, undoes the registration.
  const std::string forged = scratch / "a\n\x1b[1A\x1b[2Kregistered (unchanged)";
  result = runScoped({"install", "--extension-id", kId, "--host", host, "--dir", forged},
                     {"--os", "linux"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
  const std::size_t undo = result.output.find("undo with: ");
  ASSERT_NE(undo, std::string::npos) << result.output;
  const std::string undoLine = result.output.substr(undo + 11);
  EXPECT_EQ(std::count(undoLine.begin(), undoLine.end(), '\n'), 1) << result.output;
  runHostBinary({.program = "/bin/bash", .arguments = {"-c", undoLine}});
  EXPECT_FALSE(std::filesystem::exists(forged + "/com.tarnwick.host.json")) << undoLine;
}

// Our own manifest, as another tool or a hand may leave it with a trailing
// comma (which a browser refuses), is still ours: status shows it broken and
// uninstall takes it away, or it would go on hiding a good one behind it.
TEST_F(Register, OurManifestWithATrailingCommaIsStillOurs) {
  const std::string hosts = scratch / "hosts";
  std::filesystem::create_directories(hosts);
  writeFile(hosts + "/com.tarnwick.host.json",
            R"({"name": "com.tarnwick.host", "type": "stdio", "path": "/x",})");
  EXPECT_NE(run({"status", "--dir", hosts}).output.find("BROKEN"), std::string::npos);
  const HostExit result = run({"uninstall", "--dir", hosts});
  EXPECT_NE(result.output.find("removed " + hosts + "/com.tarnwick.host.json"), std::string::npos)
      << result.output;
  EXPECT_TRUE(listDirectory(hosts).empty());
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

// Per user, a directory on the way to the manifest that every user may
// write lets them replace it: install does not call it unchanged, and both
// install and the doctor name it. A failed install leaves no directory it
// made, however long the path.
TEST_F(Register, PlacesOthersCanWriteAreNamedAndFailuresLeaveNothing) {
  std::filesystem::create_directories(config + "/chromium");
  const std::vector<std::string> install{"install", "--extension-id", kId, "--host", host};
  ASSERT_EQ(run(install).status, 0);
  chmod(config.c_str(), 0777);
  HostExit result = run(install);
  EXPECT_EQ(result.output.find("(unchanged)"), std::string::npos) << result.output;
  const std::string named = "security: the directory " + config + " can be written by users";
  EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
  result = run({"doctor", "--browser", "chromium"});
  EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
  chmod(config.c_str(), 0755);

  const std::string made = scratch / "made";
  for (const std::string& dir :
       {made + "/a/b/" + std::string(300, 'n') + "/c", made + "/" + std::string(5000, 'p')}) {
    result = run({"install", "--extension-id", kId, "--host", host, "--dir", dir});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_FALSE(std::filesystem::exists(made)) << result.errors;
  }
}

}  // namespace
}  // namespace tarnwick::testing
