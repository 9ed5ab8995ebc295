// tarnwick-register: makes the host known to the Chromium-family browsers by
// installing its native-messaging manifest, removes it again, shows where it
// is registered, and finds out why a browser would not start it. The work is
// in commands.cpp; this only wires the process to it.
#include <iostream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "register/cli/commands.h"
#include "register/cli/console.h"

using namespace tarnwick;
using namespace tarnwick::registration;

int main(int argc, char** argv) {
  // A host or a reader that is gone is reported, not fatal; and no pipe or
  // file of the doctor's may take the number of a closed standard stream.
  // Where even that fails, nothing can be said safely: the status says it.
  if (!os::prepareStandardStreams().ok()) return 1;
  Console console{Output(std::cout), Output(std::cerr)};
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // This program by the path it was started by, so that the default host is
  // found beside the link a package manager keeps. Where no path can be had
  // it stays empty: the default host then has to be given (--host), and the
  // undo line names the tool by its bare name.
  std::string self;
  (void)os::invokedPath(argc > 0 ? argv[0] : "", &self);
  return runTool(arguments, self, console);
}
