// What a Flatpak app's permissions let its sandbox write, and which names
// name an app.
#include "register/sandboxes/flatpak.h"

#include <gtest/gtest.h>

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
