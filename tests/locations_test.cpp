// Where each browser reads manifests, for both systems, wherever the tests
// run: the tables are data, and a wrong row registers the host where no
// browser looks.
#include "register/browsers/locations.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tarnwick::registration {
namespace {

// {config}, {xdg} and {helium} differ here, to show which placeholder a path
// follows, and a root, to show which paths are taken under it.
const PathContext kContext{"/home/u", "/chrome-config", "/xdg", Root("/staged"), "/helium-config"};

// The rows themselves are not copied here: each names its source in
// browsers/tables_*.cpp, and the rows of the browser installed here (Chromium) are
// checked against the real one by the browser tests. A made-up row shows
// what resolving does to each kind of path.
TEST(Locations, PlaceholdersExpandAndEverythingElseIsUnderTheRoot) {
  const Browser row{
      .key = "x",
      .name = "X",
      .profile = "{config}/x",
      .userHosts = "{config}/x/NativeMessagingHosts",
      .systemHosts = "/etc/x/native-messaging-hosts",
      .fallbackHosts = "{home}/.config/y/NativeMessagingHosts",
      .moreUserHosts = {"{xdg}/y/NativeMessagingHosts", "{helium}/z/NativeMessagingHosts"},
      .moreSystemHosts = {"/etc/opt/y/native-messaging-hosts"},
      .programs = {"/opt/x/x", "{home}/.cache/x/linux-*/x"},
      .policies = "/etc/x/policies/managed"};
  const Browser resolved = resolve(row, kContext);
  EXPECT_EQ(resolved.profile, "/chrome-config/x");
  EXPECT_EQ(resolved.userHosts, "/chrome-config/x/NativeMessagingHosts");
  EXPECT_EQ(resolved.systemHosts, "/staged/etc/x/native-messaging-hosts");
  EXPECT_EQ(resolved.fallbackHosts, "/home/u/.config/y/NativeMessagingHosts");
  EXPECT_EQ(resolved.moreUserHosts,
            (std::vector<std::string>{"/xdg/y/NativeMessagingHosts",
                                      "/helium-config/z/NativeMessagingHosts"}));
  EXPECT_EQ(resolved.moreSystemHosts,
            std::vector<std::string>{"/staged/etc/opt/y/native-messaging-hosts"});
  EXPECT_EQ(resolved.programs,
            (std::vector<std::string>{"/staged/opt/x/x", "/home/u/.cache/x/linux-*/x"}));
  EXPECT_EQ(resolved.policies, "/staged/etc/x/policies/managed");
}

// On macOS policies come from a preference domain, never a directory.
TEST(Locations, MacPoliciesAreAPreferenceDomain) {
  for (const Browser& browser : browserTable(System::MacOs)) {
    EXPECT_NE(browser.policyDomain.kind, registration::PolicyDomain::Kind::None) << browser.name;
    EXPECT_TRUE(browser.policies.empty()) << browser.name;
  }
}

TEST(Locations, EveryRowOfBothTablesIsUsable) {
  for (const System system : {System::Linux, System::MacOs}) {
    std::set<std::string> names;
    for (const Browser& entry : browserTable(system)) {
      const Browser browser = resolve(entry, {"/home/u", "/chrome-config", "/xdg"});
      EXPECT_TRUE(names.insert(browser.name).second) << "twice: " << browser.name;
      for (const std::string& path : {browser.profile, browser.userHosts, browser.systemHosts}) {
        EXPECT_EQ(path.substr(0, 1), "/") << browser.name << ": " << path;
      }
      const std::string last = browser.systemHosts.substr(browser.systemHosts.rfind('/') + 1);
      EXPECT_TRUE(last == "NativeMessagingHosts" || last == "native-messaging-hosts") << last;
      EXPECT_FALSE(browser.programs.empty()) << browser.name;
      EXPECT_EQ(browser.systemHosts.compare(0, 5, "/etc/") == 0, system == System::Linux);
    }
  }
}

// Chrome for Testing's builds may sit in Puppeteer's versioned cache.
TEST(Locations, BuildsInVersionedDirectoriesAreFoundByPattern) {
  const std::string scratch =
      ::testing::TempDir() + "/tarnwick-pattern-" + std::to_string(getpid());
  const std::string build = scratch + "/linux-131.0.6778.85/chrome-linux64";
  std::filesystem::create_directories(build);
  const std::string pattern = scratch + "/linux-*/chrome-linux64/chrome";
  EXPECT_FALSE(pathPresent(pattern));
  std::ofstream(build + "/chrome") << "";
  EXPECT_TRUE(pathPresent(pattern));
  EXPECT_FALSE(pathPresent(scratch + "/mac*-*"));
  std::filesystem::create_directories(scratch + "/mac_arm-131.0.6778.85");
  EXPECT_TRUE(pathPresent(scratch + "/mac*-*"));
  std::filesystem::remove_all(scratch);
}

// $CHROME_CONFIG_HOME first, then $XDG_CONFIG_HOME, then ~/.config; a
// variable that is set but empty counts as unset, as in the browsers.
TEST(Locations, ConfigurationHomeFollowsTheEnvironment) {
  struct Case {
    const char* chrome;
    const char* xdg;
    const char* config;
    const char* xdgHome;
  };
  const Case cases[] = {
      {nullptr, nullptr, "/h/.config", "/h/.config"},
      {nullptr, "/x", "/x", "/x"},
      {"/c", "/x", "/c", "/x"},
      // An empty XDG_CONFIG_HOME is passed over; an empty CHROME_CONFIG_HOME
      // is not (the profile is then ./chromium, wherever the browser runs).
      {"", "", ".", "/h/.config"},
  };
  for (const Case& c : cases) {
    c.chrome ? setenv("CHROME_CONFIG_HOME", c.chrome, 1) : unsetenv("CHROME_CONFIG_HOME");
    c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
    const PathContext context = contextFromEnvironment("/h");
    EXPECT_EQ(context.configHome, c.config);
    EXPECT_EQ(context.xdgConfigHome, c.xdgHome);
  }
  unsetenv("CHROME_CONFIG_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tarnwick::registration
