// The commands of tarnwick-register, each from the options, printing to a
// console and giving the exit status: 0 done, 1 something failed (or the
// doctor found a browser that would not start the host), 2 a usage error,
// with nothing touched.
#pragma once

#include <string>
#include <vector>

#include "register/cli/console.h"
#include "register/cli/options.h"

namespace tarnwick::registration {

// The whole tool on `arguments` (the program's name left out): parsed,
// dispatched, and every failure made one line on the console and an exit
// status. `self` is the path the tool was started by, "" when it is not
// known. main() adds only the process: its real streams, made safe, and
// `self`; everything else is tested in process through this.
int runTool(const std::vector<std::string>& arguments, const std::string& self, Console& console);

int runCommand(const Options& options, Console& console);

// The commands of the table, one file each.
int install(const Options& options, Console& console);
int directories(const Options& options, Console& console);
int uninstall(const Options& options, Console& console);
int status(const Options& options, Console& console);
int doctor(const Options& options, Console& console);

}  // namespace tarnwick::registration
