#!/usr/bin/env python3
"""Draws the programs' icons and writes each as a Windows .ico holding PNG images of 16, 24, 32, 48
and 256 pixels: the tool's (a blue rounded square with a white download arrow over a tray) and the
launcher's (a green rounded square with a white "play" triangle).

    python3 tools/make_icon.py resources/windows/configurator.ico
    python3 tools/make_icon.py --launcher resources/windows/game_launcher.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)


def inside_play(u, v):
    # A triangle pointing right, its tip at the middle of the right side.
    return 0.34 <= u <= 0.74 and abs(v - 0.5) <= (0.74 - u) * 0.62


# (the white sign, the square's colour at the top as r, g, b)
STYLES = {
    "tool": (None, (40, 110, 200)),
    "launcher": (inside_play, (30, 150, 70)),
}
style = STYLES["tool"]


def coverage(x, y, n):
    """How much of pixel (x, y) the shape covers, from 4x4 samples; and whether it is the white sign."""
    blue = white = 0
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / n  # 0..1 across the icon
            v = (y + (sy + 0.5) / 4) / n
            if inside_rounded_square(u, v):
                if (style[0] or inside_sign)(u, v):
                    white += 1
                else:
                    blue += 1
    return blue / 16, white / 16


def inside_rounded_square(u, v, margin=0.04, radius=0.18):
    lo, hi = margin, 1 - margin
    if not (lo <= u <= hi and lo <= v <= hi):
        return False
    cx = min(max(u, lo + radius), hi - radius)
    cy = min(max(v, lo + radius), hi - radius)
    return (u - cx) ** 2 + (v - cy) ** 2 <= radius ** 2


def inside_sign(u, v):
    # The arrow's shaft, its head, and the tray it points into.
    if 0.43 <= u <= 0.57 and 0.18 <= v <= 0.50:
        return True
    if 0.50 <= v <= 0.68 and abs(u - 0.5) <= (0.68 - v) * 1.15:
        return True
    if 0.72 <= v <= 0.80 and 0.22 <= u <= 0.78:
        return True
    if 0.60 <= v <= 0.80 and (0.22 <= u <= 0.30 or 0.70 <= u <= 0.78):
        return True
    return False


def png(n):
    rows = []
    for y in range(n):
        row = bytearray([0])
        shade = 1 - 0.35 * y / n  # lighter at the top
        for x in range(n):
            blue, white = coverage(x, y, n)
            a = blue + white
            if a == 0:
                row += bytes(4)
                continue
            cr, cg, cb = style[1]
            r = (white * 255 + blue * cr * shade) / a
            g = (white * 255 + blue * cg * shade) / a
            b = (white * 255 + blue * cb * shade) / a
            row += bytes((int(r), int(g), int(b), int(a * 255)))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def main(path):
    images = [png(n) for n in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--launcher":
        style = STYLES["launcher"]
        main(sys.argv[2])
    else:
        main(sys.argv[1])
