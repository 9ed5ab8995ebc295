/*
 * Prints text to a console with each control byte (below 0x20, or 0x7F) written as \x and two hex
 * digits instead of raw, and quotes text as one POSIX shell word so printed commands can be
 * pasted.
 */
#include "console.h"

#include "util/hex.h"

namespace tarnwick::registration {

Output& Output::operator<<(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      stream_ << "\\x" << hexDigit(byte >> 4U) << hexDigit(byte);
    } else {
      stream_ << c;
    }
  }
  return *this;
}

// Text made only of the listed characters passes unchanged. Otherwise each run of plain characters
// is wrapped in '...', and quotes and control bytes sit between the runs. For example, it's
// becomes 'it'\''s', a tab becomes $'\x09', and empty text becomes ''.
std::string shellWord(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_./:=@%+,-") == std::string::npos) {
    return text;
  }
  std::string word;
  bool quoted = false;  // inside '...'
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\'') {
      if (quoted) word += '\'';
      quoted = false;
      if (c == '\'') {
        word += "\\'";
      } else {
        word += "$'\\x";
        word += hexDigit(byte >> 4U);
        word += hexDigit(byte);
        word += '\'';
      }
      continue;
    }
    if (!quoted) word += '\'';
    quoted = true;
    word += c;
  }
  if (quoted) word += '\'';
  return word.empty() ? "''" : word;
}

}  // namespace tarnwick::registration
