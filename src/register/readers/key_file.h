// Key files as GLib writes and reads them, the dialect in which sandboxed
// apps keep their metadata and overrides: "[group]" lines, "key=value" lines, "#" comments;
// a list value is split at each ";" that no backslash escapes, and "\s",
// "\n", "\t", "\r" and a doubled backslash stand for their characters. Of
// repeated keys the last counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::registration {

// The list under `key` in `group`, unescaped; `text` with `entry` added to that list;
// and `text` with every `entry` taken out of it, the key and then the group
// dropped once empty (a group that holds a comment is not), "" once nothing
// is left.
std::vector<std::string> keyFileList(std::string_view text, std::string_view group,
                                     std::string_view key);
std::string withListEntry(std::string_view text, std::string_view group, std::string_view key,
                          std::string_view entry);
std::string withoutListEntry(std::string_view text, std::string_view group, std::string_view key,
                             std::string_view entry);

}  // namespace tarnwick::registration
