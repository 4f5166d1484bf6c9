# SPDX-License-Identifier: Apache-2.0
"""The 8-bit greyscale PNGs of the tests: writing the pictures they print, and reading
those the emulated printer and vornctl's preview write, to compare dots. Standard
library only."""

import struct
import zlib


def encode_grey_png(width, height, raw):
    """A non-interlaced 8-bit greyscale PNG whose header says `width` x `height` and whose
    image data is `raw` (each line's filter byte, then its dots), as it is: the header
    may claim any size."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def pixels_png(width, height, pixel):
    """An 8-bit greyscale PNG whose dot (x, y) is pixel(x, y)."""
    return encode_grey_png(width, height, b"".join(
        b"\x00" + bytes(pixel(x, y) for x in range(width)) for y in range(height)))


def decode_grey_png(data):
    """(width, height, rows of 8-bit grey) of a non-interlaced 8-bit greyscale PNG, every
    filter type undone."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    i, idat, width = 8, b"", None
    while i < len(data):
        length, kind = struct.unpack_from(">I4s", data, i)
        body = data[i + 8:i + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 0, 0), "want plain 8-bit greyscale"
        elif kind == b"IDAT":
            idat += body
        i += 12 + length
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(width)
    for y in range(height):
        start = y * (width + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + width])
        for x in range(width):
            a = line[x - 1] if x else 0
            b = previous[x]
            c = previous[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows
