/*
 * Reads and edits GLib key files by first splitting the text into KeyLine records, each with its
 * byte range, group, key and raw value, so lookups and edits share one parse. keyFileLines records
 * the first reason GLib would refuse the file but still returns every line. The readers give up on
 * any refusal, while the editors work from the lines regardless. Values are unescaped by parseList
 * and written back through escapedItem, and findKey picks the last line of a key in its group.
 * withoutListEntry parses twice: once to rewrite the key's line, then again over its result to
 * decide whether the group is now empty.
 */
#include "register/readers/key_file.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "util/utf8.h"

namespace tarnwick::registration {
namespace {

// A line of a key file, as read.
struct KeyLine {
  // A half-open range into the original text, so an editor can replace or copy the line exactly;
  // `end` is past the newline, or is the text's size on a last line without one.
  std::size_t begin, end;  // the line's bytes in the text, its newline included
  // For a header line this is the header's own name; a line before any header has an empty group.
  std::string group;       // the group it is in
  bool header = false;
  bool comment = false;
  std::string key;  // empty for a group header, a comment or a blank
  std::string value;
};

// g_ascii_isspace.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes from 0x80 up are not controls here, so UTF-8 in a group name passes.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// g_key_file_is_group_name: no "[", "]" or control character, not empty.
bool isGroupName(std::string_view name) {
  return !name.empty() && std::none_of(name.begin(), name.end(),
                                       [](char c) { return c == '[' || c == ']' || isControl(c); });
}

// g_key_file_is_key_name: no "=", "[" or "]" but a locale's "[...]" at the
// end, not empty, and no space at either end.
bool isKeyName(std::string_view name) {
  // With no "[", `open` is npos and the base is the whole name. Example: "Name[de_DE]" gives the
  // base "Name" and the locale "de_DE]", whose final "]" is checked and then left out of the
  // character test.
  const std::size_t open = name.find('[');
  const std::string_view base = name.substr(0, open);
  if (base.empty() || base.front() == ' ' || base.back() == ' ' ||
      base.find_first_of("=]") != std::string_view::npos) {
    return false;
  }
  if (open == std::string_view::npos) return true;
  const std::string_view locale = name.substr(open + 1);
  if (locale.empty() || locale.back() != ']') return false;
  return std::all_of(locale.begin(), locale.end() - 1, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '@' || static_cast<unsigned char>(c) >= 0x80;
  });
}

// The lines of `text` as GLib parses them (g_key_file_parse_data and
// g_key_file_parse_line); `refused` says why GLib would not load it.
std::vector<KeyLine> keyFileLines(std::string_view text, os::Status* refused = nullptr) {
  std::vector<KeyLine> lines;
  std::string group;
  os::Status why;
  // Only the first refusal is kept, so the message names the earliest bad line; parsing goes on so
  // the caller still gets every line.
  const auto refuse = [&](const std::string& message) {
    if (why.ok()) why = os::Status::invalid(message);
  };
  // A NUL anywhere refuses the file, though its lines are still split and returned.
  if (text.find('\0') != std::string_view::npos) refuse("it holds a NUL byte");
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t newline = text.find('\n', at);
    // `end` includes the newline, so consecutive lines tile the text with no gaps, which the
    // editors rely on when they copy raw lines.
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(at, end - at);
    // GLib drops the newline, and a carriage return before it.
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // Every line is pushed with its range, whether blank, a comment or refused, so the offsets
    // stay contiguous.
    KeyLine parsed{at, end, group, false, false, {}, {}};
    std::size_t lead = 0;
    while (lead < line.size() && isSpace(line[lead])) ++lead;
    line.remove_prefix(lead);
    const std::size_t close = line.find(']');
    // A header needs its first "]" followed only by spaces or tabs. "[a] x" and "[a]b]" are not
    // headers and, lacking "=", are refused below.
    const bool headerShape = !line.empty() && line.front() == '[' &&
                             close != std::string_view::npos &&
                             line.find_first_not_of(" \t", close + 1) == std::string_view::npos;
    // A blank line is recorded with comment false and a "#" line with comment true;
    // withoutListEntry uses this to decide whether a group still counts.
    if (line.empty() || line.front() == '#') {
      parsed.comment = !line.empty();
    } else if (headerShape) {
      const std::string_view name = line.substr(1, close - 1);
      if (!isGroupName(name)) refuse("it names an invalid group: " + std::string(name));
      // The group switches even when its name is refused, so later lines belong to it.
      group = std::string(name);
      parsed.group = group;
      parsed.header = true;
    } else if (const std::size_t equals = line.find('=');
               equals != std::string_view::npos && equals > 0) {
      std::string_view key = line.substr(0, equals);
      while (!key.empty() && isSpace(key.back())) key.remove_suffix(1);
      std::string_view value = line.substr(equals + 1);
      std::size_t skip = 0;
      while (skip < value.size() && isSpace(value[skip])) ++skip;
      value.remove_prefix(skip);
      if (group.empty()) refuse("it does not start with a group");
      if (!isKeyName(key)) refuse("it has an invalid key name: " + std::string(key));
      parsed.key = std::string(key);
      parsed.value = std::string(value);
    } else {
      refuse("it has a line that is no key, group or comment: " + std::string(line));
    }
    lines.push_back(parsed);
    at = end;
  }
  if (refused) *refused = why;
  return lines;
}

