// Who besides the user could have written a path (browsers/writers.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/os_systems.h"
#include "register/browsers/writers.h"
#include "register/sandboxes/kinds.h"
#include "scratch.h"

namespace tarnwick::testing {
namespace {

using registration::SandboxReach;
using registration::Writers;

// A home with a snap whose home interface is connected, a Flatpak granted
// ~/Downloads, and the places a host or a link may be in it.
class SandboxModel : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  const std::string home = scratch.path();
  Writers writers{home,
                  {{"Snap chromium",
                    home + "/snap/chromium",
                    {},
                    SandboxReach::HomeAccess::Given,
                    "its home interface is connected",
                    {"snap"}},
                   {"Flatpak org.example.App",
                    home + "/.var/app/org.example.App",
                    {home + "/Downloads"},
                    SandboxReach::HomeAccess::None,
                    "it is granted"}},
                  {}};

  void SetUp() override {
    for (const char* directory : {".local/bin", "Apps", "snap/chromium/common", "snapshots",
                                  "Downloads", ".var/app/org.example.App"}) {
      std::filesystem::create_directories(scratch / directory);
    }
    for (const char* file : {".local/bin/host", "Apps/host", "snap/chromium/common/host",
                             "snapshots/host", "Downloads/host"}) {
      writeFile(scratch / file, "#!/bin/sh\n");
    }
  }
};

TEST_F(SandboxModel, NamesTheSandboxesThatCouldReplaceAPathOrItsWay) {
  std::filesystem::create_symlink(home + "/Apps/host", scratch / ".local/bin/linked");
  struct Case {
    std::string path;
    std::string except;
    std::vector<std::string> writers;  // the start of each clause
  };
  std::vector<Case> cases{
      // Hidden, and no link on the way: nobody.
      {home + "/.local/bin/host", "", {}},
      // Every non-hidden path of the home but ~/snap: the snap.
      {home + "/Apps/host", "", {"Snap chromium can replace " + home + "/Apps"}},
      {home + "/snapshots/host", "", {"Snap chromium can replace " + home + "/snapshots"}},
      // Hidden, but leading there through a link (named where it really
      // is: the scratch directory may lie behind a link, as on a Mac).
      {home + "/.local/bin/linked",
       "",
       {"Snap chromium can replace " + std::filesystem::canonical(home).string() + "/Apps"}},
      // A snap's own directory is its own, and no other's.
      {home + "/snap/chromium/common/host", "", {"Snap chromium can replace " + home + "/snap"}},
      {home + "/snap/chromium/common/host", home + "/snap/chromium", {}},
      // What a Flatpak's permissions grant it, and what the snap reaches.
      {home + "/Downloads/host",
       "",
       {"Snap chromium can replace " + home + "/Downloads",
        "Flatpak org.example.App can replace " + home + "/Downloads"}},
      // Nothing at all.
      {home + "/.local/bin/missing", "", {home + "/.local/bin/missing does not resolve"}},
  };
  // Another process's view of the files. A Mac has no /proc: the path is
  // still named for it, and does not resolve.
  const std::string proc = "/proc/self/root" + home + "/.local/bin/host";
  if (currentSystem() == System::Linux) {
    cases.push_back({proc, "", {"/proc/self lies on /proc"}});
  } else {
    cases.push_back({proc, "", {proc + " lies on /proc", proc + " does not resolve"}});
  }
  for (const Case& c : cases) {
    const std::vector<std::string> found = writers.writersOf(c.path, c.except);
    ASSERT_EQ(found.size(), c.writers.size()) << c.path << ": " << ::testing::PrintToString(found);
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].substr(0, c.writers[i].size()), c.writers[i]) << c.path;
    }
  }
}

TEST_F(SandboxModel, LinksAreFollowedOnlyAboveWhatASandboxCanWrite) {
  EXPECT_EQ(writers.linksWithin(home + "/Library/Application Support/Tarnwick"), home);
  EXPECT_EQ(writers.linksWithin(home + "/.var/app/org.example.App/config/x"), home + "/.var/app");
  EXPECT_EQ(writers.linksWithin(home + "/.local/state/tarnwick"), home + "/.local/state/tarnwick");
  // The snap's own directory is its own: only its parent's links are the user's.
  EXPECT_EQ(writers.linksWithin(home + "/snap/chromium/common"), home + "/snap");
  ASSERT_NE(writers.ownerOf(home + "/snap/chromium/common/chromium"), nullptr);
  EXPECT_EQ(writers.ownerOf(home + "/snap/chromium/common/chromium")->shown, "Snap chromium");
  EXPECT_EQ(writers.ownerOf(home + "/.config/chromium"), nullptr);
}

// The model of this machine: each Flatpak with what its permissions let it
// write, the one granted the whole home named as no boundary at all, and a
// sandbox's data directory still a sandbox's when its package is gone.
TEST(SandboxesHere, EachFlatpakWritesWhatItsPermissionsGrant) {
  ScratchDirectory scratch;
  const std::string flatpaks = scratch / "flatpak";
  const auto app = [&](const std::string& id, const std::string& filesystems) {
    std::filesystem::create_directories(flatpaks + "/app/" + id + "/current/active");
    writeFile(flatpaks + "/app/" + id + "/current/active/metadata",
              "[Application]\nname=" + id + "\n\n[Context]\nfilesystems=" + filesystems + "\n");
  };
  app("org.example.Narrow", "xdg-download;~/Music:ro;");
  app("org.example.Wide", "home;");
  std::filesystem::create_directories(scratch / "home/snap/gone");
  const std::optional<std::string> saved = os::environmentVariable("FLATPAK_USER_DIR");
  ::setenv("FLATPAK_USER_DIR", flatpaks.c_str(), 1);
  const registration::PathContext context{.home = scratch / "home",
                                          .configHome = scratch / "home/.config",
                                          .xdgConfigHome = scratch / "home/.config",
                                          .root = scratch / "root"};
  const Writers writers = registration::writersHere(context, registration::sandboxKinds());
  saved ? ::setenv("FLATPAK_USER_DIR", saved->c_str(), 1) : ::unsetenv("FLATPAK_USER_DIR");
  std::vector<std::string> shown;
  for (const SandboxReach& sandbox : writers.sandboxes()) {
    shown.push_back(sandbox.shown + ":" + ::testing::PrintToString(sandbox.writes));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "Flatpak org.example.Narrow:{ \"" + context.home + "/Downloads\" }",
                       "Flatpak org.example.Wide:{}", "Snap gone:{}"}));
  ASSERT_EQ(writers.unbounded().size(), 1U);
  EXPECT_EQ(writers.unbounded()[0].substr(0, 50),
            "the Flatpak app org.example.Wide may write the who");
}

}  // namespace
}  // namespace tarnwick::testing
