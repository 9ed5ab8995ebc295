#!/usr/bin/env python3
"""The doctor's reading of a URL pattern's host against ICU's IDNA, the code
the browser runs (url/url_idna_icu.cc: uidna_openUTS46 with the Bidi Rule,
the joiner rules and nontransitional processing; the hyphen and length
errors ignored; an empty result refused). Random hosts are drawn from
ASCII, right-to-left letters and digits, combining marks, viramas, joiners,
joining letters, compatibility forms, Punycode labels and dots; whether a
host is valid must agree, and a valid host whose labels ICU leaves in ASCII
must read the same. The system's ICU is older than the browser's:
characters are drawn from long-assigned ones. Usage: SCRIPT READER [CASES]"""
import ctypes
import ctypes.util
import random
import re
import subprocess
import sys
import unicodedata

reader = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
library = ctypes.util.find_library("icuuc")
if library is None and sys.platform == "darwin":
    # Apple's own ICU, which its frameworks use: in the shared cache, where
    # dlopen finds it by this path though no file is there (macOS 11 on).
    library = "/usr/lib/libicucore.dylib"
if library is None:
    print("SKIPPED: no ICU library (libicuuc) here")
    sys.exit(77)
try:
    icu = ctypes.CDLL(library)
except OSError as failure:
    print(f"SKIPPED: ICU ({library}) could not be loaded: {failure}")
    sys.exit(77)
print(f"ICU: {library}")
suffix = "_" + library.rsplit(".so.", 1)[-1].split(".")[0] if ".so." in library else ""


def function(name):
    return getattr(icu, name + suffix) if hasattr(icu, name + suffix) else getattr(icu, name)


class Info(ctypes.Structure):
    _fields_ = [("size", ctypes.c_int16), ("isTransitionalDifferent", ctypes.c_int8),
                ("reservedB3", ctypes.c_int8), ("errors", ctypes.c_uint32),
                ("reservedI2", ctypes.c_int32), ("reservedI3", ctypes.c_int32)]


CHECK_BIDI, CHECK_CONTEXTJ, NONTRANSITIONAL_TO_ASCII, NONTRANSITIONAL_TO_UNICODE = 4, 8, 0x10, 0x20
# Empty label, label and name too long, leading and trailing hyphen, "??--".
IGNORED = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20
error = ctypes.c_int(0)
open_idna = function("uidna_openUTS46")
open_idna.restype = ctypes.c_void_p
idna = open_idna(CHECK_BIDI | CHECK_CONTEXTJ | NONTRANSITIONAL_TO_ASCII |
                 NONTRANSITIONAL_TO_UNICODE, ctypes.byref(error))
if error.value > 0 or not idna:
    sys.exit("ICU could not open its UTS #46 data (error %d)" % error.value)
to_ascii = function("uidna_nameToASCII_UTF8")
to_ascii.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p,
                     ctypes.c_int32, ctypes.POINTER(Info), ctypes.POINTER(ctypes.c_int)]


def browser(host):
    """What the browser makes of `host`, or None where it refuses it. Before
    IDNA, the browser escapes a space (url_canon_host.cc, DoIdnHost)."""
    data = host.replace(" ", "%20").encode()
    out = ctypes.create_string_buffer(4 * len(data) + 64)
    info = Info(size=ctypes.sizeof(Info))
    status = ctypes.c_int(0)
    length = to_ascii(idna, data, len(data), out, len(out), ctypes.byref(info), ctypes.byref(status))
    if status.value > 0 or info.errors & ~IGNORED or length == 0:
        return None
    return out.raw[:length].decode()


def pool(first, last):
    return [chr(c) for c in range(first, last + 1)]


