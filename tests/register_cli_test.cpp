// The command line and the output: usage errors, help, what is printed
// from elsewhere (escaped) and what is printed to paste (one shell word each).
#include <regex>

#include "platform/os.h"
#include "register_fixture.h"

namespace tarnwick::testing {
namespace {

// Usage errors: one line each, refused before the command runs, so nothing
// is touched; the tool prints the line alone and exits with status 2.
TEST_F(Register, UsageErrorsAreOneLineAndTouchNothing) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"doctor", "--dir", "/tmp", "--browser", "chromium"}, "do not go together"},
      {{"status", "--all"}, "status does not take --all"},
      {{"uninstall", "--extension-id", kId}, "uninstall does not take --extension-id"},
      {{"install", "--extension-id", kId, "--dir", "/a", "--dir", "/b"}, "--dir is given twice"},
      {{"install", "--extension-id", kId, "--system", "--dir", "/a"},
       "--dir and --system do not go together"},
      {{"install", "--extension-id", kId, "--all", "--dir", "/a"},
       "--dir and --all do not go together"},
      {{"install", "--extension-id", kId, "--host", ""}, "--host needs a value, not ''"},
      {{"uninstall", "--dir", ""}, "--dir needs a value, not ''"},
      {{"status", "--root", "/nonexistent/root"}, "--root /nonexistent/root is no directory"},
      {{"status", "--frobnicate"},
       "unknown option '--frobnicate' (see --help); nothing was touched"},
      {{"reinstall"}, "unknown command 'reinstall'"},
      {{"install", "--extension-id", "chrome-extension://" + kId + "/x"},
       "'chrome-extension://" + kId +
           "/x' is not an extension ID (32 letters a-p, or "
           "chrome-extension://ID/)"},
      {{"help", "reinstall"}, "unknown command 'reinstall'"},
      {{"install", "--os", "linux", "--package", "Brave Browser"},
       "'Brave Browser' names no sandboxed package"},
  };
  for (const auto& [arguments, said] : cases) {
    SCOPED_TRACE(said);
    registration::Options options;
    const os::Status parsed = registration::parseCommandLine(arguments, &options);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.message().find(said), std::string::npos) << parsed.message();
    EXPECT_EQ(parsed.message().find('\n'), std::string::npos) << parsed.message();
  }
  // An extension's origin as pasted from the browser, with its "/" or not.
  for (const std::string& spelling :
       {kId, "chrome-extension://" + kId + "/", "chrome-extension://" + kId}) {
    registration::Options options;
    ASSERT_TRUE(
        registration::parseCommandLine({"install", "--extension-id", spelling}, &options).ok())
        << spelling;
    EXPECT_EQ(options.origins, std::vector<std::string>{"chrome-extension://" + kId + "/"});
  }
  // Paths as typed, against the directory the tool was started in.
  for (const auto& [typed, absolute] : std::vector<std::pair<std::string, std::string>>{
           {".", "/home/u/work"},
           {"NativeMessagingHosts/", "/home/u/work/NativeMessagingHosts"},
           {"../other/./hosts//", "/home/u/other/hosts"},
           {"/etc//chromium/./hosts/", "/etc/chromium/hosts"}}) {
    registration::Options options;
    options.started.workingDirectory = "/home/u/work";
    ASSERT_TRUE(registration::parseCommandLine({"doctor", "--dir", typed}, &options).ok());
    EXPECT_EQ(options.directory, absolute) << typed;
  }
  const HostExit result = run({"status", "--frobnicate"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.errors,
            "tarnwick-register: unknown option '--frobnicate' (see --help); nothing was touched\n");
}

