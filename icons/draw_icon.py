#!/usr/bin/env python3
"""Draws the application icon at every size the build needs, from one vector description.

Writes icons/32x32.rgba (the window icon the build embeds: 32 x 32 straight-alpha RGBA, rows from
the top) and the packaging icons in desktop-icons/. Run it again after changing the picture and
commit the results; the build only reads the files.
"""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent

LAVENDER = (246, 244, 255)      # top left of the background
PERIWINKLE = (196, 204, 247)    # bottom right
INDIGO = (46, 43, 122)          # server units
LAMP_RED = (239, 56, 56)
SLOT_LIGHT = (196, 208, 252)
NAVY = (16, 24, 56)             # badge body
ORANGE_RED = (250, 84, 40)      # badge centre
RIM_RED = (214, 34, 40)

CORNER_RADIUS = 0.214           # of the side: 6 clear and 12 partial pixels a corner at 32 px
UNITS = (0.17, 0.38, 0.59)      # top edge of each server unit
UNIT_HEIGHT = 0.16
UNIT_LEFT, UNIT_RIGHT = 0.16, 0.84
BADGE = (0.735, 0.745, 0.205)   # centre x, centre y, radius


def inside_rounded_square(x, y, r):
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The picture's colour at a point of the unit square, or None outside the icon."""
    if not inside_rounded_square(x, y, CORNER_RADIUS):
        return None
    bx, by, br = BADGE
    d = math.hypot(x - bx, y - by)
    if d <= br:
        if d > br - 0.045:
            return RIM_RED
        if d <= br * 0.42:
            return ORANGE_RED
        return NAVY
    for top in UNITS:
        if UNIT_LEFT <= x <= UNIT_RIGHT and top <= y <= top + UNIT_HEIGHT:
            mid = top + UNIT_HEIGHT / 2
            if math.hypot(x - (UNIT_LEFT + 0.085), y - mid) <= 0.042:
                return LAMP_RED
            if UNIT_LEFT + 0.17 <= x <= UNIT_RIGHT - 0.1 and abs(y - mid) <= 0.022:
                return SLOT_LIGHT
            return INDIGO
    t = (x + y) / 2
    return tuple(round(a + (b - a) * t) for a, b in zip(LAVENDER, PERIWINKLE))


def render(size):
    """Straight-alpha RGBA bytes, supersampled so that edges are smooth at every size."""
    ss = max(2, min(16, 512 // size))
    out = bytearray()
    for py in range(size):
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = colour_at((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            alpha = round(255 * hits / (ss * ss))
            if alpha == 0:
                out += bytes(4)
            else:
                out += bytes(round(a / hits) for a in acc) + bytes([alpha])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def ico(images):
    """An icon file whose entries are PNG images (read by every current loader)."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def main():
    cache = {}
    def at(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]
    (ROOT / "icons" / "32x32.rgba").write_bytes(at(32))
    out = ROOT / "desktop-icons"
    out.mkdir(exist_ok=True)
    (out / "32x32.png").write_bytes(png(32, at(32)))
    (out / "128x128.png").write_bytes(png(128, at(128)))
    (out / "128x128@2x.png").write_bytes(png(256, at(256)))
    (out / "icon.png").write_bytes(png(512, at(512)))
    (out / "icon.ico").write_bytes(ico([(s, png(s, at(s))) for s in (16, 32, 48, 256)]))


if __name__ == "__main__":
    main()
