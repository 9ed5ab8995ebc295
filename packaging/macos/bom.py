#!/usr/bin/env python3
"""The bill of materials (Bom) of a macOS installer package, written and read.

Usage:
  bom.py write ROOT BOM    the Bom of the tree under ROOT, every entry owned
                           by root:wheel (as the package's payload is)
  bom.py list BOM          one line per entry, as `lsbom -p fMUGsc` prints
                           them: path, mode (octal), uid/gid, size, checksum

No Debian package writes a Bom, so this is a small writer of our own: the
hosted Mac jobs compare what `list` makes of it with what Apple's `lsbom`
makes of the Bom that Apple's `pkgbuild` writes for the same tree.

The format, as far as it matters here (all numbers big-endian): a 512-byte
header ("BOMStore", version 1, the number of blocks, then the offset and
length of the block index and of the variables); the blocks; the block
index (a count, then each block's offset and length, block 0 empty, then a
free list of none); and the variables (a count, then each one's block, name
length and name). The variables are BomInfo (the number of paths, and the
bytes per CPU type, 0 for what is no program), Paths (a B-tree of the
paths, in 4096-byte nodes), HLIndex (hard links), VIndex and Size64, the
last three empty here.

A path is three blocks: its record, its file (the parent's path ID and its
own name) and the pair (its path ID, its record's block) that the tree's
leaf points to. The tree is ordered by (parent ID, name), as Apple's own
Boms are, so the IDs are numbered breadth first: "." is 1, then what it
holds by name, then what each of those holds. A record is: type (1 file,
2 directory, 3 link), 1, flags (0x000F; 0x100F for a program of one
architecture, 0x200F for a universal one), mode, owner, group, time, size,
1; then a file's checksum, with a program's architectures after it (1,
their count, and each one's CPU type, subtype, size and checksum); or a
link's checksum, the length of its target with the NUL and the target;
and 8 bytes of zeros.
"""
import os
import stat
import struct
import sys

HEADER_SIZE = 512
PATHS_BLOCK_SIZE = 4096
TYPE_FILE, TYPE_DIRECTORY, TYPE_LINK = 1, 2, 3
FLAGS, FLAGS_PROGRAM, FLAGS_UNIVERSAL = 0x000F, 0x100F, 0x200F


def cksum(data):
    """The POSIX cksum CRC of `data`, the checksum lsbom shows."""
    crc = 0
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    length = len(data)
    while length:
        crc ^= (length & 0xFF) << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
        length >>= 8
    return ~crc & 0xFFFFFFFF


def entries_of(root):
    """(path, name, parent path, lstat) for "." and everything below,
    breadth first, each directory's entries in sorted order: the order of
    (parent ID, name) once the IDs are numbered in it."""
    found = [(".", ".", None, os.lstat(root))]
    for path, _, _, info in found:  # grows as it goes
        if stat.S_ISDIR(info.st_mode):
            for name in sorted(os.listdir(os.path.join(root, path))):
                child = path + "/" + name
                found.append((child, name, path, os.lstat(os.path.join(root, child))))
    return found


def architectures_of(data):
    """The (CPU type, subtype, size, checksum) of each architecture of a
    Mach-O program, and whether it is universal; none for any other file."""
    if data[:4] == b"\xca\xfe\xba\xbe":
        (count,) = struct.unpack_from(">I", data, 4)
        found = []
        for i in range(count):
            cpu, subtype, offset, size, _ = struct.unpack_from(">IIIII", data, 8 + 20 * i)
            found.append((cpu, subtype, size, cksum(data[offset:offset + size])))
        return found, True
    if data[:4] in (b"\xcf\xfa\xed\xfe", b"\xce\xfa\xed\xfe"):
        cpu, subtype = struct.unpack_from("<II", data, 4)
        return [(cpu, subtype, len(data), cksum(data))], False
    return [], False


def record_of(root, path, info):
    """The record of `path`, and the architectures of a program."""
    mode = info.st_mode & 0xFFFF
    time = int(info.st_mtime)
    if stat.S_ISDIR(info.st_mode):
        record = struct.pack(">BBHHIIIIB", TYPE_DIRECTORY, 1, FLAGS, mode, 0, 0, time, 0, 1)
        return record + bytes(8), []
    if stat.S_ISLNK(info.st_mode):
        link = os.readlink(os.path.join(root, path)).encode()
        record = struct.pack(">BBHHIIIIB", TYPE_LINK, 1, FLAGS, mode, 0, 0, time, len(link), 1)
        return record + struct.pack(">II", cksum(link), len(link) + 1) + link + bytes(9), []
    with open(os.path.join(root, path), "rb") as content:
        data = content.read()
    architectures, universal = architectures_of(data)
    flags = FLAGS if not architectures else FLAGS_UNIVERSAL if universal else FLAGS_PROGRAM
    record = struct.pack(">BBHHIIIIBI", TYPE_FILE, 1, flags, mode, 0, 0, time, len(data), 1,
                         cksum(data))
    if architectures:
        record += struct.pack(">BI", 1, len(architectures)) + b"".join(
            struct.pack(">IIII", *architecture) for architecture in architectures)
    return record + bytes(8), architectures


def tree(leaf, block_size, count):
    return b"tree" + struct.pack(">IIIIB", 1, leaf, block_size, count, 0)


