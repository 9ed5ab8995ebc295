// The model of who could write what (browsers/writers.h) for this machine:
// every Flatpak app installed for the user or the machine, from its merged
// permissions, and every snap, from what snapd says of its `home` plug.
#pragma once

#include "platform/status.h"
#include "register/browsers/locations.h"
#include "register/browsers/machine.h"
#include "register/browsers/writers.h"

namespace tarnwick::registration {

Writers writersHere(const PathContext& context);

// The machine for `selection` (loadMachine), with its model of who could
// write what: what every command works on, built once.
os::Status loadMachineAndWriters(const Selection& selection, Machine* machine);

}  // namespace tarnwick::registration