// What a user reaches for first: with no command, the list of them; each
// command's help, asked either way, with only the options it takes; the
// version and the host registered by default; and install with no
// --extension-id registers this build's extensions.
TEST_F(Register, FirstStepsNeedNoManual) {
  HostExit result = runHostBinary({.program = TARNWICK_REGISTER_BINARY});
  EXPECT_EQ(result.status, 0);
  for (const char* command :
       {"install", "uninstall", "status", "doctor", "print-manifest", "directories"}) {
    EXPECT_NE(result.output.find(std::string("\n  ") + command + " "), std::string::npos)
        << command << "\n"
        << result.output;
  }
  const HostExit help = runScoped({"help", "uninstall"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(runScoped({"uninstall", "--help"}, {}).output, help.output);
  EXPECT_EQ(help.output.find("usage: tarnwick-register uninstall"), 0u) << help.output;
  EXPECT_NE(help.output.find("--keep-directories"), std::string::npos) << help.output;
  EXPECT_EQ(help.output.find("--extension-id"), std::string::npos) << help.output;

  result = runScoped({"--version"}, {});
  EXPECT_TRUE(
      std::regex_match(result.output, std::regex("tarnwick-register [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                 "registers by default: /.*/libexec/tarnwick/"
                                                 "tarnwick-host\n")))
      << result.output;

  // What each command's usage calls optional is optional: alone, none is
  // a usage error.
  for (const char* command :
       {"install", "uninstall", "status", "doctor", "print-manifest", "directories"}) {
    const std::vector<std::string> alone{command, "--dir", scratch / "alone"};
    result = std::string(command) == "print-manifest" ? run({command}) : run(alone);
    EXPECT_NE(result.status, 2) << command << ": " << result.errors;
  }

  const std::string hosts = scratch / "hosts";
  ASSERT_EQ(run({"install", "--dir", hosts, "--host", host}).status, 0);
  EXPECT_NE(readFile(hosts + "/com.tarnwick.host.json")
                .find("chrome-extension://eofhbabbaadhhjaccknelmlpklibecgb/"),
            std::string::npos);
}

// A control character in a path (a newline in HOME, a NUL or an escape in
// a manifest's host path, a C1 CSI or a byte that is no UTF-8 anywhere) is
// shown escaped, so it can neither split a line, hide in one, nor steer the
// terminal.
TEST_F(Register, ControlCharactersInPathsAreShownEscaped) {
  const std::string home = scratch / "odd\nhome";
  browserHasRun(home + "/.config/chromium");
  HostRun tool;
  tool.program = TARNWICK_REGISTER_BINARY;
  tool.arguments = {"install", "--extension-id", kId, "--host", host, "--os", "linux"};
  tool.environment = {{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}};
  HostExit result = runHostBinary(tool);
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("odd\\x0ahome/.config/chromium"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("odd\nhome/.config"), std::string::npos) << result.output;

  const std::string hosts = scratch / "hosts";
  std::filesystem::create_directories(hosts);
  writeFile(hosts + "/com.tarnwick.host.json",
            R"({"name":"com.tarnwick.host","description":"d","type":"stdio",)"
            R"("path":"/opt/x\u0000y\u001bz","allowed_origins":["chrome-extension://)" +
                kId + R"(/"]})");
  result = run({"status", "--dir", hosts});
  EXPECT_NE(result.output.find("host: /opt/x\\x00y\\x1bz"), std::string::npos) << result.output;
  result = run({"doctor", "--dir", hosts});
  EXPECT_NE(result.output.find("/opt/x\\x00y\\x1bz"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find('\0'), std::string::npos);
  writeFile(hosts + "/com.tarnwick.host.json",
            R"({"name":"com.tarnwick.host","description":"d","type":"stdio",)"
            R"("path":"/opt/x\u009b2Jy","allowed_origins":["chrome-extension://)" +
                kId + R"(/"]})");
  result = run({"status", "--dir", hosts});
  EXPECT_NE(result.output.find("host: /opt/x\\xc2\\x9b2Jy"), std::string::npos) << result.output;
  EXPECT_TRUE(showsAsText(result.output)) << result.output;
  const std::string raw = scratch /
                          "raw\x9b"
                          "2J\xff";
  result = run({"install", "--extension-id", kId, "--host", host, "--dir", raw});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.output.find("raw\\x9b2J\\xff"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("undo with: "), std::string::npos) << result.output;
  EXPECT_TRUE(showsAsText(result.output)) << result.output;
  // A refusal is one line too.
  result = run({"install", "--extension-id", kId, "--host", scratch / "no\nsuch"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.errors.find("no executable host at " + scratch.path() + "/no\\x0asuch"),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
}

// What could not be written to standard output was not said: a failure.
TEST_F(Register, AFailedWriteToStandardOutputFails) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  for (const std::string& command :
       {"install --os linux --dir '" + scratch / "hosts" + "' --extension-id " + kId + " --host '" +
            host + "'",
        "doctor --os linux --dir '" + scratch / "hosts" + "' --extension-id " + kId}) {
    HostRun shell;
    shell.program = "/bin/sh";
    shell.arguments = {
        "-c", std::string("'") + TARNWICK_REGISTER_BINARY + "' " + command + " > /dev/full"};
    shell.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
    const HostExit result = runHostBinary(shell);
    EXPECT_NE(result.status, 0) << command;
    EXPECT_NE(result.errors.find("could not write to standard output"), std::string::npos)
        << result.errors;
  }
}