def write(root, bom):
    blocks = [b""]  # block 0 is always empty

    def add(data):
        blocks.append(data)
        return len(blocks) - 1

    ids = {}
    leaf_entries = []
    sizes = {}  # bytes per CPU type, 0 for all that is no program
    for path, name, parent, info in entries_of(root):
        ids[path] = len(ids) + 1
        record_data, architectures = record_of(root, path, info)
        for cpu, _, size, _ in architectures:
            sizes[cpu] = sizes.get(cpu, 0) + size
        if not architectures:
            size = info.st_size if stat.S_ISREG(info.st_mode) else 0
            sizes[0] = sizes.get(0, 0) + size
        record = add(record_data)
        file_block = add(struct.pack(">I", ids.get(parent, 0)) + name.encode() + b"\0")
        pair = add(struct.pack(">II", ids[path], record))
        leaf_entries.append((pair, file_block))
    if 12 + 8 * len(leaf_entries) > PATHS_BLOCK_SIZE:
        sys.exit("bom.py: more paths than one leaf holds; this writer makes one")

    def leaf(entries):
        return struct.pack(">HHII", 1, len(entries), 0, 0) + b"".join(
            struct.pack(">II", *entry) for entry in entries)

    info_block = add(struct.pack(">III", 1, len(leaf_entries), len(sizes)) + b"".join(
        struct.pack(">IIII", cpu, 0, size & 0xFFFFFFFF, 0) for cpu, size in sizes.items()))
    paths_tree = add(tree(add(leaf(leaf_entries)), PATHS_BLOCK_SIZE, len(leaf_entries)))
    hard_links = add(tree(add(leaf([])), PATHS_BLOCK_SIZE, 0))
    v_tree = add(tree(add(leaf([])), 128, 0))
    v_index = add(struct.pack(">III", 1, v_tree, 0) + b"\0")
    size64 = add(tree(add(leaf([])), 128, 0))

    data = bytearray(HEADER_SIZE)
    offsets = []
    for block in blocks:
        offsets.append((len(data) if block else 0, len(block)))
        data += block
    index = struct.pack(">I", len(blocks)) + b"".join(struct.pack(">II", *o) for o in offsets)
    index += struct.pack(">I", 0)  # the free list: none
    index_offset = len(data)
    data += index
    names = [("BomInfo", info_block), ("Paths", paths_tree), ("HLIndex", hard_links),
             ("VIndex", v_index), ("Size64", size64)]
    variables = struct.pack(">I", len(names)) + b"".join(
        struct.pack(">IB", block, len(name)) + name.encode() for name, block in names)
    vars_offset = len(data)
    data += variables
    struct.pack_into(">8sIIIIII", data, 0, b"BOMStore", 1, len(blocks) - 1, index_offset,
                     len(index), vars_offset, len(variables))
    with open(bom, "wb") as out:
        out.write(data)


def read(bom):
    """Every path of the Bom as (path, mode, uid, gid, size, checksum, link),
    found as a reader of the format finds them: from the Paths variable down
    the tree to its leaves, and each file's name up through its parents."""
    with open(bom, "rb") as source:
        data = source.read()
    magic, version, _count, index_offset, _index_length, vars_offset, _vars_length = (
        struct.unpack_from(">8sIIIIII", data, 0))
    if magic != b"BOMStore" or version != 1:
        raise ValueError("not a Bom")
    (block_count,) = struct.unpack_from(">I", data, index_offset)
    blocks = [struct.unpack_from(">II", data, index_offset + 4 + 8 * i) for i in range(block_count)]

    def block(i):
        offset, length = blocks[i]
        return data[offset:offset + length]

    (var_count,) = struct.unpack_from(">I", data, vars_offset)
    variables, at = {}, vars_offset + 4
    for _ in range(var_count):
        index, length = struct.unpack_from(">IB", data, at)
        variables[data[at + 5:at + 5 + length].decode()] = index
        at += 5 + length
    paths = block(variables["Paths"])
    if paths[:4] != b"tree":
        raise ValueError("Paths is not a tree")
    (node,) = struct.unpack_from(">I", paths, 8)
    leaf = block(node)
    while struct.unpack_from(">H", leaf, 0)[0] == 0:  # an inner node: its first child
        leaf = block(struct.unpack_from(">I", leaf, 12)[0])
    names, listed = {}, []
    while True:
        _is_leaf, count, forward, _backward = struct.unpack_from(">HHII", leaf, 0)
        for i in range(count):
            pair, file_block = struct.unpack_from(">II", leaf, 12 + 8 * i)
            path_id, record = struct.unpack_from(">II", block(pair), 0)
            named = block(file_block)
            (parent,) = struct.unpack_from(">I", named, 0)
            name = named[4:named.index(b"\0", 4)].decode()
            names[path_id] = name if parent == 0 else names[parent] + "/" + name
            fields = block(record)
            kind, _, _, mode, uid, gid, _, size, _ = struct.unpack_from(">BBHHIIIIB", fields, 0)
            checksum, link = 0, ""
            if kind in (TYPE_FILE, TYPE_LINK):
                (checksum,) = struct.unpack_from(">I", fields, 23)
            if kind == TYPE_LINK:
                (link_length,) = struct.unpack_from(">I", fields, 27)
                link = fields[31:31 + link_length].rstrip(b"\0").decode()
            listed.append((names[path_id], mode, uid, gid, size, checksum, link))
        if forward == 0:
            return listed
        leaf = block(forward)


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "write":
        write(arguments[1], arguments[2])
    elif len(arguments) == 2 and arguments[0] == "list":
        for path, mode, uid, gid, size, checksum, link in read(arguments[1]):
            kind = stat.S_IFMT(mode)
            line = f"{path}\t{mode:o}\t{uid}/{gid}"
            if kind == stat.S_IFREG or kind == stat.S_IFLNK:
                line += f"\t{size}\t{checksum}"
            if link:
                line += f"\t{link}"
            print(line)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
