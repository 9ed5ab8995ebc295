// The command line of tarnwick-register, read into a plain value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_systems.h"
#include "platform/status.h"
#include "register/browsers/selection.h"
#include "register/started/started.h"

namespace tarnwick::registration {

struct Options;
struct Console;

// One option of the tool, declared once, with its behaviour: its name, the
// name of its value ("" for a flag), whether it may be given more than once,
// its help (one line per "\n"); how its value is checked and where it goes;
// the words that give it again in a command to paste, for an option that
// chooses the places a command works on; the options it does not go with;
// and the one system it is for, if it is for one.
struct OptionRow {
  std::string_view name;
  std::string_view value;
  bool repeats;
  std::string_view help;  // its lines, or nothing when `helpText` makes them
  os::Status (*apply)(const std::string& value, Options* options);
  void (*again)(const Options& options, std::vector<std::string>* words) = nullptr;
  std::span<const OptionRow* const> conflicts = {};
  std::optional<System> onlyFor = std::nullopt;
  std::string (*onlyForWhy)() = nullptr;  // what to do elsewhere, when it is for one system
  std::string (*helpText)() = nullptr;    // the help, where tables give its words
  std::string_view alias = {};            // another name it takes
};
extern const OptionRow kExtensionIdOption, kHostOption, kBrowserOption, kSystemOption, kAllOption,
    kDirOption, kKeepDirectoriesOption, kOsOption, kRootOption, kAppOption, kPackageOption;

// One command of the tool, as its one table (commands.cpp) holds it: the
// usage, each command's help, the options the parser lets it take, the
// rules that are its own and the dispatch all come from there.
struct Command {
  std::string_view name;
  std::string_view summary;               // what it does, in one line
  std::vector<const OptionRow*> shown;    // the options its usage line names
  std::vector<const OptionRow*> options;  // the options it takes
  int (*run)(const Options& options, Console& console);
  // --dir with --system: judge that one place as every user's (the doctor);
  // elsewhere --dir names the one place, and --system may not choose another.
  bool judgesDirectoryForEveryUser = false;
};
// The commands, in the order the usage lists them.
std::span<const Command> commandTable();

// The usage of `command`, with the options it takes; of the tool, with every
// command and option, for "".
// The command that takes back what `options`'s command did in the places
// it chose, shell-quoted to be pasted: this program as it was started,
// uninstall, and each option that chose a place.
std::string undoCommand(const Options& options);
std::string usageText(std::string_view command);

// The selection (browsers, scope, places) and what only the command line
// holds.
struct Options : Selection {
  std::string command;  // install, uninstall, status, doctor, ...
  // Asked for help rather than a command: of `command`, or of the tool when
  // it is "" (no command given, -h, --help, help, COMMAND --help, help
  // COMMAND).
  bool help = false;
  bool version = false;              // --version
  std::vector<std::string> origins;  // chrome-extension://<id>/, from --extension-id
  std::string host;                  // --host, absolute; empty: the default
  bool keepDirectories = false;
  bool targetSystemGiven = false;
  // How the tool was started, asked of the system once before the command
  // line is read (runTool fills it in).
  Started started;
};

// A usage error: `message`, and that nothing was touched.
os::Status usageError(const std::string& message);

// Reads `arguments` (the program's name left out), against commandTable().
// A usage error, which
// touches nothing and exits with status 2, is a failure whose message is one
// line. Refused: an unknown command or option, an option the command does
// not take, a single-value option given twice, contradictory options, empty
// values, and a --root that is no directory. Paths are made absolute against
// the working directory of `options->started`, which is kept.
os::Status parseCommandLine(const std::vector<std::string>& arguments, Options* options);

}  // namespace tarnwick::registration
