// The registration tool's commands run in process, as its main() runs
// them, in a scratch home: the fixture and helpers the register tests share.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/os_systems.h"
#include "process.h"
#include "register/cli/commands.h"
#include "register/cli/console.h"
#include "register/cli/options.h"
#include "scratch.h"
#include "util/utf8.h"

namespace tarnwick::testing {

inline const std::string kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

// The tool's commands run in this process, as its main() runs them, with
// `environment` changed for the length of the run (nullopt unsets).
inline HostExit runInProcess(const std::vector<std::string>& arguments,
                             const std::map<std::string, std::optional<std::string>>& environment) {
  const ScopedEnvironment changed(environment);
  std::ostringstream out, err;
  registration::Console console{registration::Output(out), registration::Output(err)};
  HostExit result;
  result.status = registration::runTool(arguments, TARNWICK_REGISTER_BINARY, console);
  result.exited = true;
  result.output = out.str();
  result.errors = err.str();
  return result;
}

class Register : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  const std::string config = scratch / ".config";
  // Where scripts/install puts it: hidden, so that no snap's home
  // interface reaches it.
  const std::string host = scratch / ".local/bin/tarnwick-host";

  void SetUp() override {
    std::filesystem::create_directory(config);
    std::filesystem::create_directories(scratch / ".local/bin");
    writeFile(host, "#!/bin/sh\n");
    chmod(host.c_str(), 0755);
  }

  // Runs the tool's command in the scratch home with `scope` (--os,
  // --root, ...) after the arguments.
  HostExit runScoped(std::vector<std::string> arguments, const std::vector<std::string>& scope) {
    arguments.insert(arguments.end(), scope.begin(), scope.end());
    // The doctor checks for the extension these tests register.
    if (arguments[0] == "doctor" &&
        std::find(arguments.begin(), arguments.end(), "--extension-id") == arguments.end()) {
      arguments.insert(arguments.end(), {"--extension-id", kId});
    }
    return runInProcess(arguments, {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}});
  }

  // The program itself, with Linux's locations, for what needs processes of
  // its own: several at once, or one that must be stopped if it hangs.
  HostExit runProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--os", "linux"});
    HostRun command;
    command.program = TARNWICK_REGISTER_BINARY;
    command.arguments = std::move(arguments);
    command.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
    return runHostBinary(command);
  }

  // Runs the tool with Linux's locations, wherever the tests run; the
  // tables of both systems are tried in a scratch root below.
  HostExit run(const std::vector<std::string>& arguments) {
    static const std::vector<std::string> linux{"--os", "linux"}, none;
    const bool takesOs = !arguments.empty() && arguments[0] != "print-manifest";
    return runScoped(arguments, takesOs ? linux : none);
  }

  std::string manifestIn(const std::string& browserDirectory) {
    return config + "/" + browserDirectory + "/NativeMessagingHosts/com.tarnwick.host.json";
  }

  // Every file under the scratch directory but the stand-in host.
  std::vector<std::string> filesWritten() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
      // (What a browser that has run keeps is the test's own setting.)
      if (entry.is_regular_file() && entry.path() != host &&
          entry.path().filename() != "Local State") {
        files.push_back(entry.path().string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

// macOS's plutil, standing in under `root`: it "converts" a property list
// that is already XML by printing it, as plutil -convert xml1 -o - would.
inline void writeStandInPlutil(const std::string& root) {
  std::filesystem::create_directories(root + "/usr/bin");
  writeFile(root + "/usr/bin/plutil",
            "#!/bin/sh\n[ \"$1 $2 $3 $4\" = '-convert xml1 -o -' ] && exec cat \"$5\"\nexit 1\n");
  chmod((root + "/usr/bin/plutil").c_str(), 0755);
}

// An XML property list of one dict, `entries` its keys and values.
inline std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

inline const std::string kUserLevelOff = "<key>NativeMessagingUserLevelHosts</key><false/>";

// Whether a terminal shows all of `text` as text: valid UTF-8 with no
// control character but the newline, C1 (U+0080 to U+009F, CSI among them)
// included.
inline bool showsAsText(const std::string& text) {
  if (!validUtf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return false;
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return false;
    }
  }
  return true;
}

}  // namespace tarnwick::testing
