#!/usr/bin/env python3
"""Draws Quillmoor's application icon: a quill over a night moor with a
crescent moon, on a rounded night-blue square.

    python3 tools/pictures/app_icon.py [OUT_DIR]     (default: assets/)

writes quillmoor.png (256 x 256) and quillmoor.ico (16, 32, 48 and 256
pixels; the small sizes as 32-bit bitmaps, 256 as PNG). Standard library
only; the same run always gives the same pixels. Each size is drawn from the
shapes themselves with 4 x 4 samples per pixel, so small sizes stay sharp.
"""
import math
import os
import struct
import sys
import zlib

ICO_SIZES = (16, 32, 48, 256)
SAMPLES = 4  # per pixel and axis

SKY_TOP = (27, 31, 74)
SKY_BOTTOM = (70, 45, 100)
MOON = (242, 230, 184)
MOOR = (20, 48, 31)
MOOR_RIDGE = (35, 74, 48)
VANE = (245, 245, 238)
VANE_SHADE = (196, 204, 222)
SHAFT = (150, 120, 70)
NIB = (201, 161, 74)

# The quill: a feather along the line from NIB_TIP to QUILL_END.
NIB_TIP = (0.17, 0.87)
QUILL_END = (0.80, 0.16)


def inside_rounded_square(u, v, margin=0.03, radius=0.2):
    lo, hi = margin + radius, 1.0 - margin - radius
    dx = max(lo - u, 0.0, u - hi)
    dy = max(lo - v, 0.0, v - hi)
    return dx * dx + dy * dy <= radius * radius


def quill_coords(u, v):
    """Position along the quill (0 at the nib, 1 at the end) and the signed
    distance across it."""
    ax, ay = NIB_TIP
    bx, by = QUILL_END
    dx, dy = bx - ax, by - ay
    length = math.hypot(dx, dy)
    t = ((u - ax) * dx + (v - ay) * dy) / (length * length)
    across = ((u - ax) * dy - (v - ay) * dx) / length
    return t, across


def sample(u, v):
    """Colour and coverage (0 or 1) of one sample point."""
    if not inside_rounded_square(u, v):
        return None
    # Sky.
    colour = tuple(a + (b - a) * v for a, b in zip(SKY_TOP, SKY_BOTTOM))
    # Crescent moon: a disc minus an offset disc.
    if (u - 0.29) ** 2 + (v - 0.28) ** 2 <= 0.15 ** 2 and \
            (u - 0.36) ** 2 + (v - 0.22) ** 2 > 0.13 ** 2:
        colour = MOON
    # Moor: two rolling ridges.
    ridge = 0.80 + 0.035 * math.sin(u * 7.0 + 0.6)
    if v >= 0.72 + 0.03 * math.sin(u * 5.0 + 2.0):
        colour = MOOR_RIDGE
    if v >= ridge:
        colour = MOOR
    # Quill: vane (a tapering leaf shape) from t = 0.28 to 1, shaft and nib.
    t, across = quill_coords(u, v)
    if 0.28 <= t <= 1.0:
        s = (t - 0.28) / 0.72
        half_width = 0.115 * math.sin(math.pi * s ** 0.8) + 0.004
        if -half_width * 0.75 <= across <= half_width:
            colour = VANE if across >= 0 else VANE_SHADE
            # Notches in the vane.
            if across > 0.02 and abs(math.sin(t * 38.0)) < 0.10:
                colour = VANE_SHADE
    if 0.05 <= t <= 1.0 and abs(across) <= 0.011:
        colour = SHAFT
    if 0.0 <= t < 0.12 and abs(across) <= 0.022 * (t / 0.12) + 0.002:
        colour = NIB
    return colour


def render(size):
    """RGBA rows (bytes), top row first."""
    rows = []
    n = SAMPLES * SAMPLES
    for y in range(size):
        row = bytearray()
        for x in range(size):
            r = g = b = 0.0
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = sample((x + (sx + 0.5) / SAMPLES) / size, (y + (sy + 0.5) / SAMPLES) / size)
                    if c is None:
                        continue
                    covered += 1
                    r += c[0]
                    g += c[1]
                    b += c[2]
            if covered:
                row += bytes((round(r / covered), round(g / covered), round(b / covered),
                              round(255 * covered / n)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def bmp_icon_bytes(rows):
    """An icon image as a 32-bit DIB: BGRA bottom-up, then an all-zero AND
    mask (the alpha channel is the transparency)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def ico_bytes(images):
    """images: (size, data) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + entries + b"".join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets")
    os.makedirs(out_dir, exist_ok=True)
    images = []
    big_png = None
    for size in ICO_SIZES:
        rows = render(size)
        if size == 256:
            big_png = png_bytes(rows)
            images.append((size, big_png))
        else:
            images.append((size, bmp_icon_bytes(rows)))
    with open(os.path.join(out_dir, "quillmoor.png"), "wb") as f:
        f.write(big_png)
    with open(os.path.join(out_dir, "quillmoor.ico"), "wb") as f:
        f.write(ico_bytes(images))


if __name__ == "__main__":
    main()
