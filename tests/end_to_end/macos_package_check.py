#!/usr/bin/env python3
"""Checks the expanded macOS installer package (tests/end_to_end/macos_package_test).

Usage: macos_package_check.py [--payload] EXPANDED STAGED_ROOT

--payload: the package is Apple's (pkgbuild and productbuild on a Mac):
what our Bom writer does beyond what the format requires is printed of
it, not required.

EXPANDED holds what the package's xar archive held: Distribution and
tarnwick-host.pkg/ (PackageInfo, Payload, Scripts, Bom). It checks every
path of the payload, its owner and mode, against the table below; that both
programs are universal (x86_64 and arm64); that the Bom lists exactly what
the payload holds, with the same modes, owners, sizes and checksums (those
of cksum(1)), in Apple's order, with each program's architectures; that the
scripts are the postinstall alone; and that the two XML files name the
package as the other expects. Then it writes the
payload out under STAGED_ROOT, with its modes, for the postinstall to run
against.

The package made here and the one Apple's tools make on a Mac are both
checked with it; its reader of the Bom is written from the format's public
description, apart from the writer in packaging/macos/bom.py.
"""
import gzip
import os
import stat
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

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


def fat_architectures(content):
    """(CPU type, subtype, offset, size) of each architecture of a universal
    Mach-O file (its fat header, big-endian), or none."""
    magic, count = struct.unpack_from(">II", content, 0)
    if magic != 0xCAFEBABE:
        return []
    return [struct.unpack_from(">IIII", content, 8 + 20 * i) for i in range(count)]


