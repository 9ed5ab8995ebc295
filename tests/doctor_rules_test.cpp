// The doctor's rules as pure functions: the policies, the manifests, the
// lookup and the advice about macOS and Homebrew, each against the known
// verdicts (verdict_cases.h) that the real browser confirms.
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
#include <thread>

#include "platform/os_systems.h"
#include "process.h"
#include "register/cli/console.h"
#include "register/cli/options.h"
#include "register/doctor/browser.h"
#include "register/doctor/examination.h"
#include "register/doctor/manifest.h"
#include "register/readers/lenient_json.h"
#include "register/readers/property_list.h"
#include "register/readers/url_pattern.h"
#include "register/rules/gatekeeper.h"
#include "register/rules/lookup.h"
#include "register/rules/manifest.h"
#include "register/rules/policy.h"
#include "scratch.h"
#include "util/utf8.h"
#include "verdict_cases.h"

namespace tarnwick::testing {
namespace {

// What the doctor makes of a macOS quarantine attribute, and of a host in a
// versioned Homebrew keg.
TEST(GatekeeperRules, QuarantineFlagsAndKegPathsDecideTheAdvice) {
  using registration::Quarantine;
  const std::pair<std::optional<std::string>, Quarantine> attributes[] = {
      {std::nullopt, Quarantine::None},
      {"0081;5f3b1c2a;Safari;F0E1D2C3-0000-4000-8000-000000000000", Quarantine::HeldBack},
      {"00c1;5f3b1c2a;Safari;F0E1D2C3-0000-4000-8000-000000000000", Quarantine::Approved},
      {"00C1;607842eb;Brave;", Quarantine::Approved},
      {"0040", Quarantine::Approved},
      {"0001;607842eb", Quarantine::HeldBack},
      {"", Quarantine::HeldBack},
      {"zz41;607842eb", Quarantine::HeldBack},
  };
  for (const auto& [attribute, verdict] : attributes) {
    EXPECT_EQ(registration::quarantineOf(attribute), verdict) << attribute.value_or("(none)");
  }
  const std::pair<std::string, std::optional<std::string>> hosts[] = {
      {"/opt/homebrew/Cellar/tarnwick/1.2.0/libexec/tarnwick/tarnwick-host",
       "/opt/homebrew/opt/tarnwick/libexec/tarnwick/tarnwick-host"},
      {"/usr/local/Cellar/tarnwick/1.2.0_1/bin/x", "/usr/local/opt/tarnwick/bin/x"},
      {"/opt/homebrew/opt/tarnwick/libexec/tarnwick/tarnwick-host", std::nullopt},
      {"/opt/homebrew/Cellar/tarnwick", std::nullopt},
      {"/Applications/Tarnwick.app/Contents/MacOS/tarnwick-host", std::nullopt},
  };
  for (const auto& [host, lasting] : hosts) {
    EXPECT_EQ(registration::upgradeProofPath(host), lasting) << host;
  }
}

// The policies' rules and the manifest's, case by case as the real browser
// decides (verdict_cases.h, where the browser test confirms each).
TEST(DoctorRules, PoliciesDecideAsTheBrowserDecides) {
  for (const PolicyCase& c : policyCases()) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string managed = scratch / "policies/managed";
    for (const auto& [name, text] : c.files) {
      const auto file = (std::filesystem::path(managed) / name).lexically_normal();
      std::filesystem::create_directories(file.parent_path());
      writeFile(file.string(), text);
    }
    const registration::Policy policy = registration::readPolicy(managed);
    EXPECT_EQ(policy.userLevelHosts, c.userLevelHosts);
    EXPECT_EQ(policy.blocked, c.blocked);
  }
}

// For each policy the last file in sorted order decides, however the
// directory lists them (here in another order, which is checked), and a
// FIFO among the files is named as what stops the browser.
TEST(DoctorRules, PolicyFilesAreTakenInSortedOrder) {
  ScratchDirectory scratch;
  const std::string managed = scratch / "managed";
  std::filesystem::create_directories(managed);
  const auto names = [&] {
    std::vector<std::string> listed;
    EXPECT_TRUE(os::listDirectory(managed, &listed).ok());
    return listed;
  };
  const auto lastListedIsLastSorted = [&] {
    const std::vector<std::string> listed = names();
    return listed.empty() || listed.back() == *std::max_element(listed.begin(), listed.end());
  };
  // Files until the directory's last entry is not the last in sorted order.
  for (int n = 0; n < 200 && lastListedIsLastSorted(); ++n) {
    writeFile(managed + "/p" + std::to_string(1000 + n) + ".json", "{}");
  }
  if (lastListedIsLastSorted()) GTEST_SKIP() << "this file system lists in sorted order";
  std::vector<std::string> sorted = names();
  const std::string listedLast = managed + "/" + sorted.back();
  std::sort(sorted.begin(), sorted.end());
  writeFile(managed + "/" + sorted.back(), R"({"NativeMessagingUserLevelHosts": false})");
  writeFile(listedLast, R"({"NativeMessagingUserLevelHosts": true})");
  EXPECT_FALSE(registration::readPolicy(managed).userLevelHosts);

  ASSERT_EQ(mkfifo((managed + "/w.json").c_str(), 0644), 0);
  EXPECT_EQ(registration::readPolicy(managed).blocking,
            std::vector<std::string>{managed + "/w.json"});
}

TEST(DoctorRules, ManifestsAreJudgedAsTheBrowserJudgesThem) {
  for (const ManifestCase& c : manifestCases("/opt/tarnwick/tarnwick-host", kId)) {
    SCOPED_TRACE(c.name);
    const registration::Manifest checked =
        registration::checkManifest(c.text, registration::kHostName);
    EXPECT_EQ(checked.problems.empty() && checked.allows(kId), c.allowed);
    if (c.allowed) continue;
    ASSERT_EQ(checked.problems.size(), c.said.empty() ? 0u : 1u);
    if (c.said.empty()) continue;
    EXPECT_NE(checked.problems[0].find(c.said), std::string::npos) << checked.problems[0];
  }
}

// The browser's lookup: per user, then every user's, then a fallback; the
// first manifest found is used, however broken, and hides the rest
// (chrome/browser/extensions/api/messaging/native_process_launcher.cc).
TEST(DoctorRules, TheLookupUsesTheFirstManifestAndNeverFallsBack) {
  registration::Browser vivaldi;  // a fallback to Chrome's per-user place
  vivaldi.userHosts = "/u/vivaldi";
  vivaldi.systemHosts = "/etc/chrome";
  vivaldi.fallbackHosts = "/u/chrome";
  registration::Browser helium;  // more places of each scope
  helium.userHosts = "/u/helium";
  helium.moreUserHosts = {"/u/chrome"};
  helium.systemHosts = "/etc/chromium";
  helium.moreSystemHosts = {"/etc/chrome"};
  const struct {
    const char* name;
    const registration::Browser& browser;
    bool userLevelHosts;
    std::set<std::string> present;  // directories that hold a manifest
    std::string used;               // empty: none
    bool systemWide;
    std::vector<std::string> hidden, ignored;
  } cases[] = {
      // clang-format off
      {"a per-user one hides every user's", vivaldi, true, {"/u/vivaldi", "/etc/chrome"}, "/u/vivaldi", false, {"/etc/chrome"}, {}},
      {"every user's", vivaldi, true, {"/etc/chrome"}, "/etc/chrome", true, {}, {}},
      {"the fallback last, as this user's place", vivaldi, true, {"/u/chrome"}, "/u/chrome", false, {}, {}},
      {"every user's before the fallback", vivaldi, true, {"/etc/chrome", "/u/chrome"}, "/etc/chrome", true, {"/u/chrome"}, {}},
      {"user-level hosts off", vivaldi, false, {"/u/vivaldi", "/etc/chrome"}, "/etc/chrome", true, {}, {"/u/vivaldi"}},
      {"user-level hosts off, and only a per-user one", vivaldi, false, {"/u/vivaldi"}, "", false, {}, {"/u/vivaldi"}},
      {"the second per-user place before every user's", helium, true, {"/u/chrome", "/etc/chrome"}, "/u/chrome", false, {"/etc/chrome"}, {}},
      {"the second place for every user", helium, true, {"/etc/chrome"}, "/etc/chrome", true, {}, {}},
      {"user-level hosts off, the second per-user place", helium, false, {"/u/chrome"}, "", false, {}, {"/u/chrome"}},
      {"nothing anywhere", helium, true, {}, "", false, {}, {}},
      // clang-format on
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const registration::Lookup lookup =
        registration::lookUp(c.browser, c.userLevelHosts, [&](const std::string& file) {
          return c.present.count(os::parentOf(file)) == 1 &&
                 file == registration::manifestPath(os::parentOf(file));
        });
    ASSERT_EQ(lookup.used.has_value(), !c.used.empty());
    if (lookup.used) {
      EXPECT_EQ(lookup.used->directory, c.used);
      EXPECT_EQ(lookup.used->systemWide, c.systemWide);
    }
    std::vector<std::string> hidden, ignored;
    for (const std::string& d : c.hidden) hidden.push_back(registration::manifestPath(d));
    for (const std::string& d : c.ignored) ignored.push_back(registration::manifestPath(d));
    EXPECT_EQ(lookup.hidden, hidden);
    EXPECT_EQ(lookup.ignored, ignored);
  }
}

}  // namespace
}  // namespace tarnwick::testing
