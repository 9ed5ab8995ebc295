// The JSON codec. Requests are decoded by a hand-written single pass that
// keeps only what the handlers read; flat objects are encoded directly.
#include "message/json_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "util/hex.h"
#include "util/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick {
namespace {

// ---- Scans ------------------------------------------------------------------
//
// Runs of bytes are found sixteen at a time with SSE2 and eight at a time in
// plain 64-bit words elsewhere. With `kWide` false the plain words are used
// everywhere: that is the portable build's code, which tests run beside the
// wide one. No scan reads a byte outside [at, end).

using Word = std::uint64_t;
constexpr Word kOnes = 0x0101010101010101ULL;
constexpr Word kHighs = 0x8080808080808080ULL;
constexpr Word kLows = 0x7F7F7F7F7F7F7F7FULL;

Word load(const unsigned char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The high bit of each byte of `x` that is zero, for an `x` whose high bits
// are all clear. Exact: adding 0x7F to a byte below 0x80 never carries.
Word zeroBytes7(Word x) { return ~(x + kLows) & kHighs; }

// The high bit of each byte of `word` that is zero, exactly.
Word zeroBytes(Word word) { return ~(((word & kLows) + kLows) | word) & kHighs; }

// The offset of the first byte whose high bit `flags` sets.
std::size_t firstFlagged(Word flags) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(flags)) / 8;
  }
}

// What ends a run of plain string bytes: in `Attention`, a quote, a
// backslash, a control character or any byte of 0x80 and above (text still
// to be checked as UTF-8); in `Escapes`, only the bytes that JSON must
// escape (text known to be valid UTF-8).
enum class Stops { Attention, Escapes };

template <Stops kStops>
constexpr bool stopsAt(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || (kStops == Stops::Attention && c >= 0x80);
}

template <Stops kStops>
Word stopFlags(Word word) {
  const Word low7 = word & kLows;
  const Word control = ~(low7 + 0x60 * kOnes) & kHighs;  // below 0x20 in the low 7 bits
  const Word quote = zeroBytes7(low7 ^ ('"' * kOnes));
  const Word backslash = zeroBytes7(low7 ^ ('\\' * kOnes));
  // A byte of 0x80 and above stops an Attention run; in an Escapes run, what
  // its low seven bits matched above is not what it is.
  if constexpr (kStops == Stops::Attention) return control | quote | backslash | (word & kHighs);
  return (control | quote | backslash) & ~word;
}

// The bytes of the 16 from `at` on that stop a run, one bit each, the
// first byte in the lowest bit.
template <Stops kStops, bool kWide>
[[gnu::always_inline]] inline unsigned blockMask(const unsigned char* at) {
#if defined(__SSE2__)
  if constexpr (kWide) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i control;
    if constexpr (kStops == Stops::Attention) {
      // A signed compare below 0x20 also takes every byte of 0x80 and above.
      control = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
    } else {
      // Unsigned: a byte equal to its minimum with 0x1F.
      control = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    }
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
                                       control)));
  }
#endif
  const Word low = stopFlags<kStops>(load(at)), high = stopFlags<kStops>(load(at + 8));
  if constexpr (std::endian::native == std::endian::little) {
    // The high bit of each byte gathered into one byte, the first lowest.
    constexpr Word kGather = 0x0102040810204080ULL;
    return static_cast<unsigned>(((low >> 7) * kGather) >> 56) |
           static_cast<unsigned>(((high >> 7) * kGather) >> 56) << 8;
  } else {
    unsigned mask = 0;
    for (unsigned i = 0; i < 16; ++i) mask |= (stopsAt<kStops>(at[i]) ? 1U : 0U) << i;
    return mask;
  }
}

// The first byte at or after `at` that stops a run of plain string bytes,
// or `end`.
template <Stops kStops, bool kWide>
[[gnu::always_inline]] inline const unsigned char* plainRun(const unsigned char* at,
                                                            const unsigned char* end) {
  while (end - at >= 16) {
    const unsigned mask = blockMask<kStops, kWide>(at);
    if (mask != 0) return at + std::countr_zero(mask);
    at += 16;
  }
  while (at != end && !stopsAt<kStops>(*at)) ++at;
  return at;
}

// How many bytes from `at` on are `c`.
template <bool kWide>
std::size_t runOf(const unsigned char* at, const unsigned char* end, unsigned char c) {
  const unsigned char* const start = at;
#if defined(__SSE2__)
  if constexpr (kWide) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
    while (end - at >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
      if ((others & 0xFFFFU) != 0) {
        return static_cast<std::size_t>(at - start) +
               static_cast<std::size_t>(std::countr_zero(others & 0xFFFFU));
      }
      at += 16;
    }
  }
#endif
  while (end - at >= 8) {
    const Word others = ~zeroBytes(load(at) ^ (c * kOnes)) & kHighs;
    if (others != 0) return static_cast<std::size_t>(at - start) + firstFlagged(others);
    at += 8;
  }
  while (at != end && *at == c) ++at;
  return static_cast<std::size_t>(at - start);
}

// The length of the string whose text starts at `at` when it ends within
// the 16 bytes from `at` on and holds nothing that needs attention (its
// closing quote is the first such byte), else kNotShort. Whether that first
// byte is the quote is read from the masks, not from memory again.
constexpr std::size_t kNotShort = ~std::size_t{0};

template <bool kWide>
[[gnu::always_inline]] inline std::size_t shortPlainString(const unsigned char* at) {
  const unsigned mask = blockMask<Stops::Attention, kWide>(at);
  if (mask == 0) return kNotShort;
  const auto length = static_cast<std::size_t>(std::countr_zero(mask));
  return at[length] == '"' ? length : kNotShort;
}

// ---- Encoding ---------------------------------------------------------------

// The letter of the two-character escape of `c`, or 0 where JSON spells it
// \u00XX, for the bytes that must be escaped.
constexpr auto kEscapeLetters = [] {
  std::array<char, 0x60> letters{};
  letters['"'] = '"';
  letters['\\'] = '\\';
  letters['\b'] = 'b';
  letters['\f'] = 'f';
  letters['\n'] = 'n';
  letters['\r'] = 'r';
  letters['\t'] = 't';
  return letters;
}();

// What escaping a block of 16 bytes can write at most (16 \u00XX escapes),
// with room for a block copied whole past it.
constexpr std::size_t kBlockRoom = 16 * 6 + 16;

// Escapes valid UTF-8 `text` from `position` on into `to`, which has room
// for `room` bytes, until the text ends or the room nearly does; returns the
// bytes written and moves `position`. Room for six bytes a byte of text and
// kBlockRoom more is always enough for all of it. The runs between escapes
// are copied as whole blocks, the output moving on by their length.
template <bool kWide>
std::size_t escapeInto(std::string_view text, std::size_t& position, char* const to,
                       std::size_t room) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  const auto* at = begin + position;
  char* out = to;
  const auto escape = [&](unsigned char c) {
    *out++ = '\\';
    if (const char letter = kEscapeLetters[c]; letter != 0) {
      *out++ = letter;
    } else {
      std::memcpy(out, "u00", 3);
      out[3] = hexDigit(c >> 4U);
      out[4] = hexDigit(c);
      out += 5;
    }
  };
  // A block is read from a run's start, up to 16 bytes on: 32 bytes left
  // keep those reads inside the text.
  while (end - at >= 32 && room - static_cast<std::size_t>(out - to) >= kBlockRoom) {
    unsigned mask = blockMask<Stops::Escapes, kWide>(at);
    unsigned done = 0;
    for (; mask != 0; mask &= mask - 1) {
      const auto stop = static_cast<unsigned>(std::countr_zero(mask));
      std::memcpy(out, at + done, 16);
      out += stop - done;
      escape(at[stop]);
      done = stop + 1;
    }
    std::memcpy(out, at + done, 16);
    out += 16 - done;
    at += 16;
  }
  while (at != end && room - static_cast<std::size_t>(out - to) >= 6) {
    if (stopsAt<Stops::Escapes>(*at)) {
      escape(*at);
    } else {
      *out++ = static_cast<char>(*at);
    }
    ++at;
  }
  position = static_cast<std::size_t>(at - begin);
  return static_cast<std::size_t>(out - to);
}

// Appends the JSON string of `text`, which is valid UTF-8.
template <bool kWide>
void appendKnownString(std::string& out, std::string_view text) {
  const std::size_t first = out.size();
  out.resize(first + 2 + text.size() * 6 + kBlockRoom);
  char* const to = out.data() + first;
  std::size_t position = 0;
  to[0] = '"';
  const std::size_t written = 1 + escapeInto<kWide>(text, position, to + 1, out.size() - first - 1);
  to[written] = '"';
  out.resize(first + written + 1);
}

// Whether `text` is valid UTF-8.
template <bool kWide>
bool validText(std::string_view text) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = at + text.size();
  while ((at = plainRun<Stops::Attention, kWide>(at, end)) != end) {
    const std::size_t length = utf8SequenceLength(
        std::string_view(reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at)));
    if (length == 0) return false;
    at += length;  // a quote, a backslash or a control character is one byte
  }
  return true;
}

// A string at least this long is not copied into the encoder's own bytes:
// it is borrowed, or escaped a block at a time as it is written.
constexpr std::size_t kLongAtLeast = 4096;
constexpr std::size_t kShortAtMost = 64;
constexpr std::size_t kEscapedBlock = 64 * 1024;

