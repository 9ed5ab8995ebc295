// Key files as GLib writes and reads them: lists read, and an entry put in
// and taken out again.
#include "register/readers/key_file.h"

#include <gtest/gtest.h>

namespace tarnwick::registration {
namespace {

// An entry goes into a list beside whatever else the file holds, and comes
// out again leaving the file as it was ("" when adding it made the file).
// Flatpak's overrides are edited so.
TEST(KeyFile, AListEntryComesOutAsItWentIn) {
  struct Case {
    std::string before, granted;
  };
  const std::string grant = "~/Library/Application Support/Tarnwick";
  const Case cases[] = {
      {"", "[Context]\nfilesystems=" + grant + ";\n"},
      {"[Context]\nfilesystems=xdg-music;\n", "[Context]\nfilesystems=xdg-music;" + grant + ";\n"},
      {"[Context]\nshared=network;\n\n[Environment]\nA=b\n",
       "[Context]\nshared=network;\nfilesystems=" + grant + ";\n\n[Environment]\nA=b\n"},
      {"[Environment]\nA=b\n", "[Environment]\nA=b\n\n[Context]\nfilesystems=" + grant + ";\n"},
      // A comment is someone's words: its group stays.
      {"[Context]\n# mine\n", "[Context]\nfilesystems=" + grant + ";\n# mine\n"},
      // An escaped ";" stays inside its entry.
      {"[Context]\nfilesystems=~/a\\;b;\n", "[Context]\nfilesystems=~/a\\;b;" + grant + ";\n"},
  };
  for (const Case& c : cases) {
    const std::string granted = withListEntry(c.before, "Context", "filesystems", grant);
    EXPECT_EQ(granted, c.granted) << c.before;
    EXPECT_EQ(withoutListEntry(granted, "Context", "filesystems", grant), c.before) << c.before;
  }
  EXPECT_EQ(keyFileList("[Context]\nfilesystems=~/a\\;b;\\shome;\n", "Context", "filesystems"),
            (std::vector<std::string>{"~/a;b", " home"}));
}

}  // namespace
}  // namespace tarnwick::registration
