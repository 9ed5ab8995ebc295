#include "register/readers/url_pattern.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "register/readers/generated/compatibility_letters.h"
#include "register/readers/generated/label_properties.h"
#include "util/hex.h"
#include "util/utf8.h"

namespace tarnwick::registration {
namespace {

constexpr std::string_view kScheme = "chrome-extension";

// url/url_canon_host.cc, kHostCharLookup: what each ASCII character of a host
// becomes. 0: not allowed; kEscaped: allowed, written as an escape; else the
// character (letters lower-cased).
constexpr unsigned char kEscaped = 0xFF;
constexpr unsigned char hostCharacter(unsigned char c) {
  if (c < 0x20 || c >= 0x7F) return 0;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
  switch (c) {
    case '#':
    case '%':
    case '/':
    case '<':
    case '>':
    case '?':
    case '@':
    case '\\':
    case '^':
    case '|':
      return 0;
    case ' ':
    case '*':
      return kEscaped;
    default:
      return c;
  }
}

// DoSimpleHost: escapes decoded, each ASCII character checked and
// lower-cased, other bytes passed on (and `nonAscii` set). False when a
// character or an escape makes the host invalid. A space is still taken,
// escaped (url_features.cc, IsDisallowingSpaceCharacterInURLHostParsing is
// off in the browser we check against).
bool simpleHost(std::string_view host, std::string& out, bool& nonAscii) {
  nonAscii = false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    auto byte = static_cast<unsigned char>(host[i]);
    if (byte == '%') {
      if (i + 2 >= host.size()) return false;
      const int high = hexValue(host[i + 1]), low = hexValue(host[i + 2]);
      if (high < 0 || low < 0) return false;
      byte = static_cast<unsigned char>(high * 16 + low);
      i += 2;
    }
    if (byte >= 0x80) {
      out.push_back(static_cast<char>(byte));
      nonAscii = true;
      continue;
    }
    const unsigned char replacement = hostCharacter(byte);
    if (replacement == 0) return false;
    if (replacement == kEscaped) {
      out += byte == ' ' ? "%20" : "%2A";
    } else {
      out.push_back(static_cast<char>(replacement));
    }
  }
  return true;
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

// IDNToASCII as UTS #46 does it with the options the browser sets
// (url/url_idna_icu.cc: nontransitional, the Bidi Rule and the joiner rules,
// without the STD3 rules; the hyphen and length errors ignored), as far as
// it decides whether a host is an extension ID or invalid: the ignored
// characters (a soft hyphen, a zero-width space...) go, the compatibility
// forms that map to ASCII (full-width, circled and mathematical letters,
// ligatures, "a/s"...) become it, and a disallowed character, a label that
// begins with a combining mark, a joiner out of place or a host that breaks
// the Bidi Rule makes it invalid. A label that keeps another non-ASCII
// character becomes an "xn--" label: its Punycode form keeps the label's
// ASCII as it is, which the caller then checks, and no extension ID can
// equal it. Unlike ICU, the mapped text is not brought to NFC: composing
// changes neither a label's first character, nor its directions, nor
// what stands before a joiner.
std::optional<std::string> idnToAscii(std::string_view utf8) {
  const std::optional<std::vector<std::uint32_t>> points = codePoints(utf8);
  if (!points) return std::nullopt;
  std::vector<Unit> units;
  for (std::uint32_t point : *points) {
    if (point >= 'A' && point <= 'Z') point += 'a' - 'A';
    if (inRanges(kDisallowedInHosts, point)) return std::nullopt;
    if (inRanges(kIgnoredInHosts, point)) continue;
    const std::string_view properties = propertiesOf(point);
    if (properties.empty()) return std::nullopt;
    // A compatibility form brings its ASCII; any other character stays
    // unknown but for its properties (none becomes a joiner or ASCII).
    const std::optional<std::string> ascii = point < 0x80 ? std::nullopt : asciiMapping(point);
    const std::optional<std::vector<std::uint32_t>> text =
        ascii ? codePoints(*ascii)
              : std::vector<std::uint32_t>(properties.size(),
                                           properties.size() == 1 ? point : kUnknown);
    if (!text || text->size() != properties.size()) return std::nullopt;
    for (std::size_t i = 0; i < properties.size(); ++i) {
      units.push_back({(*text)[i], static_cast<unsigned char>(properties[i])});
    }
  }
  std::string out;
  std::vector<Unit> label;
  bool rightToLeft = false, bidiBroken = false;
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
    if (!checked) return false;
    if (!checked->empty()) {
      if ((checked->front().properties & kMark) != 0 || !joinersAllowed(*checked)) return false;
      if (!passesBidiRule(*checked, rightToLeft)) bidiBroken = true;
    }
    out += foreign > 0 ? "xn--" + ascii + "-" + std::to_string(foreign) : ascii;
    label.clear();
    return true;
  };
  for (const Unit& unit : units) {
    if (unit.point == '.') {
      if (!endLabel()) return std::nullopt;
      out.push_back('.');
    } else {
      label.push_back(unit);
    }
  }
  // An empty result is refused (url_idna_icu.cc), as a host of nothing but
  // a soft hyphen.
  if (!endLabel() || (rightToLeft && bidiBroken) || out.empty()) return std::nullopt;
  return out;
}

bool isDigits(std::string_view text, bool hex) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (hex ? hexValue(c) < 0 : (c < '0' || c > '9')) return false;
  }
  return true;
}

// url/url_canon_ip.cc: a host whose last label is a number is an IPv4
// address, and must then be a valid one (at most four numbers, decimal,
// octal or 0x hexadecimal, the last filling what the others leave).
enum class Ipv4 { NotAnAddress, Invalid, Valid };

