// One registration written and taken back (placement/registration.h): the
// manifest install made, and only that, goes again.
#include "register/placement/registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "register/rules/manifest.h"
#include "scratch.h"

namespace tarnwick::testing {
namespace {

using registration::Registration;

// Each case either installs the manifest through writeRegistration or plants a file of its own,
// then calls removeRegistration and checks the reported lines, that no failures came back, and
// whether the directory survived.
TEST(Registration, UninstallTakesBackOnlyWhatIsOursAndNobodyElseReads) {
  ScratchDirectory scratch;
  registration::Machine machine;
  machine.home = machine.context.home = scratch.path();
  // Writers is given an empty sandbox list, so no sandbox is counted among those who could have
  // written these paths.
  machine.writers = registration::Writers(scratch.path(), {}, {});
  registration::HostProgram host{scratch / "host", std::nullopt};
  struct Case {
    const char* directory;
    bool browsersDirectory;
    std::vector<std::string> alsoReadBy;
    const char* before;  // nullptr: install's own manifest
    // Expected report lines. Every "{}" stands for the case's directory and is filled in after the
    // registration runs.
    std::vector<std::string> said;
    // Defaults to false. In the shown cases the directory goes only when it is a browser's
    // directory and our manifest was removed from it.
    bool directoryStays = false;
  };
  // Every case uses this file name, whether install writes it or the case plants it.
  const std::string ours = "com.tarnwick.host.json";
  const Case cases[] = {
      {"chromium/NativeMessagingHosts", true, {}, nullptr, {"removed {}/" + ours, "removed {}"}},
      {"given", false, {}, nullptr, {"removed {}/" + ours}, true},
      {"shared/NativeMessagingHosts",
       true,
       {"Vivaldi"},
       nullptr,
       {"kept {}/" + ours + ": Vivaldi reads it too (name it with --browser to remove it as well)"},
       true},
      {"other/NativeMessagingHosts", true, {}, R"({"name":"something.else"})", {}, true},
      // Ours all the same with the trailing comma a browser refuses, which
      // would go on hiding a good manifest behind it.
      {"comma/NativeMessagingHosts",
       true,
       {},
       R"({"name": "com.tarnwick.host", "path": "/x",})",
       {"removed {}/" + ours, "removed {}"}},
      // Ours, cut short: at our name and naming no other host.
      {"cut/NativeMessagingHosts",
       true,
       {},
       R"({"name": "com.tarnwick.host", "pa)",
       {"removed {}/" + ours + " (it was no valid manifest)", "removed {}"}},
  };
  // Cases share one scratch home but each uses its own directory, so one case leaves nothing for
  // the next.
  for (const Case& c : cases) {
    Registration registration;
    registration.directory = scratch / c.directory;
    registration.browsersDirectory = c.browsersDirectory;
    registration.alsoReadBy = c.alsoReadBy;
    SCOPED_TRACE(registration.directory);
    // A planted file bypasses writeRegistration, so removal must decide from its content alone
    // whether it is ours.
    if (c.before) {
      std::filesystem::create_directories(registration.directory);
      writeFile(registration.directory + "/" + ours, c.before);
    } else {
      // One allowed origin, built from an extension id of 32 'a' characters.
      const auto manifest = registration::manifestText(
          host.path, {"chrome-extension://" + std::string(32, 'a') + "/"});
      ASSERT_TRUE(manifest.ok());
      registration.manifest = *manifest;
      const auto wrote = registration::writeRegistration(machine, registration, host);
      ASSERT_TRUE(wrote.ok()) << wrote.status().message();
    }
    const registration::Removed removed =
        registration::removeRegistration(machine, registration, false);
    std::vector<std::string> said;
    for (std::string line : c.said) {
      // `at` is assigned in the condition before it is read. The loop replaces each "{}" in a line
      // until none is left.
      for (std::size_t at; (at = line.find("{}")) != std::string::npos;) {
        line.replace(at, 2, registration.directory);
      }
      said.push_back(line);
    }
    EXPECT_EQ(removed.lines, said);
    EXPECT_TRUE(removed.failures.empty());
    // The "given" case keeps its directory even after its manifest is removed, because
    // browsersDirectory is false.
    EXPECT_EQ(std::filesystem::exists(registration.directory), c.directoryStays);
    // Only the planted file naming "something.else" must come back unchanged. The other planted
    // files are ours and are expected to be removed.
    if (c.before && std::string(c.before).find("else") != std::string::npos) {
      EXPECT_EQ(readFile(registration.directory + "/" + ours), c.before);
    }
  }
}

// A manifest directory that shuts out even its owner is a failure that says
// what makes it readable again; status shows it broken, with that repair.
TEST(Registration, AnUnreadableDirectoryIsAFailureWithItsRemedy) {
  // Root reads files regardless of mode bits, so the read would not fail and the expected failure
  // could not occur.
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads what its mode shuts out; the unprivileged pass runs this";
  ScratchDirectory scratch;
  registration::Machine machine;
  machine.home = machine.context.home = scratch.path();
  machine.writers = registration::Writers(scratch.path(), {}, {});
  Registration registration;
  registration.directory = scratch / "chromium/NativeMessagingHosts";
  registration.browsersDirectory = true;
  std::filesystem::create_directories(registration.directory);
  writeFile(registration.directory + "/com.tarnwick.host.json", R"({"name":"com.tarnwick.host"})");
  // Mode none shuts out the owner as well, which makes reading the manifest fail with EACCES.
  std::filesystem::permissions(registration.directory, std::filesystem::perms::none);
  const registration::Removed removed =
      registration::removeRegistration(machine, registration, false);
  // Permissions are restored before any ASSERT can return early, so ScratchDirectory can still
  // remove the tree.
  std::filesystem::permissions(registration.directory, std::filesystem::perms::owner_all);
  ASSERT_EQ(removed.failures.size(), 1U);
  EXPECT_EQ(removed.failures[0].message(),
            "could not read " + registration.directory +
                "/com.tarnwick.host.json (Permission denied): make its directory readable again "
                "with `chmod 755 " +
                registration.directory + "`, then uninstall again");
  // The failed read must leave the manifest where it was.
  EXPECT_TRUE(std::filesystem::exists(registration.directory + "/com.tarnwick.host.json"));
}

}  // namespace
}  // namespace tarnwick::testing
