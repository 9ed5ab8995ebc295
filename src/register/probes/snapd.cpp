/*
 * Asks snapd, over its local socket under the context root's /run, which snaps have a connected
 * home plug, and turns the HTTP reply into a set of snap names. homeConnections walks to the run
 * directory, sends one request and records in HomeConnections::asked whether asking succeeded.
 * parseHomeConnections checks the status, reads the JSON body and fills the set.
 */
#include "register/probes/snapd.h"

#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/os.h"
#include "register/readers/lenient_json.h"

namespace tarnwick::registration {
namespace {

// The member `key` of `object` when it is a string; "" otherwise. (What
// snapd sends is read without ever throwing.)
std::string member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

os::Status parseHomeConnections(std::string_view reply, std::set<std::string>* snaps) {
  // Cleared first, so the set comes back empty on every failure below.
  snaps->clear();
  const std::size_t body = reply.find("\r\n\r\n");
  const std::size_t space = reply.find(' ');
  // The status is the three characters after the first space: "HTTP/1.0 200 OK" passes, while
  // "HTTP/1.0 404 Not Found" fails, quoting at most 80 characters of that first line.
  if (body == std::string_view::npos || space == std::string_view::npos ||
      reply.compare(space + 1, 3, "200") != 0) {
    return os::Status::invalid(
        "snapd answered " +
        std::string(reply.substr(0, std::min(reply.find('\r'), std::size_t{80}))));
  }
  const os::Status notTheList =
      os::Status::invalid("snapd's answer was not the list of connections");
  nlohmann::json answer;
  if (!readLenientJson(reply.substr(body + 4), TrailingCommas::Refused, &answer).ok() ||
      !answer.is_object() || !answer.contains("result") || !answer["result"].is_object()) {
    return notTheList;
  }
  const nlohmann::json& result = answer["result"];
  const auto plugs = result.find("plugs");
  if (plugs == result.end()) return {};  // none connected
  if (!plugs->is_array()) return notTheList;
  // Without select=all only connected plugs are listed
  // (daemon/api_connections.go); each names its connections
  // (daemon/api_json.go), and one without any is not connected.
  for (const nlohmann::json& plug : *plugs) {
    if (!plug.is_object() || member(plug, "interface") != "home") continue;
    const auto connections = plug.find("connections");
    // A home plug with an empty or missing connections array is skipped, so only connected plugs
    // add their snap.
    if (connections != plug.end() && connections->is_array() && !connections->empty()) {
      snaps->insert(member(plug, "snap"));
    }
  }
  return {};
}

HomeConnections homeConnections(const PathContext& context) {
  HomeConnections found;
  const std::string run = context.root + "/run";
  const std::string shown = run + "/snapd.socket";
  os::WalkRules rules;
  // Links are followed only within the root, or within "/" when the root is empty.
  rules.linksWithin = context.root.empty() ? "/" : context.root;
  if (!os::runningAsRoot()) rules.trusted = {os::userId()};
  os::Walk walk;
  // HTTP/1.0, so that the answer comes whole (never chunked) and the
  // connection ends with it.
  const std::string request =
      "GET /v2/connections?interface=home HTTP/1.0\r\nHost: localhost\r\n\r\n";
  std::string reply;
  os::Status asked = os::walkToDirectory(run, rules, &walk);
  if (asked.ok()) {
    // The reply may be at most 1 MiB (1 << 20 bytes), and the deadline is 3000 ms from now on the
    // monotonic clock.
    asked = os::askLocalSocket(walk.levels.back(), "snapd.socket", request, std::size_t{1} << 20,
                               os::monotonicMilliseconds() + 3000, &reply);
  }
  if (!asked.ok()) {
    // A refused connection counts the same as a missing socket: a socket file with nothing
    // listening means snapd is not running.
    const bool absent = asked.notFound() || asked.error() == ECONNREFUSED;
    found.asked = os::Status::failure(
        asked.error(), absent ? "snapd is not running here (nothing answers at " + shown + ")"
                              : "snapd did not answer (" + shown + ": " + asked.message() + ")");
    return found;
  }
  found.asked = parseHomeConnections(reply, &found.snaps);
  return found;
}

}  // namespace tarnwick::registration
