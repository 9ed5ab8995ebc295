/*
 * Builds inbound frames and reads reply streams for tests, without using the host's own framing.
 */
#include "frames.h"

#include <cstring>

namespace tarnwick::testing {

std::string lengthBytes(std::uint32_t length) {
  std::string bytes(4, '\0');
  // Copies the length in this machine's byte order, so 11 becomes 0B 00 00 00 on a little-endian
  // machine.
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

std::string frame(std::string_view body) {
  return lengthBytes(static_cast<std::uint32_t>(body.size())) + std::string(body);
}

// Matches whole kOkTrue or kOkFalse frames in turn, so an empty stream gives an empty list and any
// partial frame gives nothing.
std::optional<std::vector<bool>> parseReplies(std::string_view stream) {
  std::vector<bool> flags;
  while (!stream.empty()) {
    if (stream.substr(0, kOkTrue.size()) == kOkTrue) {
      flags.push_back(true);
      stream.remove_prefix(kOkTrue.size());
    } else if (stream.substr(0, kOkFalse.size()) == kOkFalse) {
      flags.push_back(false);
      stream.remove_prefix(kOkFalse.size());
    } else {
      return std::nullopt;
    }
  }
  return flags;
}

std::string replies(const std::string& reply, int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += reply;
  return all;
}

std::string deepArray(std::size_t size) {
  // An odd size loses its last byte: 7 gives "[[[]]]".
  return std::string(size / 2, '[') + std::string(size / 2, ']');
}

}  // namespace tarnwick::testing
