"""Writes ZIP archives for the archive checks into the directory given: one
sound archive and one for each fault the checks must refuse."""
import struct
import sys
import zipfile
from pathlib import Path

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def write(name, entries, method=zipfile.ZIP_DEFLATED):
    path = out / name
    with zipfile.ZipFile(path, "w", method) as z:
        for entry_name, data in entries:
            z.writestr(entry_name, data)
    return path


def patch_sizes(path, entry_name, size):
    """Rewrites the declared uncompressed size of one entry, in its local and central headers."""
    data = bytearray(path.read_bytes())
    encoded = entry_name.encode()
    at = 0
    while True:
        at = data.find(b"PK\x03\x04", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", data, at + 26)[0]
        if data[at + 30 : at + 30 + n] == encoded:
            struct.pack_into("<I", data, at + 22, size)
        at += 4
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", data, at + 28)[0]
        if data[at + 46 : at + 46 + n] == encoded:
            struct.pack_into("<I", data, at + 24, size)
        at += 4
    path.write_bytes(bytes(data))


write("sound.zip", [("word/document.xml", "<w:document/>" * 100), ("a/b.txt", "hello")])
write("stored.zip", [("a.txt", "plain bytes")], zipfile.ZIP_STORED)
patch_sizes(write("declares-4gib.zip", [("word/document.xml", "x" * 1000)]), "word/document.xml", 0xFFFFFFFE)
patch_sizes(write("lying-entry.zip", [("word/media/big.bin", b"\0" * 1_000_000)]), "word/media/big.bin", 1000)
patch_sizes(write("short-entry.zip", [("word/document.xml", "y" * 5000)]), "word/document.xml", 6000)
write("ratio.zip", [("word/media/zeros.bin", b"\0" * (20 * 1024 * 1024))])
write("too-many.zip", [(f"e/{i}.txt", "") for i in range(10_001)])
write("path-like.zip", [("../evil.xml", "x")])
write("backslash.zip", [("word\\document.xml", "x")])
write("absolute.zip", [("/etc/passwd", "x")])
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    write("duplicate.zip", [("word/document.xml", "a"), ("word/document.xml", "b")])
(out / "not-a-zip.zip").write_bytes(b"this is not an archive at all, just some words")
