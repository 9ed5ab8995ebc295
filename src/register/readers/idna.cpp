#include "register/readers/idna.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "register/readers/generated/compatibility_letters.h"
#include "register/readers/generated/label_properties.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace tarnwick::registration {
namespace {

// "U+00AD" and the like.
std::string codePointName(std::uint32_t point) {
  std::string digits;
  for (int shift = point > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) {
    digits += hexDigit(static_cast<unsigned>(point >> shift) & 0xFU, HexCase::Upper);
  }
  return "U+" + digits + ", which IDNA does not allow in a host";
}

// The code points of valid UTF-8, or nothing.
std::optional<std::vector<std::uint32_t>> codePoints(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text.substr(at));
    if (length == 0) return std::nullopt;
    auto lead = static_cast<unsigned char>(text[at]);
    std::uint32_t point = length == 1   ? lead
                          : length == 2 ? lead & 0x1Fu
                          : length == 3 ? lead & 0x0Fu
                                        : lead & 0x07u;
    for (std::size_t i = 1; i < length; ++i) {
      point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    }
    points.push_back(point);
    at += length;
  }
  return points;
}

// Whether `point` lies in one of the sorted, disjoint `ranges`.
template <std::size_t N>
bool inRanges(const std::uint32_t (&ranges)[N][2], std::uint32_t point) {
  const auto* after = std::upper_bound(
      std::begin(ranges), std::end(ranges), point,
      [](std::uint32_t p, const std::uint32_t(&range)[2]) { return p < range[0]; });
  return after != std::begin(ranges) && point <= (*(after - 1))[1];
}

// What UTS #46 maps `point` to, when that holds ASCII
// (compatibility_letters.h).
std::optional<std::string> asciiMapping(std::uint32_t point) {
  const auto* run = std::upper_bound(
      std::begin(kCompatibilityLetters), std::end(kCompatibilityLetters), point,
      [](std::uint32_t p, const CompatibilityLetters& entry) { return p < entry.first; });
  if (run == std::begin(kCompatibilityLetters) || (--run)->last < point) return std::nullopt;
  if (run->first == point) return std::string(run->text);
  return std::string(1, static_cast<char>(run->text[0] + static_cast<char>(point - run->first)));
}

// label_properties.h: one byte for each character a code point becomes.
enum Direction : unsigned { kL, kR, kAN, kEN, kNSM, kNeutral, kOther };
constexpr unsigned kDirectionBits = 7, kMark = 8, kVirama = 16;
enum Joining : unsigned { kNonJoining, kLeftJoining, kDual, kRightJoining, kTransparent };

std::string_view propertiesOf(std::uint32_t point) {
  const auto* row = std::upper_bound(
      std::begin(kLabelProperties), std::end(kLabelProperties), point,
      [](std::uint32_t p, const LabelProperties& entry) { return p < entry.first; });
  if (row == std::begin(kLabelProperties) || (--row)->last < point) return {};
  return {row->bytes, row->count};
}

// One character of the mapped host and its properties. The character is
// known where it matters, where it is ASCII or a joiner.
struct Unit {
  std::uint32_t point;
  unsigned properties;
  Direction direction() const { return static_cast<Direction>(properties & kDirectionBits); }
  Joining joining() const { return static_cast<Joining>(properties >> 5); }
};
constexpr std::uint32_t kUnknown = 0x110000;  // a character that need not be known
constexpr std::uint32_t kZeroWidthNonJoiner = 0x200C, kZeroWidthJoiner = 0x200D;

// The joiner rules of RFC 5892, appendix A, as ICU checks them
// (uts46.cpp, isLabelOkContextJ): a joiner follows a virama, or a
// non-joiner stands between characters that join towards it, with only
// transparent ones between.
bool joinersAllowed(const std::vector<Unit>& label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    const std::uint32_t point = label[i].point;
    if (point != kZeroWidthNonJoiner && point != kZeroWidthJoiner) continue;
    if (i == 0) return false;
    if ((label[i - 1].properties & kVirama) != 0) continue;
    if (point == kZeroWidthJoiner) return false;
    std::size_t before = i;
    while (before > 0 && label[before - 1].joining() == kTransparent) --before;
    if (before == 0) return false;
    const Joining left = label[before - 1].joining();
    if (left != kLeftJoining && left != kDual) return false;
    std::size_t after = i + 1;
    while (after < label.size() && label[after].joining() == kTransparent) ++after;
    if (after == label.size()) return false;
    const Joining right = label[after].joining();
    if (right != kRightJoining && right != kDual) return false;
  }
  return true;
}

// The Bidi Rule of RFC 5893 for one label, as ICU checks it (uts46.cpp,
// checkLabelBiDi); `rightToLeft` is set when the label holds an R, AL or AN
// character, which makes the whole host one that every label must pass in.
bool passesBidiRule(const std::vector<Unit>& label, bool& rightToLeft) {
  const auto bit = [](Direction direction) { return 1u << direction; };
  const Direction first = label.front().direction();
  std::size_t end = label.size();
  while (end > 1 && label[end - 1].direction() == kNSM) --end;
  const Direction last = end > 1 ? label[end - 1].direction() : first;
  unsigned all = 0;
  for (const Unit& unit : label) all |= bit(unit.direction());
  if ((all & (bit(kR) | bit(kAN))) != 0) rightToLeft = true;
  if (first == kL) {
    const unsigned allowed = bit(kL) | bit(kEN) | bit(kNeutral) | bit(kNSM);
    return (last == kL || last == kEN) && (all & ~allowed) == 0;
  }
  const unsigned allowed = bit(kR) | bit(kAN) | bit(kEN) | bit(kNeutral) | bit(kNSM);
  return first == kR && (last == kR || last == kEN || last == kAN) && (all & ~allowed) == 0 &&
         (all & (bit(kEN) | bit(kAN))) != (bit(kEN) | bit(kAN));
}

// The code points of a Punycode label's text after "xn--" (RFC 3492, 6.2),
// or nothing where it does not decode, as ICU's u_strFromPunycode refuses
// it: a bad digit, an overflow, a text that ends inside a number, a
// surrogate or a code point past U+10FFFF.
std::optional<std::vector<std::uint32_t>> punycodeDecoded(std::string_view text) {
  constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  constexpr std::uint32_t kMax = 0x7FFFFFFF;
  const auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    for (; delta > ((kBase - kTMin) * kTMax) / 2; k += kBase) delta /= kBase - kTMin;
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
  };
  std::vector<std::uint32_t> out;
  const std::size_t delimiter = text.rfind('-');
  std::size_t at = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (const char c : text.substr(0, delimiter)) out.push_back(static_cast<unsigned char>(c));
    at = delimiter + 1;
  }
  std::uint32_t n = 0x80, i = 0, bias = 72;
  while (at < text.size()) {
    const std::uint32_t old = i;
    for (std::uint32_t w = 1, k = kBase;; k += kBase) {
      if (at >= text.size()) return std::nullopt;
      const int value = digit(text[at++]);
      if (value < 0) return std::nullopt;
      const auto d = static_cast<std::uint32_t>(value);
      if (d > (kMax - i) / w) return std::nullopt;
      i += d * w;
      const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (d < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old, points, old == 0);
    if (i / points > kMax - n) return std::nullopt;
    n += i / points;
    i %= points;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, n);
    ++i;
  }
  return out;
}

bool isPunycodeLabel(const std::vector<Unit>& label) {
  return label.size() >= 4 && label[0].point == 'x' && label[1].point == 'n' &&
         label[2].point == '-' && label[3].point == '-';
}

