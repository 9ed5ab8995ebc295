#include "register/probes/snapd.h"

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

std::optional<bool> homeConnected(const std::string& name, const PathContext& context,
                                  std::string* why) {
  const std::string socket = context.root + "/run/snapd.socket";
  // HTTP/1.0, so that the answer comes whole (never chunked) and the
  // connection ends with it. Only connected plugs are listed
  // (daemon/api_connections.go, without select=all).
  const std::string request =
      "GET /v2/connections?snap=" + name + "&interface=home HTTP/1.0\r\nHost: localhost\r\n\r\n";
  std::string reply;
  if (const os::Status asked = os::askLocalSocket(socket, request, std::size_t{1} << 20,
                                                  os::monotonicMilliseconds() + 3000, &reply);
      !asked.ok()) {
    *why = "snapd did not answer at " + socket + " (" + asked.message() + ")";
    return std::nullopt;
  }
  const std::size_t body = reply.find("\r\n\r\n");
  const std::size_t space = reply.find(' ');
  if (body == std::string::npos || space == std::string::npos ||
      reply.compare(space + 1, 3, "200") != 0) {
    *why = "snapd answered " + reply.substr(0, std::min(reply.find('\r'), std::size_t{80}));
    return std::nullopt;
  }
  nlohmann::json answer;
  if (!readLenientJson(std::string_view(reply).substr(body + 4), TrailingCommas::Refused, &answer)
           .ok() ||
      !answer.is_object() || !answer.contains("result") || !answer["result"].is_object()) {
    *why = "snapd's answer was not the list of connections";
    return std::nullopt;
  }
  const nlohmann::json& result = answer["result"];
  const auto plugs = result.find("plugs");
  if (plugs == result.end()) return false;  // none connected
  if (!plugs->is_array()) {
    *why = "snapd's answer was not the list of connections";
    return std::nullopt;
  }
  for (const nlohmann::json& plug : *plugs) {
    if (!plug.is_object() || member(plug, "snap") != name || member(plug, "interface") != "home") {
      continue;
    }
    const auto connections = plug.find("connections");
    if (connections != plug.end() && connections->is_array() && !connections->empty()) return true;
  }
  return false;
}

}  // namespace tarnwick::registration