template <bool kWide>
class Encoder {
 public:
  bool encode(const JsonObject& object, KeyOrder order) {
    // The members in the order they are written, as pointers: a sorted
    // object of the usual few members is ordered on the stack (insertion,
    // so that equal keys keep their order), a larger one in a vector.
    using Member = JsonObject::value_type;
    constexpr std::size_t kOnStack = 16;
    std::array<const Member*, kOnStack> onStack{};
    std::vector<const Member*> onHeap;
    const Member** members = onStack.data();
    if (object.size() > kOnStack) {
      onHeap.resize(object.size());
      members = onHeap.data();
    }
    for (std::size_t i = 0; i < object.size(); ++i) {
      const Member* member = &object[i];
      std::size_t at = i;
      if (order == KeyOrder::Sorted) {
        for (; at > 0 && member->first < members[at - 1]->first; --at)
          members[at] = members[at - 1];
      }
      members[at] = member;
    }
    std::string& own = text_.own();
    own.reserve(2 + 40 * object.size());
    own.push_back('{');
    for (std::size_t i = 0; i < object.size(); ++i) {
      if (i > 0) own.push_back(',');
      if (!append(members[i]->first)) return false;
      own.push_back(':');
      if (!std::visit([&](auto scalar) { return append(scalar); }, members[i]->second)) {
        return false;
      }
    }
    own.push_back('}');
    return true;
  }

  JsonText& text() { return text_; }

 private:
  bool append(std::string_view text) {
    if (appendShortPlain(text)) return true;
    if (!validText<kWide>(text)) return false;
    return append(Utf8Text{text});
  }

  bool append(Utf8Text value) {
    const std::string_view text = value.text;
    if (appendShortPlain(text)) return true;
    if (text.size() < kLongAtLeast) {
      appendKnownString<kWide>(text_.own(), text);
      return true;
    }
    const auto* const end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
    const bool escaped = plainRun<Stops::Escapes, kWide>(end - text.size(), end) != end;
    text_.own().push_back('"');
    text_.addLong(text, escaped, kWide);
    text_.own().push_back('"');
    return true;
  }

  // Most strings are short printable ASCII (keys, identifiers, names):
  // checked and copied in one pass, with no room made for escapes.
  bool appendShortPlain(std::string_view text) {
    if (text.size() > kShortAtMost) return false;
    for (const char c : text) {
      if (stopsAt<Stops::Attention>(static_cast<unsigned char>(c))) return false;
    }
    std::string& own = text_.own();
    own.push_back('"');
    own.append(text);
    own.push_back('"');
    return true;
  }

  bool append(bool value) {
    text_.own().append(value ? "true" : "false");
    return true;
  }

  // The shortest text that reads back as the same double, as the JSON
  // library writes a number, always with a fraction or an exponent so that it
  // reads as a floating-point number: 1700000000.25, 1700000000.0, 1e+300.
  bool append(double value) {
    if (!std::isfinite(value)) return false;  // JSON has no text for these
    text_.own().append(nlohmann::json(value).dump());
    return true;
  }

  JsonText text_;
};

template <bool kWide>
std::optional<JsonText> encodeInPieces(const JsonObject& object, KeyOrder order) {
  try {
    Encoder<kWide> encoder;
    if (!encoder.encode(object, order)) return std::nullopt;
    return std::move(encoder.text());
  } catch (...) {
    return std::nullopt;  // no memory
  }
}

template <bool kWide>
std::optional<std::string> encodeWhole(const JsonObject& object, KeyOrder order) {
  try {
    std::optional<JsonText> text = encodeInPieces<kWide>(object, order);
    if (!text) return std::nullopt;
    if (text->whole()) return std::move(text->own());
    std::string whole;
    for (auto pieces = text->next(); !pieces.empty(); pieces = text->next()) {
      for (const std::string_view piece : pieces) whole.append(piece);
    }
    return whole;
  } catch (...) {
    return std::nullopt;  // no memory
  }
}

// ---- Decoding ---------------------------------------------------------------

