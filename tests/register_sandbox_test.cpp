// Sandboxed browsers: how they are found and registered, and what their
// sandbox cannot make the tool do.
#include "register_fixture.h"

namespace tarnwick::testing {
namespace {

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

}  // namespace
}  // namespace tarnwick::testing
