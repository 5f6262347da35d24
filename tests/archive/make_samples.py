#!/usr/bin/env python3
"""Makes the archive tests' inputs in OUTDIR: the images, archives of them
made by the system's 7z, zip and bsdtar, and hostile zips written here byte
by byte (a zip's local headers and central directory are simple).

    make_samples.py OUTDIR
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import zlib
import lzma

out = sys.argv[1]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
src = os.path.join(out, "src")
os.makedirs(src)


def image(name, size, seed):
    # Half pseudo-random data, half 0xFF filler: both kinds of run a
    # decoder meets in a DS image.
    # The header's used size (0x80) ends the data 4 KiB early, so that a
    # trim cuts into the filler.
    rnd = random.Random(seed)
    data = bytearray(rnd.getrandbits(8) for _ in range(size // 2)) + b"\xff" * (size - size // 2)
    if size >= 0x84:
        data[0x80:0x84] = struct.pack("<I", size // 2 - 4096)
    data = bytes(data)
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    return data


image("Game.nds", 600 * 1024, 1)
image("Other.nds", 70 * 1024, 2)
with open(os.path.join(src, "Empty.nds"), "wb"):
    pass
# Full dumps: sizes that are multiples of 64 KiB (here 128 KiB), the size of
# a buffer of libarchive's 7z reader that its skip trips over.
dumps = ["Dump1.nds", "Dump2.nds", "Dump3.nds", "Dump4.nds"]
for i, name in enumerate(dumps):
    image(name, (i + 2) * 128 * 1024, 10 + i)
# A large member: the reader must hand it over in bounded blocks.
with open(os.path.join(src, "Big.nds"), "wb") as f:
    rnd = random.Random(3)
    f.write(bytes(rnd.getrandbits(8) for _ in range(1 << 20)) * 8)


def run(*args, cwd=src):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def path(name):
    return os.path.join(out, name)


# --- Archives the archivers make.
run("7z", "a", "-bd", "-t7z", "-m0=LZMA", "-ms=off", path("lzma.7z"), "Game.nds", "Other.nds")
run("7z", "a", "-bd", "-t7z", "-m0=LZMA2", "-ms=off", path("lzma2.7z"), "Game.nds", "Other.nds")
run("7z", "a", "-bd", "-t7z", "-m0=LZMA2", "-ms=on", path("solid.7z"), "Other.nds", "Game.nds", "Empty.nds")
# Solid, as 7-Zip packs by default: several dumps in one stream, in this order.
run("7z", "a", "-bd", "-t7z", "-ms=on", path("solid-dumps.7z"), *dumps)
run("7z", "a", "-bd", "-t7z", "-ms=on", path("solid-dumps3.7z"), *dumps[:3])
run("zip", "-q", "-9", path("dumps.zip"), *dumps)
run("7z", "a", "-bd", "-t7z", "-m0=BZip2", path("bzip2.7z"), "Game.nds")
run("7z", "a", "-bd", "-t7z", "-m0=Copy", path("copy.7z"), "Game.nds")
run("7z", "a", "-bd", "-tzip", "-mm=LZMA", path("lzma.zip"), "Game.nds")
run("zip", "-q", "-0", path("stored.zip"), "Game.nds", "Other.nds")
run("zip", "-q", "-9", path("deflate.zip"), "Game.nds", "Empty.nds")
run("zip", "-q", "-Z", "bzip2", path("bzip2.zip"), "Game.nds")
run("zip", "-q", "-1", path("big.zip"), "Big.nds")
run("bsdtar", "-cf", path("bsdtar-store.zip"), "--format", "zip", "--options", "zip:compression=store", "Game.nds")
run("bsdtar", "-cf", path("bsdtar-deflate.zip"), "--format", "zip", "--options", "zip:compression=deflate",
    "Game.nds", "Other.nds")
run("bsdtar", "-cf", path("bsdtar-lzma2.7z"), "--format", "7zip", "--options", "7zip:compression=lzma2",
    "Game.nds", "Other.nds")
run("bsdtar", "-cf", path("bsdtar-bzip2.7z"), "--format", "7zip", "--options", "7zip:compression=bzip2", "Game.nds")
# bsdtar writing to a pipe can't seek back: the sizes follow the data.
with open(path("streamed.zip"), "wb") as f:
    subprocess.run(["bsdtar", "-cf", "-", "--format", "zip", "Game.nds"], cwd=src, check=True, stdout=f)
# A zip under another name is still a zip.
shutil.copy(path("stored.zip"), path("zip-named.bin"))

# Encrypted: zip's own cipher; 7z's AES on the data, and on the header too.
run("zip", "-q", "-P", "secret", path("encrypted.zip"), "Game.nds")
run("7z", "a", "-bd", "-t7z", "-psecret", path("encrypted.7z"), "Game.nds")
run("7z", "a", "-bd", "-t7z", "-psecret", "-mhe=on", path("encrypted-header.7z"), "Game.nds")
# Methods libarchive does not unpack.
run("7z", "a", "-bd", "-tzip", "-mm=Deflate64", path("deflate64.zip"), "Game.nds")
run("7z", "a", "-bd", "-t7z", "-m0=Deflate64", path("deflate64.7z"), "Game.nds")
# A link and a folder entry with image names.
os.symlink("Game.nds", os.path.join(src, "Link.nds"))
run("zip", "-q", "-y", path("link.zip"), "Link.nds")
os.makedirs(os.path.join(src, "Folder.nds"))
run("zip", "-q", path("folder.zip"), "Folder.nds")

# Damaged copies.
with open(path("lzma2.7z"), "rb") as f:
    seven = f.read()
with open(path("truncated.7z"), "wb") as f:
    f.write(seven[: len(seven) // 2])
with open(path("deflate.zip"), "rb") as f:
    zipped = bytearray(f.read())
with open(path("truncated.zip"), "wb") as f:
    f.write(zipped[: len(zipped) // 2])
# The first bytes of the deflate stream overwritten: its first block has
# the reserved type.
at = 30 + struct.unpack_from("<H", zipped, 26)[0] + struct.unpack_from("<H", zipped, 28)[0]
zipped[at : at + 16] = b"\xff" * 16
with open(path("corrupt.zip"), "wb") as f:
    f.write(zipped)
# 7z's Copy method stores the bytes as they are: one changed is a wrong CRC.
with open(path("copy.7z"), "rb") as f:
    copied = bytearray(f.read())
copied[32 + 1000] ^= 0x01
with open(path("crc.7z"), "wb") as f:
    f.write(copied)
with open(path("not-an-archive.zip"), "wb") as f:
    f.write(b"this is not a zip\n" * 10)
open(path("empty-file.7z"), "wb").close()


# --- Zips written by hand, for what no archiver writes.
def make_zip(name, members):
    """members: dicts with name (bytes), data (the stored or compressed
    bytes), and optionally method, size (declared unpacked size), crc,
    system (3: Unix, 0: DOS), mode (Unix st_mode), zip64 (declared size
    in a zip64 field)."""
    body = bytearray()
    central = bytearray()
    for m in members:
        data = m["data"]
        method = m.get("method", 0)
        size = m.get("size", len(data))
        crc = m.get("crc", zlib.crc32(m.get("plain", data)))
        offset = len(body)
        extra = b""
        csize, usize = len(data), size
        if m.get("zip64"):
            extra = struct.pack("<HHQQ", 1, 16, size, len(data))
            csize = usize = 0xFFFFFFFF
        version = 45 if m.get("zip64") else 20
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0x800, method, 0, 0x21,
                            crc, csize, usize, len(m["name"]), len(extra)) + m["name"] + extra + data
        attrs = m.get("mode", 0o100644) << 16
        made_by = (m.get("system", 3) << 8) | 63
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, version, 0x800, method, 0, 0x21,
                               crc, csize, usize, len(m["name"]), len(extra), 0, 0, 0, attrs, offset)
        central += m["name"] + extra
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(central), len(body), 0)
    with open(path(name), "wb") as f:
        f.write(bytes(body + central + end))


small = b"DSDATA" * 100
make_zip("dotdot.zip", [{"name": b"../Game.nds", "data": small}])
make_zip("absolute.zip", [{"name": b"/tmp/Game.nds", "data": small}])
make_zip("drive.zip", [{"name": b"C:/roms/Game.nds", "data": small}])
make_zip("backslash.zip", [{"name": b"..\\Game.nds", "data": small}])
make_zip("backslash-folder.zip", [{"name": b"roms\\Game.nds", "data": small}])
make_zip("control.zip", [{"name": b"Ga\x1bme.nds", "data": small}])
make_zip("duplicate.zip", [{"name": b"Game.nds", "data": small}, {"name": b"Game.nds", "data": small}])
make_zip("safe-folders.zip", [{"name": b"roms/Europe/Game.nds", "data": small}])
make_zip("crc.zip", [{"name": b"Game.nds", "data": small, "crc": zlib.crc32(small) ^ 1}])
# Stored data longer than the size the member declares.
make_zip("overlong-stored.zip", [{"name": b"Game.nds", "data": small * 10, "size": len(small)}])
# A zip bomb: 64 MiB of zeros deflated, declared as 1 MiB.
zeros = bytes(64 << 20)
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
bomb = packer.compress(zeros) + packer.flush()
make_zip("bomb.zip", [{"name": b"Game.nds", "data": bomb, "method": 8, "size": 1 << 20, "plain": zeros}])
# A member that declares more than 4 GiB.
make_zip("huge.zip", [{"name": b"Game.nds", "data": small, "size": 5 << 30, "zip64": True}])
# xz (method 95), which neither zip nor bsdtar writes here.
with open(os.path.join(src, "Game.nds"), "rb") as f:
    game = f.read()
make_zip("xz.zip", [{"name": b"Game.nds", "data": lzma.compress(game, format=lzma.FORMAT_XZ), "method": 95,
                     "size": len(game), "plain": game}])
