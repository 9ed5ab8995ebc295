// What snapd says of the snaps' home interface (sandboxes/snap.h).
#include <gtest/gtest.h>

#include <set>

#include "register/sandboxes/snap.h"

namespace tarnwick::testing {
namespace {

// snapd's answers as its daemon shapes them (daemon/api_connections.go,
// daemon/api_json.go): only connected plugs are listed, each with its
// connections.
TEST(Snapd, ReadsWhichSnapsHaveTheirHomeInterfaceConnected) {
  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
  std::set<std::string> snaps;
  ASSERT_TRUE(registration::parseHomeConnections(
                  ok + R"({"type":"sync","status-code":200,"status":"OK","result":{)"
                       R"("established":[{"slot":{"snap":"snapd","slot":"home"},)"
                       R"("plug":{"snap":"chromium","plug":"home"},"interface":"home"}],)"
                       R"("plugs":[{"snap":"chromium","plug":"home","interface":"home",)"
                       R"("attrs":{},"apps":["chromium"],"label":"",)"
                       R"("connections":[{"snap":"snapd","slot":"home"}]},)"
                       R"({"snap":"other","plug":"home","interface":"home"}],)"
                       R"("slots":[{"snap":"snapd","slot":"home","interface":"home"}]}})",
                  &snaps)
                  .ok());
  EXPECT_EQ(snaps, std::set<std::string>{"chromium"});
  ASSERT_TRUE(
      registration::parseHomeConnections(
          ok + R"({"type":"sync","result":{"established":[],"plugs":[],"slots":[]}})", &snaps)
          .ok());
  EXPECT_TRUE(snaps.empty());
  // An error is no list: whether a snap's interface is connected is then
  // not known, which is not "not connected".
  const os::Status missing = registration::parseHomeConnections(
      "HTTP/1.0 404 Not Found\r\nContent-Type: application/json\r\n\r\n"
      R"({"type":"error","status-code":404,"status":"Not Found","result":)"
      R"({"message":"snap \"x\" not found","kind":"snap-not-found","value":"x"}})",
      &snaps);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "snapd answered HTTP/1.0 404 Not Found");
  EXPECT_FALSE(
      registration::parseHomeConnections(ok + R"({"type":"sync","result":[]})", &snaps).ok());
}

}  // namespace
}  // namespace tarnwick::testing