def posix_cksum(data):
    """The checksum cksum(1) prints, which a Bom holds."""
    said = subprocess.run(["cksum"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return int(said.split()[0])


class Bom:
    """A Bom's paths, read from the format's public description: a header
    ("BOMStore", version 1, the block count, the block index's and the
    variables' offset and length, all big-endian); the index (a count, each
    block's offset and length, then a count of free entries and those); the
    variables (a count, then each one's block, name length and name); Paths,
    a tree ("tree", version, root node, node size, path count) whose leaves
    (1, entry count, next leaf, previous leaf, then pairs) pair a block
    holding (path ID, record block) with a block holding (parent ID, name)."""

    def __init__(self, data):
        self.data = data
        magic, version, _, index_at, _, variables_at, _ = struct.unpack_from(">8sIIIIII", data)
        if (magic, version) != (b"BOMStore", 1):
            raise ValueError("not a Bom")
        (count,) = struct.unpack_from(">I", data, index_at)
        self.blocks = [struct.unpack_from(">II", data, index_at + 4 + 8 * i) for i in range(count)]
        (self.free,) = struct.unpack_from(">I", data, index_at + 4 + 8 * count)
        (count,) = struct.unpack_from(">I", data, variables_at)
        self.variables, at = {}, variables_at + 4
        for _ in range(count):
            block, length = struct.unpack_from(">IB", data, at)
            self.variables[data[at + 5:at + 5 + length].decode()] = block
            at += 5 + length

    def block(self, index):
        offset, length = self.blocks[index]
        return self.data[offset:offset + length]

    def paths(self):
        """(ID, parent ID, name, record) of each leaf entry of Paths, in the
        tree's order, and the count its header gives."""
        tree = self.block(self.variables["Paths"])
        magic, _, node, _, count = struct.unpack_from(">4sIIII", tree)
        if magic != b"tree":
            raise ValueError("Paths is not a tree")
        node = self.block(node)
        while struct.unpack_from(">H", node)[0] == 0:  # an inner node: down its first child
            node = self.block(struct.unpack_from(">I", node, 12)[0])
        found, self.slots = [], []  # each path's blocks: (ID and record, name, record)
        while True:
            _, entries, forward, _ = struct.unpack_from(">HHII", node)
            for i in range(entries):
                key, value = struct.unpack_from(">II", node, 12 + 8 * i)
                path_id, record = struct.unpack_from(">II", self.block(key))
                self.slots.append((key, value, record))
                named = self.block(value)
                (parent,) = struct.unpack_from(">I", named)
                name = named[4:named.index(b"\0", 4)].decode()
                found.append((path_id, parent, name, self.block(record)))
            if forward == 0:
                return found, count
            node = self.block(forward)


def record_fields(record):
    """(type, flags, mode, uid, gid, size, checksum, architectures) of a
    path's record; the architectures as (CPU type, subtype, size, checksum),
    or None where the flags say a program but the record holds no list of
    that shape. A record too short for its fields is None."""
    if len(record) < 27:
        return None
    kind, _, flags, mode, uid, gid, _, size, _, checksum = struct.unpack_from(
        ">BBHHIIIIBI", record)
    if kind not in (1, 3):
        checksum = 0
    architectures = []
    if kind == 1 and flags & 0xF000:
        architectures = None
        if len(record) >= 32:
            marker, count = struct.unpack_from(">BI", record, 27)
            if marker == 1 and len(record) >= 32 + 16 * count:
                architectures = [struct.unpack_from(">IIII", record, 32 + 16 * i)
                                 for i in range(count)]
    return kind, flags, mode, uid, gid, size, checksum, architectures


def program_architectures(content):
    """(CPU type, subtype, size, checksum) of each architecture of a Mach-O
    program, and whether it is universal; none for any other file."""
    fat = fat_architectures(content)
    if fat:
        return [(cpu, subtype, size, posix_cksum(content[offset:offset + size]))
                for cpu, subtype, offset, size in fat], True
    if content[:4] in (b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe"):
        cpu, subtype = struct.unpack_from("<II", content, 4)
        return [(cpu, subtype, len(content), posix_cksum(content))], False
    return [], False


def unsettled(holds, said, apples):
    """What our writer does and the format's public description does not
    settle: required of our Bom, printed of Apple's until a run on a Mac has
    shown what Apple's tools write."""
    if holds:
        return
    if apples:
        print(f"macOS package: Apple's package: {said} (not ours, not required)")
    else:
        fail(f"{said}, unlike what our writer makes")


def check_bom(path, payload, apples):
    """The Bom at `path` against the payload's entries. What the format
    requires holds of any Bom: the same paths, each in a directory of the
    Bom, with its mode, owner, size and checksum, and every record readable.
    What our writer also does (no free list, its flags, a path count that
    agrees, (parent ID, name) order, each program's architectures in its
    record) is required of ours; of Apple's (`apples`) it is printed."""
    try:
        with open(path, "rb") as source:
            reader = Bom(source.read())
        entries, count = reader.paths()
    except (ValueError, KeyError, IndexError, struct.error, UnicodeDecodeError) as error:
        fail(f"the Bom cannot be read: {error!r}")
        return
    unsettled(reader.free == 0, f"the Bom's block index has a free list of {reader.free}", apples)
    unsettled(count == len(entries), f"the Bom's Paths counts {count} paths and holds "
              f"{len(entries)}", apples)
    # Ordered by (parent ID, name), which numbers the paths breadth first.
    keys = [(parent, name.encode()) for _, parent, name, _ in entries]
    unsettled(keys == sorted(keys), f"the Bom's paths are not in (parent ID, name) order: {keys}",
              apples)
    if len(set(keys)) != len(keys):
        fail(f"the Bom lists a path twice: {keys}")
    # Each path's name up through its parents, in whatever order they come.
    fields = {path_id: (parent, name, record_fields(record))
              for path_id, parent, name, record in entries}
    position = {path_id: at for at, path_id in enumerate(fields)}
    unsettled(all(position[parent] < position[path_id]
                  for path_id, (parent, _, _) in fields.items() if parent in position),
              "the Bom lists a path before its directory", apples)

    def full_name(path_id, seen=()):
        parent, name, record = fields[path_id]
        if parent == 0:
            return name
        if parent not in fields or fields[parent][2] is None or fields[parent][2][0] != 2:
            raise LookupError(f"{name} (ID {path_id}) lies in no directory of the Bom (ID {parent})")
        if parent in seen:
            raise LookupError(f"{name} (ID {path_id}) lies in itself")
        return full_name(parent, seen + (path_id,)) + "/" + name

    in_bom = {}
    for path_id, (parent, name, record) in fields.items():
        if record is None:
            fail(f"the Bom's record of {name} (ID {path_id}) is too short")
            continue
        try:
            in_bom[full_name(path_id)] = record[1:]
        except LookupError as error:
            fail(f"the Bom lists {error}")
    for name, mode, uid, gid, content in payload:
        regular = stat.S_ISREG(mode)
        architectures, universal = program_architectures(content) if regular else ([], False)
        listed = in_bom.get(name)
        if listed is None:
            continue
        flags = listed[0]
        # A directory's size is what its file system says (lsbom shows none).
        wanted = (mode, uid, gid, len(content) if regular else listed[4],
                  posix_cksum(content) if regular else 0)
        if listed[1:6] != wanted:
            fail(f"the Bom has {listed[1:6]} for {name}, the payload {wanted}")
        unsettled(listed[6] == architectures, f"the Bom lists the architectures {listed[6]} for "
                  f"{name}, the program {architectures}", apples)
        ours = 0x200F if universal else 0x100F if architectures else 0x000F
        unsettled(flags == ours, f"the Bom gives {name} the flags {flags:#06x}", apples)
    listed = {name for name, _, _, _, _ in payload}
    if set(in_bom) != listed:
        fail(f"the Bom lists {sorted(set(in_bom) ^ listed)} unlike the payload")


def check_package_info(expanded, component, payload, apples):
    """PackageInfo and the Distribution name the package as the other
    expects: the identifier, where and as whom it installs, how many paths
    it holds, its postinstall, and the Distribution's reference to it."""
    info = ElementTree.parse(os.path.join(component, "PackageInfo")).getroot()
    if (info.get("identifier"), info.get("install-location"), info.get("auth")) != (
            "com.tarnwick.host", "/", "root"):
        fail("PackageInfo does not install com.tarnwick.host at / as root: "
             f"{info.get('identifier')}, {info.get('install-location')}, {info.get('auth')}")
    counted = info.find("payload").get("numberOfFiles") if info.find("payload") is not None else None
    # Whether pkgbuild counts "." among the files is not settled.
    unsettled(counted == str(len(payload)),
              f"PackageInfo counts {counted} files, and the payload holds {len(payload)}", apples)
    postinstall = info.find("scripts/postinstall")
    if postinstall is None or postinstall.get("file") != "./postinstall":
        fail("PackageInfo does not name the postinstall")
    # productbuild references the component more than once: in its choice,
    # by the reference that names its file (with its version and installed
    # size), and by one that holds only what it found of bundles in it. Only
    # a reference with text names a file; whitespace around an element is
    # no text.
    distribution = ElementTree.parse(os.path.join(expanded, "Distribution")).getroot()
    references = distribution.findall(".//pkg-ref")
    named = [(ref.get("id"), ref.text.strip(), ref.get("version")) for ref in references
             if ref.text and ref.text.strip()]
    if named != [("com.tarnwick.host", "#tarnwick-host.pkg", info.get("version"))]:
        fail(f"the Distribution does not name the component package and its version: {named}")
    others = sorted({ref.get("id") for ref in references} - {"com.tarnwick.host"})
    if others:
        fail(f"the Distribution references other packages: {others}")
    payload_size = info.find("payload").get("installKBytes") if info.find("payload") is not None else None
    for ref in references:
        size = ref.get("installKBytes")
        if size is not None:
            unsettled(size == payload_size, f"the Distribution gives the component {size} KiB, "
                      f"PackageInfo {payload_size}", apples)


def main(expanded, staged, apples=False):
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
            if {cpu for cpu, _, _, _ in fat_architectures(content)} != {X86_64, ARM64}:
                fail(f"{name} is not universal (x86_64 and arm64)")
    check_bom(os.path.join(component, "Bom"), payload, apples)

    with open(os.path.join(component, "Scripts"), "rb") as source:
        scripts = {name: mode for name, mode, _, _, _ in read_cpio(gzip.decompress(source.read()))}
    if scripts != {".": DIRECTORY, "./postinstall": PROGRAM}:
        fail(f"the scripts are {scripts}, not the postinstall alone")
    check_package_info(expanded, component, payload, apples)
    return write_staged(payload, staged)


def write_staged(payload, staged):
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
    if len(sys.argv) == 4 and sys.argv[1] == "--payload":
        sys.exit(main(sys.argv[2], sys.argv[3], apples=True))
    sys.exit(main(*sys.argv[1:]) if len(sys.argv) == 3 else __doc__)
