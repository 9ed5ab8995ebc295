// install, and directories, which lists where install would write.
#include <algorithm>
#include <cerrno>

#include "register/browsers/flatpak_apps.h"
#include "register/browsers/machine.h"
#include "register/cli/commands.h"
#include "register/cli/flatpak_commands.h"
#include "register/cli/invocation.h"
#include "register/placement/placement.h"
#include "register/probes/examination.h"
#include "register/rules/manifest.h"
#include "register/rules/trust.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

std::string undoCommand(const Options& options) {
  std::string command =
      shellWord(options.self.empty() ? "tarnwick-register" : options.self) + " uninstall";
  if (options.everyUser) command += " --system";
  for (const std::string& browser : options.browsers) command += " --browser " + browser;
  if (options.directory) command += " --dir " + shellWord(*options.directory);
  if (options.targetSystemGiven)
    command += options.targetSystem == System::Linux ? " --os linux" : " --os macos";
  if (!options.root.empty()) command += " --root " + shellWord(options.root);
  if (options.app) command += " --app " + shellWord(*options.app);
  for (const std::string& app : options.flatpaks) command += " --flatpak " + shellWord(app);
  return command;
}

// The machine, and where `install` with `options` writes on it.
os::Status chooseTargets(const Options& options, Machine* here, std::vector<Target>* targets,
                         std::vector<std::string>* skipped) {
  if (os::Status loaded = loadMachine(options, here); !loaded.ok()) return loaded;
  return installTargets(options, *here, targets, skipped);
}

}  // namespace

// The directories `install` with the same options would write, one a line,
// for packagers who need to know them beforehand.
int directories(const Options& options, Console& console) {
  Machine here;
  std::vector<Target> targets;
  std::vector<std::string> skipped;
  if (const os::Status chosen = chooseTargets(options, &here, &targets, &skipped); !chosen.ok()) {
    return console.refuse(chosen.message() + "; nothing was touched");
  }
  for (const Target& target : targets) console.out << target.directory << "\n";
  for (const FlatpakApp& app : selectedFlatpaks(options, here)) {
    console.out << app.hosts << "\n" << app.copyDirectory() << "\n";
  }
  return 0;
}