// UTF-8 in strings, as a shift automaton: a byte's row holds, for every
// state, the state that follows, at the state's own 6-bit offset. Text of
// mixed sequence lengths then costs the same per byte as any other, since no
// branch depends on a sequence's length. From kAccept, the bytes that end a
// run of string text (a quote, a backslash, a control character, the
// terminating NUL) lead to kStop; overlong forms, surrogates and code points
// past U+10FFFF lead to kError.
namespace utf8 {

enum : unsigned {
  kAccept = 0,
  kNeed1 = 6,
  kNeed2 = 12,
  kNeed3 = 18,
  kAfterE0 = 24,  // the next byte must be A0-BF (not overlong)
  kAfterED = 30,  // 80-9F (no surrogate)
  kAfterF0 = 36,  // 90-BF (not overlong)
  kAfterF4 = 42,  // 80-8F (at most U+10FFFF)
  kStop = 48,
  kError = 54,
};

constexpr unsigned next(unsigned state, unsigned byte) {
  const auto within = [&](unsigned low, unsigned high) { return byte >= low && byte <= high; };
  switch (state) {
    case kAccept:
      if (byte < 0x20 || byte == '"' || byte == '\\') return kStop;
      if (byte < 0x80) return kAccept;
      if (within(0xC2, 0xDF)) return kNeed1;
      if (byte == 0xE0) return kAfterE0;
      if (byte == 0xED) return kAfterED;
      if (within(0xE1, 0xEF)) return kNeed2;
      if (byte == 0xF0) return kAfterF0;
      if (within(0xF1, 0xF3)) return kNeed3;
      if (byte == 0xF4) return kAfterF4;
      return kError;
    case kNeed1:
      return within(0x80, 0xBF) ? kAccept : kError;
    case kNeed2:
      return within(0x80, 0xBF) ? kNeed1 : kError;
    case kNeed3:
      return within(0x80, 0xBF) ? kNeed2 : kError;
    case kAfterE0:
      return within(0xA0, 0xBF) ? kNeed1 : kError;
    case kAfterED:
      return within(0x80, 0x9F) ? kNeed1 : kError;
    case kAfterF0:
      return within(0x90, 0xBF) ? kNeed2 : kError;
    case kAfterF4:
      return within(0x80, 0x8F) ? kNeed2 : kError;
    default:
      return kError;
  }
}

constexpr auto kRows = [] {
  std::array<Word, 256> rows{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (unsigned state = kAccept; state <= kError; state += 6) {
      rows[byte] |= Word{next(state, byte)} << state;
    }
  }
  return rows;
}();

// The state after `byte`; only the low six bits of a state count.
inline Word step(Word state, unsigned char byte) { return kRows[byte] >> (state & 63); }

#if defined(__SSE2__)
// String text checked 16 bytes at a time with SSE2, as masks of byte
// classes: a continuation byte must stand exactly where a lead byte before
// it asks for one, and the byte after E0, ED, F0 or F4 must lie in the range
// that keeps the code point neither overlong, a surrogate nor past U+10FFFF.
// What a block's last bytes ask of the next block is carried over.
struct Utf8Carry {
  unsigned need = 0;   // continuation bytes asked of the next block's first three
  unsigned after = 0;  // the block ended with E0 (bit 0), ED (1), F0 (2) or F4 (3)
};

// The offset of the first byte of `block` that ends a run of string text (a
// quote, a backslash, a control character), 16 when there is none, or -1
// when the text before it is not UTF-8 (a sequence cut short by that byte
// included).
inline int stringBlock(__m128i block, Utf8Carry& carry) {
  const auto mask = [](__m128i bytes) { return static_cast<unsigned>(_mm_movemask_epi8(bytes)); };
  const auto all = [](unsigned value) { return _mm_set1_epi8(static_cast<char>(value)); };
  const unsigned stops = mask(
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, all('"')), _mm_cmpeq_epi8(block, all('\\'))),
                   _mm_cmpeq_epi8(_mm_min_epu8(block, all(0x1F)), block)));
  const unsigned nonAscii = mask(block);
  const int stop = stops == 0 ? 16 : std::countr_zero(stops);
  const unsigned before = stops == 0 ? 0xFFFFU : (1U << stop) - 1;
  if (((nonAscii & before) | carry.need | carry.after) == 0) return stop;
  // Bytes of 0x80 and above compare as negative.
  const auto above = [&](unsigned value) {
    return mask(_mm_cmpgt_epi8(block, all(value))) & nonAscii;
  };
  const auto below = [&](unsigned value) { return mask(_mm_cmpgt_epi8(all(value), block)); };
  const auto equal = [&](unsigned value) { return mask(_mm_cmpeq_epi8(block, all(value))); };
  const unsigned lead = above(0xC1), lead3 = above(0xDF), lead4 = above(0xEF);
  const unsigned continuation = nonAscii & ~above(0xBF);
  const unsigned need = (lead << 1) | (lead3 << 2) | (lead4 << 3) | carry.need;
  const unsigned below90 = below(0x90), belowA0 = below(0xA0);
  const unsigned e0 = equal(0xE0), ed = equal(0xED), f0 = equal(0xF0), f4 = equal(0xF4);
  const unsigned wrong = (continuation ^ need) | (above(0xBF) & ~lead) | above(0xF4) |
                         (((e0 << 1) | (carry.after & 1U)) & belowA0) |
                         (((ed << 1) | ((carry.after >> 1) & 1U)) & continuation & ~belowA0) |
                         (((f0 << 1) | ((carry.after >> 2) & 1U)) & below90) |
                         (((f4 << 1) | ((carry.after >> 3) & 1U)) & continuation & ~below90);
  if ((wrong & before) != 0 || (stop < 16 && ((need >> stop) & 1U) != 0)) return -1;
  carry.need = need >> 16;
  carry.after = (e0 >> 15) | ((ed >> 15) << 1) | ((f0 >> 15) << 2) | ((f4 >> 15) << 3);
  return stop;
}
#endif

}  // namespace utf8

// The kinds of the open containers, one bit a level (set for an array), in
// words that start small and double as the nesting deepens: a shallow
// request never pays for the deepest one a frame could hold.
class Levels {
 public:
  Levels() = default;
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool innermostIsArray() const {
    return ((words_[(size_ - 1) / 64] >> ((size_ - 1) % 64)) & 1U) != 0;
  }

