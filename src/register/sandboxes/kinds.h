// The kinds of sandbox a browser may come in, and the machine as every
// command sees it: its browsers, those kinds, and the model of who besides
// the user could write what (browsers/writers.h), built once from them.
#pragma once

#include <vector>

#include "platform/status.h"
#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/browsers/selection.h"
#include "register/browsers/writers.h"

namespace tarnwick::registration {

std::vector<const SandboxKind*> sandboxKinds();

// Every sandbox of `kinds` on the machine, with what each may write, and
// /proc's part in every answer.
Writers writersHere(const PathContext& context, const std::vector<const SandboxKind*>& kinds);

// The machine for `selection` (loadMachine), with the kinds and its model
// of who could write what.
os::StatusOr<Machine> loadMachineAndWriters(const Selection& selection);

}  // namespace tarnwick::registration
