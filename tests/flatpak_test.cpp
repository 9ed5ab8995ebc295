// What a Flatpak app's permissions let its sandbox write, and the edits of
// the user's override that grant and take back the support directory.
#include "register/sandboxes/flatpak.h"

#include <gtest/gtest.h>

#include "register/readers/key_file.h"

namespace tarnwick::registration {
namespace {

constexpr const char* kHome = "/home/u";
constexpr const char* kSupport = "/home/u/Library/Application Support/Tarnwick";

// Each case: the filesystems of the metadata and of the overrides after it,
// in flatpak's order, and whether the support directory ends up writable,
// shown read-only, or not shown at all.
TEST(FlatpakPermissions, TheMergedEntriesDecideAsFlatpakMergesThem) {
  enum Seen { Hidden, ReadOnly, Writable };
  struct Case {
    std::vector<std::vector<std::string>> files;
    Seen expected;
  };
  const Case cases[] = {
      {{{"xdg-download"}}, Hidden},
      {{{"home"}}, Writable},
      {{{"host"}}, Writable},
      {{{"home:ro"}}, ReadOnly},
      {{{"~/Library/Application Support/Tarnwick:create"}}, Writable},
      {{{"/home/u/Library"}}, Writable},
      // A narrower entry lies over a wider one, whichever file it is in.
      {{{"home", "~/Library:ro"}}, ReadOnly},
      {{{"~/Library:ro"}, {"~/Library/Application Support/Tarnwick"}}, Writable},
      // A later file replaces an entry of the same path, "!" takes it away.
      {{{"home"}, {"!home"}}, Hidden},
      {{{"home:ro"}, {"home"}}, Writable},
      {{{"home"}, {"!host:reset"}}, Hidden},
      {{{"!home"}, {"home"}}, Writable},
      // Other names of the home are other entries; a sibling shows nothing.
      {{{"~/Library/Application Support/Tarnwick2"}}, Hidden},
      {{{"~/Library/Application"}}, Hidden},
      {{{"xdg-config", "host-os", "host-etc"}}, Hidden},
  };
  for (const Case& c : cases) {
    std::vector<PermissionFile> files;
    for (const std::vector<std::string>& entries : c.files) files.push_back({"f", entries});
    const std::optional<Access> access = accessTo(files, kHome, kSupport);
    const Seen seen = !access ? Hidden : access->writable ? Writable : ReadOnly;
    std::string shown;
    for (const auto& entries : c.files) {
      for (const auto& entry : entries) shown += entry + " ";
      shown += "| ";
    }
    EXPECT_EQ(seen, c.expected) << shown;
  }
}

// The grant goes into the user's override beside whatever else is there,
// and comes out again leaving the file as it was (gone, when install made
// it).
TEST(FlatpakPermissions, TheGrantComesOutAsItWentIn) {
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

TEST(FlatpakPermissions, OnlyApplicationIdsNameAnApp) {
  for (const char* id : {"com.brave.Browser", "org.chromium.Chromium", "io.github.a_b.c-d"}) {
    EXPECT_TRUE(isFlatpakId(id)) << id;
  }
  for (const char* id : {"", "com.brave", "com..Browser", "com.brave.Browser/../x", "../../etc",
                         "com.1brave.Browser", "com.bra-ve.Browser", "com.brave.Browser "}) {
    EXPECT_FALSE(isFlatpakId(id)) << id;
  }
}

}  // namespace
}  // namespace tarnwick::registration
