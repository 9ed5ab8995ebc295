// What a Flatpak app's permissions let its sandbox write, and which names
// name an app.
#include "register/sandboxes/flatpak.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnwick::registration {
namespace {

constexpr const char* kHome = "/home/u";
constexpr const char* kSupport = "/home/u/Library/Application Support/Tarnwick";

XdgPlaces places(std::vector<std::string> userDirs = {}) {
  return {kHome,
          {"/home/u/.config"},
          {"/home/u/.local/share"},
          {"/home/u/.cache"},
          "/run/user/1000",
          std::move(userDirs)};
}

// What one file of entries lets the sandbox write: its directories, or
// "everything" where the reading is not sure.
std::vector<std::string> writable(const std::vector<std::string>& entries,
                                  const XdgPlaces& where = places()) {
  const Permissions permissions = permissionsOf({{"f", entries}}, where);
  if (!permissions.unsure.ok()) return {"everything"};
  std::vector<std::string> found;
  for (const Grant& grant : permissions.grants) {
    if (grant.access.writable) found.push_back(grant.directory);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Each spelling flatpak reads as the same grant is read so: the location
// before the first ":" that no backslash escapes, "home/" as "~/", runs of
// "/" and "/." as one, an unknown mode as read-write; an entry flatpak
// ignores gives nothing, and one it refuses (its file with it) gives an
// unsure reading. The xdg-* folders are where user-dirs.dirs puts them.
TEST(FlatpakPermissions, EachSpellingIsReadAsFlatpakReadsIt) {
  const std::vector<std::string> apps{"/home/u/Apps"};
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"home/Apps"}, apps},
      {{"~/Apps:ro:rw"}, apps},
      {{"~/A\\pps"}, apps},
      {{"~//Apps/./"}, apps},
      {{"~/Apps:bogus"}, apps},
      {{"/home/u/Apps/"}, apps},
      {{"home/"}, {kHome}},
      {{"~"}, {kHome}},
      {{"~/.."}, {"/home"}},
      {{"host-root"}, {"/"}},
      {{"~/Apps:ro", "!~/Docs"}, {}},
      {{"~/x/../Apps", "unknown", "xdg-run", "/"}, {}},
      {{"~/Apps\\:x"}, {"/home/u/Apps:x"}},
      {{"~/Apps\x01"}, {"everything"}},
      {{"xdg-download/x", "xdg-config/autostart:create"}, {"/home/u/.config/autostart"}},
  };
  for (const auto& [entries, expected] : cases) {
    EXPECT_EQ(writable(entries), expected) << ::testing::PrintToString(entries);
  }
  const std::string dirs =
      "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"/srv/videos/\"\n";
  EXPECT_EQ(
      writable({"xdg-download", "xdg-music", "xdg-videos/a", "xdg-desktop"}, places({dirs})),
      (std::vector<std::string>{"/home/u/Desktop", "/home/u/Téléchargements", "/srv/videos/a"}));
}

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
    const std::optional<Access> access = accessTo(permissionsOf(files, places()), kSupport);
    const Seen seen = !access || !access->shown ? Hidden : access->writable ? Writable : ReadOnly;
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
