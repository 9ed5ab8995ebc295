// What snapd says a snap's connected plugs let it write (sandboxes/snap.h).
#include <gtest/gtest.h>

#include <map>

#include "register/sandboxes/snap.h"

namespace tarnwick::testing {
namespace {

// snapd's answers as its daemon shapes them (daemon/api_connections.go,
// daemon/api_json.go): only connected plugs are listed, each with its
// connections and attributes. Each interface that writes files is read for
// what it writes (removable_media.go, personal_files.go, system_files.go);
// an error is no list, which is not "nothing connected".
TEST(Snapd, ReadsWhatEachConnectedPlugWrites) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
  const auto plug = [](const std::string& snap, const std::string& interface,
                       const std::string& attrs, bool connected = true) {
    return R"({"snap":")" + snap + R"(","plug":"p","interface":")" + interface + R"(","attrs":)" +
           attrs + R"(,"apps":[],"label":"")" +
           (connected ? R"(,"connections":[{"snap":"snapd","slot":"s"}]})" : "}");
  };
  const auto answer = [&](const std::string& plugs) {
    return ok + R"({"type":"sync","status-code":200,"status":"OK","result":{"established":[],)" +
           R"("plugs":[)" + plugs + R"(],"slots":[]}})";
  };
  struct Case {
    std::string reply;
    std::map<std::string, std::pair<bool, std::vector<std::string>>> writes;  // home, paths
    std::vector<std::string> widening;  // of the first snap, each the start of its line
    std::string refused;                // the reply is no list, and why
  };
  const Case cases[] = {
      {answer(plug("chromium", "home", "{}") + "," + plug("other", "home", "{}", false)),
       {{"chromium", {true, {}}}},
       {},
       ""},
      {answer(""), {}, {}, ""},
      {answer(plug("brave", "removable-media", "{}") + "," +
              plug("brave", "personal-files",
                   R"({"read":["$HOME/.x"],"write":["$HOME/.config/brave-extra"]})") +
              "," + plug("brave", "system-files", R"({"write":["/srv/data"]})")),
       {{"brave",
         {false, {"/media", "/run/media", "/mnt", "/h/.config/brave-extra", "/srv/data"}}}},
       {},
       ""},
      {answer(plug("brave", "personal-files", R"({"write":["$HOME/.config/*"]})") + "," +
              plug("brave", "snapd-control", "{}")),
       {{"brave", {false, {}}}},
       {"it may write /h/.config/*, a pattern", "its snapd-control interface is connected"},
       ""},
      {"HTTP/1.0 404 Not Found\r\nContent-Type: application/json\r\n\r\n"
       R"({"type":"error","status-code":404,"status":"Not Found","result":{}})",
       {},
       {},
       "snapd answered HTTP/1.0 404 Not Found"},
      {ok + R"({"type":"sync","result":[]})", {}, {}, "snapd's answer was not the list"},
      {"HTTP/1.0 200 OK\r\n", {}, {}, "snapd answered HTTP/1.0 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto read = registration::parseConnections(c.reply, "/h");
    if (!c.refused.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.status().message().substr(0, c.refused.size()), c.refused);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.status().message();
    const std::map<std::string, registration::SnapPlugs>& snaps = *read;
    std::map<std::string, std::pair<bool, std::vector<std::string>>> writes;
    for (const auto& [snap, plugs] : snaps) writes[snap] = {plugs.home, plugs.writes};
    EXPECT_EQ(writes, c.writes);
    if (!snaps.empty()) {
      EXPECT_EQ(snaps.begin()->second.widening, c.widening);
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
