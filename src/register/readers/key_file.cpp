#include "register/readers/key_file.h"

#include <algorithm>
#include <optional>

namespace tarnwick::registration {
namespace {

// A line of a key file, as read.
struct KeyLine {
  std::size_t begin, end;  // the line's bytes in the text, its newline included
  std::string group;       // the group it is in
  bool header = false;
  bool comment = false;
  std::string key;  // empty for a group header, a comment or a blank
  std::string value;
};

std::vector<KeyLine> keyFileLines(std::string_view text) {
  std::vector<KeyLine> lines;
  std::string group;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t newline = text.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    KeyLine parsed{at, end, group, false, false, {}, {}};
    std::size_t lead = line.find_first_not_of(" \t");
    line.remove_prefix(std::min(lead, line.size()));
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      group = std::string(line.substr(1, line.size() - 2));
      parsed.group = group;
      parsed.header = true;
    } else if (!line.empty() && line.front() == '#') {
      parsed.comment = true;
    } else if (!line.empty()) {
      if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
        std::string_view key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        std::string_view value = line.substr(equals + 1);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        parsed.key = std::string(key);
        parsed.value = std::string(value);
      }
    }
    lines.push_back(parsed);
    at = end;
  }
  return lines;
}

std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      item.push_back(next == 's'   ? ' '
                     : next == 'n' ? '\n'
                     : next == 't' ? '\t'
                     : next == 'r' ? '\r'
                                   : next);
    } else if (c == ';') {
      items.push_back(item);
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

std::string escapedItem(std::string_view item) {
  std::string escaped;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const char c = item[i];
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
    if (line.group == group && line.key == key) found = &line;
  }
  return found;
}

}  // namespace

std::vector<std::string> keyFileList(std::string_view text, std::string_view group,
                                     std::string_view key) {
  const std::vector<KeyLine> lines = keyFileLines(text);
  const KeyLine* line = findKey(lines, group, key);
  return line ? splitList(line->value) : std::vector<std::string>{};
}

std::string withListEntry(std::string_view text, std::string_view group, std::string_view key,
                          std::string_view entry) {
  const std::vector<KeyLine> lines = keyFileLines(text);
  std::string result(text);
  if (const KeyLine* line = findKey(lines, group, key)) {
    std::string value = line->value;
    if (!value.empty() && value.back() != ';') value += ';';
    value += escapedItem(entry) + ";";
    result.replace(line->begin, line->end - line->begin, std::string(key) + "=" + value + "\n");
    return result;
  }
  // A key new to its group goes after the group's last entry, as GLib
  // adds it.
  std::optional<std::size_t> after;
  for (const KeyLine& line : lines) {
    if (line.group == group && (line.header || !line.key.empty())) after = line.end;
  }
  const std::string added = std::string(key) + "=" + escapedItem(entry) + ";\n";
  if (after) {
    std::size_t at = *after;
    if (result[at - 1] != '\n') result.insert(at++, "\n");
    result.insert(at, added);
    return result;
  }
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
      for (const std::string& item : splitList(line.value)) {
        if (item != entry) value += escapedItem(item) + ";";
      }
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
    return line.group == group && (!line.key.empty() || line.comment);
  });
  if (!groupEmpty) return result;
  std::string kept;
  for (const KeyLine& line : left) {
    if (line.group != group) kept += result.substr(line.begin, line.end - line.begin);
  }
  while (!kept.empty() && (kept.back() == '\n') &&
         (kept.size() == 1 || kept[kept.size() - 2] == '\n')) {
    kept.pop_back();
  }
  return kept.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : kept;
}

}  // namespace tarnwick::registration
