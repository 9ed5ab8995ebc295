#include "register/sandboxes/kinds.h"

#include "register/sandboxes/flatpak.h"
#include "register/sandboxes/snap.h"

namespace tarnwick::registration {

std::vector<const SandboxKind*> sandboxKinds() { return {&flatpakKind(), &snapKind()}; }

Writers writersHere(const PathContext& context, const std::vector<const SandboxKind*>& kinds) {
  std::vector<SandboxReach> sandboxes;
  std::vector<std::string> unbounded;
  for (const SandboxKind* kind : kinds) {
    Reaches reaches = kind->reachesHere(context);
    std::move(reaches.sandboxes.begin(), reaches.sandboxes.end(), std::back_inserter(sandboxes));
    std::move(reaches.unbounded.begin(), reaches.unbounded.end(), std::back_inserter(unbounded));
  }
  // flatpak and bwrap expose what a link at a granted path leads to, and so
  // reach whatever another sandbox (or this one, from above) points it at:
  // such a sandbox is no boundary either.
  const Writers seen(context.home, sandboxes, unbounded);
  for (const SandboxReach& sandbox : sandboxes) {
    for (const std::string& directory : sandbox.writes) {
      const std::vector<std::string> others =
          seen.redirectorsOf(directory, sandbox.sandboxDirectory);
      if (others.empty()) continue;
      unbounded.push_back(sandbox.displayName + " may write wherever " + directory +
                          " is made to lead (" + others.front() +
                          "), its hidden files too: nothing of the user's is safe from it");
      break;
    }
  }
  return Writers(context.home, std::move(sandboxes), std::move(unbounded));
}

os::StatusOr<Machine> loadMachineAndWriters(const Selection& selection) {
  // The writers first: reading the machine's apps may run its plutil.
  const std::vector<const SandboxKind*> kinds = sandboxKinds();
  Writers writers = selection.home ? writersHere(contextOf(selection), kinds) : Writers{};
  return loadMachine(selection, kinds, std::move(writers));
}

}  // namespace tarnwick::registration
