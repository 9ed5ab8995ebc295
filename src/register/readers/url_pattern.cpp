#include "register/readers/url_pattern.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "register/readers/idna.h"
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

os::StatusOr<std::string> canonicalHost(std::string_view text) {
  const auto refuse = [](const std::string& why) { return os::Status::invalid(why); };
  const char* const badCharacter = "it holds a character or an escape that a host may not";
  std::string simple;
  bool nonAscii = false;
  if (!simpleHost(text, simple, nonAscii)) return refuse(badCharacter);
  if (nonAscii) {
    // IDNA sees the host as the simple pass leaves it: escapes decoded,
    // ASCII lower-cased, a space escaped again (url_canon_host.cc,
    // DoIdnHost).
    const os::StatusOr<std::string> ascii = idnToAscii(simple);
    if (!ascii.ok()) return ascii.status();
    std::string again;
    // The mapping may bring new escapes and characters; they are checked
    // like any others.
    if (!simpleHost(*ascii, again, nonAscii) || nonAscii) return refuse(badCharacter);
    simple = std::move(again);
  }
  if (!simple.empty() && simple.front() == '[') {
    // An IPv6 address, checked loosely: hexadecimal digits, colons and dots.
    bool valid = simple.back() == ']' && simple.size() >= 4;
    for (const char c : std::string_view(simple).substr(1, simple.size() - 2)) {
      valid = valid && (hexValue(c) >= 0 || c == ':' || c == '.');
    }
    if (!valid) return refuse("it is no IPv6 address");
  } else if (simple.find_first_of("[]") != std::string::npos) {
    return refuse(badCharacter);
  } else if (ipv4Kind(simple) == Ipv4::Invalid) {
    return refuse("it ends in a number, so it must be an IPv4 address, and it is none");
  }
  return simple;
}

os::StatusOr<OriginPattern> parseOriginPattern(std::string_view entry) {
  OriginPattern pattern;
  const auto refuse = [](const std::string& why) { return os::Status::invalid(why); };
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
  os::StatusOr<std::string> canonical = canonicalHost(host);
  if (!canonical.ok()) return refuse("its host is not valid: " + canonical.status().message());
  pattern.host = std::move(canonical).value();
  return pattern;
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
