#!/usr/bin/env python3
"""Draws the built-in night-city background picture.

Writes a 550 x 367, 8-bit RGB PNG of a pixel-art night city: a dithered sky
gradient with stars, a moon, three layers of skyline with lit windows, neon
signs, and a street with lamps. Everything is drawn here; the output depends
on nothing but this file (its own random generator, fixed seeds), so running
it again gives the same pixels.

The program places the picture so that its pixel column 69 sits in the
middle of the band left of the game picture, so the moon and the tall tower
stand around that column; the middle columns are mostly hidden behind the
game, and the right-hand part shows in the band on the right.

Usage: night_city.py OUTPUT.png
"""
import struct
import sys
import zlib

WIDTH = 550
HEIGHT = 367

# The column the program centres in the left band.
FOCUS_COLUMN = 69

BAYER4 = (
    (0, 8, 2, 10),
    (12, 4, 14, 6),
    (3, 11, 1, 9),
    (15, 7, 13, 5),
)


class Rng:
    """A small linear congruential generator (deterministic everywhere)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF

    def next(self):
        self.state = (self.state * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.state >> 8

    def range(self, lo, hi):
        """An integer in lo..hi inclusive."""
        return lo + self.next() % (hi - lo + 1)

    def chance(self, percent):
        return self.next() % 100 < percent


class Canvas:
    def __init__(self, w, h):
        self.w = w
        self.h = h
        self.px = [[(0, 0, 0)] * w for _ in range(h)]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def get(self, x, y):
        return self.px[y][x]

    def rect(self, x0, y0, w, h, c):
        for y in range(max(0, y0), min(self.h, y0 + h)):
            row = self.px[y]
            for x in range(max(0, x0), min(self.w, x0 + w)):
                row[x] = c

    def blend(self, x, y, c, amount):
        """Mixes c into the pixel by amount (0..1)."""
        if 0 <= x < self.w and 0 <= y < self.h:
            r, g, b = self.px[y][x]
            self.px[y][x] = (
                int(r + (c[0] - r) * amount),
                int(g + (c[1] - g) * amount),
                int(b + (c[2] - b) * amount),
            )

    def dither_glow(self, cx, cy, radius, c, strength):
        """A soft round glow, quantised with ordered dithering so it stays
        pixel art: each pixel is either lifted by one step or left alone."""
        r2 = radius * radius
        for y in range(max(0, cy - radius), min(self.h, cy + radius + 1)):
            for x in range(max(0, cx - radius), min(self.w, cx + radius + 1)):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if d2 > r2:
                    continue
                t = 1.0 - (d2 / r2) ** 0.5
                level = t * strength * 16
                if BAYER4[y & 3][x & 3] < level:
                    self.blend(x, y, c, 0.35)


def lerp(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


# Sky colours from the top of the picture down to the horizon glow.
SKY_STOPS = (
    (0, (9, 8, 30)),
    (70, (17, 13, 50)),
    (140, (34, 19, 72)),
    (200, (62, 26, 92)),
    (250, (104, 36, 104)),
    (300, (150, 56, 110)),
    (367, (176, 74, 112)),
)
SKY_LEVELS = 28  # colour steps of the banded gradient


def sky_colour(t):
    """The sky gradient at row position t (0..HEIGHT), unquantised."""
    for i in range(len(SKY_STOPS) - 1):
        y0, c0 = SKY_STOPS[i]
        y1, c1 = SKY_STOPS[i + 1]
        if t <= y1:
            return lerp(c0, c1, (t - y0) / (y1 - y0))
    return SKY_STOPS[-1][1]


def draw_sky(cv):
    band = HEIGHT / SKY_LEVELS
    for y in range(HEIGHT):
        f = y / band
        step = int(f)
        frac = f - step
        lo = sky_colour(step * band)
        hi = sky_colour(min(HEIGHT, (step + 1) * band))
        row = cv.px[y]
        for x in range(WIDTH):
            row[x] = hi if BAYER4[y & 3][x & 3] < frac * 16 else lo


def draw_stars(cv, rng):
    colours = ((255, 255, 255), (200, 220, 255), (255, 236, 190), (180, 190, 255))
    for _ in range(260):
        x = rng.range(0, WIDTH - 1)
        # Denser near the top, thinning out towards the glow.
        y = min(rng.range(0, 190), rng.range(0, 190))
        c = colours[rng.range(0, 3)]
        dim = rng.range(0, 2)
        if dim == 0:
            cv.blend(x, y, c, 0.45)
        else:
            cv.set(x, y, c)
    # A few bright stars with a cross of four pixels around them.
    for _ in range(14):
        x = rng.range(4, WIDTH - 5)
        y = rng.range(4, 120)
        cv.set(x, y, (255, 255, 255))
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            cv.blend(x + dx, y + dy, (200, 210, 255), 0.6)


def draw_moon(cv):
    cx, cy, r = FOCUS_COLUMN, 46, 21
    cv.dither_glow(cx, cy, 48, (150, 130, 200), 0.9)
    cv.dither_glow(cx, cy, 32, (190, 170, 220), 0.9)
    light = (246, 236, 206)
    mid = (226, 212, 180)
    dark = (200, 184, 156)
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if d2 > r * r:
                continue
            # Lit from the upper left: the lower right is a shade darker.
            shade = (x - cx) + (y - cy)
            c = light
            if shade > r * 0.9:
                c = mid if BAYER4[y & 3][x & 3] < 10 else dark
            elif shade > r * 0.4:
                c = mid if BAYER4[y & 3][x & 3] < 8 else light
            cv.set(x, y, c)
    craters = ((-7, -4, 4), (5, 6, 5), (8, -8, 3), (-3, 10, 2), (-11, 5, 2))
    for ox, oy, cr in craters:
        for y in range(-cr, cr + 1):
            for x in range(-cr, cr + 1):
                if x * x + y * y <= cr * cr:
                    px, py = cx + ox + x, cy + oy + y
                    if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                        cv.set(px, py, dark if x + y >= 0 else mid)


def draw_clouds(cv, rng):
    """Thin dithered streaks of cloud across the lower sky."""
    for _ in range(9):
        cx = rng.range(0, WIDTH)
        cy = rng.range(95, 175)
        length = rng.range(40, 110)
        thick = rng.range(2, 4)
        for x in range(cx - length // 2, cx + length // 2):
            edge = 1.0 - abs(x - cx) / (length / 2)
            for y in range(cy, cy + thick):
                if 0 <= x < WIDTH and BAYER4[y & 3][x & 3] < edge * 12:
                    cv.blend(x, y, (120, 70, 130), 0.4)


# Lit-window colours: warm lamps, a few cold screens.
WINDOW_LIT = ((250, 214, 118), (255, 186, 96), (255, 232, 160), (150, 222, 240), (250, 214, 118))


def draw_building(cv, rng, x0, top, w, base, body, unlit, lit_percent, win):
    """One building from row top down to row base, with a grid of windows."""
    cv.rect(x0, top, w, base - top, body)
    # A lighter edge on the left where the sky glow catches it.
    edge = lerp(body, (120, 60, 120), 0.25)
    cv.rect(x0, top, 1, base - top, edge)
    wx, wy, sx, sy = win
    margin = 2 if w > 10 else 1
    cols = max(0, (w - 2 * margin + (sx - wx)) // sx)
    if cols == 0:
        return
    left = x0 + (w - (cols * sx - (sx - wx))) // 2
    y = top + 3
    lit_row_bias = rng.range(0, 30)
    while y + wy <= base - 3:
        for c in range(cols):
            x = left + c * sx
            if rng.chance(lit_percent + (lit_row_bias if rng.chance(30) else 0)):
                cv.rect(x, y, wx, wy, WINDOW_LIT[rng.range(0, len(WINDOW_LIT) - 1)])
            else:
                cv.rect(x, y, wx, wy, unlit)
        y += sy


def draw_roof(cv, rng, x0, top, w, body, light_on):
    """Roof details: a water tower, an antenna with a red light, or a step."""
    kind = rng.range(0, 3)
    if kind == 0 and w >= 12:
        tx = x0 + rng.range(2, w - 9)
        cv.rect(tx + 1, top - 3, 1, 3, body)
        cv.rect(tx + 6, top - 3, 1, 3, body)
        cv.rect(tx, top - 9, 8, 6, body)
        cv.rect(tx + 1, top - 10, 6, 1, body)
    elif kind == 1:
        ax = x0 + w // 2
        h = rng.range(6, 16)
        cv.rect(ax, top - h, 1, h, body)
        if light_on:
            cv.set(ax, top - h - 1, (255, 60, 70))
            cv.dither_glow(ax, top - h - 1, 4, (255, 60, 70), 1.0)
    elif kind == 2 and w >= 10:
        sw = w - rng.range(4, max(4, w // 2))
        cv.rect(x0 + (w - sw) // 2, top - 4, sw, 4, body)


def draw_layer(cv, rng, base, top_lo, top_hi, w_lo, w_hi, body, unlit, lit, win, gap, roofs):
    x = -rng.range(0, 10)
    while x < WIDTH:
        w = rng.range(w_lo, w_hi)
        top = rng.range(top_lo, top_hi)
        draw_building(cv, rng, x, top, w, base, body, unlit, lit, win)
        if roofs and rng.chance(45):
            draw_roof(cv, rng, x, top, w, body, rng.chance(70))
        x += w + rng.range(0, gap)


def draw_tower(cv, rng):
    """The tall stepped tower under the moon, with a spire and a beacon."""
    body = (13, 10, 28)
    unlit = (26, 20, 46)
    cx = FOCUS_COLUMN + 6
    base = 340
    tiers = ((36, 156), (28, 136), (20, 122), (12, 112))
    for w, top in tiers:
        draw_building(cv, rng, cx - w // 2, top, w, base, body, unlit, 30, (2, 3, 4, 6))
    cv.dither_glow(cx, 83, 6, (255, 80, 90), 1.0)
    cv.rect(cx - 1, 96, 2, 16, body)
    cv.rect(cx, 84, 1, 12, body)
    cv.set(cx, 83, (255, 60, 70))
    # A lit crown band near the top.
    for x in range(cx - 5, cx + 6):
        if (x - cx) % 3 != 0:
            cv.set(x, 116, (150, 222, 240))


def draw_neon(cv, x0, y0, w, h, colour):
    """A neon sign: a glowing frame around dark panel with stripes."""
    for y in range(y0 - 4, y0 + h + 4):
        for x in range(x0 - 4, x0 + w + 4):
            inside = x0 <= x < x0 + w and y0 <= y < y0 + h
            if not inside and BAYER4[y & 3][x & 3] < 6:
                cv.blend(x, y, colour, 0.3)
    cv.rect(x0, y0, w, h, (20, 12, 34))
    for x in range(x0, x0 + w):
        cv.set(x, y0, colour)
        cv.set(x, y0 + h - 1, colour)
    for y in range(y0, y0 + h):
        cv.set(x0, y, colour)
        cv.set(x0 + w - 1, y, colour)
    # Letters suggested by short bars.
    x = x0 + 3
    i = 0
    while x + 2 < x0 + w - 2:
        hgt = (h - 6) if i % 3 != 1 else (h - 8)
        cv.rect(x, y0 + 3, 2, hgt, colour)
        x += 4 + (i % 2)
        i += 1


def draw_street(cv, rng):
    cv.rect(0, 340, WIDTH, 4, (34, 26, 52))   # kerb
    cv.rect(0, 344, WIDTH, 23, (18, 14, 32))  # road
    for x in range(4, WIDTH, 22):             # lane marks
        cv.rect(x, 355, 10, 1, (120, 104, 92))
    # Reflections of the lit windows on the wet road.
    for _ in range(120):
        x = rng.range(0, WIDTH - 1)
        y = rng.range(345, 366)
        cv.blend(x, y, WINDOW_LIT[rng.range(0, 2)], 0.25)
    # Street lamps.
    for x in range(12, WIDTH, 46):
        cv.rect(x, 318, 1, 22, (44, 36, 64))
        cv.rect(x, 318, 4, 1, (44, 36, 64))
        cv.dither_glow(x + 4, 320, 10, (255, 220, 150), 1.0)
        cv.rect(x + 3, 319, 3, 2, (255, 236, 180))
    # A few cars: tail lights and head lights.
    for _ in range(6):
        x = rng.range(10, WIDTH - 30)
        y = 348 if rng.chance(50) else 359
        cv.rect(x, y, 18, 5, (10, 8, 20))
        cv.rect(x + 2, y - 2, 11, 2, (10, 8, 20))
        cv.set(x, y + 2, (255, 50, 60))
        cv.set(x + 17, y + 2, (255, 240, 200))


def draw(cv):
    draw_sky(cv)
    draw_stars(cv, Rng(0x51A7))
    draw_clouds(cv, Rng(0xC10D))
    draw_moon(cv)
    # Far skyline: hazy, few lights.
    draw_layer(cv, Rng(0xFA12), 340, 160, 235, 10, 28, (44, 26, 74), (54, 34, 86), 12,
               (1, 2, 3, 4), 2, True)
    # Mid skyline.
    draw_layer(cv, Rng(0x3D1D), 340, 195, 275, 14, 36, (26, 18, 50), (38, 28, 66), 28,
               (2, 2, 4, 5), 3, True)
    draw_tower(cv, Rng(0x7073))
    # Neon signs on the right-hand side and next to the tower.
    draw_neon(cv, 418, 212, 34, 11, (240, 32, 200))
    draw_neon(cv, 486, 236, 26, 9, (34, 232, 216))
    draw_neon(cv, 22, 246, 22, 9, (34, 232, 216))
    # Near buildings: darkest, lower, bigger windows.
    draw_layer(cv, Rng(0x0EA7), 340, 262, 305, 22, 46, (12, 9, 24), (24, 18, 40), 24,
               (3, 3, 6, 7), 4, False)
    draw_street(cv, Rng(0x57EE))


def png_bytes(cv):
    raw_rows = []
    for y in range(cv.h):
        row = bytearray()
        for r, g, b in cv.px[y]:
            row += bytes((r, g, b))
        raw_rows.append(bytes(row))

    def filtered(kind):
        out = bytearray()
        prev = bytes(cv.w * 3)
        for row in raw_rows:
            out.append(kind)
            if kind == 0:
                out += row
            elif kind == 1:
                out += bytes((row[i] - (row[i - 3] if i >= 3 else 0)) & 0xFF for i in range(len(row)))
            elif kind == 2:
                out += bytes((row[i] - prev[i]) & 0xFF for i in range(len(row)))
            prev = row
        return bytes(out)

    # The smallest of the plain filter choices; all are deterministic.
    data = min((zlib.compress(filtered(k), 9) for k in (0, 1, 2)), key=len)

    def chunk(tag, payload):
        body = tag + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", cv.w, cv.h, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: night_city.py OUTPUT.png\n")
        return 2
    cv = Canvas(WIDTH, HEIGHT)
    draw(cv)
    with open(argv[1], "wb") as f:
        f.write(png_bytes(cv))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
