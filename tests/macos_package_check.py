#!/usr/bin/env python3
"""Checks the expanded macOS installer package (tests/macos_package_test).

Usage: macos_package_check.py EXPANDED STAGED_ROOT

EXPANDED holds what the package's xar archive held: Distribution and
tarnwick-host.pkg/ (PackageInfo, Payload, Scripts, Bom). It checks every
path of the payload, its owner and mode, against the table below; that both
programs are universal (x86_64 and arm64); that the Bom lists exactly what
the payload holds, with the same modes, owners, sizes and cksum checksums;
that the scripts are the postinstall alone; and that the two XML files name
the package as the other expects. Then it writes the payload out under
STAGED_ROOT, with its modes, for the postinstall to run against.
"""
import gzip
import os
import stat
import struct
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "packaging", "macos"))
import bom  # noqa: E402

PREFIX = "./Library/Tarnwick"
DIRECTORY, PROGRAM, DATA = 0o40755, 0o100755, 0o100644
EXPECTED = {
    ".": DIRECTORY,
    "./Library": DIRECTORY,
    PREFIX: DIRECTORY,
    PREFIX + "/bin": DIRECTORY,
    PREFIX + "/bin/tarnwick-register": PROGRAM,
    PREFIX + "/libexec": DIRECTORY,
    PREFIX + "/libexec/tarnwick": DIRECTORY,
    PREFIX + "/libexec/tarnwick/tarnwick-host": PROGRAM,
    PREFIX + "/share": DIRECTORY,
    PREFIX + "/share/man": DIRECTORY,
    PREFIX + "/share/man/man1": DIRECTORY,
    PREFIX + "/share/man/man1/tarnwick-register.1": DATA,
    PREFIX + "/share/tarnwick": DIRECTORY,
    PREFIX + "/share/tarnwick/extension-ids": DATA,
    PREFIX + "/uninstall": PROGRAM,
}
# Mach-O CPU types in a universal binary's header.
X86_64, ARM64 = 0x01000007, 0x0100000C

failures = []


def fail(message):
    failures.append(message)
    print("macOS package: " + message)


def read_cpio(data):
    """The entries of a cpio archive in the portable (odc) format, as
    (name, mode, uid, gid, content)."""
    entries, at = [], 0
    while True:
        header = data[at:at + 76].decode("ascii")
        if header[:6] != "070707":
            raise ValueError(f"no cpio header at {at}")
        mode, uid, gid = (int(header[i:i + 6], 8) for i in (18, 24, 30))
        name_size, file_size = int(header[59:65], 8), int(header[65:76], 8)
        name = data[at + 76:at + 76 + name_size - 1].decode()
        content = data[at + 76 + name_size:at + 76 + name_size + file_size]
        at += 76 + name_size + file_size
        if name == "TRAILER!!!":
            return entries
        entries.append((name, mode, uid, gid, content))


def universal_architectures(content):
    magic, count = struct.unpack_from(">II", content, 0)
    if magic != 0xCAFEBABE:
        return set()
    return {struct.unpack_from(">I", content, 8 + 20 * i)[0] for i in range(count)}


def main(expanded, staged):
    component = os.path.join(expanded, "tarnwick-host.pkg")
    with open(os.path.join(component, "Payload"), "rb") as source:
        payload = read_cpio(gzip.decompress(source.read()))
    listed = {name: (mode, uid, gid) for name, mode, uid, gid, _ in payload}
    for name in sorted(set(listed) | set(EXPECTED)):
        if name not in listed:
            fail(f"{name} is missing")
        elif name not in EXPECTED:
            fail(f"{name} should not be there")
        elif listed[name] != (EXPECTED[name], 0, 0):
            mode, uid, gid = listed[name]
            fail(f"{name} is {mode:o} {uid}/{gid}, not {EXPECTED[name]:o} 0/0")
    for name, _, _, _, content in payload:
        if name.endswith(("/tarnwick-host", "/tarnwick-register")):
            if universal_architectures(content) != {X86_64, ARM64}:
                fail(f"{name} is not universal (x86_64 and arm64)")

    # The Bom, as a reader of the format finds it, against the payload.
    in_bom = {path: (mode, uid, gid, size, checksum)
              for path, mode, uid, gid, size, checksum, _ in bom.read(os.path.join(component, "Bom"))}
    for name, mode, uid, gid, content in payload:
        regular = stat.S_ISREG(mode)
        wanted = (mode, uid, gid, len(content) if regular else 0,
                  bom.cksum(content) if regular else 0)
        if in_bom.get(name) != wanted:
            fail(f"the Bom has {in_bom.get(name)} for {name}, the payload {wanted}")
    if set(in_bom) != set(listed):
        fail(f"the Bom lists {sorted(set(in_bom) ^ set(listed))} unlike the payload")

    with open(os.path.join(component, "Scripts"), "rb") as source:
        scripts = {name: mode for name, mode, _, _, _ in read_cpio(gzip.decompress(source.read()))}
    if scripts != {".": DIRECTORY, "./postinstall": PROGRAM}:
        fail(f"the scripts are {scripts}, not the postinstall alone")

    info = ElementTree.parse(os.path.join(component, "PackageInfo")).getroot()
    if (info.get("identifier"), info.get("install-location"), info.get("auth")) != (
            "com.tarnwick.host", "/", "root"):
        fail("PackageInfo does not install com.tarnwick.host at / as root")
    if info.find("payload").get("numberOfFiles") != str(len(payload)):
        fail("PackageInfo counts another number of files than the payload holds")
    if info.find("scripts/postinstall").get("file") != "./postinstall":
        fail("PackageInfo does not name the postinstall")
    distribution = ElementTree.parse(os.path.join(expanded, "Distribution")).getroot()
    references = [ref for ref in distribution.iter("pkg-ref") if ref.text]
    if [(ref.get("id"), ref.text, ref.get("version")) for ref in references] != [
            ("com.tarnwick.host", "#tarnwick-host.pkg", info.get("version"))]:
        fail("the Distribution does not name the component package and its version")

    for name, mode, _, _, content in payload:
        path = os.path.join(staged, name)
        if stat.S_ISDIR(mode):
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "wb") as out:
                out.write(content)
        os.chmod(path, stat.S_IMODE(mode))
    print(f"macOS package: {len(payload)} paths, owners and modes as listed, both programs "
          f"universal, the Bom agreeing with the payload" if not failures else "")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]) if len(sys.argv) == 3 else __doc__)
