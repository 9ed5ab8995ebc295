// install, and directories, which lists where install would write.
#include <algorithm>
#include <cerrno>

#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/cli/commands.h"
#include "register/cli/invocation.h"
#include "register/placement/placement.h"
#include "register/placement/registration.h"
#include "register/probes/examination.h"
#include "register/rules/manifest.h"
#include "register/rules/trust.h"
#include "register/sandboxes/kinds.h"
#include "util/paths.h"

namespace tarnwick::registration {
namespace {

std::string undoCommand(const Options& options) {
  std::string command =
      shellWord(options.self.empty() ? "tarnwick-register" : options.self) + " uninstall";
  for (const std::string& word : placeWords(options)) command.append(" ").append(shellWord(word));
  return command;
}

// The machine, and where `install` with `options` writes on it.
os::Status plan(const Options& options, Machine* here, InstallPlan* planned) {
  if (os::Status loaded = loadMachineAndWriters(options, here); !loaded.ok()) return loaded;
  return planInstall(options, *here, planned);
}

constexpr std::size_t kHostLimit = std::size_t{256} << 20;

// What one registration needs of the host: its path, and its bytes where a
// copy is made, read once for all of them.
struct Host {
  std::string path;
  std::optional<std::string> program;
  os::Status read() {
    if (program) return {};
    std::string bytes;
    if (os::Status got = os::readRegularFile(path, kHostLimit, &bytes); !got.ok()) {
      return os::Status::failure(got.error(),
                                 "could not read " + path + " to copy it: " + got.message());
    }
    program = std::move(bytes);
    return {};
  }
};

// Whether `name` is in `directory`, walked to as `rules` say (nothing is
// made).
bool present(const os::WalkRules& rules, const std::string& directory, const std::string& name) {
  os::Walk walk;
  os::FileInfo info;
  return os::walkToDirectory(directory, rules, &walk).ok() &&
         walk.levels.back().entryInfo(name, &info).ok();
}

// Takes `name` out of `directory` again, and the directory once empty.
void takeBack(const os::WalkRules& rules, const std::string& directory, const std::string& name) {
  os::Walk walk;
  if (!os::walkToDirectory(directory, rules, &walk).ok() || walk.levels.size() < 2) return;
  if (walk.levels.back().removeFile(name).ok()) {
    (void)walk.levels[walk.levels.size() - 2].removeDirectory(walk.levels.back().name());
  }
}

// Writes one registration: the copy of the host a sandbox needs, the
// manifest, and the grant, each reported on its own line. When a step
// fails, what the steps before it made anew is taken back: a copy that no
// manifest names, or a manifest whose sandbox may not keep what the host
// writes, would only mislead.
os::Status registerOne(const Options& options, const Machine& here,
                       const Registration& registration, Host& host,
                       const std::vector<std::string>& origins, Console& console) {
  Output& out = console.out;
  const std::string file = manifestPath(registration.directory);
  const unsigned owner = registration.sandbox ? os::userId() : ownerFor(options);
  std::vector<std::string> flaws;
  bool copyUnchanged = false, unchanged = false;
  std::vector<std::pair<std::string, std::string>> made;  // directory, name
  const auto undo = [&](os::Status failure) {
    for (auto step = made.rbegin(); step != made.rend(); ++step) {
      takeBack(registration.rules(options, here, step->first, false), step->first, step->second);
    }
    return failure;
  };
  if (const std::optional<SandboxedApp>& app = registration.sandbox) {
    if (os::Status read = host.read(); !read.ok()) return read;
    const os::WalkRules rules = registration.rules(options, here, app->copyDirectory, true);
    const bool there = present(registration.rules(options, here, app->copyDirectory, false),
                               app->copyDirectory, "tarnwick-host");
    if (os::Status copied = placeFile(rules, app->copyDirectory, "tarnwick-host", *host.program,
                                      0755, owner, &flaws, &copyUnchanged);
        !copied.ok()) {
      return os::Status::failure(copied.error(), "could not copy the host to " + app->hostCopy() +
                                                     ": " + copied.message());
    }
    if (!there) made.emplace_back(app->copyDirectory, "tarnwick-host");
  }
  std::string manifest;
  if (os::Status text = manifestText(registration.hostFor(host.path), origins, &manifest);
      !text.ok()) {
    return undo(text);
  }
  const bool there = present(registration.rules(options, here, registration.directory, false),
                             registration.directory, kManifestFile);
  if (os::Status placed =
          placeManifest(registration.rules(options, here, registration.directory, true),
                        registration.directory, manifest, owner, &flaws, &unchanged);
      !placed.ok()) {
    return undo(os::Status::failure(
        placed.error(),
        "could not write " + file + ": " + placed.message() +
            (placed.error() == ELOOP && !registration.sandbox
                 ? " (a manifest directory must be a real directory: remove the link, or name "
                   "the real one with --dir)"
                 : "") +
            needsRoot(options, placed)));
  }
  if (!there) made.emplace_back(registration.directory, kManifestFile);
  if (const std::optional<SandboxedApp>& app = registration.sandbox) {
    std::string granted;
    if (os::Status given = app->kind->grant(options, here, *app, &granted); !given.ok()) {
      return undo(given);
    }
    out << "registered for " << app->shown() << ": " << file << (unchanged ? " (unchanged)" : "")
        << "\n  host copy: " << app->hostCopy() << (copyUnchanged ? " (unchanged)" : "") << "\n  "
        << granted << "\n";
    return {};
  }
  std::string repaired;
  for (const std::string& flaw : flaws) repaired += (repaired.empty() ? "" : ", ") + flaw;
  // What install cannot repair: a directory above that others may change,
  // through which they could replace the registration.
  const bool underRoot = !options.root.empty() && isBelow(file, options.root);
  const std::vector<std::string> exposed = replaceableBy(
      os::parentOf(registration.directory), "directory", trustedUsers(),
      underRoot ? options.root : "", !options.everyUser, "could replace this registration");
  out << "registered" << (registration.names.empty() ? "" : " for " + registration.shown()) << ": "
      << file << (unchanged && exposed.empty() ? " (unchanged)" : "")
      << (repaired.empty() ? "" : " (repaired: " + repaired + ")") << "\n";
  for (const std::string& line : exposed) out << "  security: " << line << "\n";
  if (!options.browsers.empty()) {
    const std::vector<std::string> others =
        readersOf(registration.directory, options.everyUser, here.all, options.browsers);
    if (!others.empty()) out << "  this file is also read by " << joined(others) << "\n";
  }
  return {};
}

}  // namespace

// The directories `install` with the same options would write, one a line,
// for packagers who need to know them beforehand.
int directories(const Options& options, Console& console) {
  Machine here;
  InstallPlan planned;
  if (const os::Status chosen = plan(options, &here, &planned); !chosen.ok()) {
    return console.refuse(chosen.message() + "; nothing was touched");
  }
  for (const Registration& registration : planned.registrations) {
    console.out << registration.directory << "\n";
    if (registration.sandbox) console.out << registration.sandbox->copyDirectory << "\n";
  }
  return 0;
}

int install(const Options& options, Console& console) {
  Output& out = console.out;
  Output& err = console.err;
  const std::vector<std::string> origins = originsToAllow(options);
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
    return console.refuse("refused: " + exposed.front() + "; nothing was touched");
  }
  std::string manifest;
  if (const os::Status made = manifestText(host, origins, &manifest); !made.ok()) {
    return console.refuse(made.message() + "; nothing was touched");
  }

