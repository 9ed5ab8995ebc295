// The words of the tool's command line: its name, its commands and its
// long options, each written here once. The command and option tables are
// made of them, and so is every remedy that names a command, so that what
// the tool advises is always what its parser takes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "register/base/text.h"
#include "util/root.h"

namespace tarnwick::registration::words {

inline constexpr char kTool[] = "tarnwick-register";

inline constexpr char kInstall[] = "install";
inline constexpr char kUninstall[] = "uninstall";
inline constexpr char kStatus[] = "status";
inline constexpr char kDoctor[] = "doctor";
inline constexpr char kPrintManifest[] = "print-manifest";
inline constexpr char kDirectories[] = "directories";
inline constexpr char kHelp[] = "help";

inline constexpr char kExtensionId[] = "--extension-id";
inline constexpr char kHost[] = "--host";
inline constexpr char kBrowser[] = "--browser";
inline constexpr char kSystem[] = "--system";
inline constexpr char kAll[] = "--all";
inline constexpr char kDir[] = "--dir";
inline constexpr char kKeepDirectories[] = "--keep-directories";
inline constexpr char kOs[] = "--os";
inline constexpr char kRoot[] = "--root";
inline constexpr char kApp[] = "--app";
inline constexpr char kPackage[] = "--package";
inline constexpr char kFlatpak[] = "--flatpak";  // the same as --package, for a Flatpak
inline constexpr char kHelpOption[] = "--help";
inline constexpr char kVersion[] = "--version";

// How this run's remedies name the tool, to be pasted into the user's
// shell as it is now: the bare name where PATH finds this very program,
// else its path, shell-quoted. The command line sets it once a run.
inline std::string& toolName() {
  static std::string name = kTool;
  return name;
}

// The tool by its real path, shell-quoted, for a remedy run through sudo
// (root's PATH seldom holds a user's bin directory); the bare name where
// the path is not known. The command line sets it once a run.
inline std::string& toolPathForSudo() {
  static std::string path = kTool;
  return path;
}

// " --root DIR" (shell-quoted) that gives `root` again in a command, or
// nothing for this machine.
inline std::string rootWords(const Root& root) {
  if (root.isThisMachine()) return {};
  return std::string(" ") + kRoot + " " + shellWord(root.directory());
}

// The command that registers for every user again, through sudo, in the
// tree under `root`.
inline std::string systemInstallCommand(const Root& root) {
  return "`sudo " + toolPathForSudo() + " " + kInstall + " " + kSystem + rootWords(root) + "`";
}

// `words` after the tool's name, as a remedy names the command between
// backquotes: "`tarnwick-register install --system`". The words are
// pasted as they stand: quote what came from elsewhere (shellWord) first.
inline std::string toolCommand(std::initializer_list<std::string_view> words) {
  std::string command = "`" + toolName();
  for (const std::string_view word : words) command.append(" ").append(word);
  return command + "`";
}

}  // namespace tarnwick::registration::words
