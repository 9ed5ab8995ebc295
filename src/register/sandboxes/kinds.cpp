#include "register/sandboxes/kinds.h"

#include "register/sandboxes/flatpak.h"
#include "register/sandboxes/snap.h"

namespace tarnwick::registration {

std::vector<const SandboxKind*> sandboxKinds() { return {&flatpakKind(), &snapKind()}; }

Writers writersHere(const PathContext& context, const std::vector<const SandboxKind*>& kinds) {
  std::vector<SandboxReach> sandboxes;
  std::vector<std::string> unbounded;
  for (const SandboxKind* kind : kinds) {
    for (SandboxReach& reach : kind->reachesHere(context, &unbounded)) {
      sandboxes.push_back(std::move(reach));
    }
  }
  return Writers(context.home, std::move(sandboxes), std::move(unbounded));
}

os::Status loadMachineAndWriters(const Selection& selection, Machine* machine) {
  if (os::Status loaded = loadMachine(selection, machine); !loaded.ok()) return loaded;
  machine->kinds = sandboxKinds();
  machine->writers = writersHere(machine->context, machine->kinds);
  return {};
}

}  // namespace tarnwick::registration
