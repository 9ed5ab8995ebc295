#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/os_process.h"
#include "register/sandboxes/flatpak.h"
#include "util/paths.h"

namespace tarnwick::registration {

os::StatusOr<Confined> bwrapSandbox(const Machine& machine, const SandboxedApp& app,
                                    const std::string& hostPath) {
  const PathContext& context = machine.context;
  std::string bwrap;
  for (const char* candidate : {"/usr/bin/bwrap", "/bin/bwrap"}) {
    if (os::isExecutableFile(candidate)) {
      bwrap = candidate;
      break;
    }
  }
  if (bwrap.empty()) return os::Status::invalid("bwrap is not here (apt-get install bubblewrap)");
  // A session of its own: the program must not reach the terminal.
  std::vector<std::string> command{bwrap, "--unshare-all", "--die-with-parent", "--new-session"};
  const auto add = [&](std::initializer_list<std::string> words) {
    command.insert(command.end(), words);
  };
  // The system's /usr and /etc stand in for the runtime's.
  add({"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"});
  for (const char* merged : {"bin", "sbin", "lib", "lib32", "lib64"}) {
    os::FileInfo info;
    if (os::linkInfo(std::string("/") + merged, &info).ok() && info.link) {
      add({"--symlink", std::string("usr/") + merged, std::string("/") + merged});
    }
  }
  // /tmp is the sandbox's own, on its root like the home it shows.
  add({"--proc", "/proc", "--dev", "/dev", "--dir", "/tmp", "--dir", context.home});
  // What the app's permissions show of the home, the wider first so that
  // a narrower grant lies over it, then the app's own directory. bwrap,
  // as flatpak, follows a link where it binds: a grant that another
  // sandbox (or the app, from above) could point elsewhere is not bound,
  // and then nothing is started.
  const Permissions permissions = permissionsOf(permissionFiles(app, context), xdgPlaces(context));
  if (!permissions.unsure.ok()) {
    return os::Status::invalid("what its sandbox shows is not known: " +
                               permissions.unsure.message());
  }
  std::vector<Grant> granted = permissions.grants;
  std::sort(granted.begin(), granted.end(),
            [](const Grant& a, const Grant& b) { return a.directory.size() < b.directory.size(); });
  for (const Grant& g : granted) {
    if (!g.access.shown || !isWithin(g.directory, context.home) || !os::pathExists(g.directory)) {
      continue;
    }
    if (const std::vector<std::string> others =
            machine.writers.redirectorsOf(g.directory, app.sandboxDirectory);
        !others.empty()) {
      return os::Status::invalid("its grant of " + g.directory +
                                 " could lead elsewhere: " + others.front());
    }
    add({g.access.writable ? "--bind" : "--ro-bind", g.directory, g.directory});
  }
  add({"--bind", app.sandboxDirectory, app.sandboxDirectory, "--ro-bind", "/dev/null",
       "/.flatpak-info"});
  add({"--setenv", "XDG_CONFIG_HOME", app.sandboxDirectory + "/config", "--setenv", "XDG_DATA_HOME",
       app.sandboxDirectory + "/data", "--chdir", os::parentOf(hostPath), "--"});
  // Whether the sandbox can be made here at all (user namespaces) and
  // reaches the host's directory.
  os::ProcessOptions probe;
  probe.arguments = command;
  probe.arguments.push_back("/usr/bin/true");
  probe.errors = os::Stream::pipe();
  probe.grouping = os::Grouping::OwnSession;
  const os::Completion tried =
      os::runToCompletion(probe, "", os::monotonicMilliseconds() + 10000, 4096);
  if (!tried.started.ok()) return tried.started;
  if (!tried.exit.exited || tried.exit.status != 0) {
    const std::string& said = tried.streams.errors;
    return os::Status::invalid(
        "bwrap could not make the sandbox" +
        (said.empty() ? std::string() : ": " + said.substr(0, said.find('\n'))));
  }
  return Confined{std::move(command), 2};
}

}  // namespace tarnwick::registration
