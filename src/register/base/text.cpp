#include "register/base/text.h"

#include "util/hex.h"
#include "util/utf8.h"

namespace tarnwick::registration {
namespace {

// How many bytes at the start of `text` a terminal shows as text: a valid
// UTF-8 sequence that is no control, C0 (and DEL) or C1 (U+0080 to U+009F,
// which a terminal may take as CSI and the like, written C2 80 to C2 9F).
// 0 for a control or a byte that starts no valid sequence: each such byte
// is escaped on its own.
std::size_t printableLength(std::string_view text) {
  const std::size_t length = utf8SequenceLength(text);
  const auto lead = static_cast<unsigned char>(text[0]);
  if (length == 1 && (lead < 0x20 || lead == 0x7F)) return 0;
  if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) return 0;
  return length;
}

}  // namespace

std::string shownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t length = printableLength(rest);
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(rest[0]);
      shown += "\\x";
      shown += hexDigit(byte >> 4U);
      shown += hexDigit(byte);
      rest.remove_prefix(1);
    } else {
      shown += rest.substr(0, length);
      rest.remove_prefix(length);
    }
  }
  return shown;
}

std::string shellWord(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_./:=@%+,-") == std::string::npos) {
    return text;
  }
  std::string word;
  bool quoted = false;  // inside '...'
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t length = rest[0] == '\'' ? 0 : printableLength(rest);
    if (length == 0) {
      if (quoted) word += '\'';
      quoted = false;
      const auto byte = static_cast<unsigned char>(rest[0]);
      if (byte == '\'') {
        word += "\\'";
      } else {
        word += "$'\\x";
        word += hexDigit(byte >> 4U);
        word += hexDigit(byte);
        word += '\'';
      }
      rest.remove_prefix(1);
      continue;
    }
    if (!quoted) word += '\'';
    quoted = true;
    word += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  if (quoted) word += '\'';
  return word.empty() ? "''" : word;
}

}  // namespace tarnwick::registration
