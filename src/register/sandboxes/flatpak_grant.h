// The grant install adds to a Flatpak app's override, and the record of it
// in the user's own state directory that uninstall trusts: a grant is taken
// back only where the record says install added it.
#pragma once

#include <string>

#include "platform/status.h"
#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"

namespace tarnwick::registration {

// The user's Flatpak overrides, one key file per app.
std::string overridesOf(const PathContext& context);
// Where install records each grant it added, in a file named by the app's
// ID: the user's own state directory, which a sandbox that was not granted
// the home cannot write. (One granted the home can write anything of the
// user's, its overrides too; it never gets a grant from install.)
std::string grantRecords(const PathContext& context);
// What a record holds.
extern const std::string kRecordText;
// The support directory that the grant names.
std::string supportOf(const PathContext& context);

// Whether the user's record says that install added the grant for `app`.
bool grantRecorded(const Machine& machine, const SandboxedApp& app);
// Removes that record.
os::Status forgetGrant(const Machine& machine, const SandboxedApp& app);
// Adds the support directory to the app's override, as `flatpak override
// --user` does where flatpak is at hand, else by editing the key file the
// same way; and takes it out again.
os::Status addGrant(const Machine& machine, const SandboxedApp& app);
os::Status removeGrant(const Machine& machine, const SandboxedApp& app);

// Install's grant of the support directory to `app`: none where its
// permissions give it already, none where the directory could lead
// elsewhere; recorded before it is added, and undone as far as it goes
// when it does not take.
os::StatusOr<std::string> grantSupport(const Machine& machine, const SandboxedApp& app);
// Uninstall's: the grant is taken back only where the user's record says
// install added it; a record inside the app's own directory proves
// nothing, and the user is told.
Withdrawn withdrawSupportGrant(const Machine& machine, const SandboxedApp& app);

}  // namespace tarnwick::registration
