// Why a browser would or would not start the host from one manifest: the
// checks it makes on it (rules/manifest.h), who else could have written it
// or the host it names (rules/trust.h), a live run of the host started the
// way the browser starts it (trial_run.h), and the advice of the system
// around it (rules/gatekeeper.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/browsers/writers.h"
#include "register/doctor/examination.h"

namespace tarnwick::registration {

// Examines the manifest file at `file` as the browsers would for each of
// the extensions `extensionIds` (32 letters a-p), then runs the self-test as
// each of them that it allows. A system-wide manifest, its host and their
// directories must be usable by every user; under `root` (another system's
// "/", or this one's) the directories above it are not judged.
// How the self-test may start the host: as it is, or, for a host that a
// sandboxed browser could have written or named, only inside a sandbox like
// the browser's (`sandbox`: how its kind confines the host, or why no such
// sandbox can be had here, when the host is not started at all). A host
// that any sandbox of `writers` but the one it is started in (whose own
// directory is `within`) could have replaced or named, or that lies on
// /proc or does not resolve, is not started at all.
struct Confinement {
  struct Sandbox {
    os::StatusOr<Confined> made;
    std::string within;
  };
  std::optional<Sandbox> sandbox;
  const Writers* writers = nullptr;
};

Examination examineManifest(const std::string& file, bool systemWide, const Root& root,
                            const std::vector<std::string>& extensionIds,
                            const Confinement& confinement, const Reinstall& again);
// The same, for a manifest already read once (`read`, and `text` when it
// succeeded): what a sandbox wrote is read once, never again by its path.
Examination examineReadManifest(const std::string& file, const os::StatusOr<std::string>& read,
                                bool systemWide, const Root& root,
                                const std::vector<std::string>& extensionIds,
                                const Confinement& confinement, const Reinstall& again);

}  // namespace tarnwick::registration
