// Every option of the tool as a row: its name, its value, its help, what
// it does to the options, and how the undo command says it again.
#include <algorithm>

#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/browsers/locations.h"
#include "register/cli/options.h"
#include "register/rules/manifest.h"
#include "register/sandboxes/kinds.h"

namespace tarnwick::registration {

namespace {

// Linear search; a value keeps the position of its first occurrence and later repeats are dropped.
template <typename T>
void addOnce(std::vector<T>& list, const T& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The option and its value go in as two separate words, so undoCommand shell-quotes each on its
// own.
void wordsOf(std::vector<std::string>* words, std::string_view name, const std::string& value) {
  words->emplace_back(name);
  words->push_back(value);
}

// Each list names only one side of a pair; the parser refuses a pair when either row lists the
// other. --app with --package is refused because --package lists --app, while --app with --system
// is allowed because neither lists the other.
constexpr const OptionRow* kDirConflicts[] = {&kBrowserOption, &kSystemOption, &kAllOption};
constexpr const OptionRow* kAppConflicts[] = {&kDirOption, &kBrowserOption};
constexpr const OptionRow* kPackageConflicts[] = {&kDirOption, &kSystemOption, &kAppOption};

}  // namespace

// Every option, once, with what it does.
const OptionRow kExtensionIdOption{
    words::kExtensionId, "ID", true,
    "an extension allowed to start the host: 32 letters a-p,\n"
    "bare or as chrome-extension://ID/ (repeat for several);\n"
    "default: the Tarnwick extensions of this build\n"
    "(PREFIX/share/tarnwick/extension-ids)",
    [](const std::string& value, Options* options) {
      // What is stored is the origin that extensionOrigin returns, not the raw argument, so IDs
      // given in either spelling are compared in that one form.
      const std::optional<std::string> origin = extensionOrigin(value);
      if (!origin) {
        return usageError("'" + value +
                          "' is not an extension ID (32 letters a-p, or chrome-extension://ID/)");
      }
      // A repeated --extension-id for the same extension leaves a single origin.
      addOnce(options->origins, *origin);
      return os::Status();
    }};
const OptionRow kHostOption{
    words::kHost, "PATH", false,
    "the installed host (default:\n" TARNWICK_HOST_FROM_BIN " beside this program)",
    [](const std::string& value, Options* options) {
      // Made absolute against the working directory recorded in started; unlike --root, nothing
      // checks here that the path exists.
      options->host = absoluteFrom(options->started.workingDirectory, value);
      return os::Status();
    }};
// The browsers --browser knows, as the browser tables name them, in lines
// that fit the help's column.
std::string browserHelp() {
  // The keys come from currentSystem(), so the help lists this system's browsers even when --os
  // names another; parseCommandLine checks names against the target's keys.
  const std::vector<std::string> keys = browserKeys(currentSystem());
  std::string text, line = "only this browser:";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // With keys a, b, c the words are "a,", "b" and "or c", giving "only this browser: a, b or c";
    // only the last word gets "or", and every word but the last two gets a comma.
    const std::string word =
        (i + 1 == keys.size() ? "or " : "") + keys[i] + (i + 2 < keys.size() ? "," : "");
    // A word that would push the line past 56 characters starts the next line; a word longer than
    // that still stands whole on a line of its own.
    if (line.size() + 1 + word.size() > 56) {
      text.append(line).append("\n");
      line = word;
    } else {
      line.append(" ").append(word);
    }
  }
  // The repeat hint always ends the help on its own line.
  return text.append(line).append("\n(repeat for several)");
}

// Its help string stays empty because helpText builds it from the browser table; its again
// callback repeats every chosen browser.
const OptionRow kBrowserOption{words::kBrowser,
                               "NAME",
                               true,
                               "",
                               [](const std::string& value, Options* options) {
                                 addOnce(options->browsers, value);
                                 return os::Status();
                               },
                               [](const Options& options, std::vector<std::string>* words) {
                                 for (const std::string& browser : options.browsers)
                                   wordsOf(words, words::kBrowser, browser);
                               },
                               {},
                               std::nullopt,
                               nullptr,
                               browserHelp};
// It lists no conflicts of its own; --dir and --package list it.
const OptionRow kSystemOption{words::kSystem,
                              "",
                              true,
                              "for every user of the machine instead of this one",
                              [](const std::string&, Options* options) {
                                options->everyUser = true;
                                return os::Status();
                              },
                              [](const Options& options, std::vector<std::string>* words) {
                                if (options.everyUser) words->emplace_back(words::kSystem);
                              }};
// No again callback, so the undo line never repeats --all.
const OptionRow kAllOption{words::kAll, "", true,
                           "also for browsers that do not seem to be installed",
                           [](const std::string&, Options* options) {
                             options->all = true;
                             return os::Status();
                           }};
const OptionRow kDirOption{words::kDir,
                           "DIR",
                           false,
                           "only this manifest directory (another profile or browser)",
                           [](const std::string& value, Options* options) {
                             options->directory =
                                 absoluteFrom(options->started.workingDirectory, value);
                             return os::Status();
                           },
                           [](const Options& options, std::vector<std::string>* words) {
                             if (options.directory) wordsOf(words, words::kDir, *options.directory);
                           },
                           kDirConflicts};
// No again callback, so the undo line never repeats --keep-directories.
const OptionRow kKeepDirectoriesOption{words::kKeepDirectories, "", true,
                                       "leave the manifest directories that it empties",
                                       [](const std::string&, Options* options) {
                                         options->keepDirectories = true;
                                         return os::Status();
                                       }};
const OptionRow kOsOption{
    words::kOs,
    "linux|macos",
    false,
    "that system's locations instead of this one's",
    [](const std::string& value, Options* options) {
      // Only these two exact words are accepted.
      if (value != "linux" && value != "macos") {
        return usageError(std::string(words::kOs) + " takes linux or macos, not '" + value + "'");
      }
      options->targetSystem = value == "linux" ? System::Linux : System::MacOs;
      // Recorded apart from the value, so the undo line repeats --os only when it was given, even
      // if it names this system.
      options->targetSystemGiven = true;
      return os::Status();
    },
    [](const Options& options, std::vector<std::string>* words) {
      if (options.targetSystemGiven) {
        wordsOf(words, words::kOs, options.targetSystem == System::Linux ? "linux" : "macos");
      }
    }};
const OptionRow kRootOption{
    words::kRoot,
    "DIR",
    false,
    "the tree under DIR stands for / (a staged package, or\n"
    "another system's disk); per-user places follow HOME",
    [](const std::string& value, Options* options) {
      const std::string directory = absoluteFrom(options->started.workingDirectory, value);
      // --root is checked as a directory at parse time, and the message shows the absolute path it
      // tried.
      if (!isDirectory(directory)) {
        return usageError(std::string(words::kRoot) + " " + directory + " is no directory");
      }
      options->root = Root(directory);
      return os::Status();
    },
    [](const Options& options, std::vector<std::string>* words) {
      // Repeated only when the root is not this machine's own.
      if (!options.root.isThisMachine()) wordsOf(words, words::kRoot, options.root.directory());
    }};
const OptionRow kAppOption{words::kApp,
                           "PATH",
                           false,
                           "a browser the tool does not know, by its .app (macOS)",
                           [](const std::string& value, Options* options) {
                             // Made absolute against the recorded working directory, and not
                             // checked here.
                             options->app = absoluteFrom(options->started.workingDirectory, value);
                             return os::Status();
                           },
                           [](const Options& options, std::vector<std::string>* words) {
                             if (options.app) wordsOf(words, words::kApp, *options.app);
                           },
                           kAppConflicts,
                           System::MacOs,
                           [] {
                             // Added after "--app is for macOS" when the target is Linux, telling
                             // the user to use --dir instead.
                             return std::string("; on Linux give a browser's directory with ") +
                                    words::kDir +
                                    ": the user data directory that chrome://version shows, with "
                                    "/NativeMessagingHosts";
                           }};
const OptionRow kPackageOption{
    words::kPackage,
    "ID",
    true,
    "only this sandboxed package (Linux): a Flatpak app ID\n"
    "(or --flatpak ID) or a snap's name; for a Flatpak the tool\n"
    "does not know, name the browser it packages too",
    [](const std::string& value, Options* options) {
      // The value is accepted if any sandbox kind spells it; which values a kind spells is decided
      // by that kind.
      const std::vector<const SandboxKind*> kinds = sandboxKinds();
      if (std::none_of(kinds.begin(), kinds.end(),
                       [&](const SandboxKind* kind) { return kind->spells(value); })) {
        return usageError("'" + value +
                          "' names no sandboxed package (a Flatpak application ID such as "
                          "com.brave.Browser, or a snap's name such as chromium)");
      }
      // A package given twice is kept once, in first-seen order.
      addOnce(options->packages, value);
      return os::Status();
    },
    [](const Options& options, std::vector<std::string>* words) {
      // The undo line always gives packages under the option's main name, even when the alias was
      // typed.
      for (const std::string& id : options.packages) wordsOf(words, words::kPackage, id);
    },
    kPackageConflicts,
    System::Linux,
    nullptr,
    nullptr,
    words::kFlatpak};

}  // namespace tarnwick::registration
