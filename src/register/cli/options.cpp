/*
 * Parses the tool's arguments into Options and builds its help and undo line from the same tables:
 * kOptions gives every option row, and commandTable() gives each command's shown and accepted
 * options. parseCommandLine keeps only the Started part of the incoming Options. It settles help
 * and version first, then runs each option row's apply callback in argument order. Only when every
 * argument is read does it check conflicts, the system an option is for, and browser names against
 * the target system's table. Each refusal goes through usageError, and undoCommand replays each
 * row's again callback over the parsed Options.
 */
#include "register/cli/options.h"

#include <algorithm>
#include <iterator>

#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/browsers/locations.h"
#include "register/rules/manifest.h"
#include "register/sandboxes/kinds.h"

namespace tarnwick::registration {

os::Status usageError(const std::string& message) {
  // Every usage message gets the same closing clause, so one string says both what was wrong and
  // that nothing changed.
  return os::Status::invalid(message + "; nothing was touched");
}

namespace {

// This order is the order of options in the full help, in each command's help and of the words in
// the undo line; a row left out here can never be found by findOption, so no command could take
// it.
constexpr const OptionRow* kOptions[] = {
    &kExtensionIdOption, &kHostOption, &kBrowserOption,         &kSystemOption,
    &kAllOption,         &kDirOption,  &kKeepDirectoriesOption, &kOsOption,
    &kRootOption,        &kAppOption,  &kPackageOption,
};

void appendOption(std::string& text, const OptionRow& option) {
  std::string head = "  ";
  head.append(option.name);
  if (!option.value.empty()) head.append(" ").append(option.value);
  // Pads the name column to 24 characters, or to two spaces past a longer head: a 19-character
  // head gets 5 spaces, a 30-character one gets 2.
  head.resize(std::max<std::size_t>(head.size() + 2, 24), ' ');
  const std::string help = option.helpText ? option.helpText() : std::string(option.help);
  std::string_view rest = help;
  // Each "\n"-separated help line goes on its own output line, the later ones indented 24 spaces
  // under the first; an option whose help is empty prints nothing, not even its name.
  for (bool first = true; !rest.empty(); first = false) {
    const std::size_t end = rest.find('\n');
    text.append(first ? head : std::string(24, ' ')).append(rest.substr(0, end)).append("\n");
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
}

const Command* findCommand(std::string_view name) {
  for (const Command& command : commandTable()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The help words looked for after a command; the word "help" itself counts only in first position.
const std::string kHelpWords[] = {"-h", words::kHelpOption};

const OptionRow* findOption(std::string_view name) {
  for (const OptionRow* option : kOptions) {
    // The empty check keeps an empty argument from matching a row that has no alias.
    if (option->name == name || (!option->alias.empty() && option->alias == name)) return option;
  }
  return nullptr;
}

bool takes(const Command& command, const OptionRow* option) {
  return std::find(command.options.begin(), command.options.end(), option) != command.options.end();
}

}  // namespace

std::string undoCommand(const Options& options) {
  std::vector<std::string> places;
  // Rows with no again callback (--extension-id, --host, --all, --keep-directories) add nothing,
  // so the undo line repeats only the options that chose places, in kOptions order.
  for (const OptionRow* option : kOptions) {
    if (option->again) option->again(options, &places);
  }
  std::string command =
      shellWord(options.started.self.empty() ? words::kTool : options.started.self);
  command.append(" ").append(words::kUninstall);
  for (const std::string& word : places) command.append(" ").append(shellWord(word));
  return command;
}

std::string usageText(std::string_view name) {
  std::string text;
  if (const Command* command = findCommand(name)) {
    text.append("usage: ").append(words::kTool).append(" ").append(command->name);
    for (const OptionRow* option : command->shown) {
      text.append(" [").append(option->name);
      if (!option->value.empty()) text.append(" ").append(option->value);
      text.append(option->repeats && !option->value.empty() ? " ...]" : "]");
    }
    // "[options]" is added only when the command takes options its usage line does not name.
    if (command->options.size() > command->shown.size()) text.append(" [options]");
    text.append("\n\n").append(command->summary).append("\n");
    if (!command->options.empty()) text += "\noptions:\n";
    for (const OptionRow* option : kOptions) {
      if (takes(*command, option)) appendOption(text, *option);
    }
    return text;
  }
  text = std::string("usage: ") + words::kTool + " COMMAND [options]\n\ncommands:\n";
  for (const Command& command : commandTable()) {
    std::string line = "  ";
    line.append(command.name).resize(18, ' ');
    text.append(line).append(command.summary).append("\n");
  }
  text += "\noptions (each command takes some of them):\n";
  for (const OptionRow* option : kOptions) appendOption(text, *option);
  text.append("\n").append(words::kTool).append(" ").append(words::kHelp);
  text.append(" COMMAND (or COMMAND ").append(words::kHelpOption).append(") shows one command;\n");
  text.append(words::kTool).append(" ").append(words::kVersion);
  text.append(" shows the version and the host it registers.\n");
  return text;
}

os::Status parseCommandLine(const std::vector<std::string>& arguments, Options* options) {
  // Every field from an earlier parse is reset, but the Started snapshot survives: runTool filled
  // it in beforehand, and the option callbacks read its working directory.
  Started started = std::move(options->started);
  *options = Options{};
  options->started = std::move(started);
  // No command runs by default: without one, the tool says what there is.
  const std::string first = arguments.empty() ? words::kHelp : arguments[0];
  if (first == "-h" || first == words::kHelpOption || first == words::kHelp) {
    options->help = true;
    // "help COMMAND" checks the command and ignores any words after it; "-h install" is not read
    // this way and shows the tool's help.
    if (first == words::kHelp && arguments.size() > 1) {
      if (findCommand(arguments[1]) == nullptr) {
        return usageError("unknown command '" + arguments[1] + "' (see " + words::kHelpOption +
                          ")");
      }
      options->command = arguments[1];
    }
    return {};
  }
  if (first == words::kVersion) {
    options->version = true;
    return {};
  }
  options->command = first;
  const Command* command = findCommand(first);
  if (command == nullptr) {
    return usageError("unknown command '" + first + "' (see " + words::kHelpOption + ")");
  }
  // A help word anywhere after the command wins before any option is checked, so "install --bogus
  // --help" shows install's help, not an error.
  if (std::find_first_of(arguments.begin() + 1, arguments.end(), std::begin(kHelpWords),
                         std::end(kHelpWords)) != arguments.end()) {
    options->help = true;
    return {};
  }
  std::vector<const OptionRow*> given;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const OptionRow* row = findOption(argument);
    if (row == nullptr) {
      return usageError("unknown option '" + argument + "' (see " + words::kHelpOption + ")");
    }
    if (!takes(*command, row)) return usageError(options->command + " does not take " + argument);
    // given records each row once, in first-seen order; a repeatable row passes here each time,
    // and its apply drops duplicate values.
    if (!row->repeats && std::find(given.begin(), given.end(), row) != given.end()) {
      return usageError(argument + " is given twice");
    }
    if (std::find(given.begin(), given.end(), row) == given.end()) given.push_back(row);
    const bool takesValue = !row->value.empty();
    // A value is simply the next argument, so "--dir --all" takes "--all" as the directory.
    if (takesValue && i + 1 >= arguments.size()) return usageError(argument + " needs a value");
    const std::string value = takesValue ? arguments[++i] : std::string();
    if (takesValue && value.empty()) return usageError(argument + " needs a value, not ''");
    // Options are applied as they are read, so a later refusal leaves Options partly filled;
    // callers must go by the returned status.
    if (os::Status applied = row->apply(value, options); !applied.ok()) return applied;
  }
  // Conflicts are checked only after all arguments, so their order does not matter; a pair is
  // refused when either row lists the other.
  for (const OptionRow* row : given) {
    for (const OptionRow* other : row->conflicts) {
      if (std::find(given.begin(), given.end(), other) == given.end()) continue;
      // --dir names the one place; nothing else can choose another, unless
      // the command judges that place as every user's.
      if (row == &kDirOption && other == &kSystemOption && command->judgesDirectoryForEveryUser) {
        continue;
      }
      return usageError(std::string(row->name) + " and " + std::string(other->name) +
                        " do not go together");
    }
    // Checked after all options are applied, so --os anywhere on the line counts: "--package ID
    // --os macos" is refused as being for Linux.
    if (row->onlyFor && options->targetSystem != *row->onlyFor) {
      return usageError(std::string(row->name) + " is for " +
                        (*row->onlyFor == System::Linux ? "Linux" : "macOS") +
                        (row->onlyForWhy ? row->onlyForWhy() : std::string()));
    }
  }
  // Browser names are checked against the target system's table once --os is applied, and the
  // error lists every known name.
  const std::vector<std::string> keys = browserKeys(options->targetSystem);
  for (const std::string& browser : options->browsers) {
    if (std::find(keys.begin(), keys.end(), browser) == keys.end()) {
      std::string known;
      for (const std::string& key : keys) known += " " + key;
      return usageError("unknown browser '" + browser + "' (known:" + known + ")");
    }
  }
  return {};
}

}  // namespace tarnwick::registration