// Whether `text` is valid UTF-8 as g_utf8_validate has it, which refuses
// NUL too.
bool validGlibUtf8(std::string_view text) {
  return validUtf8(text) && text.find('\0') == std::string_view::npos;
}

// g_key_file_parse_value_as_string with its pieces: the items, or why GLib
// refuses the value.
os::Status parseList(std::string_view value, std::vector<std::string>* items, bool split = true) {
  items->clear();
  if (!validGlibUtf8(value)) return os::Status::invalid("its value is not UTF-8");
  std::string item;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      // The pre-increment moves past the backslash; reaching the end means nothing follows it.
      if (++i == value.size()) return os::Status::invalid("its value ends in an escape character");
      const char next = value[i];
      switch (next) {
        case 's':
          item.push_back(' ');
          break;
        case 'n':
          item.push_back('\n');
          break;
        case 't':
          item.push_back('\t');
          break;
        case 'r':
          item.push_back('\r');
          break;
        case '\\':
          item.push_back(next);
          break;
        case ';':
          if (!split) return os::Status::invalid("its value holds the invalid escape \\;");
          item.push_back(next);
          break;
        default:
          std::string said = "its value holds the invalid escape \\";
          said.push_back(next);
          return os::Status::invalid(said);
      }
    } else if (c == ';' && split) {
      items->push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  // Trailing text without a ";" still makes an item, but the empty piece after a final ";" does
  // not: "a;b;" gives two items and "" gives none. In string mode exactly one item is pushed on
  // success, which keyFileString relies on.
  if (!item.empty() || !split) items->push_back(item);
  return {};
}

std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> items;
  // A value GLib refuses gives an empty list rather than a partial one.
  if (!parseList(value, &items).ok()) items.clear();
  return items;
}

std::string escapedItem(std::string_view item) {
  std::string escaped;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
    // A space that opens an item becomes "\s", because the parser trims whitespace after "=";
    // inner spaces stay. Example: " a b" is written "\sa b".
    if (c == ' ' && i == 0) {
      escaped += "\\s";
    } else if (c == '\\' || c == ';') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The last line of `key` in `group`: GLib keeps the last of duplicates.
const KeyLine* findKey(const std::vector<KeyLine>& lines, std::string_view group,
                       std::string_view key) {
  const KeyLine* found = nullptr;
  for (const KeyLine& line : lines) {
    // There is no break, so a later duplicate replaces an earlier match, including one under a
    // group named again further down.
    if (line.group == group && line.key == key) found = &line;
  }
  return found;
}

}  // namespace

KeyFileList readKeyFileList(std::string_view text, std::string_view group, std::string_view key) {
  KeyFileList read;
  const std::vector<KeyLine> lines = keyFileLines(text, &read.status);
  // A refused file leaves present false and items empty, with the refusal in status.
  if (!read.status.ok()) return read;
  const KeyLine* line = findKey(lines, group, key);
  // A missing key gives an ok status, present false and no items.
  if (!line) return read;
  read.present = true;
  read.status = parseList(line->value, &read.items);
  if (!read.status.ok()) read.items.clear();
  return read;
}

std::vector<std::string> keyFileGroups(std::string_view text) {
  os::Status refused;
  const std::vector<KeyLine> lines = keyFileLines(text, &refused);
  std::vector<std::string> groups;
  if (!refused.ok()) return groups;
  for (const KeyLine& line : lines) {
    // A group named twice appears once, at the position of its first header.
    if (line.header && std::find(groups.begin(), groups.end(), line.group) == groups.end()) {
      groups.push_back(line.group);
    }
  }
  return groups;
}

