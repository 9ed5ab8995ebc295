// Sandboxed browsers: how they are found and registered, and what their
// sandbox cannot make the tool do.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <thread>

#include "register_fixture.h"

namespace tarnwick::testing {
namespace {

// snapd, standing in at `socket`: it answers one request with `reply` and
// keeps the request it got.
class StandInSnapd {
 public:
  StandInSnapd(const std::string& socket, std::string reply)
      : socket_(socket), reply_(std::move(reply)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    fcntl(listener_, F_SETFD, FD_CLOEXEC);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    server_ = std::thread([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      char buffer[4096];
      ssize_t got;
      while (request_.find("\r\n\r\n") == std::string::npos &&
             (got = read(peer, buffer, sizeof buffer)) > 0) {
        request_.append(buffer, static_cast<std::size_t>(got));
      }
      EXPECT_EQ(write(peer, reply_.data(), reply_.size()), static_cast<ssize_t>(reply_.size()));
      close(peer);
    });
  }
  ~StandInSnapd() {
    shutdown(listener_, SHUT_RDWR);
    server_.join();
    close(listener_);
    unlink(socket_.c_str());
  }
  // Waits for the one request, and gives it.
  std::string request() {
    server_.join();
    server_ = std::thread([] {});
    return request_;
  }

 private:
  int listener_ = -1;
  std::string socket_;
  std::string reply_;
  std::string request_;
  std::thread server_;
};

// Snap browsers as Ubuntu ships them: each reads manifests in its own
// directory below ~/snap/<name>/ and may run a program only there, so one
// install puts a copy of the host in ~/snap/<name>/common/tarnwick and a
// manifest naming it where that browser reads; a snap whose browser has
// not made its profile yet, or whose layout is not known, is left alone and
// named; uninstall takes back exactly what install added. (The copy running
// in a snap-like sandbox is tests/end_to_end/snap_test.)
TEST_F(Register, SnapBrowsersAreRegisteredInsideTheirSnaps) {
  const std::string root = scratch / "root";
  for (const auto& [snap, revision] : std::map<std::string, std::string>{
           {"chromium", "2345"}, {"brave", "417"}, {"vivaldi", "88"}, {"opera", "12"}}) {
    std::filesystem::create_directories(root + "/snap/" + snap + "/" + revision);
    std::filesystem::create_directory_symlink(revision, root + "/snap/" + snap + "/current");
  }
  const std::string snaps = scratch / "snap";
  std::filesystem::create_directories(snaps + "/chromium/common/chromium/Default");
  std::filesystem::create_directories(snaps + "/brave/417/.config/BraveSoftware/Brave-Browser");
  std::filesystem::create_directories(snaps + "/vivaldi/88");
  std::filesystem::create_directories(scratch / ".local/share/flatpak/app/com.brave.Browser");
  // What flatpak itself keeps when it grants (run as a user) is not ours.
  const auto ours = [&] {
    std::vector<std::string> files = filesWritten();
    std::erase_if(files, [&](const std::string& file) {
      return file.starts_with(scratch / ".local/share/flatpak/");
    });
    return files;
  };
  const std::vector<std::string> before = ours();
  const std::vector<std::string> scope{"--os", "linux", "--root", root};
  HostExit result = runScoped({"install", "--extension-id", kId, "--host", host}, scope);
  // A snap that may write the home could point ~/Library anywhere, and
  // flatpak would expose wherever that leads: the Flatpak is not granted
  // the support directory while such a snap is here.
  EXPECT_EQ(result.status, 1) << result.errors;
  EXPECT_NE(result.errors.find("could not register for Brave (Flatpak com.brave.Browser): not "
                               "granted: " +
                               scratch.path() +
                               "/Library/Application Support/Tarnwick could lead elsewhere, and "
                               "the grant with it (Snap "),
            std::string::npos)
      << result.errors;
  const std::map<std::string, std::string> hosts{
      {"chromium", snaps + "/chromium/common/chromium/NativeMessagingHosts"},
      {"brave", snaps + "/brave/417/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts"}};
  for (const std::string& said :
       {"registered for Chromium (Snap chromium): " + hosts.at("chromium"),
        "registered for Brave (Snap brave): " + hosts.at("brave"),
        "skipped Vivaldi (Snap vivaldi): not started yet (it has not made " + snaps +
            "/vivaldi/88/.config/vivaldi): start it once, then register again",
        std::string("Opera (Snap opera) is not registered")}) {
    EXPECT_NE(result.output.find(said), std::string::npos) << said << "\n" << result.output;
  }
  EXPECT_EQ(result.output.find("skipped, not installed: Brave"), std::string::npos)
      << result.output;
  // The doctor says the same of it, and does not fail for it.
  const HostExit waiting = runScoped({"doctor", "--browser", "vivaldi"}, scope);
  EXPECT_EQ(waiting.status, 0) << waiting.output;
  EXPECT_NE(waiting.output.find("Vivaldi (Snap vivaldi): not started yet\n"), std::string::npos)
      << waiting.output;
  for (const auto& [snap, directory] : hosts) {
    const std::string copy = snaps + "/" + snap + "/common/tarnwick/tarnwick-host";
    EXPECT_NE(readFile(directory + "/com.tarnwick.host.json").find("\"path\": \"" + copy + "\""),
              std::string::npos)
        << readFile(directory + "/com.tarnwick.host.json");
    EXPECT_EQ(readFile(copy), "#!/bin/sh\n");
    struct stat info {};
    EXPECT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755U);
  }
  EXPECT_FALSE(std::filesystem::exists(snaps + "/vivaldi/88/.config")) << result.output;
  EXPECT_FALSE(std::filesystem::exists(config + "/chromium")) << result.output;
  // Named, a browser here only as a snap is registered there alone.
  result =
      runScoped({"install", "--browser", "chromium", "--extension-id", kId, "--host", host}, scope);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("(Snap chromium): " + hosts.at("chromium")), std::string::npos)
      << result.output;
  EXPECT_FALSE(std::filesystem::exists(config + "/chromium")) << result.output;
  // Named as a package, one snap alone, and neither its browser's Flatpak
  // nor another snap.
  result =
      runScoped({"install", "--package", "brave", "--extension-id", kId, "--host", host}, scope);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("registered for Brave (Snap brave): " + hosts.at("brave")),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Flatpak"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("registered for Chromium"), std::string::npos) << result.output;

