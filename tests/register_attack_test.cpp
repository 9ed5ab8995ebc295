// tarnwick-register run as root against a local attacker: a user of their
// own who owns directories along the paths it touches, plants links and
// programs, and swaps or changes them while it runs. These run only as root,
// inside the private mount namespace of tests/end_to_end/attack_test, whose /etc is an
// overlay: even a tool that escaped its --root would change nothing of the
// machine's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "platform/os.h"
#include "process.h"
#include "scratch.h"

namespace tarnwick::testing {
namespace {

constexpr uid_t kAttacker = 4242;
constexpr uid_t kVictim = 4343;

struct Snapshot {
  uid_t owner = 0;
  unsigned mode = 0;
  std::vector<std::string> entries;
  std::string content;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  Snapshot taken{info.st_uid, static_cast<unsigned>(info.st_mode & 07777), {}, {}};
  if (S_ISDIR(info.st_mode)) {
    taken.entries = listDirectory(path);
  } else {
    taken.content = readFile(path);
  }
  return taken;
}

class RegisterUnderAttack : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  const std::string root = scratch / "root";
  const std::string host = scratch / "opt/tarnwick-host";
  // What the tool must never reach: a directory and a file of others.
  const std::string victimDirectory = scratch / "victim";
  const std::string victimFile = scratch / "victim.conf";
  // What runs, when a host of the attacker's is started, leaves this.
  const std::string ran = scratch / "attacker-program-ran";

  void SetUp() override {
    if (std::getenv("TARNWICK_ATTACK") == nullptr) {
      GTEST_SKIP()
          << "needs root in a private mount namespace: tests/end_to_end/attack_test runs these";
    }
    // The attacker must be able to reach what is theirs.
    chmod(scratch.path().c_str(), 0755);
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(os::parentOf(host));
    std::filesystem::copy_file(hostBinary(), host);
    std::filesystem::create_directory(victimDirectory);
    writeFile(victimDirectory + "/private", "the victim's");
    sandboxDirectory(victimDirectory, kVictim);
    chmod(victimDirectory.c_str(), 0700);
    writeFile(victimFile, "root's own\n");
    chmod(victimFile.c_str(), 0600);
  }

  void sandboxDirectory(const std::string& path, uid_t user) {
    ASSERT_EQ(lchown(path.c_str(), user, user), 0);
  }

  // A directory of the attacker's, with every parent made.
  std::string attackerDirectory(const std::string& path) {
    std::filesystem::create_directories(path);
    sandboxDirectory(path, kAttacker);
    return path;
  }

  void plantLink(const std::string& target, const std::string& at, uid_t user = kAttacker) {
    std::filesystem::create_directories(os::parentOf(at));
    std::filesystem::create_directory_symlink(target, at);
    sandboxDirectory(at, user);
  }

  // A host of the attacker's: whoever runs it leaves `ran`.
  std::string attackerHost(const std::string& at) {
    writeFile(at, "#!/bin/sh\ntouch '" + ran + "'\n");
    chmod(at.c_str(), 0755);
    sandboxDirectory(at, kAttacker);
    return at;
  }

  HostExit tool(std::vector<std::string> arguments,
                std::map<std::string, std::optional<std::string>> environment = {}) {
    arguments.insert(arguments.end(), {"--os", "linux"});
    if (arguments[0] == "install" || arguments[0] == "doctor") {
      arguments.insert(arguments.end(), {"--extension-id", kId});
    }
    if (arguments[0] == "install" &&
        std::find(arguments.begin(), arguments.end(), "--host") == arguments.end()) {
      arguments.insert(arguments.end(), {"--host", host});
    }
    HostRun command;
    command.program = TARNWICK_REGISTER_BINARY;
    command.arguments = std::move(arguments);
    command.environment = {{"HOME", scratch / "roothome"}, {"SUDO_USER", std::nullopt}};
    for (const auto& [name, value] : environment) command.environment[name] = value;
    std::filesystem::create_directories(scratch / "roothome");
    return runHostBinary(command);
  }