  Machine here;
  InstallPlan planned;
  if (const os::Status chosen = plan(options, &here, &planned); !chosen.ok()) {
    return console.refuse(chosen.message() + "; nothing was touched");
  }
  // Nor may a sandbox: a program it could have replaced would run outside
  // it, with all of the user's rights, in every browser that reads the
  // manifest (and be copied into every other sandbox).
  if (const std::vector<std::string> writers = here.writers.writersOf(host); !writers.empty()) {
    return console.refuse("refused: the host " + host +
                          " is not safe from a sandbox: " + writers.front() +
                          "; register a host where no sandbox writes, such as the one "
                          "scripts/install puts under ~/.local, or one under a prefix of "
                          "root's; nothing was touched");
  }

  // Every place is tried, and every failure reported with its own cause.
  int written = 0, failed = 0;
  for (const std::string& id : options.packages) {
    if (std::none_of(planned.registrations.begin(), planned.registrations.end(),
                     [&](const Registration& r) { return r.sandbox && r.sandbox->id == id; })) {
      err << "tarnwick-register: no sandboxed app " << id << " is installed here\n";
      ++failed;
    }
  }
  Host installed{host, std::nullopt};
  for (const Registration& registration : planned.registrations) {
    if (const os::Status done =
            registerOne(options, here, registration, installed, origins, console);
        !done.ok()) {
      err << "tarnwick-register: "
          << (registration.sandbox ? "could not register for " + registration.shown() + ": " : "")
          << done.message() << "\n";
      ++failed;
      continue;
    }
    ++written;
  }
  for (const std::string& note : planned.notes) out << "note: " << note << "\n";
  if (!planned.skipped.empty()) {
    out << "skipped, not installed: " << joined(skippedNames(here, planned.skipped))
        << " (--all registers for them too)\n";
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
    out << (options.browsers.empty()
                ? "nothing registered: no browser is installed here yet; install one, then "
                  "register again (--dir DIR registers in a directory of your choice)\n"
                : "nothing registered: what --browser names is not installed here; install it, "
                  "then register again, or register for it anyway with --all\n");
  }
  return 0;
}

}  // namespace tarnwick::registration