int install(const Options& options, Console& console) {
  Output& out = console.out;
  Output& err = console.err;
  // Without --extension-id, the Tarnwick extensions of this build: so an
  // application can register at every start with no argument at all.
  std::vector<std::string> origins = options.origins;
  if (origins.empty()) {
    for (const std::string& id : extensionIdsToCheck(options)) {
      origins.push_back("chrome-extension://" + id + "/");
    }
  }
  if (origins.empty()) {
    return console.refuse("give at least one --extension-id; nothing was touched", 2);
  }
  if (const os::Status sudo = refuseUnderSudo(options); !sudo.ok()) {
    return console.refuse(sudo.message() + "; nothing was touched");
  }
  std::string host = options.host;
  if (host.empty()) {
    if (const os::Status found = defaultHost(options.self, &host); !found.ok()) {
      return console.refuse(found.message() + "; nothing was touched");
    }
  }
  if (!os::isExecutableFile(host)) {
    return console.refuse("no executable host at " + host + "; nothing was touched");
  }
  // The browser runs whatever program is at the host's path: a host that
  // someone else can replace would be their program in every browser that
  // reads the manifest.
  if (const std::vector<std::string> exposed =
          replaceableBy(host, "host", trustedUsers(), "", !options.everyUser,
                        "could make the browser run a program of their own");
      !exposed.empty()) {
    return console.refuse("refused: " + exposed.front() + "; register a host that only " +
                          (os::runningAsRoot() ? "root" : "you and root") +
                          " can change; nothing was touched");
  }
  std::string manifest;
  if (const os::Status made = manifestText(host, origins, &manifest); !made.ok()) {
    return console.refuse(made.message() + "; nothing was touched");
  }

  Machine here;
  std::vector<Target> targets;
  std::vector<std::string> skipped;
  if (const os::Status chosen = chooseTargets(options, &here, &targets, &skipped); !chosen.ok()) {
    return console.refuse(chosen.message() + "; nothing was touched");
  }

  // Every place is tried, and every failure reported with its own cause.
  int written = 0, failed = 0;
  const unsigned owner = ownerFor(options);
  for (const Target& target : targets) {
    const std::string file = manifestPath(target.directory);
    std::vector<std::string> flaws;
    bool unchanged = false;
    const os::Status done = placeManifest(walkRules(options, target.directory, true),
                                          target.directory, manifest, owner, &flaws, &unchanged);
    if (!done.ok()) {
      err << "tarnwick-register: could not write " << file << ": " << done.message()
          << (done.error() == ELOOP ? " (a manifest directory must be a real directory: remove "
                                      "the link, or name the real one with --dir)"
                                    : "")
          << needsRoot(options, done) << "\n";
      ++failed;
      continue;
    }
    ++written;
    std::string repaired;
    for (const std::string& flaw : flaws) repaired += (repaired.empty() ? "" : ", ") + flaw;
    // What install cannot repair: a directory above that others may
    // change, through which they could replace the registration.
    const bool underRoot = !options.root.empty() && isBelow(file, options.root);
    const std::vector<std::string> exposed = replaceableBy(
        os::parentOf(target.directory), "directory", trustedUsers(), underRoot ? options.root : "",
        !options.everyUser, "could replace this registration");
    out << "registered" << (target.names.empty() ? "" : " for " + joined(target.names)) << ": "
        << file << (unchanged && exposed.empty() ? " (unchanged)" : "")
        << (repaired.empty() ? "" : " (repaired: " + repaired + ")") << "\n";
    for (const std::string& line : exposed) out << "  security: " << line << "\n";
    if (!options.browsers.empty()) {
      const std::vector<std::string> others =
          readersOf(target.directory, options.everyUser, here.all, options.browsers);
      if (!others.empty()) out << "  this file is also read by " << joined(others) << "\n";
    }
  }
  installFlatpaks(options, here, host, origins, console, &written, &failed);
  // A browser here only as a Flatpak was registered as that.
  std::erase_if(skipped, [&](const std::string& name) {
    return std::any_of(here.browsers.begin(), here.browsers.end(), [&](const Browser& browser) {
      return browser.name == name &&
             !installedFlatpaks(browser, browser.flatpaks, here.context).empty();
    });
  });
  if (options.everyUser) {
    for (const Browser& browser : here.browsers) {
      for (const FlatpakApp& app : installedFlatpaks(browser, browser.flatpaks, here.context)) {
        out << "note: " << app.name << " is installed as a Flatpak (" << app.id
            << "), which reads manifests only per user: each user registers it with "
               "tarnwick-register install\n";
      }
    }
  }
  if (!skipped.empty()) {
    out << "skipped, not installed: " << joined(skippedNames(here, skipped))
        << " (--all registers for them too)\n";
  }
  for (const Browser& browser : here.browsers) {
    for (const Sandboxed& sandbox : sandboxedInstallations(browser, here.context)) {
      out << "note: " << browser.name << " is installed as a Snap (" << sandbox.path
          << "), whose sandbox cannot start native hosts; use " << browser.name
          << " from its regular package for Tarnwick\n";
    }
  }
  // The undo command is printed as it must be pasted: shell-quoted, so any
  // character of a path stays inside its quotes.
  if (written > 0) out << "undo with: " << undoCommand(options) << "\n";
  if (failed > 0) {
    err << "tarnwick-register: " << failed << " of " << written + failed
        << " registrations failed\n";
    return 1;
  }
  if (written == 0) {
    out << "no browser found to register for; use --all, --browser NAME, or --dir for "
           "another place\n";
  }
  return 0;
}

}  // namespace tarnwick::registration
