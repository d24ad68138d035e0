// Frame upload through the palette and the filters into one streaming
// texture, presentation into the largest 256:240 rectangle of the render
// output, and BMP screenshots of the plain frame.
#include <cmath>
#include <cstring>

#include "app.h"
#include "background.h"
#include "ui.h"

// Brightness of each output row in 256ths, chosen by Y % 3 in filter_crt. A red channel of 200
// with gain 110 becomes (200 * 110) >> 8 = 85, while gain 256 leaves it unchanged.
static const int32_t scanline_gain[3] = {256, 230, 110};

// Created by upload_frame_sized on first use and created again only when the filtered size
// changes. The width and height below record the size it was created with, and that comparison
// drives the re-creation.
SDL_Texture *frame_texture = nullptr;
int32_t frame_texture_w = 0;
int32_t frame_texture_h = 0;

// Static so the surface made in save_screenshot can wrap it without owning it. Its rows are 256 *
// 4 = 1024 bytes, the pitch given there.
static uint32_t screenshot_pixels[256 * 240];

// The & 0x3F keeps any byte inside the 64-entry palette, and the top byte is set to opaque.
static inline uint32_t colour(uint8_t index) { return 0xFF000000u | nes_palette[index & 0x3F]; }

// The CRT size is fixed at 768x720 whatever the input size. An unknown filter keeps the input
// size, matching the default branch of filter_image.
void filtered_size(int32_t filter, int32_t w, int32_t h, int32_t *out_w, int32_t *out_h) {
    switch (filter) {
    case FILTER_SCALE2X: *out_w = 2 * w; *out_h = 2 * h; break;
    case FILTER_SCALE3X: *out_w = 3 * w; *out_h = 3 * h; break;
    case FILTER_CRT: *out_w = 768; *out_h = 720; break;
    default: *out_w = w; *out_h = h; break;
    }
}

// The pitch is counted in 32-bit pixels, not bytes. Input rows are packed tightly, w bytes each.
static void filter_none(const uint8_t *in, int32_t w, int32_t h, uint32_t *out, int32_t pitch) {
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = in + (size_t)y * w;
        uint32_t *dst = out + (size_t)y * pitch;
        for (int32_t x = 0; x < w; x++) dst[x] = colour(row[x]);
    }
}

// The 3x3 neighbourhood of (x, y), coordinates clamped to the image.
struct Neighbours {
    uint8_t a, b, c, d, e, f, g, h, i;
};

// Clamping at the edges makes a border pixel its own neighbour. At x = 0, d equals e and a equals
// b, so the edge never reads outside the image.
static inline Neighbours neighbours(const uint8_t *in, int32_t w, int32_t h, int32_t x,
                                    int32_t y) {
    int32_t xl = x > 0 ? x - 1 : 0, xr = x < w - 1 ? x + 1 : w - 1;
    const uint8_t *up = in + (size_t)(y > 0 ? y - 1 : 0) * w;
    const uint8_t *mid = in + (size_t)y * w;
    const uint8_t *down = in + (size_t)(y < h - 1 ? y + 1 : h - 1) * w;
    return {up[xl], up[x], up[xr], mid[xl], mid[x], mid[xr], down[xl], down[x], down[xr]};
}

static void filter_scale2x(const uint8_t *in, int32_t w, int32_t h, uint32_t *out,
                           int32_t pitch) {
    for (int32_t y = 0; y < h; y++) {
        uint32_t *r0 = out + (size_t)(2 * y) * pitch;
        uint32_t *r1 = r0 + pitch;
        for (int32_t x = 0; x < w; x++) {
            Neighbours n = neighbours(in, w, h, x, y);
            uint8_t e0 = n.e, e1 = n.e, e2 = n.e, e3 = n.e;
            // The corners change only where both the vertical pair and the horizontal pair differ.
            // A corner then takes a neighbour's colour when its two adjacent sides agree; for
            // example, d == b sets the top-left corner to d. The output needs 2h rows with a pitch
            // of at least 2w.
            if (n.b != n.h && n.d != n.f) {
                if (n.d == n.b) e0 = n.d;
                if (n.b == n.f) e1 = n.f;
                if (n.d == n.h) e2 = n.d;
                if (n.h == n.f) e3 = n.f;
            }
            r0[2 * x] = colour(e0);
            r0[2 * x + 1] = colour(e1);
            r1[2 * x] = colour(e2);
            r1[2 * x + 1] = colour(e3);
        }
    }
}

static void filter_scale3x(const uint8_t *in, int32_t w, int32_t h, uint32_t *out,
                           int32_t pitch) {
    for (int32_t y = 0; y < h; y++) {
        uint32_t *r0 = out + (size_t)(3 * y) * pitch;
        uint32_t *r1 = r0 + pitch;
        uint32_t *r2 = r1 + pitch;
        for (int32_t x = 0; x < w; x++) {
            Neighbours n = neighbours(in, w, h, x, y);
            uint8_t o[9];
            for (uint8_t &v : o) v = n.e;
            // The centre o[4] always stays e. An edge cell takes its side's colour when a
            // neighbouring corner matches and the diagonal across from it differs from e.
            if (n.b != n.h && n.d != n.f) {
                if (n.d == n.b) o[0] = n.d;
                if ((n.d == n.b && n.e != n.c) || (n.b == n.f && n.e != n.a)) o[1] = n.b;
                if (n.b == n.f) o[2] = n.f;
                if ((n.d == n.b && n.e != n.g) || (n.d == n.h && n.e != n.a)) o[3] = n.d;
                if ((n.b == n.f && n.e != n.i) || (n.h == n.f && n.e != n.c)) o[5] = n.f;
                if (n.d == n.h) o[6] = n.d;
                if ((n.d == n.h && n.e != n.i) || (n.h == n.f && n.e != n.g)) o[7] = n.h;
                if (n.h == n.f) o[8] = n.f;
            }
            for (int k = 0; k < 3; k++) {
                r0[3 * x + k] = colour(o[k]);
                r1[3 * x + k] = colour(o[3 + k]);
                r2[3 * x + k] = colour(o[6 + k]);
            }
        }
    }
}

static void filter_crt(const uint8_t *in, int32_t w, int32_t h, uint32_t *out, int32_t pitch) {
    for (int32_t Y = 0; Y < 720; Y++) {
        // Rows are picked by nearest neighbour. With h = 240, output rows 0..2 all read source row
        // 0, and the Y % 3 gain makes the third of each trio the dark gap.
        const uint8_t *row = in + (size_t)((int64_t)Y * h / 720) * w;
        int32_t k = scanline_gain[Y % 3];
        uint32_t *dst = out + (size_t)Y * pitch;
        for (int32_t X = 0; X < 768; X++) {
            // With w = 256, each source pixel covers three output columns.
            uint32_t c = nes_palette[row[(int64_t)X * w / 768] & 0x3F];
            uint32_t r = ((c >> 16 & 0xFF) * k) >> 8;
            uint32_t g = ((c >> 8 & 0xFF) * k) >> 8;
            uint32_t b = ((c & 0xFF) * k) >> 8;
            dst[X] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
}

void filter_image(int32_t filter, const uint8_t *in, int32_t w, int32_t h, uint32_t *out,
                  int32_t pitch) {
    switch (filter) {
    case FILTER_SCALE2X: filter_scale2x(in, w, h, out, pitch); break;
    case FILTER_SCALE3X: filter_scale3x(in, w, h, out, pitch); break;
    case FILTER_CRT: filter_crt(in, w, h, out, pitch); break;
    default: filter_none(in, w, h, out, pitch); break;
    }
}

void upload_frame_sized(const uint8_t *image, int32_t width, int32_t height) {
    int32_t filter = settings.filter;
    int32_t tw, th;
    filtered_size(filter, width, height, &tw, &th);
    // Switching between scale3x and CRT on a 256x240 frame keeps the texture, since both give
    // 768x720.
    if (!frame_texture || frame_texture_w != tw || frame_texture_h != th) {
        if (frame_texture) SDL_DestroyTexture(frame_texture);
        frame_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, tw, th);
        frame_texture_w = tw;
        frame_texture_h = th;
    }
    // After a failed creation the texture stays null, so the next call tries to create it again.
    if (!frame_texture) return;
    // The scale mode is set on every upload because the filter can change without the texture
    // being created again.
    SDL_SetTextureScaleMode(frame_texture,
                            filter == FILTER_CRT ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
    void *pixels;
    int pitch;
    if (!SDL_LockTexture(frame_texture, nullptr, &pixels, &pitch)) return;
    // SDL reports the pitch in bytes; dividing by 4 gives 32-bit pixels.
    filter_image(filter, image, width, height, (uint32_t *)pixels, pitch / 4);
    SDL_UnlockTexture(frame_texture);
}

void upload_frame(const uint8_t *frame) { upload_frame_sized(frame, 256, 240); }

// For a 1920x1080 output, s = min(7.5, 4.5) = 4.5. Integer scaling floors it to 4, giving 1024x960
// at (448, 60). Below 1x the scale is left fractional.
SDL_FRect picture_rect(int32_t W, int32_t H, bool integer_scale) {
    float s = SDL_min((float)W / 256.0f, (float)H / 240.0f);
    if (integer_scale && s >= 1.0f) s = SDL_floorf(s);
    SDL_FRect r;
    r.x = ((float)W - 256.0f * s) / 2.0f;
    r.y = ((float)H - 240.0f * s) / 2.0f;
    r.w = 256.0f * s;
    r.h = 240.0f * s;
    return r;
}

void present_frame() {
    int W = 0, H = 0;
    SDL_GetCurrentRenderOutputSize(renderer, &W, &H);
    SDL_FRect rect = picture_rect(W, H, settings.integer_scale);
    // Clears the target and fills the space around the picture (night city,
    // pattern, custom image or black bars) with the shadow around it.
    draw_background(renderer, settings.bezel, settings.bezel_fit, &rect, W, H);
    // The picture is drawn after the background so it is not covered, and before the overlay and
    // the present.
    if (frame_texture) SDL_RenderTexture(renderer, frame_texture, nullptr, &rect);
    draw_overlay();
    platform.render_present(renderer);
}

// The screenshot comes from the raw framebuffer through the palette, always 256x240, whatever
// filter is on the texture.
void save_screenshot(const char *path) {
    const uint8_t *frame = zivek_framebuffer();
    for (int i = 0; i < 256 * 240; i++) screenshot_pixels[i] = colour(frame[i]);
    SDL_Surface *surface =
        SDL_CreateSurfaceFrom(256, 240, SDL_PIXELFORMAT_XRGB8888, screenshot_pixels, 1024);
    if (!surface) return;
    if (!SDL_SaveBMP(surface, path)) fprintf(stderr, "screenshot failed: %s\n", SDL_GetError());
    SDL_DestroySurface(surface);
}