  // snapd says the home interface is not connected: the doctor fails, and
  // says how to connect it. The copy is not started outside the snap.
  std::filesystem::create_directories(root + "/run");
  {
    StandInSnapd snapd(
        root + "/run/snapd.socket",
        "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
        R"({"type":"sync","status-code":200,"status":"OK","result":{"established":[],)"
        R"("plugs":[{"snap":"chromium","plug":"home","interface":"home"}]}})");
    result = runScoped({"doctor", "--browser", "chromium"}, scope);
    EXPECT_EQ(snapd.request().substr(0, 30), "GET /v2/connections HTTP/1.0\r\n");
  }
  EXPECT_EQ(result.status, 1) << result.output;
  for (const std::string& said :
       {std::string("Chromium (Snap chromium): FAILS"), "uses " + hosts.at("chromium"),
        std::string("its home interface is not connected"),
        std::string("snap connect chromium:home"), std::string("self-test: not run")}) {
    EXPECT_NE(result.output.find(said), std::string::npos) << said << "\n" << result.output;
  }
  {
    StandInSnapd snapd(root + "/run/snapd.socket",
                       "HTTP/1.0 200 OK\r\n\r\n"
                       R"({"type":"sync","result":{"plugs":[{"snap":"chromium","plug":"home",)"
                       R"("interface":"home","connections":[{"snap":"snapd","slot":"home"}]}]}})");
    result = runScoped({"doctor", "--browser", "chromium"}, scope);
  }
  EXPECT_NE(result.output.find("Chromium (Snap chromium): healthy, but the host was not started"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("its home interface is connected: the host reaches"),
            std::string::npos)
      << result.output;

  result = runScoped({"uninstall"}, scope);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(ours(), before) << result.output;
  for (const std::string& left : {snaps + "/chromium/common/tarnwick", hosts.at("chromium"),
                                  hosts.at("brave"), snaps + "/brave/common/tarnwick"}) {
    EXPECT_FALSE(std::filesystem::exists(left)) << left << "\n" << result.output;
  }
  EXPECT_TRUE(std::filesystem::is_directory(snaps + "/chromium/common/chromium/Default"));

  // The native Chromium's manifest, or one given with --dir, names a
  // program the snap could have written: it does not run outside the snap.
  const std::string marker = scratch / "ran-unconfined";
  const std::string planted = snaps + "/chromium/common/planted";
  writeFile(planted, "#!/bin/sh\ntouch " + registration::shellWord(marker) + "\n");
  chmod(planted.c_str(), 0755);
  result = run({"install", "--browser", "chromium", "--extension-id", kId, "--host", planted});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("refused: the host " + planted +
                               " is not safe from a sandbox: Snap chromium can replace " + snaps +
                               "/chromium, in its own directory"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(std::filesystem::exists(config + "/chromium")) << result.output;
  HostRun print{.program = TARNWICK_REGISTER_BINARY,
                .arguments = {"print-manifest", "--extension-id", kId, "--host", planted}};
  std::filesystem::create_directories(config + "/chromium/NativeMessagingHosts");
  writeFile(manifestIn("chromium"), runHostBinary(print).output);
  for (const std::vector<std::string>& doctor :
       {std::vector<std::string>{"doctor", "--browser", "chromium"},
        std::vector<std::string>{"doctor", "--dir", config + "/chromium/NativeMessagingHosts"}}) {
    result = run(doctor);
    EXPECT_NE(result.output.find("self-test: not run, as Snap chromium can replace " + snaps +
                                 "/chromium, in its own directory"),
              std::string::npos)
        << result.output;
    EXPECT_FALSE(std::filesystem::exists(marker)) << result.output;
  }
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
  browserHasRun(config + "/chromium");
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
  EXPECT_NE(result.output.find("nothing to grant: its sandbox may write"), std::string::npos)
      << result.output;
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
  result = flatpak("doctor");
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

  // Its manifest names the user's private key: no remedy pasted makes it
  // readable by all, as a chmod built from that path would.
  const std::string key = scratch / ".ssh/id_ed25519";
  std::filesystem::create_directories(scratch / ".ssh");
  writeFile(key, "secret");
  chmod(key.c_str(), 0600);
  print.arguments = {"print-manifest", "--extension-id", kId, "--host", key};
  writeFile(hosts + "/com.tarnwick.host.json", runHostBinary(print).output);
  result = run({"doctor", "--flatpak", id});
  EXPECT_NE(result.output.find("the host " + key + " is not executable (no command is given"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("chmod"), std::string::npos) << result.output;
}

// A snap with the home interface (or one snapd cannot speak for) writes
// every non-hidden path of the home. What it could have written or planted
// is never registered, run outside it, or followed: one case a finding of
// a hostile review, each with what the tool must not do.
TEST_F(Register, WhatASnapCouldPlantIsNeverRegisteredRunOrFollowed) {
  const std::string root = scratch / "root";
  std::filesystem::create_directories(root + "/snap/chromium/2345");
  std::filesystem::create_directory_symlink("2345", root + "/snap/chromium/current");
  std::filesystem::create_directories(scratch / "snap/chromium/common/chromium/Default");
  const std::vector<std::string> scope{"--os", "linux", "--root", root};
  const std::string marker = scratch / ".ran-unconfined";
  const auto program = [&](const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, "#!/bin/sh\ntouch " + registration::shellWord(marker) + "\n");
    chmod(path.c_str(), 0755);
    HostRun print{.program = TARNWICK_REGISTER_BINARY,
                  .arguments = {"print-manifest", "--extension-id", kId, "--host", path}};
    return runHostBinary(print).output;
  };

  // A host under ~/Apps: the snap could replace it, and Chrome would run
  // it outside any sandbox.
  const std::string apps = scratch / "Apps/tarnwick/bin/tarnwick-host";
  program(apps);
  const std::vector<std::string> before = filesWritten();
  HostExit result =
      runScoped({"install", "--browser", "chromium", "--extension-id", kId, "--host", apps}, scope);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("refused: the host " + apps +
                               " is not safe from a sandbox: Snap chromium can replace " +
                               scratch.path() + "/Apps"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(filesWritten(), before);

  // doctor --dir on the snap's own manifest directory, whose manifest names
  // ~/Downloads/x; and on a directory of the user's whose manifest names a
  // program through /proc, where a Flatpak's private files show (on Linux;
  // a Mac has no /proc, and there the path does not resolve).
  const std::string snapHosts = scratch / "snap/chromium/common/chromium/NativeMessagingHosts";
  std::filesystem::create_directories(snapHosts);
  writeFile(snapHosts + "/com.tarnwick.host.json", program(scratch / "Downloads/x"));
  const std::string mine = scratch / ".hosts";
  std::filesystem::create_directories(mine);
  writeFile(mine + "/com.tarnwick.host.json",
            program("/proc/self/root" + scratch.path() + "/.programs/x"));
  for (const std::vector<std::string>& doctor :
       {std::vector<std::string>{"doctor", "--dir", snapHosts},
        std::vector<std::string>{"doctor", "--dir", mine}}) {
    for (const bool scoped : {true, false}) {
      result = scoped ? runScoped(doctor, scope) : run(doctor);
      EXPECT_NE(result.output.find("self-test: not run"), std::string::npos) << result.output;
      EXPECT_FALSE(std::filesystem::exists(marker)) << doctor[2] << "\n" << result.output;
    }
  }

  // A staged Mac whose plutil the snap could have planted (a root under
  // ~/Apps): reading the managed preferences there does not run it.
  const std::string mac = scratch / "Apps/mac";
  program(mac + "/usr/bin/plutil");
  std::filesystem::create_directories(mac + "/snap/chromium/1");
  std::filesystem::create_directory_symlink("1", mac + "/snap/chromium/current");
  std::filesystem::create_directories(mac + "/Library/Managed Preferences");
  writeFile(mac + "/Library/Managed Preferences/com.google.Chrome.plist", "<plist/>");
  result = runScoped({"doctor", "--browser", "chrome"}, {"--os", "macos", "--root", mac});
  EXPECT_FALSE(std::filesystem::exists(marker)) << result.output;
  EXPECT_NE(result.output.find(mac + "/usr/bin/plutil is not run: Snap chromium can replace " +
                               scratch.path() + "/Apps"),
            std::string::npos)
      << result.output;

  // ~/Library planted as a link into a hidden directory the snap cannot
  // write: granting a Flatpak the support directory does not follow it.
  std::filesystem::create_directories(scratch / ".local/share/flatpak/app/com.brave.Browser");
  std::filesystem::create_directories(scratch / ".config/autostart");
  std::filesystem::create_directory_symlink(".config/autostart", scratch / "Library");
  result = runScoped(
      {"install", "--flatpak", "com.brave.Browser", "--extension-id", kId, "--host", host}, scope);
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_FALSE(std::filesystem::exists(scratch / ".config/autostart/Application Support"))
      << result.output << result.errors;
}

// Snap Brave reads manifests where its profile is: in the revision's
// ~/.config, or in ~/snap/brave/common (BRAVE_CONFIG_HOME). After a revert
// snapd does not copy the newer revision's data back, so a manifest written
// there is not read: the doctor says where it lies.
TEST_F(Register, SnapBraveIsRegisteredWhereItsProfileIs) {
  const std::string root = scratch / "root";
  std::filesystem::create_directories(root + "/snap/brave/417");
  std::filesystem::create_directory_symlink("417", root + "/snap/brave/current");
  const std::string brave = scratch / "snap/brave";
  const std::string below = "/BraveSoftware/Brave-Browser";
  std::filesystem::create_directories(brave + "/common" + below);
  const std::vector<std::string> scope{"--os", "linux", "--root", root};
  HostExit result =
      runScoped({"install", "--browser", "brave", "--extension-id", kId, "--host", host}, scope);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_TRUE(std::filesystem::exists(brave + "/common" + below +
                                      "/NativeMessagingHosts/com.tarnwick.host.json"))
      << result.output;
  EXPECT_FALSE(std::filesystem::exists(brave + "/417/.config")) << result.output;
  ASSERT_EQ(runScoped({"uninstall", "--browser", "brave"}, scope).status, 0);

  // The profile in the revision's own ~/.config, and a manifest left in
  // the data of revision 420, which a revert to 417 took away.
  std::filesystem::remove_all(brave + "/common");
  std::filesystem::create_directories(brave + "/417/.config" + below);
  const std::string newer = brave + "/420/.config" + below + "/NativeMessagingHosts";
  std::filesystem::create_directories(newer);
  writeFile(newer + "/com.tarnwick.host.json", "{}");
  result = runScoped({"doctor", "--browser", "brave"}, scope);
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("uses " + brave + "/417/.config" + below), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("a manifest lies in " + newer +
                               ", which it does not read now: snapd keeps each revision's data "
                               "apart and does not copy it back on a revert: register again"),
            std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace tarnwick::testing