std::optional<std::string> keyFileString(std::string_view text, std::string_view group,
                                         std::string_view key) {
  os::Status refused;
  const std::vector<KeyLine> lines = keyFileLines(text, &refused);
  // A refused file gives no line, so the lookup never reads a refused parse.
  const KeyLine* line = refused.ok() ? findKey(lines, group, key) : nullptr;
  std::vector<std::string> value;
  if (!line || !parseList(line->value, &value, false).ok()) return std::nullopt;
  // front() always has an item here: parseList in string mode pushes exactly one item whenever it
  // succeeds.
  return value.front();
}

std::vector<std::string> keyFileList(std::string_view text, std::string_view group,
                                     std::string_view key) {
  return readKeyFileList(text, group, key).items;
}

std::string withListEntry(std::string_view text, std::string_view group, std::string_view key,
                          std::string_view entry) {
  // No refusal status is asked for; whether GLib reads the file is left to readKeyFileList.
  const std::vector<KeyLine> lines = keyFileLines(text);
  std::string result(text);
  if (const KeyLine* line = findKey(lines, group, key)) {
    std::string value = line->value;
    // An existing raw value without a trailing ";" gets one first, so the new item stands apart.
    // Example: "a;b" plus "c" becomes "a;b;c;".
    if (!value.empty() && value.back() != ';') value += ';';
    value += escapedItem(entry) + ";";
    // The whole line is rewritten with a bare newline, including its leading whitespace and any
    // carriage return.
    result.replace(line->begin, line->end - line->begin, std::string(key) + "=" + value + "\n");
    return result;
  }
  // A key new to its group goes after the group's last entry, as GLib
  // adds it.
  std::optional<std::size_t> after;
  for (const KeyLine& line : lines) {
    // Comments and blank lines after the group's last key do not count, so the new key lands right
    // after the last header or key line, before them.
    if (line.group == group && (line.header || !line.key.empty())) after = line.end;
  }
  std::string added(key);
  added.append("=").append(escapedItem(entry)).append(";\n");
  if (after) {
    std::size_t at = *after;
    // The text's last line may lack a newline; one goes in front of the addition so the new key
    // starts its own line.
    if (result[at - 1] != '\n') added.insert(added.begin(), '\n');
    result.insert(at, added);
    return result;
  }
  // With no header for the group, a new group is appended, one blank line after the earlier text;
  // on empty text it starts the file.
  if (!result.empty() && result.back() != '\n') result += '\n';
  if (!result.empty()) result += '\n';
  return result + "[" + std::string(group) + "]\n" + added;
}

std::string withoutListEntry(std::string_view text, std::string_view group, std::string_view key,
                             std::string_view entry) {
  const std::vector<KeyLine> lines = keyFileLines(text);
  std::string result;
  for (const KeyLine& line : lines) {
    std::string_view raw = text.substr(line.begin, line.end - line.begin);
    if (line.group == group && line.key == key) {
      std::string value;
      // Every item equal to `entry` goes, not only the first, and the survivors are re-escaped, so
      // their bytes may differ from the original spelling.
      for (const std::string& item : splitList(line.value)) {
        if (item != entry) value += escapedItem(item) + ";";
      }
      // With every item removed, the key's line is dropped entirely.
      if (value.empty()) continue;
      result += std::string(key) + "=" + value + "\n";
    } else {
      result += raw;
    }
  }
  // A group left with no key goes, with the blank lines before it; one that
  // holds a comment, someone's words, stays.
  const std::vector<KeyLine> left = keyFileLines(result);
  const bool groupEmpty = std::none_of(left.begin(), left.end(), [&](const KeyLine& line) {
    // Blank lines do not keep a group, but "#" comments do.
    return line.group == group && (!line.key.empty() || line.comment);
  });
  if (!groupEmpty) return result;
  std::string kept;
  for (const KeyLine& line : left) {
    // The header and any blank lines inside the group go with it.
    if (line.group != group) kept += result.substr(line.begin, line.end - line.begin);
  }
  // Trailing newlines are popped until the text ends in at most one, which removes the blank line
  // that stood before a dropped last group. Example: "[a]\nk=v;\n\n" becomes "[a]\nk=v;\n".
  while (!kept.empty() && (kept.back() == '\n') &&
         (kept.size() == 1 || kept[kept.size() - 2] == '\n')) {
    kept.pop_back();
  }
  // Text holding only whitespace becomes "", so a file with nothing left reads as empty.
  return kept.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : kept;
}

}  // namespace tarnwick::registration
