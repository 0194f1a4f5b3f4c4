"""Writes hostile .velto packages into the directory given, around the sound
manifest and source file given: each breaks one thing the reader must refuse."""
import json
import struct
import sys
import warnings
import zipfile
from pathlib import Path

out = Path(sys.argv[1])
manifest = Path(sys.argv[2]).read_bytes()
source = Path(sys.argv[3]).read_bytes()
source_name = sys.argv[4]


def write(name, entries):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with zipfile.ZipFile(out / name, "w", zipfile.ZIP_DEFLATED) as z:
            for entry_name, data in entries:
                z.writestr(entry_name, data)
    return out / name


def declare_size(path, entry_name, size):
    """Rewrites one entry's declared size in its local and central headers."""
    data = bytearray(path.read_bytes())
    encoded = entry_name.encode()
    for signature, length_at, name_at, size_at in (
        (b"PK\x03\x04", 26, 30, 22),
        (b"PK\x01\x02", 28, 46, 24),
    ):
        at = 0
        while (at := data.find(signature, at)) >= 0:
            n = struct.unpack_from("<H", data, at + length_at)[0]
            start = at + name_at
            if data[start : start + n] == encoded:
                struct.pack_into("<I", data, at + size_at, size)
            at += 4
    path.write_bytes(bytes(data))


changed = bytearray(source)
changed[len(changed) // 2] ^= 0x01
write("sound.velto", [("manifest.json", manifest), (source_name, source)])
write("changed-source.velto", [("manifest.json", manifest), (source_name, bytes(changed))])
write("two-manifests.velto", [("manifest.json", manifest), ("manifest.json", b"{}"), (source_name, source)])
write("dotdot.velto", [("manifest.json", manifest), (source_name, source), ("../evil.pdf", b"x")])
write("bomb.velto", [("manifest.json", manifest), (source_name, source), ("sources/zeros.bin", b"\0" * (40 * 1024 * 1024))])
declare_size(
    write("lying-size.velto", [("manifest.json", manifest), (source_name, source + b"\0" * 200_000)]),
    source_name,
    len(source),
)