  void openOne(bool array) {
    if (size_ == capacity_ * 64) grow(size_ + 1);
    Word& word = words_[size_ / 64];
    const Word bit = Word{1} << (size_ % 64);
    word = array ? (word | bit) : (word & ~bit);
    ++size_;
  }

  // Opens `count` levels of one kind, in whole words where it can.
  void open(bool array, std::size_t count) {
    if (count == 1) return openOne(array);
    if (size_ + count > capacity_ * 64) grow(size_ + count);
    std::size_t from = size_;
    const std::size_t to = size_ + count;
    while (from < to) {
      const std::size_t bit = from % 64, bits = std::min<std::size_t>(64 - bit, to - from);
      const Word mask = (bits == 64 ? ~Word{0} : (Word{1} << bits) - 1) << bit;
      Word& word = words_[from / 64];
      word = array ? (word | mask) : (word & ~mask);
      from += bits;
    }
    size_ = to;
  }

  // How many of the innermost levels, up to `most`, are of the kind `array`:
  // a word at a time, counting the leading bits of the kind.
  std::size_t innermostOfKind(bool array, std::size_t most) const {
    if (most == 1) return size_ != 0 && innermostIsArray() == array ? 1 : 0;
    std::size_t count = 0, top = size_;
    while (top > 0 && count < most) {
      const std::size_t bits = (top - 1) % 64 + 1;  // levels of this word below `top`
      const Word word = array ? words_[(top - 1) / 64] : ~words_[(top - 1) / 64];
      const auto run = std::min<std::size_t>(
          static_cast<std::size_t>(std::countl_one(word << (64 - bits))), bits);
      count += run;
      top -= run;
      if (run < bits) break;
    }
    return std::min(count, most);
  }

  void close(std::size_t count) { size_ -= count; }

 private:
  void grow(std::size_t levels) {
    std::size_t capacity = capacity_;
    while (capacity * 64 < levels) capacity *= 2;
    auto words = std::make_unique<Word[]>(capacity);  // zeroed, as the bits above size_ are
    std::copy(words_, words_ + capacity_, words.get());
    heap_ = std::move(words);
    words_ = heap_.get();
    capacity_ = capacity;
  }

  static constexpr std::size_t kInlineWords = 4;
  Word inline_[kInlineWords] = {};
  std::unique_ptr<Word[]> heap_;
  Word* words_ = inline_;
  std::size_t capacity_ = kInlineWords;  // in words
  std::size_t size_ = 0;
};

// The bytes that stand for themselves in a string, one lookup each: those
// that stop no run that needs attention.
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    plain[byte] = !stopsAt<Stops::Attention>(static_cast<unsigned char>(byte));
  }
  return plain;
}();

// What each escape character stands for; 0 where it is none ("u" apart).
constexpr auto kSimpleEscapes = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// The decoder walks the text once, checking every byte against RFC 8259 as
// the JSON library does, and keeps only the string values of the members a
// request uses, as views of the text. A kept string that holds escapes is
// decoded in place, over its own escaped text, which is never shorter.
// Containers are tracked by one bit a level, opened and closed a run at a
// time, so any depth that fits in a frame is handled in constant stack space
// and at the cost of the bytes themselves.
//
// The text's terminating NUL (a std::string always has one) ends every scan
// that reads byte by byte: no token, escape, digit or UTF-8 sequence
// continues with a NUL, so the end needs no test of its own there, and a NUL
// inside the text fails the same way.
template <bool kWide>
class RequestDecoder {
 public:
  explicit RequestDecoder(std::string text) : text_(std::move(text)) {}

  std::optional<MessageObject> decode() {
    auto* at = reinterpret_cast<unsigned char*>(text_.data());
    end_ = at + text_.size();
    // The library skips a UTF-8 byte order mark at the very start.
    if (end_ - at >= 3 && at[0] == 0xEF && at[1] == 0xBB && at[2] == 0xBF) at += 3;
    const unsigned char first = token(at);
    if (first != '{' && first != '[') return std::nullopt;  // no top-level scalar
    topIsObject_ = first == '{';
    at = walk(at);
    if (at == nullptr) return std::nullopt;
    token(at);
    if (at != end_) return std::nullopt;
    return message();
  }

 private:
  // The cursor is a local of each function that moves it, handed on by
  // value and returned (nullptr for invalid text), never a member: bytes
  // written through a pointer to char could be a member, for all the
  // compiler knows, and it would then keep the cursor in memory.

  static constexpr std::size_t kNoMember = std::size(kRequestKeys);

  // The kept members, which stay where they were decoded: the message takes
  // the text's own buffer over.
  MessageObject message() {
    MessageObject::Spans spans{};
    for (std::size_t i = 0; i < std::size(kRequestKeys); ++i) {
      if (!members_[i]) continue;
      spans[i] = MessageObject::Span{static_cast<std::size_t>(members_[i]->data() - text_.data()),
                                     members_[i]->size()};
    }
    return MessageObject(std::move(text_), spans);
  }

