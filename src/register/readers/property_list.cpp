/*
 * Reads property lists by having plutil convert a file to XML on its standard output, then parsing
 * that XML into JSON values with a small recursive reader. readPropertyList first checks who could
 * have written the plutil it would run, then runs it with a deadline and hands the output to
 * parseXmlPropertyList. The Reader keeps one position in the text. skipMarkup and skipSpace pass
 * over the prologue, comments and whitespace, tag reads one start or end tag, and element builds
 * dict, array and leaf values recursively. Dicts become objects, integers signed or unsigned
 * 64-bit numbers, reals doubles or their text, and string, date and data their decoded text.
 */
#include "register/readers/property_list.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/os_process.h"
#include "util/utf8.h"

namespace tarnwick::registration {
namespace {

// This is the nesting limit for dict and array. The root's element is depth 0, so a container at
// depth 200 is refused, even an empty one.
constexpr int kMaxDepth = 200;

// These are XML's four whitespace characters; a vertical tab or form feed is not among them.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// This is an ASCII subset of XML name characters. A non-ASCII byte ends a name early, and the tag
// then fails at the attribute check.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':';
}

struct Tag {
  std::string_view name;
  bool closing = false;      // </name>
  bool selfClosing = false;  // <name/>
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The root must be an opening <plist>, its attributes skipped, holding exactly one element; only
  // markup and whitespace may follow </plist>.
  std::optional<nlohmann::json> document() {
    skipMarkup();
    Tag plist;
    if (!tag(&plist) || plist.name != "plist" || plist.closing || plist.selfClosing) return {};
    std::optional<nlohmann::json> value = element(0);
    if (!value || !closes("plist")) return {};
    skipMarkup();
    // Anything left after the trailing markup fails, including an unclosed comment, since
    // skipMarkup then stops without moving past it.
    if (at_ != text_.size()) return {};
    return value;
  }

 private:
  bool startsWith(std::string_view prefix) const {
    return text_.substr(at_).substr(0, prefix.size()) == prefix;
  }

  // Moves past `end`, which must come; false when it never does.
  bool skipPast(std::string_view end) {
    const std::size_t found = text_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // Whitespace and comments, which may stand between any two elements.
  bool skipSpace() {
    for (;;) {
      while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
      // A comment repeats the loop so that whitespace after it is skipped too; an unclosed comment
      // is a failure.
      if (!startsWith("<!--")) return true;
      if (!skipPast("-->")) return false;
    }
  }

  // Before and after the root element, processing instructions and the
  // document type may stand too.
  void skipMarkup() {
    for (;;) {
      // An unclosed comment, instruction or DOCTYPE just stops the skipping; the caller then fails
      // on what remains.
      if (!skipSpace()) return;
      if (startsWith("<?")) {
        if (!skipPast("?>")) return;
      } else if (startsWith("<!DOCTYPE")) {
        // It ends at the first ">" outside its quoted names and its subset.
        char quote = 0;
        bool subset = false;
        // Scanning starts after the nine bytes of "<!DOCTYPE".
        std::size_t end = at_ + 9;
        for (; end < text_.size(); ++end) {
          const char c = text_[end];
          if (quote != 0) {
            if (c == quote) quote = 0;
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == '[' || c == ']') {
            // A "[" opens the internal subset and a "]" closes it, so a ">" inside the subset does
            // not end the DOCTYPE; brackets are not counted, and one "]" ends the subset.
            subset = c == '[';
          } else if (c == '>' && !subset) {
            break;
          }
        }
        // With no closing ">", at_ stays at the DOCTYPE.
        if (end >= text_.size()) return;
        at_ = end + 1;
      } else {
        return;
      }
    }
  }

  // The tag at the reading position, its attributes skipped.
  bool tag(Tag* result) {
    // Whitespace and comments before a tag pass. A "<" that starts "<!" or "<?" yields an empty
    // name and fails.
    if (!skipSpace() || at_ >= text_.size() || text_[at_] != '<') return false;
    ++at_;
    if (at_ < text_.size() && text_[at_] == '/') {
      result->closing = true;
      ++at_;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && isNameCharacter(text_[at_])) ++at_;
    result->name = text_.substr(start, at_ - start);
    if (result->name.empty()) return false;
    for (;;) {
      while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '>') {
        ++at_;
        return true;
      }
      // An end tag cannot be self-closing; "</a/>" fails at the attribute check below.
      if (startsWith("/>") && !result->closing) {
        result->selfClosing = true;
        at_ += 2;
        return true;
      }
      // An attribute: name="value" or name='value'.
      const std::size_t name = at_;
      while (at_ < text_.size() && isNameCharacter(text_[at_])) ++at_;
      // Attributes are read only to be skipped, their values unchecked; an end tag with an
      // attribute fails.
      if (at_ == name || result->closing) return false;
      while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
      if (at_ >= text_.size() || text_[at_] != '=') return false;
      ++at_;
      while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return false;
      const char quote = text_[at_++];
      // The value runs to the next matching quote, so the other quote character may appear inside
      // it.
      const std::size_t end = text_.find(quote, at_);
      if (end == std::string_view::npos) return false;
      at_ = end + 1;
    }
  }

