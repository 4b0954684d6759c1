#!/usr/bin/env python3
"""Writes the crafted game archives the archive tests run the engine on, and
the archive fuzz target's seeds: each one a small zip with one fault a zip
tool would never write (or a sound game to run).

    python3 gamezip_fixtures.py OUT_FOLDER [--big]

--big adds the archives of 100,000 and 100,001 members (about 9 MB each),
made at test time rather than kept as seeds.
"""
import os
import struct
import sys
import zlib

MAIN = b"print('archive ok')\n"
S_IFLNK = 0o120000
S_IFREG = 0o100000
UNIX = 3


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Member:
    """One member: its name, the bytes written as its data, and what its
    headers declare (by default what the data is)."""

    def __init__(self, name, data=b"", method=0, raw=None, size=None, comp_size=None, crc=None,
                 flags=0, mode=S_IFREG | 0o644, system=UNIX, zip64=False):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.method = method
        if raw is None:
            raw = deflate(data) if method == 8 else data
        self.raw = raw
        self.size = len(data) if size is None else size
        self.comp_size = len(raw) if comp_size is None else comp_size
        self.crc = zlib.crc32(data) & 0xFFFFFFFF if crc is None else crc
        self.flags = flags
        self.mode = mode
        self.system = system
        self.zip64 = zip64 or self.size >= 0xFFFFFFFF or self.comp_size >= 0xFFFFFFFF


def _headers(m, offset):
    """The local header and the central directory entry of a member."""
    if m.zip64:
        extra = struct.pack("<HHQQ", 1, 16, m.size, m.comp_size)
        size32 = comp32 = 0xFFFFFFFF
    else:
        extra = b""
        size32, comp32 = m.size, m.comp_size
    common = struct.pack("<HHHHHIII", 45 if m.zip64 else 20, m.flags, m.method, 0, 0x21, m.crc, comp32, size32)
    local = struct.pack("<I", 0x04034B50) + common + struct.pack("<HH", len(m.name), len(extra)) + m.name + extra
    central = (struct.pack("<IBB", 0x02014B50, 20, m.system) + common +
               struct.pack("<HHHHHII", len(m.name), len(extra), 0, 0, 0, (m.mode << 16) & 0xFFFFFFFF, offset) +
               m.name + extra)
    return local, central


def archive(members, end64=False):
    out = bytearray()
    directory = bytearray()
    for m in members:
        local, central = _headers(m, len(out))
        out += local + m.raw
        directory += central
    cd_offset = len(out)
    out += directory
    n = len(members)
    if end64 or n >= 0xFFFF:
        at = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n, n, len(directory), cd_offset)
        out += struct.pack("<IIQI", 0x07064B50, 0, at, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(directory), cd_offset, 0)
    return bytes(out)


def locator_mismatch():
    """Two directories: the plain end record's fields describe a safe one; a
    zip64 locator 20 bytes before it points at a record describing another,
    whose names leave the game. Every reader must see the same one."""
    safe = [Member("tumo_scripts/main.lua", MAIN)]
    evil = [Member("../../../evil.lua", b"print('evil')\n"), Member("/etc/evil", b"x")]
    out = bytearray()
    dirs = []
    for group in (safe, evil):
        entries = bytearray()
        for m in group:
            local, central = _headers(m, len(out))
            out += local + m.raw
            entries += central
        dirs.append((entries, len(group)))
    offsets = []
    for entries, _ in dirs:
        offsets.append(len(out))
        out += entries
    at = len(out)
    (evil_dir, n_evil), (safe_dir, n_safe) = dirs[1], dirs[0]
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, n_evil, n_evil, len(evil_dir), offsets[1])
    out += struct.pack("<IIQI", 0x07064B50, 0, at, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n_safe, n_safe, len(safe_dir), offsets[0], 0)
    return bytes(out)


def many(n):
    members = [Member("tumo_scripts/main.lua", MAIN)]
    members += [Member("d%d/f%d.txt" % (i % 100, i), b"") for i in range(n - 1)]
    return archive(members)


def fixtures():
    main = Member("tumo_scripts/main.lua", MAIN)
    deep = "/".join(["a"] * 32767) + "x"  # 65,535 bytes, 32,766 folders
    return {
        # Sound games.
        "good.zip": archive([Member("tumo_scripts/main.lua", MAIN, method=8),
                             Member("data/stored.txt", b"stored")]),
        "dot_segments.zip": archive([Member("./tumo_scripts//main.lua", MAIN)]),
        # The reader's own faults.
        "symlink_zip64.zip": archive([Member("tumo_scripts", b"/etc", method=8, mode=S_IFLNK | 0o777,
                                             size=0xFFFFFFFFFFFFFFFF)]),
        "locator_mismatch.zip": locator_mismatch(),
        "huge_deflated.zip": archive([main, Member("data/big.bin", b"hello", method=8, size=1 << 32)]),
        "stored_fffffff0.zip": archive([main, Member("data/big.bin", b"hello", size=0xFFFFFFF0,
                                                     comp_size=0xFFFFFFF0)]),
        "zip64_comp_size.zip": archive([main, Member("data/big.bin", b"hello", method=8,
                                                     comp_size=0xFFFFFFFFFFFFFFFF)]),
        "deep_name.zip": archive([main, Member(deep, b"x")]),
        "deep_short_name.zip": archive([main, Member("a/" * 33 + "x", b"x")]),
        "long_name.zip": archive([main, Member("n" * 1025, b"x")]),
        "encrypted_main.zip": archive([Member("tumo_scripts/main.lua", MAIN, flags=1)]),
        "unknown_method.zip": archive([main, Member("data/a.bz2", b"BZh", method=12)]),
        "duplicate.zip": archive([main, Member("tumo_scripts/main.lua", b"print('second')\n")]),
        "duplicate_normalised.zip": archive([main, Member("tumo_scripts/./main.lua", b"print('second')\n")]),
        "file_and_folder.zip": archive([main, Member("data", b"x"), Member("data/a.txt", b"y")]),
        "dotdot.zip": archive([main, Member("../../../evil.lua", b"print('evil')\n")]),
        "absolute.zip": archive([main, Member("/etc/evil", b"x")]),
        "backslash.zip": archive([main, Member("tumo_scripts\\evil.lua", b"x")]),
        "empty.zip": archive([]),
        "no_scripts.zip": archive([Member("readme.txt", b"no game here")]),
        # Member data that is not what its headers say.
        "bad_crc_main.zip": archive([Member("tumo_scripts/main.lua", MAIN, crc=0x12345678)]),
        "short_deflated_main.zip": archive([Member("tumo_scripts/main.lua", MAIN, method=8,
                                                   size=len(MAIN) + 1000)]),
        # Game identities.
        "identity.zip": archive([main, Member("prennet.id", b"hop-1.x_Y\n")]),
        "identity_top.zip": archive([Member("g/tumo_scripts/main.lua", MAIN), Member("g/prennet.id", b"top-id")]),
        "identity_bad.zip": archive([main, Member("prennet.id", b"../up\n")]),
        "identity_dot.zip": archive([main, Member("prennet.id", b".hidden")]),
        "identity_two_lines.zip": archive([main, Member("prennet.id", b"a\nb\n")]),
        "identity_long.zip": archive([main, Member("prennet.id", b"i" * 129)]),
        "identity_empty.zip": archive([main, Member("prennet.id", b"")]),
    }


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    files = fixtures()
    if "--big" in argv[2:]:
        files["many_100000.zip"] = many(100000)
        files["many_100001.zip"] = many(100001)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
