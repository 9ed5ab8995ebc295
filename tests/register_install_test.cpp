// install, uninstall and directories: where each browser reads, what is
// written there and how, and that uninstall takes back exactly that.
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "register/rules/manifest.h"
#include "register_fixture.h"

namespace tarnwick::testing {
namespace {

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
    browserHasRun(system.profile);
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
    // (--all: without its app, it is not installed here.)
    const HostExit result =
        runScoped({"install", "--all", "--extension-id", kId, "--host", host}, scope);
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

// Uninstalls run at once: one removes the file, the others find it gone,
// and none of them calls that a failure.
TEST_F(Register, ConcurrentUninstallsAllSucceed) {
  browserHasRun(config + "/chromium");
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
// with the host's path written as JSON however odd its characters, and each
// extension once however often it was named.
TEST_F(Register, ManifestHoldsExactlyWhatTheBrowserNeeds) {
  const std::string odd = scratch / "dir \"quoted\" back\\slash été\ttab";
  std::filesystem::create_directory(odd);
  const std::string oddHost = odd + "/host";
  writeFile(oddHost, "");
  chmod(oddHost.c_str(), 0755);
  const HostExit result =
      run({"install", "--dir", scratch / "hosts", "--extension-id", kId, "--extension-id",
           "chrome-extension://" + kOtherId + "/", "--extension-id", kId, "--host", oddHost});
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
  browserHasRun(config + "/chromium");
  const std::vector<std::vector<std::string>> attempts{
      {"install", "--extension-id", "abcdefghijklmnopabcdefghijklmno", "--host",
       host},  // 31 letters
      {"install", "--extension-id", "abcdefghijklmnopabcdefghijklmnoq", "--host", host},  // past p
      {"install", "--extension-id", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "--host",
       host},  // upper case
      {"install", "--extension-id", "chrome-extension:/" + kId + "/", "--host", host},
      {"install", "--extension-id", kId, "--extension-id", "x", "--host", host},  // one bad of two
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
  browserHasRun(config + "/microsoft-edge");
  const std::string neighbour = config + "/chromium/NativeMessagingHosts/org.other.host.json";
  writeFile(neighbour, "{\"name\":\"org.other.host\"}");
  browserHasRun(config + "/vivaldi");
  ASSERT_EQ(run({"install", "--extension-id", kId, "--host", host}).status, 0);
  // A file with the host's name that is not its manifest stays.
  writeFile(manifestIn("vivaldi"), "{\"name\":\"something.else\"}");

  const HostExit result = run({"uninstall"});
  EXPECT_EQ(result.status, 0);
  // Vivaldi's directory, which install made, still holds a file: it stays,
  // noted for a later uninstall.
  const std::string record = scratch / ".local/state/tarnwick/made-directories";
  EXPECT_EQ(filesWritten(), (std::vector<std::string>{neighbour, manifestIn("vivaldi"), record}));
  EXPECT_EQ(readFile(record), config + "/vivaldi/NativeMessagingHosts\n" + scratch.path() +
                                  "/.local/state\n" + scratch.path() + "/.local/state/tarnwick\n");
  EXPECT_FALSE(std::filesystem::exists(config + "/microsoft-edge/NativeMessagingHosts"));
  EXPECT_TRUE(std::filesystem::exists(config + "/chromium/NativeMessagingHosts"));
}

// What install made for browsers that never ran (--all), uninstall takes
// back, as far as it is empty: the home is as it was. A directory that came
// to hold something stays.
TEST_F(Register, UninstallTakesBackTheDirectoriesInstallMade) {
  std::filesystem::remove(config);
  const auto tree = [&] {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
      paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const std::vector<std::string> before = tree();
  const std::vector<std::string> install{"install", "--all", "--extension-id", kId, "--host", host};
  ASSERT_EQ(run(install).status, 0);
  ASSERT_TRUE(std::filesystem::exists(config + "/google-chrome/NativeMessagingHosts"));
  HostExit result = run({"uninstall"});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(tree(), before) << result.output;

  ASSERT_EQ(run(install).status, 0);
  writeFile(config + "/google-chrome/Preferences", "{}");
  result = run({"uninstall"});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(std::filesystem::exists(config + "/google-chrome/Preferences"));
  EXPECT_FALSE(std::filesystem::exists(config + "/microsoft-edge"));
  std::filesystem::remove(config + "/google-chrome/Preferences");
  result = run({"uninstall"});
  EXPECT_EQ(tree(), before) << result.output;
}

// One file can serve several browsers: Vivaldi falls back to Chrome's
// per-user manifest. Acting on some browsers says so, and never removes a
// file that a browser not named still reads.
TEST_F(Register, SharedFilesAreNamedAndKeptForTheirOtherReaders) {
  browserHasRun(config + "/google-chrome");
  browserHasRun(config + "/vivaldi");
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

// A failed place does not stop the others; each failure names its own
// cause, and the exit status says that something failed.
TEST_F(Register, AFailedPlaceDoesNotStopTheOthers) {
  browserHasRun(config + "/microsoft-edge");
  browserHasRun(config + "/google-chrome");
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
  browserHasRun(config + "/chromium");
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
  // A sandboxed app named but not here is a failure of its own.
  result =
      run({"install", "--flatpak", "org.example.Missing", "--extension-id", kId, "--host", host});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("no sandboxed app org.example.Missing is installed here"),
            std::string::npos)
      << result.errors;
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

// Per user, a directory on the way to the manifest that every user may
// write lets them replace it: install does not call it unchanged, and both
// install and the doctor name it. A failed install leaves no directory it
// made, however long the path.
TEST_F(Register, PlacesOthersCanWriteAreNamedAndFailuresLeaveNothing) {
  browserHasRun(config + "/chromium");
  const std::vector<std::string> install{"install", "--extension-id", kId, "--host", host};
  ASSERT_EQ(run(install).status, 0);
  chmod(config.c_str(), 0777);
  HostExit result = run(install);
  EXPECT_EQ(result.output.find("(unchanged)"), std::string::npos) << result.output;
  const std::string named = "security: the directory " + config + " can be written by users";
  EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
  result = run({"doctor", "--browser", "chromium"});
  EXPECT_NE(result.output.find(named), std::string::npos) << result.output;
  // Its last word is the danger, not "healthy".
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output.find("healthy"), std::string::npos) << result.output;
  EXPECT_TRUE(result.output.ends_with(
      "doctor: security: others can replace what Chromium reads or starts (see above)\n"))
      << result.output;
  chmod(config.c_str(), 0755);

  const std::string made = scratch / "made";
  for (const std::string& dir :
       {made + "/a/b/" + std::string(300, 'n') + "/c", made + "/" + std::string(5000, 'p')}) {
    result = run({"install", "--extension-id", kId, "--host", host, "--dir", dir});
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_FALSE(std::filesystem::exists(made)) << result.errors;
  }
}

// A browser named but not here is not registered: its directories would be
// made, and left behind by uninstall, for nothing. What the tool says of it
// is what to do: install the browser first (or --all).
TEST_F(Register, ABrowserNamedButNotHereGetsNothingAndTheRightAdvice) {
  // A machine with no browser at all: its programs would lie under root.
  const std::vector<std::string> scope{"--os", "linux", "--root", scratch / "root"};
  std::filesystem::create_directory(scratch / "root");
  HostExit result =
      runScoped({"install", "--browser", "chrome", "--extension-id", kId, "--host", host}, scope);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("nothing registered: what --browser names is not installed here; "
                               "install it, then register again, or register for it anyway with "
                               "--all\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(listDirectory(config), std::vector<std::string>{}) << result.output;
  result = runScoped({"doctor", "--browser", "chromium"}, scope);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find(": Chromium is not installed here: install it, then register with "
                               "`" +
                               std::string(TARNWICK_REGISTER_BINARY) +
                               " install --browser chromium --extension-id " + kId + " --root "),
            std::string::npos)
      << result.output;
  result = runScoped({"install", "--extension-id", kId, "--host", host}, scope);
  EXPECT_NE(result.output.find("nothing registered: no browser is installed here yet; install one, "
                               "then register again (--dir DIR registers in a directory of your "
                               "choice)\n"),
            std::string::npos)
      << result.output;
  // The one remedy, as the shell needs it now, for the extension named.
  result = runScoped({"doctor", "--extension-id", kOtherId}, scope);
  EXPECT_NE(result.output.find("doctor: no browser is installed here yet: install one, then "
                               "register with `" +
                               std::string(TARNWICK_REGISTER_BINARY) + " install --extension-id " +
                               kOtherId + " --root " + scratch.path() + "/root`\n"),
            std::string::npos)
      << result.output;

  // Chromium there, under a policy that turns per-user hosts off: the
  // remedy runs through sudo, so it names the tool by its path (root's
  // PATH seldom holds ~/.local/bin) and keeps --root.
  const std::string root = scratch / "root";
  std::filesystem::create_directories(root + "/usr/lib/chromium");
  writeFile(root + "/usr/lib/chromium/chromium", "#!/bin/sh\n");
  chmod((root + "/usr/lib/chromium/chromium").c_str(), 0755);
  std::filesystem::create_directories(root + "/etc/chromium/policies/managed");
  writeFile(root + "/etc/chromium/policies/managed/off.json",
            R"({"NativeMessagingUserLevelHosts": false})");
  result = runScoped({"doctor", "--browser", "chromium"}, scope);
  EXPECT_NE(result.output.find(
                "register with `sudo " +
                registration::shellWord(std::filesystem::canonical(TARNWICK_REGISTER_BINARY)) +
                " install --system --browser chromium --extension-id " + kId + " --root " +
                registration::shellWord(root) + "`"),
            std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace tarnwick::testing