  bool closes(std::string_view name) {
    Tag end;
    // Only the name is compared, so closes("dict") accepts "</dict >" but not "</array>".
    return tag(&end) && end.closing && end.name == name;
  }

  // One entity after its "&": the named five or a character reference.
  bool entity(std::string* out) {
    // The name runs to the next ";" ahead; only the five names and numeric references are
    // accepted, and an "&" with no ";" after it fails.
    const std::size_t end = text_.find(';', at_);
    if (end == std::string_view::npos) return false;
    const std::string_view name = text_.substr(at_, end - at_);
    at_ = end + 1;
    const std::pair<std::string_view, char> named[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entityName, character] : named) {
      if (name == entityName) {
        out->push_back(character);
        return true;
      }
    }
    if (name.size() < 2 || name[0] != '#') return false;
    // Only a lowercase "x" marks hex, so "&#X41;" is read as decimal and fails on the "X".
    // Example: "&#x41;" and "&#65;" both give "A".
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t codePoint = 0;
    const auto [last, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, hex ? 16 : 10);
    // Code point zero, values above 0x10FFFF and surrogates are refused, as are a sign, trailing
    // characters or a value too large for 32 bits.
    if (digits.empty() || error != std::errc() || last != digits.data() + digits.size() ||
        codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    appendUtf8(*out, codePoint);
    return true;
  }

  // The character data up to the next tag.
  bool text(std::string* out) {
    // Comments inside text vanish and CDATA adds its bytes verbatim without entity decoding, so
    // either can stand in the middle of a run of text.
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '&') {
        ++at_;
        if (!entity(out)) return false;
      } else if (startsWith("<![CDATA[")) {
        const std::size_t start = at_ + 9;
        if (!skipPast("]]>")) return false;
        // at_ is now past "]]>", so the content is the bytes between "<![CDATA[" (9 bytes) and
        // that end (3 bytes).
        out->append(text_.substr(start, at_ - 3 - start));
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (c == '<') {
        // Reading stops before the "<" without consuming it; reaching the end without a tag is a
        // failure.
        return true;
      } else {
        out->push_back(c);
        ++at_;
      }
    }
    return false;
  }

  // The text of a leaf element that has been opened, through its end tag.
  std::optional<std::string> leaf(const Tag& open) {
    std::string content;
    // A self-closing leaf such as <string/> gives empty text. A child element fails, because text
    // stops at the child's "<" and closes then finds a start tag.
    if (!open.selfClosing && (!text(&content) || !closes(open.name))) return {};
    return content;
  }