Ipv4 ipv4Kind(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const auto numeric = [](std::string_view part) {
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      return part.size() == 2 || isDigits(part.substr(2), true);
    }
    return isDigits(part, false);
  };
  if (!numeric(parts.back())) return Ipv4::NotAnAddress;
  if (parts.size() > 4) return Ipv4::Invalid;
  std::vector<unsigned long long> values;
  for (const std::string_view part : parts) {
    if (!numeric(part)) return Ipv4::Invalid;
    unsigned long long value = 0;
    unsigned base = 10;
    std::string_view digits = part;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      digits = part.substr(2);
    } else if (part.size() > 1 && part[0] == '0') {
      base = 8;
      digits = part.substr(1);
    }
    for (const char c : digits) {
      const int digit = hexValue(c);
      if (digit < 0 || static_cast<unsigned>(digit) >= base) return Ipv4::Invalid;
      value = value * base + static_cast<unsigned>(digit);
      if (value > 0xFFFFFFFFull) return Ipv4::Invalid;
    }
    values.push_back(value);
  }
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i] > 255) return Ipv4::Invalid;
  }
  const unsigned long long room = 1ull << (8 * (5 - values.size()));
  return values.back() < room ? Ipv4::Valid : Ipv4::Invalid;
}

}  // namespace

std::optional<std::string> canonicalHost(std::string_view text) {
  std::string simple;
  bool nonAscii = false;
  if (!simpleHost(text, simple, nonAscii)) return std::nullopt;
  if (nonAscii) {
    // IDNA sees the host as the simple pass leaves it: escapes decoded,
    // ASCII lower-cased, a space escaped again (url_canon_host.cc,
    // DoIdnHost).
    const std::optional<std::string> ascii = idnToAscii(simple);
    if (!ascii) return std::nullopt;
    std::string again;
    // The mapping may bring new escapes and characters; they are checked
    // like any others.
    if (!simpleHost(*ascii, again, nonAscii) || nonAscii) return std::nullopt;
    simple = std::move(again);
  }
  if (!simple.empty() && simple.front() == '[') {
    // An IPv6 address, checked loosely: hexadecimal digits, colons and dots.
    if (simple.back() != ']' || simple.size() < 4) return std::nullopt;
    for (const char c : std::string_view(simple).substr(1, simple.size() - 2)) {
      if (hexValue(c) < 0 && c != ':' && c != '.') return std::nullopt;
    }
    return simple;
  }
  if (simple.find_first_of("[]") != std::string::npos) return std::nullopt;
  if (ipv4Kind(simple) == Ipv4::Invalid) return std::nullopt;
  return simple;
}

os::Status parseOriginPattern(std::string_view entry, OriginPattern* parsed) {
  OriginPattern pattern;
  const auto refuse = [](const char* why) { return os::Status::invalid(why); };
  if (entry == "<all_urls>") return refuse("it matches every URL, which is not allowed");
  std::size_t schemeEnd = entry.find("://");
  const bool standardSeparator = schemeEnd != std::string_view::npos;
  if (!standardSeparator) schemeEnd = entry.find(':');
  if (schemeEnd == std::string_view::npos) return refuse("it has no scheme");
  const std::string_view scheme = entry.substr(0, schemeEnd);
  if (scheme == "*") {
    pattern.anyScheme = true;
  } else if (scheme != kScheme) {
    return refuse("its scheme is not chrome-extension");
  }
  if (!standardSeparator) return refuse("its scheme is not followed by \"://\"");
  const std::size_t hostStart = schemeEnd + 3;
  if (hostStart >= entry.size()) return refuse("it has no host");
  const std::size_t hostEnd = entry.find('/', hostStart);
  if (hostEnd == hostStart) return refuse("it has no host");
  if (hostEnd == std::string_view::npos) return refuse("it has no path (end it with \"/\")");
  const std::string_view hostAndPort = entry.substr(hostStart, hostEnd - hostStart);
  std::size_t portSeparator = std::string_view::npos;
  if (hostAndPort[0] != '[') {
    portSeparator = hostAndPort.find(':');
  } else {
    const std::size_t close = hostAndPort.find(']');
    if (close == std::string_view::npos) return refuse("its host is not valid");
    if (close == 1) return refuse("it has no host");
    if (close < hostAndPort.size() - 1) {
      if (hostAndPort[close + 1] != ':') return refuse("its host is not valid");
      portSeparator = close + 1;
    }
  }
  // The extension scheme has no default port, so "*" is the only port.
  if (portSeparator != std::string_view::npos && hostAndPort.substr(portSeparator + 1) != "*") {
    return refuse("it has a port other than \"*\"");
  }
  std::string_view host = hostAndPort.substr(0, portSeparator);
  if (host.empty()) return refuse("it has no host");
  if (host == "*" || host.substr(0, 2) == "*.") {
    return refuse("its host is a wildcard, which is not allowed");
  }
  if (host.find('*') != std::string_view::npos) return refuse("its host holds a \"*\"");
  const std::optional<std::string> canonical = canonicalHost(host);
  if (!canonical) return refuse("its host is not valid");
  pattern.host = *canonical;
  *parsed = std::move(pattern);
  return {};
}

bool patternAllows(const OriginPattern& pattern, std::string_view id) {
  if (pattern.anyScheme) return false;
  // Trailing dots do not count: the real browser allows "ID.." as it allows
  // "ID." (url_pattern.cc strips one as it matches; the rest it loses on the
  // way, as the differential test against it shows).
  std::string_view host = pattern.host;
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host == id;
}

}  // namespace tarnwick::registration
