// How a file is put in place for a browser to trust (placement/placement.h):
// walked to by descriptor, in directories made with exact modes.
#include "register/placement/placement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "scratch.h"

namespace tarnwick::testing {
namespace {

using registration::placeManifest;

// As install walks: links followed down to the scratch directory (a Mac's
// TMPDIR is behind one), none below it.
os::WalkRules making(const ScratchDirectory& scratch) {
  os::WalkRules rules;
  rules.linksWithin = scratch.path();
  if (geteuid() != 0) rules.trusted = {geteuid()};
  rules.create = 0755;
  return rules;
}

unsigned modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Other users' browsers must read a system-wide registration whatever the
// umask of whoever installed it.
TEST(Placement, ModesAreExactWhateverTheUmask) {
  ScratchDirectory scratch;
  const std::string nested = scratch / "a/b/NativeMessagingHosts";
  const mode_t saved = umask(0777);
  const auto placed = placeManifest(making(scratch), nested, "{}", geteuid());
  umask(saved);
  ASSERT_TRUE(placed.ok()) << placed.status().message();
  EXPECT_FALSE(placed->unchanged);
  for (const std::string& path : {scratch / "a", scratch / "a/b", nested}) {
    EXPECT_EQ(modeOf(path), 0755u) << path;
  }
  EXPECT_EQ(modeOf(nested + "/com.tarnwick.host.json"), 0644u);
  EXPECT_EQ(readFile(nested + "/com.tarnwick.host.json"), "{}");
}

// A directory removed while the walk makes its way (an uninstall running
// at the same time) is made again rather than failing the registration.
TEST(Placement, ADirectoryThatVanishesOnTheWayIsMadeAgain) {
  ScratchDirectory scratch;
  const std::string directory = scratch / "hosts/NativeMessagingHosts";
  int taken = 0;
  for (int round = 0; round < 40; ++round) {
    std::atomic<bool> over = false;
    std::thread remover([&] {
      while (!over && rmdir(directory.c_str()) != 0) {
      }
      if (!over) ++taken;
    });
    const auto placed = placeManifest(making(scratch), directory, "{}", geteuid());
    over = true;
    remover.join();
    ASSERT_TRUE(placed.ok()) << "round " << round << ": " << placed.status().message();
    ASSERT_EQ(readFile(directory + "/com.tarnwick.host.json"), "{}");
    std::filesystem::remove_all(directory);
  }
  std::cout << "the directory vanished on the way in " << taken << " of 40 rounds\n";
}

}  // namespace
}  // namespace tarnwick::testing
