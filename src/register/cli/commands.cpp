/*
 * Runs the tool. runTool records how the tool was started, parses the arguments into Options, sets
 * the tool's name, and hands over to runCommand, which answers --version and --help before looking
 * the command up in commandTable. Every failure becomes one line on the console's error stream and
 * an exit status, with 2 for a usage error. An exception thrown by a command, and standard output
 * that could not be written, are turned into failures too.
 */
#include "register/cli/commands.h"

#include <exception>
#include <string>

#include "register/cli/invocation.h"
#include "register/rules/manifest.h"

namespace tarnwick::registration {
namespace {

int printManifest(const Options& options, Console& console) {
  const std::vector<std::string> origins = originsToAllow(options);
  // Status 2: with nothing to allow, neither the host lookup nor the manifest is attempted.
  if (origins.empty()) {
    return console.refuse(std::string("give at least one ") + words::kExtensionId, 2);
  }
  std::string host = options.host;
  if (host.empty()) {
    // Without --host, the host installed beside the tool is used; when it was not found, its
    // reason becomes the refusal, with status 1.
    const os::StatusOr<std::string>& found = options.started.defaultHost;
    if (!found.ok()) return console.refuse(found.status().message());
    host = *found;
  }
  const os::StatusOr<std::string> manifest = manifestText(host, origins);
  if (!manifest.ok()) return console.refuse(manifest.status().message());
  // Written raw, without escaping, so the manifest reaches standard output byte for byte for a
  // packager to redirect into a file.
  console.out.raw(*manifest);
  return 0;
}

int version(const Options& options, Console& console) {
  const os::StatusOr<std::string>& found = options.started.defaultHost;
  console.out << words::kTool << " " << TARNWICK_VERSION << "\nregisters by default: "
              << (found.ok() ? *found : "nothing (" + found.status().message() + ")") << "\n";
  return 0;
}

// The options that choose the places a command looks at, with `more`.
std::vector<const OptionRow*> withPlaces(std::initializer_list<const OptionRow*> more) {
  std::vector<const OptionRow*> options(more);
  // The place options come after the command's own.
  options.insert(options.end(), {&kBrowserOption, &kDirOption, &kOsOption, &kRootOption,
                                 &kAppOption, &kPackageOption});
  return options;
}

}  // namespace

std::span<const Command> commandTable() {
  // Static, so the returned span stays valid for the whole run; runCommand matches names against
  // it in this order.
  static const Command commands[] = {
      {words::kInstall,
       "registers the host with this user's browsers, or every user's",
       {&kExtensionIdOption},
       withPlaces({&kExtensionIdOption, &kHostOption, &kSystemOption, &kAllOption}),
       install},
      {words::kUninstall,
       "removes what install registered",
       {},
       withPlaces({&kSystemOption, &kKeepDirectoriesOption}),
       uninstall},
      {words::kStatus,
       "lists where the host is registered, and for which extensions",
       {},
       withPlaces({&kSystemOption}),
       status},
      {words::kDoctor,
       "says whether each browser would start the host, and why not",
       {},
       withPlaces({&kSystemOption, &kExtensionIdOption}),
       doctor,
       true},
      {words::kPrintManifest,
       "prints the manifest that install writes, for packagers",
       {&kExtensionIdOption, &kHostOption},
       {&kExtensionIdOption, &kHostOption},
       printManifest},
      {words::kDirectories,
       "lists the directories that install would write, one a line",
       {},
       withPlaces({&kSystemOption, &kAllOption}),
       directories},
  };
  return commands;
}

int runCommand(const Options& options, Console& console) {
  // --version comes before --help, and both come before the command, so neither needs a valid
  // command name.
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

int runTool(const std::vector<std::string>& arguments, const std::string& self, Console& console) {
  Options options;
  options.started = startedAs(self);
  if (const os::Status parsed = parseCommandLine(arguments, &options); !parsed.ok()) {
    return console.refuse(parsed.message(), 2);
  }
  options.home = options.started.home;
  // These are set before any command runs, so all later text that names the tool sees the name as
  // typed and the path for sudo.
  words::toolName() = options.started.asTyped;
  words::toolPathForSudo() = options.started.forSudo;
  int status = 1;
  try {
    status = runCommand(options, console);
  } catch (const std::exception& error) {  // no memory, above all
    status = console.refuse(std::string("unexpected failure: ") + error.what());
  }
  // What could not be written was not said: that is a failure too.
  if (!console.out.good()) {
    console.refuse("could not write to standard output");
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace tarnwick::registration
