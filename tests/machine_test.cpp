// The machine a command works on (browsers/machine.h): which browsers are
// here, and where install writes for them.
#include "register/browsers/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/os.h"
#include "scratch.h"

namespace tarnwick::testing {
namespace {

using registration::Machine;
using registration::Selection;
using registration::Target;

// Per user, install writes only for the browsers that are here (a browser
// not here would get directories it never reads), and says which it left
// out; --all writes for every one. A directory alone is no browser.
TEST(Machine, InstallWritesForTheBrowsersHereUnlessAskedForAll) {
  ScratchDirectory scratch;
  const std::string config = scratch / ".config";
  for (const char* installed : {"chromium", "BraveSoftware/Brave-Browser", "vivaldi"}) {
    browserHasRun(config + "/" + installed);
  }
  // What an earlier install --all made and left: no sign of a browser.
  std::filesystem::create_directories(config + "/google-chrome/NativeMessagingHosts");
  const ScopedEnvironment environment({{"XDG_CONFIG_HOME", config},
                                       {"CHROME_CONFIG_HOME", std::nullopt},
                                       {"HELIUM_CONFIG_HOME", std::nullopt}});
  Selection selection;
  selection.home = scratch.path();
  selection.targetSystem = System::Linux;
  const auto chosen = [&](std::vector<std::string>* skipped) {
    const auto machine = registration::loadMachine(selection);
    EXPECT_TRUE(machine.ok());
    const auto found = registration::installTargets(selection, *machine);
    EXPECT_TRUE(found.ok());
    *skipped = found->skipped;
    std::vector<std::string> directories;
    for (const Target& target : found->targets) directories.push_back(target.directory);
    std::sort(directories.begin(), directories.end());
    return directories;
  };
  std::vector<std::string> skipped;
  EXPECT_EQ(chosen(&skipped),
            (std::vector<std::string>{config + "/BraveSoftware/Brave-Browser/NativeMessagingHosts",
                                      config + "/chromium/NativeMessagingHosts",
                                      config + "/vivaldi/NativeMessagingHosts"}));
  EXPECT_NE(std::find(skipped.begin(), skipped.end(), "Chrome"), skipped.end());

  selection.all = true;
  skipped.clear();
  EXPECT_EQ(chosen(&skipped).size(), 17u);
  EXPECT_TRUE(skipped.empty());
}

// The browsers beyond the five: found by their configuration directories
// and written where each reads, moved by $CHROME_CONFIG_HOME and
// $HELIUM_CONFIG_HOME; for every user, both of Chrome for Testing's
// system-wide directories.
TEST(Machine, ForksAreWrittenForWhereTheyRead) {
  ScratchDirectory scratch;
  const std::string config = scratch / ".config", chrome = scratch / "chrome",
                    helium = scratch / "helium";
  const auto written = [&](const Selection& selection) {
    const auto machine = registration::loadMachine(selection);
    EXPECT_TRUE(machine.ok());
    const auto found = registration::installTargets(selection, *machine);
    EXPECT_TRUE(found.ok());
    std::vector<std::string> directories;
    for (const Target& target : found->targets) directories.push_back(target.directory);
    std::sort(directories.begin(), directories.end());
    return directories;
  };
  Selection selection;
  selection.home = scratch.path();
  selection.targetSystem = System::Linux;
  selection.root = Root(scratch / "root");
  selection.browsers = {"chrome-for-testing", "thorium", "helium"};
  const struct {
    std::optional<std::string> chromeHome, heliumHome;
    std::string chromeLike, heliumLike;
  } cases[] = {{std::nullopt, std::nullopt, config, config}, {chrome, helium, chrome, helium}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chromeLike);
    const ScopedEnvironment environment({{"XDG_CONFIG_HOME", config},
                                         {"CHROME_CONFIG_HOME", c.chromeHome},
                                         {"HELIUM_CONFIG_HOME", c.heliumHome}});
    const std::vector<std::string> profiles{c.chromeLike + "/google-chrome-for-testing",
                                            c.chromeLike + "/thorium",
                                            c.heliumLike + "/net.imput.helium"};
    for (const std::string& profile : profiles) browserHasRun(profile);
    std::vector<std::string> expected;
    for (const std::string& profile : profiles)
      expected.push_back(profile + "/NativeMessagingHosts");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written(selection), expected);
    for (const std::string& profile : profiles) std::filesystem::remove_all(profile);
  }

  selection.everyUser = selection.all = true;
  selection.browsers = {"chrome-for-testing"};
  const ScopedEnvironment environment({{"XDG_CONFIG_HOME", config}});
  EXPECT_EQ(written(selection),
            (std::vector<std::string>{
                selection.root.placed("/etc/chromium/native-messaging-hosts"),
                selection.root.placed("/etc/opt/chrome_for_testing/native-messaging-hosts")}));
}

// For every user, install writes for the browsers whose program is
// installed, wherever each distribution's package puts it.
TEST(Machine, EveryUsersBrowsersAreFoundByTheirPrograms) {
  const struct {
    std::string program;
    std::string written;
  } cases[] = {
      {"/usr/lib/chromium/chromium", "/etc/chromium/native-messaging-hosts"},   // Debian
      {"/usr/lib64/chromium/chrome", "/etc/chromium/native-messaging-hosts"},   // openSUSE
      {"/opt/google/chrome/chrome", "/etc/opt/chrome/native-messaging-hosts"},  // Google's
      {"/opt/brave-bin/brave", "/etc/opt/chrome/native-messaging-hosts"},       // Arch's brave-bin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ScratchDirectory scratch;
    Selection selection;
    selection.home = scratch / "home";
    selection.targetSystem = System::Linux;
    selection.root = Root(scratch / "root");
    selection.everyUser = true;
    std::filesystem::create_directories(os::parentOf(selection.root.placed(c.program)));
    writeFile(selection.root.placed(c.program), "#!/bin/sh\n");
    std::filesystem::permissions(selection.root.placed(c.program),
                                 std::filesystem::perms::owner_all);
    const auto machine = registration::loadMachine(selection);
    ASSERT_TRUE(machine.ok());
    const auto found = registration::installTargets(selection, *machine);
    ASSERT_TRUE(found.ok());
    std::vector<std::string> directories;
    for (const Target& target : found->targets) directories.push_back(target.directory);
    EXPECT_EQ(directories, std::vector<std::string>{selection.root.placed(c.written)});
  }
}

}  // namespace
}  // namespace tarnwick::testing