  // The first byte of the next token, past any whitespace; 0 at the end.
  [[gnu::always_inline]] static unsigned char token(unsigned char*& at) {
    constexpr Word kSpaces =
        (Word{1} << ' ') | (Word{1} << '\n') | (Word{1} << '\r') | (Word{1} << '\t');
    unsigned char c = *at;
    while (c <= ' ' && ((kSpaces >> c) & 1U) != 0) c = *++at;
    return c;
  }

  // A value that is no string replaces a kept string of the same key.
  void drop(std::size_t& member) {
    if (member != kNoMember) members_[member].reset();
    member = kNoMember;
  }

  // Every container, from the top-level one at `at` on, iteratively.
  // `member` is the kept member whose value comes next, when a top-level key
  // named one.
  unsigned char* walk(unsigned char* at) {
    std::size_t member = kNoMember;
    while (true) {
      // A value, or the opening of containers whose first value comes next.
      unsigned char c = token(at);
      switch (c) {
        case '"': {
          std::string_view text;
          at = string(at + 1, member != kNoMember ? &text : nullptr);
          if (at == nullptr) return nullptr;
          if (member != kNoMember) members_[member] = text;
          break;
        }
        case '{':
          drop(member);
          ++at;
          levels_.openOne(false);
          if (token(at) != '}') {
            at = key(at, member);
            if (at == nullptr) return nullptr;
            continue;
          }
          break;  // an empty object, closed below
        case '[': {
          drop(member);
          const std::size_t opened = runOf<kWide>(at, end_, '[');
          at += opened;
          levels_.open(true, opened);
          if (token(at) != ']') continue;
          break;  // an empty array, closed below
        }
        case 't':
          drop(member);
          if (!literal(at, "true")) return nullptr;
          break;
        case 'f':
          drop(member);
          if (!literal(at, "false")) return nullptr;
          break;
        case 'n':
          drop(member);
          if (!literal(at, "null")) return nullptr;
          break;
        default:
          drop(member);
          at = number(at);
          if (at == nullptr) return nullptr;
      }
      // After a value: a comma and the next one, or the ends of containers.
      while (true) {
        if (levels_.empty()) return at;
        c = token(at);
        if (c == ',') {
          ++at;
          if (!levels_.innermostIsArray()) {
            at = key(at, member);
            if (at == nullptr) return nullptr;
          }
          break;
        }
        if (c != ']' && c != '}') return nullptr;
        const std::size_t closed = runOf<kWide>(at, end_, c);
        if (levels_.innermostOfKind(c == ']', closed) < closed) return nullptr;
        at += closed;
        levels_.close(closed);
      }
    }
  }

  // A member's key and its colon. `member` becomes the index of the kept key
  // it names, when it is a top-level member.
  [[gnu::always_inline]] unsigned char* key(unsigned char* at, std::size_t& member) {
    member = kNoMember;
    if (token(at) != '"') return nullptr;
    if (levels_.size() == 1 && topIsObject_) {
      std::string_view name;
      at = string(at + 1, &name);
      if (at == nullptr) return nullptr;
      for (std::size_t i = 0; i < std::size(kRequestKeys); ++i) {
        if (name == kRequestKeys[i]) member = i;
      }
    } else {
      at = string(at + 1, nullptr);
      if (at == nullptr) return nullptr;
    }
    if (token(at) != ':') return nullptr;
    return at + 1;
  }

  // The rest of a string from `at`, after its opening quote. With `kept`
  // given, it becomes the string's text: a view of the text itself, decoded
  // in place from its first escape on. A short plain string, a key most
  // often, is taken in one block.
  [[gnu::always_inline]] unsigned char* string(unsigned char* at, std::string_view* kept) {
    if (end_ - at >= 16) {
      const std::size_t length = shortPlainString<kWide>(at);
      if (length != kNotShort) {
        if (kept != nullptr) *kept = std::string_view(reinterpret_cast<const char*>(at), length);
        return at + length + 1;
      }
    }
    return longString(at, kept);
  }

  [[gnu::noinline]] unsigned char* longString(unsigned char* at, std::string_view* kept) {
    unsigned char* const start = at;
    if (!stringRun(at)) return nullptr;
    if (*at == '"') {
      if (kept != nullptr) {
        *kept = std::string_view(reinterpret_cast<const char*>(start),
                                 static_cast<std::size_t>(at - start));
      }
      return at + 1;
    }
    if (*at != '\\') return nullptr;  // a control character, or the end of the text
    if (kept == nullptr) return escapedString<false>(at, nullptr);
    unsigned char* const decoded = at;
    at = escapedString<true>(at, decoded);
    // The decoded text ends where the quote was written over it.
    if (at != nullptr) {
      *kept = std::string_view(reinterpret_cast<const char*>(start),
                               static_cast<std::size_t>(decodedEnd_ - start));
    }
    return at;
  }

