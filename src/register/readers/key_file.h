// Key files as GLib reads and writes them (glib/gkeyfile.c), the dialect in
// which sandboxed apps keep their metadata and overrides. A line is, after
// its leading whitespace, a comment ("#" or nothing), a group ("[name]",
// whitespace allowed after the "]"), or "key=value" (the key's trailing and
// the value's leading whitespace dropped); anything else, a key before any
// group, or an invalid group or key name makes GLib refuse the whole file.
// A group named twice is one group, and of a key given twice the last
// counts. A list value is split at each ";" that no backslash escapes; "\s",
// "\n", "\t", "\r", "\\" and "\;" stand for their characters, and any other
// escape, a backslash at the end or text that is not UTF-8 makes GLib refuse
// the value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tarnwick::registration {

// The list under `key` in `group`, unescaped, as g_key_file_get_string_list
// gives it; or why GLib would not read the file or the value. A key that is
// not there is an empty list.
struct KeyFileList {
  os::Status status;
  std::vector<std::string> items;
  bool present = false;
};
KeyFileList readKeyFileList(std::string_view text, std::string_view group, std::string_view key);

// The groups of `text`, each once, in the order they are first named; and
// the string under `key` in `group` as g_key_file_get_string gives it (its
// escapes read, ";" no separator). Nothing where GLib would not read it.
std::vector<std::string> keyFileGroups(std::string_view text);
std::optional<std::string> keyFileString(std::string_view text, std::string_view group,
                                         std::string_view key);

// The list alone, empty where GLib would not read it.
std::vector<std::string> keyFileList(std::string_view text, std::string_view group,
                                     std::string_view key);

// `text` with `entry` added to that list, and with every `entry` taken out
// of it, the key and then the group dropped once empty (a group that holds
// a comment is not), "" once nothing is left. The rest of the file stays as
// it was, byte for byte; the line changed is the one GLib reads (the last of
// the key in its group, wherever the group is named again). Only a file GLib
// reads is edited: `readKeyFileList` says which.
std::string withListEntry(std::string_view text, std::string_view group, std::string_view key,
                          std::string_view entry);
std::string withoutListEntry(std::string_view text, std::string_view group, std::string_view key,
                             std::string_view entry);

}  // namespace tarnwick::registration
