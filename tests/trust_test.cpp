// Who besides root and the user could replace a host or a manifest, said
// with a remedy that works when pasted.
#include "register/rules/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "scratch.h"

namespace tarnwick::testing {
namespace {

using registration::replaceableBy;

TEST(Trust, WhoElseCanWriteTheWayIsNamedWithItsRemedy) {
  ScratchDirectory scratch;
  const std::string shared = scratch / "shared dir";
  const std::string host = shared + "/inner/host";
  std::filesystem::create_directories(shared + "/inner");
  writeFile(host, "#!/bin/sh\n");
  chmod((shared + "/inner").c_str(), 0755);
  chmod(host.c_str(), 0755);
  const std::vector<unsigned> trusted =
      geteuid() == 0 ? std::vector<unsigned>{} : std::vector<unsigned>{geteuid()};
  const auto judged = [&](bool perUser, const std::string& root = "/") {
    return replaceableBy(host, "host", trusted, Root(root), perUser, "could run theirs");
  };
  const std::string quoted = "'" + shared + "'";

  chmod(shared.c_str(), 0777);
  EXPECT_EQ(judged(true),
            std::vector<std::string>{"the directory " + shared +
                                     " can be written by users other than its owner, who could run "
                                     "theirs: chmod o-w " +
                                     quoted});
  // Nothing above the root of a staged tree is that system's.
  EXPECT_TRUE(judged(false, shared + "/inner").empty());

  // A directory only its group may write is common per user (a group of
  // one's own), never for every user.
  chmod(shared.c_str(), 02775);
  EXPECT_TRUE(judged(true).empty());
  EXPECT_EQ(judged(false),
            std::vector<std::string>{"the directory " + shared +
                                     " can be written by users other than its owner, who could run "
                                     "theirs: chmod go-w " +
                                     quoted});

  chmod(shared.c_str(), 0755);
  chmod(host.c_str(), 0757);
  EXPECT_EQ(judged(true),
            std::vector<std::string>{"the host " + host +
                                     " can be written by users other than its owner, who could run "
                                     "theirs: chmod o-w '" +
                                     host + "'"});
}

}  // namespace
}  // namespace tarnwick::testing