  // Moves `at` past string text that is valid UTF-8 to the byte that ends
  // it: a quote, a backslash, a control character or the end. False when
  // the text is not UTF-8. Runs of ASCII go a block at a time; the rest
  // goes through the automaton, which hands back to the blocks when they
  // are plain again.
  bool stringRun(unsigned char*& at) const {
#if defined(__SSE2__)
    if constexpr (kWide) {
      utf8::Utf8Carry carry;
      while (true) {
        __m128i block;
        if (end_ - at >= 16) {
          block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        } else {
          // The last bytes, and NULs after them that end the run.
          alignas(16) unsigned char last[16] = {};
          std::memcpy(last, at, static_cast<std::size_t>(end_ - at));
          block = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
        }
        const int stop = utf8::stringBlock(block, carry);
        if (stop < 0) return false;
        at += stop;
        if (stop < 16) return true;
      }
    }
#endif
    at += plainRun<Stops::Attention, kWide>(at, end_) - at;
    if (*at < 0x80) return true;
    Word state = utf8::kAccept;
    while (end_ - at >= 16) {
      if ((state & 63) == utf8::kAccept && blockMask<Stops::Attention, kWide>(at) == 0) {
        at += 16;
        continue;
      }
      for (int i = 0; i < 16; ++i) {
        state = utf8::step(state, *at);
        if ((state & 63) >= utf8::kStop) return (state & 63) == utf8::kStop;
        ++at;
      }
    }
    while (true) {
      state = utf8::step(state, *at);
      if ((state & 63) >= utf8::kStop) return (state & 63) == utf8::kStop;
      ++at;
    }
  }

  // The rest of a string from an escape at `at` on, a character at a time,
  // so that text dense with escapes costs little more than any other: plain
  // ASCII goes as it is, an escape is decoded, and each other character is
  // checked as one UTF-8 sequence. Every step starts on a character, so no
  // state runs from one byte to the next. A long run of plain text goes a
  // block at a time. With kDecode the text is decoded in place from
  // `decoded` on, and decodedEnd_ is where it ends.
  template <bool kDecode>
  unsigned char* escapedString(unsigned char* at, unsigned char* decoded) {
    unsigned char* const end = end_;
    unsigned run = 0;  // plain bytes since the last character that was not
    while (true) {
      const unsigned char c = *at;
      if (kPlainAscii[c]) {
        if constexpr (kDecode) *decoded++ = c;
        ++at;
        if (++run % 16 == 0) {
          while (end - at >= 16 && blockMask<Stops::Attention, kWide>(at) == 0) {
            if constexpr (kDecode) {
              std::memmove(decoded, at, 16);  // never ahead of what is read
              decoded += 16;
            }
            at += 16;
          }
        }
        continue;
      }
      run = 0;
      if (c == '\\') {
        ++at;
        if (!escape<kDecode>(at, decoded)) return nullptr;
      } else if (c >= 0x80) {
        // The NUL after the text ends any sequence that runs into it.
        const std::size_t length = utf8SequenceLength(std::string_view(
            reinterpret_cast<const char*>(at), static_cast<std::size_t>(end - at)));
        if (length == 0) return nullptr;
        for (std::size_t i = 0; i < length; ++i) {
          if constexpr (kDecode) *decoded++ = *at;
          ++at;
        }
      } else {
        break;  // a quote, a control character, or the end of the text
      }
    }
    if (*at != '"') return nullptr;
    if constexpr (kDecode) decodedEnd_ = decoded;
    return at + 1;
  }

