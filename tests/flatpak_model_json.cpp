// What the registration tool makes of one Flatpak override file, as JSON,
// for tests/flatpak_differential.py to hold against flatpak and GLib: the
// [Context] filesystems as read (or that GLib's rules refuse the file), what
// the entries let the sandbox write (or that the reading is unsure), and
// the user directories of the user-dirs.dirs GLib would read. HOME and
// XDG_CONFIG_HOME say whose.
// Usage: flatpak_model_json OVERRIDE_FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "register/browsers/locations.h"
#include "register/readers/key_file.h"
#include "register/sandboxes/flatpak_permissions.h"

using namespace tarnwick::registration;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const char* home = std::getenv("HOME");
  if (home == nullptr) return 2;
  const PathContext context = contextFromEnvironment(home);
  const XdgPlaces places = xdgPlaces(context);
  const KeyFileList list = readKeyFileList(text, "Context", "filesystems");
  const Permissions permissions = permissionsOf({{argv[1], list.items, list.status}}, places);
  nlohmann::json out;
  out["refused"] = !list.status.ok();
  out["items"] = list.items;
  out["unsure"] = !permissions.unsure.ok();
  out["writable"] = nlohmann::json::array();
  for (const Grant& grant : permissions.grants) {
    if (grant.access.writable) out["writable"].push_back(grant.directory);
  }
  out["userDirs"] = nlohmann::json::object();
  for (const char* key :
       {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_DOWNLOAD_DIR", "XDG_MUSIC_DIR",
        "XDG_PICTURES_DIR", "XDG_PUBLICSHARE_DIR", "XDG_TEMPLATES_DIR", "XDG_VIDEOS_DIR"}) {
    std::optional<std::string> found;
    if (!places.userDirsFiles.empty())
      found = userDirectory(places.userDirsFiles.front(), key, home);
    out["userDirs"][key] = found ? nlohmann::json(*found) : nlohmann::json(nullptr);
  }
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