// A Punycode label ("xn--..."), as ICU takes it (uts46.cpp, processLabel):
// its text must decode, to characters that IDNA would leave as they are
// (no capital, no dot, nothing mapped, ignored or disallowed), not to an
// "xn--" label again; the decoded label is then checked as any other.
// ICU also wants it in NFC, which is not checked here.
std::optional<std::vector<Unit>> punycodeLabel(const std::vector<Unit>& label) {
  std::string text;
  for (const Unit& unit : label) {
    if (unit.point >= 0x80) return std::nullopt;  // no Punycode digit
    text.push_back(static_cast<char>(unit.point));
  }
  if (text.size() == 4 || (text.size() > 5 && text.back() == '-')) return std::nullopt;
  const std::optional<std::vector<std::uint32_t>> points =
      punycodeDecoded(std::string_view(text).substr(4));
  if (!points) return std::nullopt;
  std::vector<Unit> decoded;
  for (const std::uint32_t point : *points) {
    const bool kept = point < 0x80 ? !(point >= 'A' && point <= 'Z') && point != '.'
                                   : inRanges(kKeptInHosts, point);
    const std::string_view properties = propertiesOf(point);
    if (!kept || properties.size() != 1) return std::nullopt;
    decoded.push_back({point, static_cast<unsigned char>(properties[0])});
  }
  if (isPunycodeLabel(decoded)) return std::nullopt;
  return decoded;
}

}  // namespace

os::StatusOr<std::string> idnToAscii(std::string_view utf8) {
  const auto refuse = [](const std::string& why) { return os::Status::invalid(why); };
  const std::optional<std::vector<std::uint32_t>> points = codePoints(utf8);
  if (!points) return refuse("it is not UTF-8");
  std::vector<Unit> units;
  for (std::uint32_t point : *points) {
    if (point >= 'A' && point <= 'Z') point += 'a' - 'A';
    if (inRanges(kDisallowedInHosts, point)) return refuse("it holds " + codePointName(point));
    if (inRanges(kIgnoredInHosts, point)) continue;
    const std::string_view properties = propertiesOf(point);
    if (properties.empty()) return refuse("it holds " + codePointName(point));
    // A compatibility form brings its ASCII; any other character stays
    // unknown but for its properties (none becomes a joiner or ASCII).
    const std::optional<std::string> ascii = point < 0x80 ? std::nullopt : asciiMapping(point);
    const std::optional<std::vector<std::uint32_t>> text =
        ascii ? codePoints(*ascii)
              : std::vector<std::uint32_t>(properties.size(),
                                           properties.size() == 1 ? point : kUnknown);
    if (!text || text->size() != properties.size()) {
      return refuse("it holds " + codePointName(point));
    }
    for (std::size_t i = 0; i < properties.size(); ++i) {
      units.push_back({(*text)[i], static_cast<unsigned char>(properties[i])});
    }
  }
  std::string out;
  std::vector<Unit> label;
  bool rightToLeft = false, bidiBroken = false;
  std::string why;
  const auto endLabel = [&]() -> bool {
    std::size_t foreign = 0;
    std::string ascii;
    for (const Unit& unit : label) {
      if (unit.point < 0x80) {
        ascii.push_back(static_cast<char>(unit.point));
      } else {
        ++foreign;
      }
    }
    std::optional<std::vector<Unit>> checked = label;
    if (isPunycodeLabel(label)) checked = punycodeLabel(label);
    if (!checked) {
      why = "an \"xn--\" label does not decode to what IDNA leaves as it is";
      return false;
    }
    if (!checked->empty()) {
      if ((checked->front().properties & kMark) != 0) {
        why = "a label begins with a combining mark";
        return false;
      }
      if (!joinersAllowed(*checked)) {
        why = "a joiner (U+200C or U+200D) stands where the joiner rules refuse it";
        return false;
      }
      if (!passesBidiRule(*checked, rightToLeft)) bidiBroken = true;
    }
    out += foreign > 0 ? "xn--" + ascii + "-" + std::to_string(foreign) : ascii;
    label.clear();
    return true;
  };
  for (const Unit& unit : units) {
    if (unit.point == '.') {
      if (!endLabel()) return refuse(why);
      out.push_back('.');
    } else {
      label.push_back(unit);
    }
  }
  // An empty result is refused (url_idna_icu.cc), as a host of nothing but
  // a soft hyphen.
  if (!endLabel()) return refuse(why);
  if (rightToLeft && bidiBroken) return refuse("it breaks the Bidi Rule");
  if (out.empty()) return refuse("nothing of it is left");
  return out;
}

}  // namespace tarnwick::registration