POOLS = [
    list("abcdefghijklmnop") + list("XYZ"),  # L
    list("0123456789"),  # EN
    list("-"),  # ES
    list(".") + ["\u3002", "\uff0e"],  # dots, as typed and as mapped
    pool(0x05D0, 0x05EA) + pool(0x2135, 0x2138),  # Hebrew letters (R), and symbols mapped to them
    pool(0x0627, 0x063A) + pool(0x0641, 0x064A),  # Arabic letters (AL; joining R and D)
    pool(0x0660, 0x0669) + pool(0x06F0, 0x06F9),  # Arabic-Indic digits (AN), extended ones (EN)
    pool(0x0300, 0x0314) + pool(0x05B0, 0x05B9) + pool(0x064B, 0x0652),  # marks (NSM, transparent)
    ["\u0903", "\u093e", "\u20dd"],  # spacing and enclosing marks
    pool(0x0915, 0x0939) + ["\u094d", "\u0d4d"],  # Devanagari letters, viramas
    ["\u200c", "\u200d"],  # joiners
    ["\u00e9", "\u03b1", "\u0436", "\u4e2d", "\u00a0", "\u2022", "\u00ad", "\u2488", "\ufb04",
     "\u24b6", "\u0080", "\u200e", "\u0640", "\u00b7", "\u0020"],  # others
]
rng = random.Random(20261213)
# Punycode labels, dots around them: encodings of short texts from the
# pools above (brought to NFC first, which the reader does not check), and
# texts that may not decode.
letters = [c for group in POOLS for c in group if c != "."]
PUNYCODE = []
for _ in range(300):
    text = unicodedata.normalize("NFC", "".join(rng.choice(letters) for _ in range(rng.randrange(1, 5))))
    encoded = text.encode("punycode").decode()
    garbage = "".join(rng.choice("abcxyz0189-") for _ in range(rng.randrange(0, 8)))
    PUNYCODE.append(".xn--" + (encoded if rng.random() < 0.7 else garbage) + ".")
POOLS.append(PUNYCODE)
hosts = set()
while len(hosts) < count:
    chosen = rng.sample(range(len(POOLS)), rng.randrange(1, 5))
    hosts.add("".join(rng.choice(POOLS[rng.choice(chosen)]) for _ in range(rng.randrange(1, 9))))
hosts = sorted(hosts)
result = subprocess.run([reader], input="\0".join(hosts).encode(), capture_output=True, check=True)
answers = result.stdout.decode().split("\n")[:-1]
assert len(answers) == len(hosts), (len(answers), len(hosts))
disagreements = []
compared = refused = 0
for host, ours in zip(hosts, answers):
    # A host all in ASCII never reaches IDNA (url_canon_host.cc,
    # DoHostSubstring). ICU before 74 takes a Punycode label that decodes to
    # "xn--..."; the browser's does not.
    if host.isascii() or "xn--xn--" in host:
        continue
    theirs = browser(host)
    if theirs is not None:
        # What follows IDNA in the browser (escapes, the IPv4 rules) is not
        # ICU's; hosts it would decide on are left out.
        last = theirs.rstrip(".").rsplit(".", 1)[-1]
        if re.fullmatch(r"[0-9]+|0x[0-9a-f]*", last) or re.search(r"[^a-z0-9.\-%]", theirs):
            continue
    compared += 1
    refused += theirs is None
    if (ours == "refused") != (theirs is None):
        disagreements.append((host, ours, theirs))
        continue
    if theirs is not None:
        labels = theirs.split(".")
        mine = ours.split(".")
        same = len(labels) == len(mine) and all(
            a == b if not a.startswith("xn--") else b.startswith("xn--") for a, b in zip(labels, mine))
        if not same:
            disagreements.append((host, ours, theirs))
for host, ours, theirs in disagreements[:20]:
    print("host %s: the doctor reads %s, ICU %s" % (ascii(host), ours, theirs or "refused"))
print("idna differential: %d of %d hosts compared agree (%d of them refused by ICU)" %
      (compared - len(disagreements), compared, refused))
sys.exit(1 if disagreements else 0)
