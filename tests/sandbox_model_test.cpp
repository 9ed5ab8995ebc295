// Who besides the user could have written a path (browsers/writers.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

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
  EXPECT_EQ(writers.ownerOf(home + "/snap/chromium/common/chromium")->displayName, "Snap chromium");
  EXPECT_EQ(writers.ownerOf(home + "/.config/chromium"), nullptr);
}

// The model of this machine: each Flatpak, in every installation flatpak
// knows (installations.d among them), with what its permissions let it
// write, read as flatpak and GLib read them (its downloads folder where
// user-dirs.dirs says); one that may write the whole home, what runs or
// widens it, or whose permissions cannot be read for sure, named as no
// boundary at all; and a sandbox's data directory still a sandbox's when
// its package is gone.
TEST(SandboxesHere, EachFlatpakWritesWhatItsPermissionsGrant) {
  ScratchDirectory scratch;
  const std::string home = scratch / "home";
  const std::string flatpaks = scratch / "flatpak";
  const auto app = [&](const std::string& installation, const std::string& id,
                       const std::string& context) {
    std::filesystem::create_directories(installation + "/app/" + id + "/current/active");
    writeFile(installation + "/app/" + id + "/current/active/metadata",
              "[Application]\nname=" + id + "\n\n" + context);
  };
  struct Case {
    std::string id, context;
    std::vector<std::string> writes;
    std::string unbounded;  // the start of its note, if it is no boundary
  };
  const Case cases[] = {
      {"org.example.Narrow",
       "[Context]\nfilesystems=xdg-download;~/Music:ro;\n",
       {home + "/Téléchargements"},
       ""},
      {"org.example.Wide", "[Context]\nfilesystems=home;\n", {}, "may write the whole home"},
      {"org.example.Spelt", "[Context] \nfilesystems=home/;\n", {}, "may write the whole home"},
      {"org.example.Overrides",
       "[Context]\nfilesystems=xdg-data/flatpak/overrides:create;\n",
       {},
       "may write " + home + "/.local/share/flatpak/overrides (xdg-data/flatpak/overrides:create"},
      {"org.example.Starts",
       "[Context]\nfilesystems=xdg-config/autostart;~/Docs;\n",
       {home + "/Docs"},
       "may write " + home + "/.config/autostart"},
      {"org.example.Shell",
       "[Context]\nfilesystems=~/.bashrc;\n",
       {},
       "may write " + home + "/.bashrc"},
      {"org.example.Unsure",
       "[Context]\nfilesystems=~/Docs\\q;\n",
       {},
       "may write anything the user can, as "},
  };
  for (const Case& c : cases) app(flatpaks, c.id, c.context);
  app(scratch / "extra", "org.example.Extra", "[Context]\nfilesystems=~/Extra;\n");
  std::filesystem::create_directories(scratch / "root/etc/flatpak/installations.d");
  writeFile(scratch / "root/etc/flatpak/installations.d/extra.conf",
            "[Installation \"extra\"]\nPath=" + scratch.path().substr(0) + "/extra\n");
  // (The installation's Path is the staged system's: under the root.)
  std::filesystem::create_directories(scratch / "root" + scratch.path());
  std::filesystem::create_directory_symlink(scratch / "extra",
                                            scratch / "root" + scratch.path() + "/extra");
  std::filesystem::create_directories(home + "/.config");
  writeFile(home + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  std::filesystem::create_directories(home + "/snap/gone");
  const ScopedEnvironment environment({{"FLATPAK_USER_DIR", flatpaks},
                                       {"XDG_DATA_HOME", std::nullopt},
                                       {"XDG_CONFIG_HOME", std::nullopt}});
  const registration::PathContext context{.home = home,
                                          .configHome = home + "/.config",
                                          .xdgConfigHome = home + "/.config",
                                          .root = Root(scratch / "root")};
  const Writers writers = registration::writersHere(context, registration::sandboxKinds());
  std::map<std::string, std::vector<std::string>> writes;
  for (const SandboxReach& sandbox : writers.sandboxes())
    writes[sandbox.displayName] = sandbox.writes;
  EXPECT_EQ(writes["Flatpak org.example.Extra"], std::vector<std::string>{home + "/Extra"});
  EXPECT_EQ(writes.count("Snap gone"), 1U);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(writes["Flatpak " + c.id], c.writes);
    const std::string who = "the Flatpak app " + c.id + " ";
    const auto note = std::find_if(writers.unbounded().begin(), writers.unbounded().end(),
                                   [&](const std::string& line) { return line.starts_with(who); });
    if (c.unbounded.empty()) {
      EXPECT_EQ(note, writers.unbounded().end()) << *note;
    } else {
      ASSERT_NE(note, writers.unbounded().end());
      EXPECT_EQ(note->substr(who.size(), c.unbounded.size()), c.unbounded) << *note;
    }
  }

  // A snap that may write the home's folders (snapd cannot say otherwise)
  // could make the narrow app's downloads folder a link to the home, and
  // flatpak would expose the home: that app is no boundary either.
  std::filesystem::create_directories(scratch / "root/snap/chromium/1");
  std::filesystem::create_directory_symlink("1", scratch / "root/snap/chromium/current");
  const Writers withSnap = registration::writersHere(context, registration::sandboxKinds());
  EXPECT_NE(std::find(withSnap.unbounded().begin(), withSnap.unbounded().end(),
                      "Flatpak org.example.Narrow may write wherever " + home +
                          "/Téléchargements is made to lead (Snap chromium can replace " + home +
                          "/Téléchargements: snapd is not running here (nothing answers at " +
                          scratch.path() +
                          "/root/run/snapd.socket), so whether its home interface is connected "
                          "is not known, and it may write every non-hidden path of the home), its "
                          "hidden files too: nothing of the user's is safe from it"),
            withSnap.unbounded().end())
      << ::testing::PrintToString(withSnap.unbounded());
}

}  // namespace
}  // namespace tarnwick::testing