// The undo command is one shell word per argument, however odd the name,
// and undoing leaves the directory given, empty as it is: a directory given
// with --dir is the user's, even one named as a browser names its own.
TEST_F(Register, UndoCommandIsOneShellWordPerArgument) {
  const std::string odd = scratch / "x'; touch INJECTED; echo '/NativeMessagingHosts";
  const HostExit result = run({"install", "--dir", odd, "--extension-id", kId, "--host", host});
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::size_t undo = result.output.find("undo with: ");
  ASSERT_NE(undo, std::string::npos);
  const std::string command =
      result.output.substr(undo + 11, result.output.find('\n', undo) - undo - 11);
  EXPECT_EQ(command.substr(0, 1), "/");  // the tool by its absolute path
  HostRun shell;
  shell.program = "/bin/sh";
  shell.arguments = {"-c", command};
  shell.environment = {{"HOME", scratch.path()}, {"XDG_CONFIG_HOME", config}};
  EXPECT_EQ(runHostBinary(shell).status, 0);
  EXPECT_FALSE(std::filesystem::exists(scratch / "INJECTED"));
  EXPECT_FALSE(std::filesystem::exists(odd + "/com.tarnwick.host.json"));
  EXPECT_TRUE(std::filesystem::is_directory(odd));
}

// Every command the tool prints for pasting is one shell word per argument,
// whatever the path holds: bash reads each word back as exactly the text,
// runs nothing hidden in it, and the line holds no control character.
TEST_F(Register, PrintedCommandsPasteAsTheyWereMeant) {
  const std::string marker = scratch / "injected";
  for (const std::string& text :
       {std::string("plain/path"), std::string(""), std::string("it's"), "$(touch " + marker + ")",
        "`touch " + marker + "`", "'; touch " + marker + "; echo '", std::string("new\nline\ttab"),
        std::string("\x1b[1A\x1b[2Kforged"), std::string("ü \\ \""),
        std::string("csi\xc2\x9b"
                    "2J"),
        std::string("not\x9b"
                    "utf8\xff\xc2")}) {
    const std::string word = registration::shellWord(text);
    EXPECT_TRUE(showsAsText(word) && word.find('\n') == std::string::npos) << word;
    const HostExit echoed =
        runHostBinary({.program = "/bin/bash", .arguments = {"-c", "printf %s " + word}});
    EXPECT_EQ(echoed.output, text) << word;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The doctor's remedy, pasted, does what it says and nothing else.
  const std::string odd = scratch / "x'; touch injected; echo '";
  std::filesystem::create_directories(odd);
  writeFile(odd + "/h", "#!/bin/sh\n");
  chmod((odd + "/h").c_str(), 0644);
  const std::string hosts = scratch / "hosts";
  runScoped({"install", "--extension-id", kId, "--host", host, "--dir", hosts}, {});
  HostRun print{.program = TARNWICK_REGISTER_BINARY,
                .arguments = {"print-manifest", "--extension-id", kId, "--host", odd + "/h"}};
  writeFile(hosts + "/com.tarnwick.host.json", runHostBinary(print).output);
  HostExit result = run({"doctor", "--dir", hosts});
  const std::size_t remedy = result.output.find("chmod 755 ");
  ASSERT_NE(remedy, std::string::npos) << result.output;
  const std::string command =
      result.output.substr(remedy, result.output.find('\n', remedy) - remedy);
  runHostBinary(
      {.program = "/bin/bash",
       .arguments = {"-c", "cd " + registration::shellWord(scratch.path()) + " && " + command}});
  EXPECT_TRUE(os::isExecutableFile(odd + "/h")) << command;
  EXPECT_FALSE(std::filesystem::exists(scratch / "injected")) << command;

  // The undo line of a --dir that holds a newline and terminal controls is
  // one line, and pasted, undoes the registration.
  const std::string forged = scratch / "a\n\x1b[1A\x1b[2Kregistered (unchanged)";
  result = runScoped({"install", "--extension-id", kId, "--host", host, "--dir", forged},
                     {"--os", "linux"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
  const std::size_t undo = result.output.find("undo with: ");
  ASSERT_NE(undo, std::string::npos) << result.output;
  const std::string undoLine = result.output.substr(undo + 11);
  EXPECT_EQ(std::count(undoLine.begin(), undoLine.end(), '\n'), 1) << result.output;
  runHostBinary({.program = "/bin/bash", .arguments = {"-c", undoLine}});
  EXPECT_FALSE(std::filesystem::exists(forged + "/com.tarnwick.host.json")) << undoLine;
}

}  // namespace
}  // namespace tarnwick::testing