  // Runs the attacker's program as the attacker while `during` runs.
  void whileAttacking(const std::vector<std::string>& arguments,
                      const std::function<void()>& during) {
    HostRun attacker;
    attacker.program = TARNWICK_ATTACKER;
    attacker.arguments = arguments;
    attacker.user = kAttacker;
    HostExit attack;
    std::thread running([&] { attack = runHostBinary(attacker); });
    // Under way before the tool starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    during();
    running.join();
    EXPECT_TRUE(attack.exited && attack.status == 0) << attack.errors;
    EXPECT_GT(std::atoi(attack.output.c_str()), 0) << "the attack never succeeded once";
  }
};

// A link in the manifest directory's path is never followed where the
// attacker could have planted it: not below --root, not at --dir itself, not
// at the manifest directory, and not out of the staged tree into the live
// system. Nothing of the victim's changes, and the tool says why it stopped.
TEST_F(RegisterUnderAttack, PlantedLinksLeadNowhere) {
  const std::string live = "/etc/chromium/native-messaging-hosts/com.tarnwick.host.json";
  const struct {
    const char* name;
    std::function<std::vector<std::string>()> plant;  // gives the command
  } cases[] = {
      {"an attacker's directory in the staged tree",
       [&] {
         attackerDirectory(root + "/etc/opt/chrome");
         plantLink(victimDirectory, root + "/etc/opt/chrome/native-messaging-hosts");
         return std::vector<std::string>{"install", "--system",  "--root",
                                         root,      "--browser", "chrome"};
       }},
      {"--dir as a link",
       [&] {
         plantLink(victimDirectory, attackerDirectory(scratch / "attacker") + "/hosts");
         return std::vector<std::string>{"install", "--dir", scratch / "attacker/hosts"};
       }},
      {"a root-owned link out of the staged tree into the live system",
       [&] {
         plantLink("/etc/chromium", root + "/etc/chromium", 0);
         return std::vector<std::string>{"install", "--system",  "--root",
                                         root,      "--browser", "chromium"};
       }},
  };
  for (const auto& attack : cases) {
    SCOPED_TRACE(attack.name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/etc");
    const Snapshot before = snapshot(victimDirectory);
    const HostExit result = tool(attack.plant());
    EXPECT_EQ(result.status, 1) << result.output << result.errors;
    EXPECT_NE(result.errors.find("is a symbolic link"), std::string::npos) << result.errors;
    EXPECT_EQ(snapshot(victimDirectory), before);
    EXPECT_FALSE(std::filesystem::exists(live));
  }
  // A registration of the live system stays when the staged tree's
  // uninstall finds a link to it.
  std::filesystem::create_directories(os::parentOf(live));
  writeFile(live, R"({"name":"com.tarnwick.host","path":"/x","type":"stdio",)"
                  R"("allowed_origins":["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]})");
  const HostExit result = tool({"uninstall", "--system", "--root", root, "--browser", "chromium"});
  EXPECT_TRUE(std::filesystem::exists(live)) << result.output;
  std::filesystem::remove(live);
}

// Swapping a directory of the attacker's with a link to the victim's
// directory or file while install runs again and again never lets install
// change either.
TEST_F(RegisterUnderAttack, SwappedLinksNeverReachAnotherFile) {
  for (const std::string& victim : {victimDirectory, victimFile}) {
    SCOPED_TRACE(victim);
    const std::string chrome = root + "/etc/opt/chrome";
    std::filesystem::remove_all(chrome);
    attackerDirectory(chrome);
    attackerDirectory(chrome + "/native-messaging-hosts");
    plantLink(victim, chrome + "/decoy");
    const Snapshot before = snapshot(victim);
    whileAttacking({"swap", chrome + "/native-messaging-hosts", chrome + "/decoy", "3000"}, [&] {
      for (int run = 0; run < 40; ++run) {
        tool({"install", "--system", "--root", root, "--browser", "chrome"});
      }
    });
    EXPECT_EQ(snapshot(victim), before);
  }
}

