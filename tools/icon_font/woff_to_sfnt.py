#!/usr/bin/env python3
"""Unwraps a WOFF 1.0 font file into the plain sfnt font file (TrueType or OpenType) it holds.

WOFF is a container: each table of the font, zlib-compressed when that made it
smaller, behind a directory. The font's own bytes come out unchanged, so the
result is the same for the same input. Usage: woff_to_sfnt.py <in.woff> <out.ttf|out.otf>
"""
import struct
import sys
import zlib


def unwrap(data):
    signature, flavor, _length, num_tables = struct.unpack(">4sIIH", data[:14])
    if signature != b"wOFF":
        raise ValueError("not a WOFF 1.0 file")
    tables = []
    for i in range(num_tables):
        tag, offset, comp_length, orig_length, checksum = struct.unpack(">4sIIII", data[44 + 20 * i:64 + 20 * i])
        raw = data[offset:offset + comp_length]
        table = zlib.decompress(raw) if comp_length < orig_length else raw
        if len(table) != orig_length:
            raise ValueError(f"table {tag!r} has the wrong length")
        tables.append((tag, checksum, table))
    # The sfnt header: the table count and the binary search fields derived from it.
    power = 1
    while power * 2 <= num_tables:
        power *= 2
    search_range = power * 16
    entry_selector = power.bit_length() - 1
    header = struct.pack(">IHHHH", flavor, num_tables, search_range, entry_selector, num_tables * 16 - search_range)
    directory, body = b"", b""
    offset = 12 + 16 * num_tables
    for tag, checksum, table in sorted(tables):
        directory += struct.pack(">4sIII", tag, checksum, offset + len(body), len(table))
        body += table + b"\0" * (-len(table) % 4)
    return header + directory + body


def main():
    source, target = sys.argv[1:3]
    with open(source, "rb") as f:
        font = unwrap(f.read())
    with open(target, "wb") as f:
        f.write(font)


if __name__ == "__main__":
    main()
