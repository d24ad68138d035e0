// The in-between frame: a 512x480 picture (half-pixel resolution) meant to
// be shown between the last two completed frames. The newest frame record
// supplies every line's registers and the sprites; the one before it only
// tells how far each sprite and each line's horizontal scroll moved, and
// the picture shows them part of the way back along that move. Vertical
// scroll is never interpolated.
#include <cmath>
#include <cstring>

#include "ppu/ppu_internal.h"

uint8_t zivek_interp_layer[480][512];

// Horizontal scroll of a line record in pixels, 9 bits: nametable bit,
// coarse X, fine X.
static int horizontal_scroll(const ZivekLineRegs &r) {
    return 256 * ((r.v >> 10) & 1) + 8 * (r.v & 0x1F) + (r.fine_x & 7);
}

// Draws the sprites of the newest frame into the layer, each moved back
// by m steps of half its move since the older frame.
static void draw_sprite_layer(const ZivekFrameRecord &now, const ZivekFrameRecord &old, int m) {
    memset(zivek_interp_layer, 0, sizeof zivek_interp_layer);
    for (int j = 63; j >= 0; j--) {
        const uint8_t *entry = now.oam + j * 4;
        int y = entry[0], tile = entry[1], attributes = entry[2], x = entry[3];
        if (y > 238) continue;

        // Its previous position: the nearest entry of the older frame with
        // the same tile and attributes, within 12 pixels either way.
        int dx = 0, dy = 0;
        int best = -1;
        for (int k = 0; k < 64; k++) {
            const uint8_t *cand = old.oam + k * 4;
            if (cand[0] > 238 || cand[1] != tile || cand[2] != attributes) continue;
            int cx = x - cand[3], cy = y - cand[0];
            if (cx < -12 || cx > 12 || cy < -12 || cy > 12) continue;
            int distance = cx * cx + cy * cy;
            if (best < 0 || distance < best) {
                best = distance;
                dx = cx;
                dy = cy;
            }
        }

        const ZivekLineRegs &first = now.lines[y + 1];
        if (!(first.mask & 0x10)) continue;
        const int height = (first.ctrl & 0x20) ? 16 : 8;

        const int x0 = 2 * x - m * dx;
        const int y0 = 2 * (y + 1) - m * dy;
        const uint8_t base = (uint8_t)(((attributes & 3) << 2) | 0x10 | ((attributes & 0x20) << 2));
        for (int i = 0; i < height; i++) {
            const SpritePlanes planes = sprite_row_planes(first.ctrl, tile, attributes, i);
            const uint8_t low = planes.low, high = planes.high;
            for (int px = 0; px < 8; px++) {
                int bit = (attributes & 0x40) ? px : 7 - px;
                uint8_t value = (uint8_t)(((low >> bit) & 1) | (((high >> bit) & 1) << 1));
                if (value == 0) continue;
                const uint8_t code = (uint8_t)(base | value);
                for (int ry = 0; ry < 2; ry++) {
                    int out_row = y0 + 2 * i + ry;
                    if (out_row < 0 || out_row > 479) continue;
                    bool left_hidden = !(now.lines[out_row >> 1].mask & 0x04);
                    for (int rx = 0; rx < 2; rx++) {
                        int col = x0 + 2 * px + rx;
                        if (col < 0 || col > 511) continue;
                        if (col <= 15 && left_hidden) continue;
                        zivek_interp_layer[out_row][col] = code;
                    }
                }
            }
        }
    }
}

bool zivek_render_interpolated(uint8_t *out, float t) {
    const ZivekPpu &p = zivek_ppu;
    if (p.completed_count < 2) return false;

    // Outside 0-1 (or not a number) t has no meaning; keep it in range so
    // the step factor and the scroll offsets stay small.
    if (!(t >= 0.0f)) t = t < 0.0f ? 0.0f : 1.0f;
    if (t > 1.0f) t = 1.0f;
    const int m = (int)(2.0f * (1.0f - t) + 0.5f);

    const int newest = p.latest & 1;
    const ZivekFrameRecord &now = p.completed[newest];
    const ZivekFrameRecord &old = p.completed[newest ^ 1];

    draw_sprite_layer(now, old, m);

    for (int line = 0; line < 240; line++) {
        const ZivekLineRegs &r = now.lines[line];
        const ZivekLineRegs &q = old.lines[line];
        uint8_t *rows[2] = {out + (2 * line) * 512, out + (2 * line + 1) * 512};
        if (!(r.mask & 0x18)) {
            memset(rows[0], p.palette[0], 512);
            memset(rows[1], p.palette[0], 512);
            continue;
        }

        // The line's move in pixels, across the 512-pixel width of two
        // nametables, between -256 and 255.
        int sr = horizontal_scroll(r);
        int d = ((sr - horizontal_scroll(q) + 256) & 511) - 256;
        int s = 0;
        if (d >= -16 && d <= 16) s = (int)std::round(2.0f * (1.0f - t) * (float)d);
        const int h = 2 * sr - s;  // the line's scroll in half-pixels

        ZivekLineRegs copy = r;
        copy.v = (uint16_t)((r.v & ~0x041F) | ((h >> 4) & 0x1F) | (((h >> 9) & 1) << 10));
        copy.fine_x = (uint8_t)((h >> 1) & 7);
        const int phase = h & 1;
        const uint8_t grey = (r.mask & 0x01) ? 0x30 : 0x3F;

        if (r.mask & 0x08) {
            uint8_t fetched[264];
            fetch_background_row(&copy, fetched);
            const bool left_hidden = !(r.mask & 0x02);
            for (int c = 0; c < 512; c++) {
                uint8_t b = (left_hidden && c <= 15) ? 0 : fetched[copy.fine_x + ((c + phase) >> 1)];
                for (int k = 0; k < 2; k++) {
                    uint8_t sc = zivek_interp_layer[2 * line + k][c];
                    uint8_t code;
                    if ((sc & 3) && (!(sc & 0x80) || !(b & 3)))
                        code = sc;
                    else if (b & 3)
                        code = b;
                    else
                        code = 0;
                    rows[k][c] = (uint8_t)(p.palette[pixel_palette_index(code)] & grey);
                }
            }
        } else {
            for (int k = 0; k < 2; k++) {
                const uint8_t *layer = zivek_interp_layer[2 * line + k];
                for (int c = 0; c < 512; c++) {
                    uint8_t sc = layer[c];
                    int index = (sc & 3) ? pixel_palette_index(sc) : 0;
                    rows[k][c] = (uint8_t)(p.palette[index] & grey);
                }
            }
        }
    }
    return true;
}
