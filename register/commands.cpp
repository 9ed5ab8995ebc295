#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "doctor.h"
#include "flatpak.h"
#include "locations.h"
#include "machine.h"
#include "manifest.h"
#include "placement.h"
#include "platform/system.h"

namespace tarnwick::registration {
namespace {

std::string hostBeside(const std::string& tool) {
  const std::string bin = tool.substr(0, tool.rfind('/'));
  return bin.substr(0, bin.rfind('/')) + "/libexec/tarnwick/tarnwick-host";
}

// The host beside this tool. Homebrew links only bin/ into its prefix, so a
// tool started as PREFIX/bin/tarnwick-register is followed to its keg
// (PREFIX/Cellar/NAME/VERSION), and the keg is named through PREFIX/opt/NAME,
// the link that upgrades keep. Otherwise the host beside the path as
// invoked, then beside the tool's real place; the first that is there wins.
std::string defaultHost(const std::string& selfPath) {
  if (selfPath.empty()) return "";
  std::vector<std::string> candidates;
  std::string real;
  if (os::resolvedPath(selfPath, &real).ok()) {
    if (const std::optional<std::string> lasting = upgradeProofPath(real)) {
      candidates.push_back(hostBeside(*lasting));
    }
  }
  candidates.push_back(hostBeside(selfPath));
  if (!real.empty()) candidates.push_back(hostBeside(real));
  for (const std::string& candidate : candidates) {
    if (os::isExecutableFile(candidate)) return candidate;
  }
  return candidates.front();
}

// As root, a per-user command acts in the home that HOME names: run
// through sudo, that is seldom the user's who ran it, and a home that
// another user owns is theirs to change under root's feet.
os::Status refuseUnderSudo(const Options& options, const char* what) {
  if (options.system || options.directory || !os::runningAsRoot()) return {};
  const std::string home = os::homeDirectory().value_or("");
  if (const std::optional<std::string> sudoUser = os::environmentVariable("SUDO_USER")) {
    return os::Status::failure(EPERM, std::string("run through sudo, a per-user ") + what +
                                          " would act on the home in HOME (" + home + "), not on " +
                                          *sudoUser +
                                          "'s: use --system for every user, or run it without "
                                          "sudo");
  }
  os::FileInfo info;
  if (!home.empty() && os::fileInfo(home, &info).ok() && info.owner != 0) {
    return os::Status::failure(EPERM, std::string("HOME is ") + home + ", which belongs to user " +
                                          std::to_string(info.owner) + ": as root, a per-user " +
                                          what +
                                          " would act in their home; run it as that user, "
                                          "or use --system for every user");
  }
  return {};
}

// What to do about a refused write of every user's registration.
std::string needsRoot(const Options& options, const os::Status& failure) {
  if (!options.system || os::runningAsRoot()) return "";
  if (failure.error() != EACCES && failure.error() != EPERM) return "";
  return " (registering for every user needs root: run it with sudo)";
}

std::string undoCommand(const Options& options) {
  std::string command =
      shellWord(options.self.empty() ? "tarnwick-register" : options.self) + " uninstall";
  if (options.system) command += " --system";
  for (const std::string& browser : options.browsers) command += " --browser " + browser;
  if (options.directory) command += " --dir " + shellWord(*options.directory);
  if (options.osGiven) command += options.os == System::Linux ? " --os linux" : " --os macos";
  if (!options.root.empty()) command += " --root " + shellWord(options.root);
  if (options.app) command += " --app " + shellWord(*options.app);
  for (const std::string& app : options.flatpaks) command += " --flatpak " + app;
  return command;
}

// The machine, and where `install` with `options` writes on it.
os::Status chooseTargets(const Options& options, Machine* here, std::vector<Target>* targets,
                         std::vector<std::string>* skipped) {
  if (os::Status loaded = loadMachine(options, here); !loaded.ok()) return loaded;
  return installTargets(options, *here, targets, skipped);
}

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

// The extensions the doctor checks for: those named with --extension-id,
// else the installed list beside the tool (PREFIX/share/tarnwick/
// extension-ids, one ID a line), else the list this build was made with.
std::vector<std::string> extensionIdsToCheck(const Options& options) {
  const std::string& selfPath = options.self;
  std::vector<std::string> ids;
  const auto add = [&](const std::string& origin) {
    const std::string id = origin.substr(19, 32);  // chrome-extension://<id>/
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const std::string& origin : options.origins) add(origin);
  if (!ids.empty() || selfPath.empty()) return ids;
  std::string listed;
  const std::string bin = selfPath.substr(0, selfPath.rfind('/'));
  const std::string file = bin.substr(0, bin.rfind('/')) + "/share/tarnwick/extension-ids";
  if (!readBoundedFile(file, &listed).ok()) listed = TARNWICK_EXTENSION_IDS;
  std::string line;
  for (const char c : listed + "\n") {
    if (c == '\n' || c == ',') {
      if (const std::optional<std::string> origin = extensionOrigin(line)) add(*origin);
      line.clear();
    } else if (c != '\r' && c != ' ') {
      line.push_back(c);
    }
  }
  return ids;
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
  if (const os::Status sudo = refuseUnderSudo(options, "install"); !sudo.ok()) {
    return console.refuse(sudo.message() + "; nothing was touched");
  }
  const std::string host = options.host.empty() ? defaultHost(options.self) : options.host;
  if (!os::isExecutableFile(host)) {
    return console.refuse("no executable host at " + host + "; nothing was touched");
  }
  // The browser runs whatever program is at the host's path: a host that
  // someone else can replace would be their program in every browser that
  // reads the manifest.
  if (const std::vector<std::string> exposed =
          replaceableBy(host, "host", trustedUsers(), "", !options.system,
                        "could make the browser run a program of their own");
      !exposed.empty()) {
    return console.refuse("refused: " + exposed.front() + "; register a host that only " +
                          (os::runningAsRoot() ? "root" : "you and root") +
                          " can change; nothing was touched");
  }
  const std::optional<std::string> manifest = manifestText(host, origins);
  if (!manifest) return console.refuse("the host path is not valid UTF-8; nothing was touched");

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
    const os::Status done =
        placeManifest(options, target.directory, *manifest, owner, &flaws, &unchanged);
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
    const bool underRoot =
        !options.root.empty() && file.compare(0, options.root.size() + 1, options.root + "/") == 0;
    const std::vector<std::string> exposed = replaceableBy(
        os::parentOf(target.directory), "directory", trustedUsers(), underRoot ? options.root : "",
        !options.system, "could replace this registration");
    out << "registered" << (target.names.empty() ? "" : " for " + joined(target.names)) << ": "
        << file << (unchanged && exposed.empty() ? " (unchanged)" : "")
        << (repaired.empty() ? "" : " (repaired: " + repaired + ")") << "\n";
    for (const std::string& line : exposed) out << "  security: " << line << "\n";
    if (!options.browsers.empty()) {
      const std::vector<std::string> others =
          readersOf(target.directory, options.system, here.all, options.browsers);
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
  if (options.system) {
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

int uninstall(const Options& options, Console& console) {
  Output& out = console.out;
  Output& err = console.err;
  if (const os::Status sudo = refuseUnderSudo(options, "uninstall"); !sudo.ok()) {
    return console.refuse(sudo.message() + "; nothing was touched");
  }
  Machine here;
  if (const os::Status loaded = loadMachine(options, &here); !loaded.ok()) {
    return console.refuse(loaded.message() + "; nothing was touched");
  }
  std::vector<Browser> installedOthers;
  for (const Browser& browser : here.all) {
    if (isInstalled(browser, here.context)) installedOthers.push_back(browser);
  }
  int removed = 0, failed = 0;
  const std::vector<Target> scope = options.flatpaks.empty()
                                        ? directoriesInScope(options, here, options.system)
                                        : std::vector<Target>{};
  for (const Target& target : scope) {
    const std::string file = manifestPath(target.directory);
    // Walked to by descriptor, as install does, so that nothing is removed
    // through a link into another place.
    os::Walk walk;
    const os::Status reached =
        os::walkToDirectory(target.directory, walkRules(options, target.directory, false), &walk);
    if (!reached.ok()) {
      if (!reached.notFound() && os::pathExists(file)) {
        out << "left " << file << " alone: " << reached.message() << "\n";
      }
      continue;
    }
    const os::HeldDirectory& held = walk.levels.back();
    std::string text;
    const os::Status read = held.readFile(kManifestFile, kManifestLimit, &text);
    // Only this host's own manifest is removed, never a file that merely has
    // its name.
    if (!read.ok() && !read.notFound()) {
      out << "left " << file << " alone: " << read.message() << "\n";
    }
    if (!read.ok() || !isOurManifest(text)) continue;
    if (!options.browsers.empty()) {
      const std::vector<std::string> others =
          readersOf(target.directory, options.system, installedOthers, options.browsers);
      if (!others.empty()) {
        out << "kept " << file << ": " << joined(others)
            << " reads it too (name it with --browser to remove it as well)\n";
        continue;
      }
    }
    const os::Status unlinked = held.removeFile(kManifestFile);
    // Gone already: another uninstall running at the same time took it.
    if (unlinked.notFound()) continue;
    if (!unlinked.ok()) {
      err << "tarnwick-register: could not remove " << file << ": " << unlinked.message()
          << needsRoot(options, unlinked) << "\n";
      ++failed;
      continue;
    }
    out << "removed " << file << "\n";
    ++removed;
    // A manifest directory of the browsers' own goes too once empty; a
    // directory given with --dir is the user's and stays.
    if (!options.directory && !options.keepDirectories && isHostsDirectory(target.directory) &&
        walk.levels.size() >= 2 &&
        walk.levels[walk.levels.size() - 2].removeDirectory(held.name()).ok()) {
      out << "removed " << target.directory << "\n";
    }
  }
  uninstallFlatpaks(options, here, console, &removed, &failed);
  if (removed == 0 && failed == 0) out << "not registered anywhere here\n";
  return failed > 0 ? 1 : 0;
}

int status(const Options& options, Console& console) {
  Output& out = console.out;
  Machine here;
  if (const os::Status loaded = loadMachine(options, &here); !loaded.ok()) {
    return console.refuse(loaded.message());
  }
  int found = 0;
  const auto show = [&](const std::string& directory, const std::string& names, bool systemWide) {
    const std::string file = manifestPath(directory);
    std::string text;
    const os::Status read = readBoundedFile(file, &text);
    if (!read.ok() || !isOurManifest(text)) {
      if (os::pathExists(file) && !read.ok()) {
        out << file << ": unreadable (" << read.message() << ")\n";
      }
      return;
    }
    ++found;
    const Manifest manifest = checkManifest(text, kHostName);
    out << (names.empty() ? "" : names + ": ") << file << (systemWide ? " (every user)" : "")
        << "\n  host: " << manifest.hostPath
        << (os::isExecutableFile(manifest.hostPath) ? "" : "  (MISSING)") << "\n";
    for (const std::string& origin : manifest.origins) out << "  allows: " << origin << "\n";
    for (const std::string& problem : manifest.problems) out << "  BROKEN: " << problem << "\n";
  };
  for (const bool systemWide : {false, true}) {
    if (options.directory && systemWide) break;
    if (!options.flatpaks.empty()) break;
    // --system: only what every user gets
    if (options.system && !systemWide && !options.directory) continue;
    for (const Target& target : directoriesInScope(options, here, systemWide)) {
      show(target.directory, target.names.empty() ? "" : joined(target.names), systemWide);
    }
  }
  for (const FlatpakApp& app : selectedFlatpaks(options, here)) {
    show(app.hosts, app.name + " (Flatpak " + app.id + ")", false);
  }
  if (found == 0) out << "not registered anywhere here\n";
  return 0;
}

void printExamination(Output& out, const std::string& subject, const Examination& examination) {
  out << subject << ": " << (examination.healthy() ? "healthy" : "FAILS") << "\n";
  for (const std::string& note : examination.notes) out << "  " << note << "\n";
  for (const std::string& problem : examination.problems) out << "  problem: " << problem << "\n";
  for (const std::string& line : examination.contract) out << "  host contract: " << line << "\n";
  for (const std::string& line : examination.security) out << "  security: " << line << "\n";
}

int doctor(const Options& options, Console& console) {
  const std::vector<std::string> ids = extensionIdsToCheck(options);
  Output& out = console.out;
  if (ids.empty()) {
    return console.refuse("no Tarnwick extension ID is known here: name one with --extension-id",
                          2);
  }
  if (options.directory) {
    const Examination examination =
        examineManifest(manifestPath(*options.directory), options.system, options.root, ids);
    printExamination(out, *options.directory, examination);
    out << "doctor: "
        << (examination.healthy() ? "the manifest there would start the host"
                                  : "the manifest there would not start the host")
        << "\n";
    if (!examination.security.empty()) {
      out << "doctor: and others can replace what it rests on (see security above)\n";
    }
    return examination.healthy() && examination.security.empty() ? 0 : 1;
  }
  Machine here;
  if (const os::Status loaded = loadMachine(options, &here); !loaded.ok()) {
    return console.refuse(loaded.message());
  }
  std::vector<std::string> healthy, failing, unsafe;
  const std::vector<FlatpakApp> flatpaks = selectedFlatpaks(options, here);
  for (const Browser& browser : here.browsers) {
    // The builds that are here; of a family named with --browser but not
    // here at all (not even as a Flatpak), its main build, so that the
    // answer says what is missing.
    if (!options.flatpaks.empty()) break;
    const bool asFlatpak =
        std::any_of(flatpaks.begin(), flatpaks.end(),
                    [&](const FlatpakApp& app) { return app.name == browser.name; });
    if (!isInstalled(browser, here.context) &&
        (options.browsers.empty() || anyInstalled(here, browser.key) || asFlatpak ||
         &browser != &firstOf(here, browser.key))) {
      continue;
    }
    Examination examination = examineBrowser(browser, here.context, ids);
    if (!isInstalled(browser, here.context)) {
      examination.notes.insert(examination.notes.begin(), "not installed here");
    }
    printExamination(out, browser.name, examination);
    (examination.healthy() ? healthy : failing).push_back(browser.name);
    if (!examination.security.empty()) unsafe.push_back(browser.name);
  }
  // A Flatpak browser reads its own directory and starts the host inside
  // its sandbox: the host must be there, and may keep what it writes only
  // in a directory the app is granted.
  for (const FlatpakApp& app : flatpaks) {
    const std::string name = app.name + " (Flatpak " + app.id + ")";
    const std::string file = manifestPath(app.hosts);
    std::string text, hostPath;
    if (readBoundedFile(file, &text).ok()) hostPath = checkManifest(text, kHostName).hostPath;
    const std::vector<std::string> sandbox =
        hostPath.empty() ? std::vector<std::string>{} : sandboxCommand(app, here.context, hostPath);
    Examination examination = examineManifest(file, false, "", ids, sandbox);
    examination.notes.insert(examination.notes.begin(), "uses " + file);
    if (!hostPath.empty()) {
      for (const std::string& problem : sandboxProblems(app, here.context, hostPath)) {
        examination.problems.push_back(problem);
      }
      if (sandbox.empty()) {
        examination.notes.push_back(
            "note: the self-test ran outside a sandbox: bwrap is not "
            "here or cannot make one");
      }
    }
    printExamination(out, name, examination);
    (examination.healthy() ? healthy : failing).push_back(name);
    if (!examination.security.empty()) unsafe.push_back(name);
  }
  // Whoever else can replace a manifest a browser reads, or the host it
  // names, can make it start a program of theirs: that fails the doctor
  // whatever the verdict.
  if (!unsafe.empty()) {
    out << "doctor: security: others can replace what " << joined(unsafe)
        << " reads or starts (see above)\n";
  }
  if (healthy.empty() && failing.empty()) {
    out << "doctor: no browser found; name one with --browser\n";
    return 1;
  }
  if (failing.empty()) {
    out << "doctor: healthy: " << joined(healthy) << " would start the host\n";
    return unsafe.empty() ? 0 : 1;
  }
  out << "doctor: " << joined(failing) << (failing.size() == 1 ? " would" : " would each")
      << " fail to start the host"
      << (healthy.empty() ? "" : "; " + joined(healthy) + " would start it") << "\n";
  return 1;
}

int printManifest(const Options& options, Console& console) {
  if (options.origins.empty()) return console.refuse("give at least one --extension-id", 2);
  const std::string host = options.host.empty() ? defaultHost(options.self) : options.host;
  const std::optional<std::string> manifest = manifestText(host, options.origins);
  if (!manifest) return console.refuse("the host path is not valid UTF-8");
  console.out.raw(*manifest);
  return 0;
}

int version(const Options& options, Console& console) {
  console.out << "tarnwick-register " << TARNWICK_VERSION
              << "\nregisters by default: " << defaultHost(options.self) << "\n";
  return 0;
}

constexpr std::string_view kPlaces = " --browser --dir --os --root --app --flatpak";

}  // namespace

std::span<const Command> commandTable() {
  static const std::string placesOf = std::string(kPlaces);
  static const std::string installs = "--extension-id --host --system --all" + placesOf;
  static const std::string uninstalls = "--system --keep-directories" + placesOf;
  static const std::string statuses = "--system" + placesOf;
  static const std::string doctors = "--system --extension-id" + placesOf;
  static const std::string lists = "--system --all" + placesOf;
  static const Command commands[] = {
      {"install", "registers the host with this user's browsers (--system: every user's)",
       "[--extension-id ID ...] [options]", installs, install},
      {"uninstall", "removes what install registered", "[options]", uninstalls, uninstall},
      {"status", "lists where the host is registered, and for which extensions", "[options]",
       statuses, status},
      {"doctor", "says whether each browser would start the host, and why not", "[options]",
       doctors, doctor},
      {"print-manifest", "prints the manifest that install writes, for packagers",
       "[--extension-id ID ...] [--host PATH]", "--extension-id --host", printManifest},
      {"directories", "lists the directories that install would write, one a line", "[options]",
       lists, directories},
  };
  return commands;
}

int runCommand(const Options& options, Console& console) {
  if (options.version) return version(options, console);
  if (options.help) {
    console.out.raw(usageText(options.command));
    return 0;
  }
  for (const Command& command : commandTable()) {
    if (command.name == options.command) return command.run(options, console);
  }
  return console.refuse("unknown command '" + options.command + "'", 2);
}

}  // namespace tarnwick::registration