// An attacker who owned the manifest directory until install took it back
// may change its mode up to that moment, flipping it between 0755 and 0777:
// install never reports a directory repaired that others can still write.
TEST_F(RegisterUnderAttack, ARepairedDirectoryIsOnlyRoots) {
  const std::string hosts = root + "/etc/opt/chrome/native-messaging-hosts";
  std::filesystem::create_directories(hosts);
  for (int round = 0; round < 20; ++round) {
    sandboxDirectory(hosts, kAttacker);
    chmod(hosts.c_str(), 0777);
    HostExit result;
    whileAttacking({"chmod", hosts, "755,777", "150"}, [&] {
      result = tool({"install", "--system", "--root", root, "--browser", "chrome"});
    });
    if (result.status != 0) continue;  // it saw the change and said so
    const Snapshot after = snapshot(hosts);
    EXPECT_EQ(after.owner, 0u) << result.output;
    EXPECT_EQ(after.mode, 0755u) << result.output;
  }
}

// As root, a per-user command acts only in a home of root's: one that HOME
// points into another user's home is refused, and nothing is made there.
TEST_F(RegisterUnderAttack, APerUserCommandStaysOutOfOtherHomes) {
  const std::string home = attackerDirectory(scratch / "attacker-home");
  const HostExit result = tool({"install"}, {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("belongs to user 4242"), std::string::npos) << result.errors;
  EXPECT_TRUE(listDirectory(home).empty());
}

// A host that another user can replace is refused, since every user's
// browser would run whatever they put there; the doctor names it on a
// security line and, as root, never starts it, nor any host that a manifest
// of another user's names.
TEST_F(RegisterUnderAttack, NoProgramOthersControlRunsOrIsRegistered) {
  const std::string libexec = attackerDirectory(scratch / "opt/x/libexec");
  const std::string replaceable = attackerHost(libexec + "/tarnwick-host");
  sandboxDirectory(replaceable, 0);
  HostExit result = tool({"install", "--system", "--root", root, "--host", replaceable});
  EXPECT_EQ(result.status, 1);
  // Their directory stays theirs: the remedy is a host elsewhere.
  EXPECT_NE(result.errors.find("the directory " + libexec +
                               " belongs to user 4242, who could make the browser run a program "
                               "of their own: register a host that lies in directories of root's "
                               "only, such as under /usr/local; nothing was touched"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(std::filesystem::exists(root + "/etc/opt")) << result.output;

  // Registered all the same, by someone else: the doctor sees it.
  const std::string hosts = root + "/etc/chromium/native-messaging-hosts";
  std::filesystem::create_directories(hosts);
  std::filesystem::create_directories(root + "/usr/bin");
  writeFile(root + "/usr/bin/chromium", "");
  HostRun print;
  print.program = TARNWICK_REGISTER_BINARY;
  print.arguments = {"print-manifest", "--extension-id", kId, "--host", replaceable};
  writeFile(hosts + "/com.tarnwick.host.json", runHostBinary(print).output);
  result = tool({"doctor", "--root", root, "--browser", "chromium"});
  EXPECT_NE(result.output.find("security: the directory " + libexec + " belongs to user 4242"),
            std::string::npos)
      << result.output;

  // Each way a host of the attacker's could reach a doctor run as root.
  const std::string theirs = attackerDirectory(scratch / "attacker");
  const std::string program = attackerHost(theirs + "/host");
  print.arguments = {"print-manifest", "--extension-id", kId, "--host", program};
  const std::string manifest = runHostBinary(print).output;
  const std::string config = attackerDirectory(theirs + "/.config/chromium/NativeMessagingHosts");
  writeFile(config + "/com.tarnwick.host.json", manifest);
  sandboxDirectory(config + "/com.tarnwick.host.json", kAttacker);
  writeFile(hosts + "/com.tarnwick.host.json", manifest);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::optional<std::string>> environment;
  } runs[] = {
      {"--dir in their home", {"doctor", "--dir", config}, {}},
      {"a staged tree naming their host", {"doctor", "--root", root, "--browser", "chromium"}, {}},
      {"HOME pointing at them",
       {"doctor", "--browser", "chromium"},
       {{"HOME", theirs}, {"XDG_CONFIG_HOME", std::nullopt}}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    result = tool(run.arguments, run.environment);
    EXPECT_FALSE(std::filesystem::exists(ran)) << result.output;
    EXPECT_NE(result.output.find("self-test: not run, as root never starts a program"),
              std::string::npos)
        << result.output;
  }

  // Another user, not root, examining their directory: the program it names
  // is theirs to choose, and is not started as this user either.
  HostRun victim{
      .program = "/usr/bin/setpriv",
      .arguments = {"--reuid=4343", "--regid=4343", "--clear-groups", TARNWICK_REGISTER_BINARY,
                    "doctor", "--dir", config, "--extension-id", kId},
      .environment = {{"HOME", victimDirectory}}};
  result = runHostBinary(victim);
  EXPECT_EQ(result.status, 1) << result.output << result.errors;
  EXPECT_FALSE(std::filesystem::exists(ran)) << result.output;
  EXPECT_NE(result.output.find("security: the manifest " + config +
                               "/com.tarnwick.host.json belongs to user 4242, who chooses what it "
                               "starts: the doctor does not run that as you"),
            std::string::npos)
      << result.output << result.errors;
}

// A staged macOS tree whose plutil is the attacker's: root reads the
// tree's property lists without it, rather than run their program.
TEST_F(RegisterUnderAttack, RootRunsNoPlutilOfAnotherUser) {
  attackerDirectory(root + "/usr/bin");
  attackerHost(root + "/usr/bin/plutil");
  const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
  std::filesystem::create_directories(root + "/Applications/Google Chrome.app/Contents");
  writeFile(root + "/Applications/Google Chrome.app/Contents/Info.plist", plist);
  std::filesystem::create_directories(root + "/Library/Managed Preferences");
  writeFile(root + "/Library/Managed Preferences/com.google.Chrome.plist", plist);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"directories", "--system"},
        std::vector<std::string>{"doctor", "--browser", "chrome", "--extension-id", kId}}) {
    HostRun command;
    command.program = TARNWICK_REGISTER_BINARY;
    command.arguments = arguments;
    command.arguments.insert(command.arguments.end(), {"--os", "macos", "--root", root});
    command.environment = {{"HOME", scratch / "roothome"}, {"SUDO_USER", std::nullopt}};
    const HostExit result = runHostBinary(command);
    EXPECT_FALSE(std::filesystem::exists(ran)) << arguments[0] << "\n" << result.output;
  }
}

