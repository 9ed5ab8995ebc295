/*
 * Escapes computed strings through shownText before writing them to the stream.
 */
#include "register/cli/console.h"

namespace tarnwick::registration {
Output& Output::operator<<(const std::string& text) {
  stream_ << shownText(text);
  return *this;
}

}  // namespace tarnwick::registration