  static std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
  }

  // Surrounding whitespace and one "+" are dropped. A leading "-" parses as signed 64-bit and
  // anything else as unsigned, so "18446744073709551615" fits, while "1.5" or an overflowing value
  // fails the element.
  static std::optional<nlohmann::json> integer(std::string_view digits) {
    digits = trimmed(digits);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const char* const end = digits.data() + digits.size();
    if (std::int64_t value = 0; !digits.empty() && digits.front() == '-') {
      const auto [last, error] = std::from_chars(digits.data(), end, value);
      if (error == std::errc() && last == end) return nlohmann::json(value);
    } else if (std::uint64_t unsignedValue = 0; !digits.empty()) {
      const auto [last, error] = std::from_chars(digits.data(), end, unsignedValue);
      if (error == std::errc() && last == end) return nlohmann::json(unsignedValue);
    }
    return {};
  }

  // As CFPropertyList reads a real: strtod's syntax, in the C locale this
  // tool never leaves.
  static nlohmann::json real(std::string_view text) {
    const std::string copy(trimmed(text));
    char* end = nullptr;
    const double number = std::strtod(copy.c_str(), &end);
    if (!copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(number)) {
      return number;
    }
    return copy;  // "nan", "inf" and the like
  }

  // The element whose start tag comes next, through its end tag.
  std::optional<nlohmann::json> element(int depth) {
    Tag open;
    if (!tag(&open) || open.closing) return {};
    const std::string_view name = open.name;
    if (name == "dict" || name == "array") {
      if (depth >= kMaxDepth) return {};
      const bool dict = name == "dict";
      nlohmann::json container = dict ? nlohmann::json::object() : nlohmann::json::array();
      if (open.selfClosing) return container;
      for (;;) {
        if (!skipSpace()) return {};
        // Any end tag ends the container, and one not named after it fails the document.
        if (startsWith("</")) return closes(name) ? std::optional(container) : std::nullopt;
        if (!dict) {
          std::optional<nlohmann::json> item = element(depth + 1);
          if (!item) return {};
          container.push_back(std::move(*item));
          continue;
        }
        Tag key;
        // Dict members must alternate between a <key> element and exactly one value element; a
        // value without a key, or a key without a value, fails.
        if (!tag(&key) || key.closing || key.name != "key") return {};
        std::optional<std::string> keyText = leaf(key);
        if (!keyText) return {};
        std::optional<nlohmann::json> value = element(depth + 1);
        if (!value) return {};
        // A repeated key keeps the last value.
        container[*keyText] = std::move(*value);
      }
    }
    if (name == "true" || name == "false") {
      // "<true/>" and "<true></true>" both work; only whitespace or comments may stand between the
      // tags.
      if (!open.selfClosing && !closes(name)) return {};
      return nlohmann::json(name == "true");
    }
    // Any other element name fails the whole document.
    if (name != "string" && name != "integer" && name != "real" && name != "date" &&
        name != "data") {
      return {};
    }
    std::optional<std::string> content = leaf(open);
    if (!content) return {};
    if (name == "integer") return integer(*content);
    if (name == "real") return real(*content);
    // string, date and data return their text with entities decoded; a date is not parsed and data
    // is not decoded.
    return nlohmann::json(std::move(*content));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parseXmlPropertyList(std::string_view text) {
  // UTF-8 is checked over the whole text first, so the reader walks bytes and builds UTF-8 itself
  // only for character references.
  if (!validUtf8(text)) return {};
  return Reader(text).document();
}

std::string plutilUnder(const Root& root) { return root.placed("/usr/bin/plutil"); }

os::StatusOr<nlohmann::json> readPropertyList(const std::string& file, const Root& root,
                                              const std::vector<std::string>& sandboxWriters) {
  os::FileInfo info;
  // If fileInfo fails, its status is returned as is, before plutil is considered.
  if (const os::Status found = os::fileInfo(file, &info); !found.ok()) return found;
  // The tool of a staged tree is that tree's: root runs it only when nobody
  // else could have put it there (nor, for a user, anyone but them and root),
  // and no sandbox either.
  const std::string tool = plutilUnder(root);
  // Any sandbox writer stops the run, and the first one is named in the EPERM message.
  if (!sandboxWriters.empty()) {
    return os::Status::failure(EPERM, tool + " is not run: " + sandboxWriters.front());
  }
  std::vector<unsigned> trusted;
  // As a user, that user's id is passed to exposuresOf; as root the list stays empty.
  if (!os::runningAsRoot()) trusted.push_back(os::userId());
  // The first exposure is reported: the user who owns that path, or that others may write it.
  if (const std::vector<os::Exposure> exposed = os::exposuresOf(tool, trusted); !exposed.empty()) {
    return os::Status::failure(
        EPERM,
        tool + " is not run: " + exposed.front().path +
            (exposed.front().owned ? " belongs to user " + std::to_string(exposed.front().owner)
                                   : std::string(" may be written by others")));
  }
  os::ProcessOptions plutil;
  // plutil writes the XML to its standard output ("-o -"), so the file is left unchanged and only
  // the pipe is read.
  plutil.arguments = {tool, "-convert", "xml1", "-o", "-", file};
  plutil.output = os::Stream::pipe();
  // Nothing is written to plutil's input, and the deadline is five seconds from now on the
  // monotonic clock.
  const os::Completion read =
      os::runToCompletion(plutil, "", os::monotonicMilliseconds() + 5000, 16 * 1024 * 1024);
  if (!read.started.ok()) return read.started;
  // A timeout, an abnormal end or a non-zero exit all become EIO, and plutil's own message is not
  // kept.
  if (read.timedOut || !read.exit.exited || read.exit.status != 0) {
    return os::Status::failure(EIO, "plutil could not read it");
  }
  std::optional<nlohmann::json> parsed = parseXmlPropertyList(read.streams.output);
  if (!parsed) return os::Status::failure(EIO, "plutil's output is not a property list");
  return std::move(*parsed);
}

}  // namespace tarnwick::registration
