#include "register/cli/options.h"

#include <algorithm>
#include <iterator>

#include "register/browsers/locations.h"
#include "register/rules/manifest.h"
#include "register/sandboxes/flatpak.h"

namespace tarnwick::registration {

namespace {

// Every option, once.
constexpr OptionRow kOptions[] = {
    {"--extension-id", "ID", true,
     "an extension allowed to start the host: 32 letters a-p,\n"
     "bare or as chrome-extension://ID/ (repeat for several);\n"
     "default: the Tarnwick extensions of this build\n"
     "(PREFIX/share/tarnwick/extension-ids)"},
    {"--host", "PATH", false,
     "the installed host (default:\n"
     "../libexec/tarnwick/tarnwick-host beside this program)"},
    {"--browser", "NAME", true,
     "only this browser: chrome, chromium, edge, brave,\n"
     "vivaldi, chrome-for-testing, thorium, helium or opera\n"
     "(repeat for several)"},
    {"--system", "", true, "for every user of the machine instead of this one"},
    {"--all", "", true, "also for browsers that do not seem to be installed"},
    {"--dir", "DIR", false, "only this manifest directory (another profile or browser)"},
    {"--keep-directories", "", true, "leave the manifest directories that it empties"},
    {"--os", "linux|macos", false, "that system's locations instead of this one's"},
    {"--root", "DIR", false,
     "the tree under DIR stands for / (a staged package, or\n"
     "another system's disk); per-user places follow HOME"},
    {"--app", "PATH", false, "a browser the tool does not know, by its .app (macOS)"},
    {"--flatpak", "APP_ID", true,
     "only this Flatpak app (Linux); one the tool does not\n"
     "know goes with --browser for the browser it packages"},
};

void appendOption(std::string& text, const OptionRow& option) {
  std::string head = "  ";
  head.append(option.name);
  if (!option.value.empty()) head.append(" ").append(option.value);
  head.resize(std::max<std::size_t>(head.size() + 2, 24), ' ');
  std::string_view rest = option.help;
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

const std::string kHelpWords[] = {"-h", "--help"};

const OptionRow* findOption(std::string_view name) {
  for (const OptionRow& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool takes(const Command& command, std::string_view option) {
  return std::find(command.options.begin(), command.options.end(), option) != command.options.end();
}

}  // namespace

std::span<const OptionRow> optionTable() { return kOptions; }

std::string usageText(std::string_view name) {
  std::string text;
  if (const Command* command = findCommand(name)) {
    text.append("usage: tarnwick-register ").append(command->name);
    if (!command->arguments.empty()) text.append(" ").append(command->arguments);
    text.append("\n\n").append(command->summary).append("\n");
    if (!command->options.empty()) text += "\noptions:\n";
    for (const OptionRow& option : kOptions) {
      if (takes(*command, option.name)) appendOption(text, option);
    }
    return text;
  }
  text = "usage: tarnwick-register COMMAND [options]\n\ncommands:\n";
  for (const Command& command : commandTable()) {
    std::string line = "  ";
    line.append(command.name).resize(18, ' ');
    text.append(line).append(command.summary).append("\n");
  }
  text += "\noptions (each command takes some of them):\n";
  for (const OptionRow& option : kOptions) appendOption(text, option);
  text +=
      "\ntarnwick-register help COMMAND (or COMMAND --help) shows one command;\n"
      "tarnwick-register --version shows the version and the host it registers.\n";
  return text;
}

namespace {

os::Status usageError(const std::string& message) {
  return os::Status::invalid(message + "; nothing was touched");
}

}  // namespace

os::Status parseCommandLine(const std::vector<std::string>& arguments, Options* options) {
  *options = Options{};
  // No command runs by default: without one, the tool says what there is.
  const std::string first = arguments.empty() ? "help" : arguments[0];
  if (first == "-h" || first == "--help" || first == "help") {
    options->help = true;
    if (first == "help" && arguments.size() > 1) {
      if (findCommand(arguments[1]) == nullptr) {
        return usageError("unknown command '" + arguments[1] + "' (see --help)");
      }
      options->command = arguments[1];
    }
    return {};
  }
  if (first == "--version") {
    options->version = true;
    return {};
  }
  options->command = first;
  const Command* command = findCommand(first);
  if (command == nullptr) return usageError("unknown command '" + first + "' (see --help)");
  if (std::find_first_of(arguments.begin() + 1, arguments.end(), std::begin(kHelpWords),
                         std::end(kHelpWords)) != arguments.end()) {
    options->help = true;
    return {};
  }
  std::vector<std::string> given;  // the single-value options seen
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const OptionRow* row = findOption(argument);
    if (row == nullptr) return usageError("unknown option '" + argument + "' (see --help)");
    if (!takes(*command, argument)) {
      return usageError(options->command + " does not take " + argument);
    }
    if (!row->repeats) {
      if (std::find(given.begin(), given.end(), argument) != given.end()) {
        return usageError(argument + " is given twice");
      }
      given.push_back(argument);
    }
    const bool takesValue = !row->value.empty();
    if (takesValue && i + 1 >= arguments.size()) return usageError(argument + " needs a value");
    const std::string value = takesValue ? arguments[++i] : std::string();
    if (takesValue && value.empty()) return usageError(argument + " needs a value, not ''");
    if (argument == "--extension-id") {
      const std::optional<std::string> origin = extensionOrigin(value);
      if (!origin) return usageError("'" + value + "' is not an extension ID (32 letters a-p)");
      if (std::find(options->origins.begin(), options->origins.end(), *origin) ==
          options->origins.end()) {
        options->origins.push_back(*origin);
      }
    } else if (argument == "--host") {
      options->host = os::absolutePath(value);
    } else if (argument == "--dir") {
      options->directory = os::absolutePath(value);
    } else if (argument == "--browser") {
      if (std::find(options->browsers.begin(), options->browsers.end(), value) ==
          options->browsers.end()) {
        options->browsers.push_back(value);
      }
    } else if (argument == "--flatpak") {
      if (!isFlatpakId(value)) {
        return usageError("'" + value +
                          "' is not a Flatpak application ID (such as com.brave.Browser)");
      }
      if (std::find(options->packages.begin(), options->packages.end(), value) ==
          options->packages.end()) {
        options->packages.push_back(value);
      }
    } else if (argument == "--os") {
      if (value != "linux" && value != "macos") {
        return usageError("--os takes linux or macos, not '" + value + "'");
      }
      options->targetSystem = value == "linux" ? System::Linux : System::MacOs;
      options->targetSystemGiven = true;
    } else if (argument == "--root") {
      options->root = os::absolutePath(value);
      os::FileInfo info;
      if (!os::fileInfo(options->root, &info).ok() || info.type != os::FileType::Directory) {
        return usageError("--root " + options->root + " is no directory");
      }
      if (options->root == "/") options->root.clear();
    } else if (argument == "--app") {
      options->app = os::absolutePath(value);
    } else if (argument == "--system") {
      options->everyUser = true;
    } else if (argument == "--all") {
      options->all = true;
    } else if (argument == "--keep-directories") {
      options->keepDirectories = true;
    } else {
      return usageError("unknown option '" + argument + "' (see --help)");
    }
  }
  if (options->directory && !options->browsers.empty()) {
    return usageError("--dir and --browser do not go together");
  }
  // --dir names the one place; nothing else can choose another, unless the
  // command judges that place as every user's.
  if (options->directory && options->everyUser && !command->judgesDirectoryForEveryUser) {
    return usageError("--dir and --system do not go together (--dir names the one place)");
  }
  if (options->directory && options->all) return usageError("--dir and --all do not go together");
  if (options->app && (options->directory || !options->browsers.empty())) {
    return usageError("--app goes with neither --dir nor --browser");
  }
  if (options->app && options->targetSystem != System::MacOs) {
    return usageError(
        "--app takes a macOS browser's .app; on Linux give a browser's directory with --dir: "
        "the user data directory that chrome://version shows, with /NativeMessagingHosts");
  }
  if (!options->packages.empty() && (options->directory || options->everyUser || options->app)) {
    return usageError("--flatpak goes with none of --dir, --system and --app");
  }
  if (!options->packages.empty() && options->targetSystem != System::Linux) {
    return usageError("--flatpak is for Linux");
  }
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
