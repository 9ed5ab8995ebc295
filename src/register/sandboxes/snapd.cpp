// The snapd client: which interfaces each snap has connected, asked of
// snapd over its socket, and what they let it write.
#include <cerrno>
#include <nlohmann/json.hpp>

#include "platform/os.h"
#include "register/readers/lenient_json.h"
#include "register/sandboxes/flatpak.h"
#include "register/sandboxes/snap.h"
#include "util/paths.h"

namespace tarnwick::registration {

namespace {

// The member `key` of `object` when it is a string; "" otherwise. (What
// snapd sends is read without ever throwing.)
std::string member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The paths a plug's attribute lists, "$HOME" read as `home`; a pattern,
// which snapd passes to AppArmor as one, is said apart.
void addPaths(const nlohmann::json& attrs, const char* key, const std::string& home,
              SnapPlugs* plugs) {
  const auto paths = attrs.find(key);
  if (paths == attrs.end() || !paths->is_array()) return;
  for (const nlohmann::json& path : *paths) {
    if (!path.is_string()) continue;
    std::string named = path.get<std::string>();
    if (named.starts_with("$HOME")) named = home + named.substr(5);
    if (named.find_first_of("*?[]{}") != std::string::npos) {
      plugs->widening.push_back("it may write " + named + ", a pattern");
    } else {
      plugs->writes.push_back(named);
    }
  }
}

}  // namespace

os::StatusOr<std::map<std::string, SnapPlugs>> parseConnections(std::string_view reply,
                                                                const std::string& home) {
  std::map<std::string, SnapPlugs> snaps;
  const std::size_t body = reply.find("\r\n\r\n");
  const std::size_t space = reply.find(' ');
  if (body == std::string_view::npos || space == std::string_view::npos ||
      reply.compare(space + 1, 3, "200") != 0) {
    return os::Status::invalid(
        "snapd answered " +
        std::string(reply.substr(0, std::min(reply.find('\r'), std::size_t{80}))));
  }
  const os::Status notTheList =
      os::Status::invalid("snapd's answer was not the list of connections");
  const os::StatusOr<nlohmann::json> answer =
      readLenientJson(reply.substr(body + 4), TrailingCommas::Refused);
  if (!answer.ok() || !answer->is_object() || !answer->contains("result") ||
      !(*answer)["result"].is_object()) {
    return notTheList;
  }
  const nlohmann::json& result = (*answer)["result"];
  const auto plugs = result.find("plugs");
  if (plugs == result.end()) return snaps;  // none connected
  if (!plugs->is_array()) return notTheList;
  // Without select=all only connected plugs are listed
  // (daemon/api_connections.go); each names its connections and its
  // attributes (daemon/api_json.go), and one without any connection is not
  // connected.
  for (const nlohmann::json& plug : *plugs) {
    if (!plug.is_object()) continue;
    const auto connections = plug.find("connections");
    if (connections == plug.end() || !connections->is_array() || connections->empty()) continue;
    SnapPlugs& found = snaps[member(plug, "snap")];
    const std::string interface = member(plug, "interface");
    const auto attrs = plug.find("attrs");
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json& named = attrs != plug.end() && attrs->is_object() ? *attrs : none;
    if (interface == "home") {
      found.home = true;
    } else if (interface == "removable-media") {
      found.writes.insert(found.writes.end(), {"/media", "/run/media", "/mnt"});
    } else if (interface == "personal-files" || interface == "system-files") {
      addPaths(named, "write", home, &found);
    } else if (interface == "snapd-control" || interface == "docker" || interface == "lxd" ||
               interface == "mount-control") {
      found.widening.push_back("its " + interface + " interface is connected");
    }
  }
  return snaps;
}

os::StatusOr<std::map<std::string, SnapPlugs>> snapConnections(const PathContext& context) {
  const std::string run = context.root.placed("/run");
  const std::string shown = run + "/snapd.socket";
  os::WalkRules rules;
  rules.linksWithin = context.root.top();
  if (!os::runningAsRoot()) rules.trusted = {os::userId()};
  os::Walk walk;
  // HTTP/1.0, so that the answer comes whole (never chunked) and the
  // connection ends with it.
  const std::string request = "GET /v2/connections HTTP/1.0\r\nHost: localhost\r\n\r\n";
  std::string reply;
  os::Status asked = os::walkToDirectory(run, rules, &walk);
  if (asked.ok()) {
    asked = os::askLocalSocket(walk.levels.back(), "snapd.socket", request, std::size_t{1} << 22,
                               os::monotonicMilliseconds() + 3000, &reply);
  }
  if (!asked.ok()) {
    const bool absent = asked.notFound() || asked.error() == ECONNREFUSED;
    return os::Status::failure(
        asked.error(), absent ? "snapd is not running here (nothing answers at " + shown + ")"
                              : "snapd did not answer (" + shown + ": " + asked.message() + ")");
  }
  return parseConnections(reply, context.home);
}

Reaches snapReaches(const PathContext& context, const std::vector<std::string>& snaps) {
  const std::string& home = context.home;
  // snapd is asked once, and only when a snap is installed.
  const os::StatusOr<std::map<std::string, SnapPlugs>> snapd =
      snaps.empty() ? std::map<std::string, SnapPlugs>{} : snapConnections(context);
  const XdgPlaces places = xdgPlaces(context);
  const std::vector<std::string> flatpakData{userInstallation(context)};
  const std::string nothingSafe = ", its hidden files too: nothing of the user's is safe from it";
  Reaches reaches;
  for (const std::string& snap : snaps) {
    // Given the home, a snap may still not write ~/snap, the snaps' own
    // (snapd's interfaces/builtin/home.go: owner @{HOME}/[^s.]** and its
    // siblings, which leave out ~/snap and the hidden entries).
    SandboxReach reach{
        "Snap " + snap, home + "/snap/" + snap, {}, SandboxReach::HomeAccess::None, "", {"snap"}};
    const std::string who = "the Snap " + snap;
    if (!snapd.ok()) {
      // Not known is every interface that writes files connected.
      reach.home = SandboxReach::HomeAccess::Unknown;
      reach.why = snapd.status().message() +
                  ", so whether its home interface is connected is not known, and it may "
                  "write every non-hidden path of the home";
      reach.writes = {"/media", "/run/media", "/mnt"};
      reaches.unbounded.push_back(who + " may write anything the user can, as " +
                                  snapd.status().message() +
                                  ", so which paths its personal-files and system-files plugs name "
                                  "is not known" +
                                  nothingSafe);
      reaches.sandboxes.push_back(std::move(reach));
      continue;
    }
    const auto plugs = snapd->find(snap);
    if (plugs != snapd->end()) {
      if (plugs->second.home) {
        reach.home = SandboxReach::HomeAccess::Given;
        reach.why =
            "its home interface is connected, which lets it write every non-hidden "
            "path of the home";
      }
      for (const std::string& widening : plugs->second.widening) {
        reaches.unbounded.push_back(who + " may write anything the user can: " + widening +
                                    nothingSafe);
      }
      for (const std::string& path : plugs->second.writes) {
        if (isWithin(home, path)) {
          reaches.unbounded.push_back(who + " may write the whole home (" + path + ")" +
                                      nothingSafe);
        } else if (const std::optional<std::string> widened = widens(path, places, flatpakData)) {
          reaches.unbounded.push_back(who + " may write " + path + ", which reaches " + *widened +
                                      ", where it can run outside its sandbox" + nothingSafe);
        } else {
          reach.writes.push_back(path);
        }
      }
      if (reach.why.empty() && !reach.writes.empty()) {
        reach.why = "its interfaces let it write there";
      }
    }
    reaches.sandboxes.push_back(std::move(reach));
  }
  return reaches;
}

}  // namespace tarnwick::registration