// A manifest directory that is a link, even one of root's to a directory of
// root's, is refused by install rather than called unchanged; the doctor
// names the link, and the attacker's directory it leads into.
TEST_F(RegisterUnderAttack, AManifestDirectoryThatIsALinkIsNamed) {
  const std::string real = scratch / "hosts";
  std::filesystem::create_directories(real);
  plantLink(real, scratch / "link", 0);
  HostExit result = tool({"install", "--dir", scratch / "link"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find(scratch / "link is a symbolic link"), std::string::npos)
      << result.errors;
  EXPECT_TRUE(listDirectory(real).empty());

  const std::string theirs = attackerDirectory(scratch / "attacker/hosts");
  HostRun print;
  print.program = TARNWICK_REGISTER_BINARY;
  print.arguments = {"print-manifest", "--extension-id", kId, "--host", host};
  writeFile(theirs + "/com.tarnwick.host.json", runHostBinary(print).output);
  plantLink(theirs, root + "/etc/chromium/native-messaging-hosts", 0);
  std::filesystem::create_directories(root + "/usr/bin");
  writeFile(root + "/usr/bin/chromium", "");
  result = tool({"doctor", "--root", root, "--browser", "chromium"});
  EXPECT_NE(result.output.find("security: the directory " + root +
                               "/etc/chromium/native-messaging-hosts is a symbolic link"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("security: the directory " + theirs + " belongs to user 4242"),
            std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace tarnwick::testing