  // Four hex digits of a \u escape, after the "\u". A byte's table entry
  // is its digit's value, or 16 when it is no digit (the NUL after the text
  // among them, so that no byte past it is read).
  static bool codeUnit(unsigned char*& at, unsigned& unit) {
    static constexpr auto kDigits = [] {
      std::array<unsigned char, 256> digits{};
      for (unsigned byte = 0; byte < 256; ++byte) {
        const int value = hexValue(static_cast<char>(byte));
        digits[byte] = static_cast<unsigned char>(value < 0 ? 16 : value);
      }
      return digits;
    }();
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned digit = kDigits[*at];
      if (digit == 16) return false;
      unit = unit << 4U | digit;
      ++at;
    }
    return true;
  }

  // One escape after its backslash. With kDecode its text is written at
  // `decoded`, which moves past it; an escape is always longer than its
  // text, so this never overtakes the bytes still to be read.
  template <bool kDecode>
  [[gnu::always_inline]] static bool escape(unsigned char*& at, unsigned char*& decoded) {
    const unsigned char c = *at;
    if (c != 'u') {
      const char simple = kSimpleEscapes[c];
      if (simple == 0) return false;
      ++at;
      if constexpr (kDecode) *decoded++ = static_cast<unsigned char>(simple);
      return true;
    }
    ++at;
    unsigned unit = 0;
    if (!codeUnit(at, unit)) return false;
    unsigned codePoint = unit;
    if (unit - 0xD800U < 0x800U) {
      // A surrogate: a high one takes its low half from the escape after it.
      const std::optional<unsigned> paired = escapedCodePoint(unit, [&](unsigned& low) {
        if (at[0] != '\\' || at[1] != 'u') return false;
        at += 2;
        return codeUnit(at, low);
      });
      if (!paired) return false;
      codePoint = *paired;
    }
    if constexpr (kDecode) {
      // All four bytes are stored whatever the length: the escape read was at
      // least six bytes long, so they only reach bytes read already.
      char bytes[4];
      const std::size_t length = encodeUtf8(codePoint, bytes);
      std::memcpy(decoded, bytes, 4);
      decoded += length;
    }
    return true;
  }

  // true, false or null, whose first letter is at `at`.
  template <std::size_t kLength>
  [[gnu::always_inline]] bool literal(unsigned char*& at, const char (&word)[kLength]) const {
    constexpr std::size_t length = kLength - 1;
    if (static_cast<std::size_t>(end_ - at) < length || std::memcmp(at, word, length) != 0) {
      return false;
    }
    at += length;
    return true;
  }

  static bool isDigit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

  static bool digits(unsigned char*& at) {
    if (!isDigit(*at)) return false;
    do ++at;
    while (isDigit(*at));
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? whose value is a finite
  // double: the library refuses a number that overflows.
  [[gnu::always_inline]] static unsigned char* number(unsigned char* at) {
    const unsigned char* const start = at;
    if (*at == '-') ++at;
    const unsigned char* const integer = at;
    if (*at == '0') {
      ++at;
    } else if (!digits(at)) {
      return nullptr;
    }
    // The value is below 10 to the power of this, and certainly finite
    // while that is at most 300; only a number past it is read in full.
    auto magnitude = static_cast<std::ptrdiff_t>(at - integer);
    if (*at == '.') {
      ++at;
      if (!digits(at)) return nullptr;
    }
    if (*at == 'e' || *at == 'E') {
      ++at;
      const bool negative = *at == '-';
      if (*at == '+' || *at == '-') ++at;
      const unsigned char* const exponent = at;
      if (!digits(at)) return nullptr;
      std::ptrdiff_t value = 0;
      for (const unsigned char* digit = exponent; digit != at && value < 100000; ++digit) {
        value = value * 10 + (*digit - '0');
      }
      magnitude += negative ? -value : value;
    }
    if (magnitude > 300 && !finiteNumber(start, at)) return nullptr;
    return at;
  }

  [[gnu::noinline]] static bool finiteNumber(const unsigned char* start, const unsigned char* end) {
    const std::string text(reinterpret_cast<const char*>(start),
                           static_cast<std::size_t>(end - start));
    return std::isfinite(std::strtod(text.c_str(), nullptr));
  }

  std::string text_;
  unsigned char* end_ = nullptr;
  unsigned char* decodedEnd_ = nullptr;
  bool topIsObject_ = false;
  Levels levels_;
  std::optional<std::string_view> members_[std::size(kRequestKeys)];
};

template <bool kWide>
std::optional<MessageObject> decode(std::string text) {
  try {
    return RequestDecoder<kWide>(std::move(text)).decode();
  } catch (...) {
    return std::nullopt;  // no memory: a failed decode
  }
}

}  // namespace

void JsonText::addLong(std::string_view text, bool escaped, bool wide) {
  longs_.push_back({own_.size(), text, escaped});
  wide_ = wide;
}

void JsonText::restart() { ownAt_ = long_ = textAt_ = 0; }

std::span<const std::string_view> JsonText::next() {
  pieces_.clear();
  while (true) {
    const std::size_t ownEnd = long_ < longs_.size() ? longs_[long_].after : own_.size();
    if (ownAt_ < ownEnd) pieces_.push_back(std::string_view(own_).substr(ownAt_, ownEnd - ownAt_));
    ownAt_ = ownEnd;
    if (long_ == longs_.size()) break;
    const Long& text = longs_[long_];
    if (!text.escaped) {
      pieces_.push_back(text.text);
      ++long_;
      continue;
    }
    // A block of escaped text ends this call: the next one reuses the buffer.
    buffer_.resize(kEscapedBlock);
    const std::size_t written =
        wide_ ? escapeInto<true>(text.text, textAt_, buffer_.data(), buffer_.size())
              : escapeInto<false>(text.text, textAt_, buffer_.data(), buffer_.size());
    pieces_.push_back(std::string_view(buffer_).substr(0, written));
    if (textAt_ == text.text.size()) {
      ++long_;
      textAt_ = 0;
    }
    break;
  }
  return pieces_;
}

std::optional<MessageObject> decodeRequest(std::string text) {
  return decode<true>(std::move(text));
}

std::optional<std::string> encodeObject(const JsonObject& object, KeyOrder order) {
  return encodeWhole<true>(object, order);
}

std::optional<JsonText> encodeObjectInPieces(const JsonObject& object, KeyOrder order) {
  return encodeInPieces<true>(object, order);
}

namespace portable {

std::optional<MessageObject> decodeRequest(std::string text) {
  return decode<false>(std::move(text));
}

std::optional<std::string> encodeObject(const JsonObject& object, KeyOrder order) {
  return encodeWhole<false>(object, order);
}

}  // namespace portable
}  // namespace tarnwick
