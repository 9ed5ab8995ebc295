// The JSON codec: requests in, flat objects out. It is pure computation, the
// same on every system.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/message.h"
#include "util/byte_source.h"

namespace tarnwick {

// The request in `text`. Strict JSON (RFC 8259, UTF-8, a leading byte order
// mark allowed) is validated whole in one pass. The top level must be an
// object or an array: an array decodes to an empty message. Invalid UTF-8,
// raw NUL bytes, lone surrogate escapes, numbers too large for a double,
// trailing bytes and top-level scalars fail, as does anything that is not
// JSON. Nesting of any depth is handled without building the nested values,
// and the cost of a byte does not depend on the shape around it. Only the
// kRequestKeys members are kept; the longest of them is cut out of `text` in
// place rather than copied, which is why the text is taken whole.
std::optional<MessageObject> decodeRequest(std::string text);

// Compact UTF-8 JSON text of `object`: no whitespace between tokens, numbers
// as the shortest text that reads back as the same double. Fails for text
// that is not valid UTF-8 and for numbers JSON cannot hold.
std::optional<std::string> encodeObject(const JsonObject& object, KeyOrder order);

// Encoded text, handed over as the pieces it is written in: the encoder's
// own bytes; long strings that need no escape, borrowed where they are; and
// long strings that do, escaped a block at a time into a small buffer. A long
// value that is only passed on is never copied whole.
class JsonText final : public ByteSource {
 public:
  std::span<const std::string_view> next() override;
  void restart() override;

  // For the encoder: its own bytes so far, and a long string that follows
  // them, `escaped` when it needs escapes (the text is valid UTF-8).
  std::string& own() { return own_; }
  // Whether own() is the whole text.
  bool whole() const { return longs_.empty(); }
  void addLong(std::string_view text, bool escaped, bool wide);

 private:
  struct Long {
    std::size_t after;  // the bytes of own_ before it
    std::string_view text;
    bool escaped;
  };
  std::string own_;
  std::vector<Long> longs_;
  bool wide_ = true;
  // Where next() is.
  std::size_t ownAt_ = 0, long_ = 0, textAt_ = 0;
  std::vector<std::string_view> pieces_;
  std::string buffer_;  // escaped text, a block at a time
};

// The text encodeObject makes, as pieces: a long value that is passed on
// unchanged is never copied.
std::optional<JsonText> encodeObjectInPieces(const JsonObject& object, KeyOrder order);

// The same decoder and encoder with their wide scans done in plain 64-bit
// words, as on a processor without SSE2, so that tests hold the two against
// each other on one machine.
namespace portable {
std::optional<MessageObject> decodeRequest(std::string text);
std::optional<std::string> encodeObject(const JsonObject& object, KeyOrder order);
}  // namespace portable

}  // namespace tarnwick
