// The doctor: what it examines on a machine or in one directory, each
// examination, and the verdict with the exit status, returned as data for
// the command line to print.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "register/browsers/machine.h"
#include "register/browsers/sandboxed_apps.h"
#include "register/browsers/selection.h"
#include "register/doctor/examination.h"

namespace tarnwick::registration {

// What the doctor examines: each browser of the selection that is here
// (or, of a family named but not here at all, its first build, so that the
// answer says what is missing), by the browser's own lookup; then each of
// their sandboxes.
using Examined = std::variant<Browser, SandboxedApp>;
std::vector<Examined> registrationsToExamine(const Selection& selection, const Machine& machine);
// As shown: "Chrome", "Brave (<kind> <id>)".
std::string shownName(const Examined& examined);

// What the doctor is asked to check for: the extensions (32 letters a-p),
// the host installed beside the tool ("" when none is known), which a
// sandbox's copy should be, and how a remedy names the tool and the user's
// choices (its place is the doctor's to fill in).
struct DoctorAsked {
  std::vector<std::string> ids;
  std::string installedHost;
  Reinstall again;
};

// What the doctor found: each examination under the name it is shown by,
// the lines that end the report (each a whole line without its end), and
// the exit status: 0 when every browser examined would start the host and
// nothing it rests on could be replaced by someone else, else 1.
struct DoctorReport {
  struct Entry {
    std::string name;
    Examination examination;
  };
  std::vector<Entry> entries;
  std::vector<std::string> lines;
  int status = 0;
};

// The doctor of the machine: every browser and sandbox of the selection.
// `seen`, when given, is told of each entry as soon as it is judged, so
// that a report of many trial runs can be shown as it grows.
DoctorReport examineMachine(const Selection& selection, const Machine& machine,
                            const DoctorAsked& asked,
                            const std::function<void(const DoctorReport::Entry&)>& seen = nullptr);

// The doctor of the one manifest directory `selection.directory` names. One
// that a sandboxed browser reads is examined as that browser's; any other
// is started only if no sandbox could have written what it names (without
// a home, none is known but /proc).
DoctorReport examineDirectory(const Selection& selection, const Machine& machine,
                              const DoctorAsked& asked);

}  // namespace tarnwick::registration
