// IDNA as the browsers run it on a URL's host, through ICU: UTS #46's
// mapping, the Bidi Rule (RFC 5893), the joiner rules (RFC 5892) and
// Punycode, as far as they decide whether a host is an extension ID.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace tarnwick::registration {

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
// The failure is Status::invalid, saying which rule refused the host.
os::StatusOr<std::string> idnToAscii(std::string_view utf8);

}  // namespace tarnwick::registration
