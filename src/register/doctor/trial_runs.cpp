/*
 * Handles what surrounds the host's self-test: whether a URL opener is reachable, whether root
 * must refuse to start the host, and the runs themselves, one per allowed extension. Each piece
 * returns text for the doctor's report. The runs fill an Examination that keeps the browser's
 * verdict apart from the host's own contract.
 */
#include "register/doctor/trial_runs.h"

#include "platform/os.h"
#include "platform/os_systems.h"
#include "register/probes/trial_run.h"
#include "register/rules/trust.h"

namespace tarnwick::registration {
namespace {

// Puts "; " only between parts, never before the first: {"a","b"} gives "a; b".
std::string semicolonJoined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += (all.empty() ? "" : "; ") + part;
  return all;
}

}  // namespace

std::optional<std::string> openerWarning() {
  if (urlOpenerReachable()) return std::nullopt;
  return std::string("warning: the host finds no ") + std::string(urlOpener(currentSystem())) +
         " in /usr/bin or /bin, where a browser started from the desktop lets it look: \"open\" "
         "requests hand nothing over (on Debian: apt-get install xdg-utils)";
}

std::optional<std::string> rootRefusal(const std::string& host, const std::string& manifest) {
  if (!os::runningAsRoot()) return std::nullopt;
  // Only root refuses. It collects who else could change the host and then the manifest. The
  // message cites just the first finding, cut before its ", who" part, or whole when that part is
  // absent.
  std::vector<std::string> others =
      replaceableBy(host, "host", {}, Root(), false, "could change it");
  const std::vector<std::string> manifestOthers =
      replaceableBy(manifest, "manifest", {}, Root(), false, "could change it");
  others.insert(others.end(), manifestOthers.begin(), manifestOthers.end());
  if (others.empty()) return std::nullopt;
  return "self-test: not run, as root never starts a program that another user can change (" +
         others.front().substr(0, others.front().find(", who")) +
         "); run the doctor as the user whose browser it is";
}

Examination startedAsAllowed(const std::string& host, const std::vector<std::string>& allowed,
                             const Confined& confined) {
  Examination result;
  for (const std::string& id : allowed) {
    const std::string origin = "chrome-extension://" + id + "/";
    const TrialRun run = trialRun(host, origin, confined.command, {}, confined.hostErrors);
    // Each allowed ID gets its own run, so an empty list yields an empty Examination.
    if (!run.browserFailures.empty()) {
      result.problems.push_back("the self-test of " + host + " as " + origin +
                                " failed: " + semicolonJoined(run.browserFailures) +
                                ". Reinstall Tarnwick; if that does not help, report this line");
    } else {
      result.notes.push_back("self-test: started as " + origin + " would start it" +
                             (confined.command.empty() ? "" : ", in a sandbox like the browser's") +
                             ", it replied");
    }
    if (!run.contractBreaches.empty()) {
      result.contract.push_back("broken (the browser does not check it): " +
                                semicolonJoined(run.contractBreaches));
    } else if (run.browserFailures.empty()) {
      result.contract.push_back(
          "kept: exactly {\"ok\":true} within 2 s, nothing on standard error, a clean exit");
    }
  }
  return result;
}

}  // namespace tarnwick::registration
