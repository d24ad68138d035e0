// The background around the game picture: night city, pattern, custom image
// or black bars, and the shadow around the picture.
#include "background.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "stb_image.h"
#include "ui.h"

// ---------------------------------------------------------------------------
// The pattern tile
// ---------------------------------------------------------------------------

const PatternTriangle pattern_triangles[4] = {
    {150, 196, 170, 30, 44, 82, 0x22E8D8},
    {160, 210, 196, 44, 30, 92, 0xF020C8},
    {20, 64, 40, 150, 140, 112, 0x22E8D8},
    {210, 250, 236, 190, 214, 240, 0x7A3CF0},
};

// Each disc is a centre, an outer radius and an inner radius, in tile pixels.
const PatternDisc pattern_discs[4] = {
    {48, 52, 33, 30},
    {176, 132, 23, 20},
    {100, 200, 27, 24},
    {222, 30, 15, 12},
};

// build_pattern_tile fills this when draw_pattern first makes the pattern texture. The surface
// made from it borrows the buffer, so it must outlive that surface.
uint32_t pattern_pixels[PATTERN_SIZE * PATTERN_SIZE];

// Discs: a white rim around a gold inside.
static constexpr float RIM_CHANNEL = 255.0f;
static constexpr float GOLD_R = 248.0f, GOLD_G = 184.0f, GOLD_B = 0.0f;

static float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// channel x (1 - a) + target x a, truncated towards zero.
static float mix(float channel, float target, float a) {
    // Each blend truncates, so stacked blends drop the fraction every time. With both inputs in
    // 0..255 and a in 0..1 the result stays in 0..255. Example: channel 20, target 255, a 0.5
    // gives trunc(137.5) = 137.
    return std::trunc(channel * (1.0f - a) + target * a);
}

// Coverage is the smallest, over the three edges, of the signed distance to the edge, normalised
// by edge length, plus 0.5 and clamped to 0..1. This gives a one-pixel ramp: a point on an edge
// gets 0.5, and a point half a pixel inside gets 1.
static float triangle_coverage(const PatternTriangle &t, float X, float Y) {
    float o = (t.x1 - t.x0) * (t.y2 - t.y0) - (t.y1 - t.y0) * (t.x2 - t.x0);
    // Taking the sign from the orientation o makes distances inside positive whichever way round
    // the vertices are listed.
    float sign = o < 0.0f ? -1.0f : 1.0f;
    const float xs[3] = {t.x0, t.x1, t.x2};
    const float ys[3] = {t.y0, t.y1, t.y2};
    float c = 1.0f;
    for (int a = 0; a < 3; a++) {
        int b = (a + 1) % 3;
        float ex = xs[b] - xs[a], ey = ys[b] - ys[a];
        float length = std::sqrt(ex * ex + ey * ey);
        float e = ((Y - ys[a]) * ex - (X - xs[a]) * ey) * sign / length;
        float edge = clamp01(e + 0.5f);
        if (edge < c) c = edge;
    }
    return c;
}

void build_pattern_tile(uint32_t *out) {
    for (int y = 0; y < PATTERN_SIZE; y++) {
        for (int x = 0; x < PATTERN_SIZE; x++) {
            // Stripes that zig-zag every 16 columns.
            int k = (x & 16) ? ((y - x) & 31) : ((y + x) & 31);
            uint32_t base = k <= 10 ? 0x14103Eu : 0x1C1A5Cu;
            float r = static_cast<float>((base >> 16) & 0xFF);
            float g = static_cast<float>((base >> 8) & 0xFF);
            float b = static_cast<float>(base & 0xFF);
            // Each shape is also drawn one tile over in every direction, so
            // whatever crosses an edge reappears on the opposite edge and
            // the tile repeats without a seam.
            for (int dy = -PATTERN_SIZE; dy <= PATTERN_SIZE; dy += PATTERN_SIZE) {
                for (int dx = -PATTERN_SIZE; dx <= PATTERN_SIZE; dx += PATTERN_SIZE) {
                    // The sample point is the pixel centre.
                    float X = static_cast<float>(x) + 0.5f + static_cast<float>(dx);
                    float Y = static_cast<float>(y) + 0.5f + static_cast<float>(dy);
                    for (const PatternTriangle &t : pattern_triangles) {
                        float c = triangle_coverage(t, X, Y);
                        if (c > 0.0f) {
                            r = mix(r, static_cast<float>((t.rgb >> 16) & 0xFF), c);
                            g = mix(g, static_cast<float>((t.rgb >> 8) & 0xFF), c);
                            b = mix(b, static_cast<float>(t.rgb & 0xFF), c);
                        }
                    }
                    for (const PatternDisc &d : pattern_discs) {
                        float ox = X - d.cx, oy = Y - d.cy;
                        float dist = std::sqrt(ox * ox + oy * oy);
                        // The rim ramp works like the triangle edges: outer 33 at distance 32.9
                        // gives 0.6. A negative value means the pixel is outside the disc, and the
                        // whole disc is skipped.
                        float rim = d.outer - dist + 0.5f;
                        if (rim < 0.0f) continue;
                        rim = rim < 1.0f ? rim : 1.0f;
                        if (rim > 0.0f) {
                            r = mix(r, RIM_CHANNEL, rim);
                            g = mix(g, RIM_CHANNEL, rim);
                            b = mix(b, RIM_CHANNEL, rim);
                        }
                        // The gold inside is blended over the white with the same ramp at the
                        // inner radius, so the white stays only between the two radii.
                        float in = d.inner - dist + 0.5f;
                        if (in < 0.0f) continue;
                        in = in < 1.0f ? in : 1.0f;
                        if (in > 0.0f) {
                            r = mix(r, GOLD_R, in);
                            g = mix(g, GOLD_G, in);
                            b = mix(b, GOLD_B, in);
                        }
                    }
                }
            }
            // Alpha is forced opaque, and each channel is the truncated float.
            out[y * PATTERN_SIZE + x] = 0xFF000000u | (static_cast<uint32_t>(r) << 16) |
                                        (static_cast<uint32_t>(g) << 8) |
                                        static_cast<uint32_t>(b);
        }
    }
}

// ---------------------------------------------------------------------------
// Placement arithmetic
// ---------------------------------------------------------------------------

SDL_FRect night_city_rect(float W, float H, float tw, float th, float picture_x) {
    // Takes the scale that covers the output in both directions and enlarges it by 1.15. Example:
    // W 1920, H 1080, tw 550, th 367 gives max(3.49, 2.94) × 1.15 ≈ 4.01.
    float s = SDL_max(W / tw, H / th) * 1.15f;
    float dw = tw * s, dh = th * s;
    // The focus column in the middle of the band left of the game picture,
    // but no gap at the right and none at the left.
    float left = 0.5f * picture_x - NIGHT_CITY_FOCUS_COLUMN * s;
    // If the centred position would leave a gap at the right, the image is right-aligned;
    // otherwise x is held at or below 0. Continuing the example with picture_x 240: dw ≈ 2207, so
    // W − dw ≈ −287 and left ≈ 120 − 276.7 = −157. Since −287 is not above −157, x = −157.
    float x = (W - dw > left) ? W - dw : SDL_min(0.0f, left);
    return SDL_FRect{x, 0.0f, dw, dh};
}

bool custom_image_repeats(int32_t fit, float W, float H, float tw, float th) {
    // In automatic fit, the image repeats only when the output is wider in shape than the image.
    return fit == FIT_REPEAT || (fit == FIT_AUTO && W / H > tw / th);
}

SDL_FRect custom_fill_rect(float W, float H, float tw, float th) {
    // The cover scale overflows in one direction, and the excess is cropped equally from both
    // sides by centring.
    float s = SDL_max(W / tw, H / th);
    return SDL_FRect{(W - tw * s) * 0.5f, (H - th * s) * 0.5f, tw * s, th * s};
}

int custom_repeat_layout(float W, float H, float tw, float th, float *first_x, float *tile_width) {
    // The tile width is the image width at output height. The fmod, then one step left, gives the
    // first tile start at or before 0 with one tile centred. Example: W 1920, H 1080, image 800 ×
    // 600 gives t = 1440 and offset 240, so x0 = −1200 and the tiles are at −1200, 240 and 1680,
    // so n = 3.
    float t = H / th * tw;
    float x0 = std::fmod((W - t) * 0.5f, t);
    if (x0 > 0.0f) x0 -= t;
    *first_x = x0;
    *tile_width = t;
    // A zero height makes t zero, and fmod then gives NaN, so no tiles are drawn.
    if (std::isnan(x0) || !(t > 0.0f)) return 0;
    // Counted by index rather than by adding t up: with tiles far narrower
    // than a pixel, x + t would stop growing and never reach W.
    int n = 0;
    while (n < MAX_REPEAT_TILES && x0 + static_cast<float>(n) * t < W) n++;
    return n;
}

void fit_texture_size(int w, int h, int max_size, int *out_w, int *out_h) {
    *out_w = w;
    *out_h = h;
    // A max_size of 0 (the renderer property's default here) means no limit.
    if (max_size <= 0 || (w <= max_size && h <= max_size)) return;
    // Scales by the longer side: 8000 × 2000 with a limit of 4096 gives s = 0.512 and 4096 × 1024.
    // The clamp keeps a very thin image at least 1 pixel wide or high.
    double s = static_cast<double>(max_size) / static_cast<double>(w > h ? w : h);
    int nw = static_cast<int>(static_cast<double>(w) * s);
    int nh = static_cast<int>(static_cast<double>(h) * s);
    *out_w = SDL_clamp(nw, 1, max_size);
    *out_h = SDL_clamp(nh, 1, max_size);
}

// ---------------------------------------------------------------------------
// Textures
// ---------------------------------------------------------------------------

static SDL_Texture *pattern_texture = nullptr;
static SDL_Texture *night_city_texture = nullptr;
static SDL_Texture *custom_background_texture = nullptr;
// The custom texture, the look's flag and its result are kept until forget_custom_background, so
// the data folder is searched once per look, not every frame.
static bool custom_background_tried = false;
// The last look found an image file (whether or not it could be shown).
static bool custom_background_found = false;

SDL_Texture *texture_from_image_memory(SDL_Renderer *renderer, const void *data, size_t size) {
    // stb takes the length as an int, so larger buffers are refused.
    if (!renderer || !data || size == 0 || size > static_cast<size_t>(INT_MAX)) return nullptr;
    int w = 0, h = 0, channels = 0;
    stbi_uc *pixels = stbi_load_from_memory(static_cast<const stbi_uc *>(data),
                                            static_cast<int>(size), &w, &h, &channels, 4);
    if (!pixels) return nullptr;
    SDL_Texture *texture = nullptr;
    // Four channels are requested, so each row is w × 4 bytes. The surface borrows the stb pixels,
    // which are therefore freed only after the surface is gone.
    SDL_Surface *surface = SDL_CreateSurfaceFrom(w, h, SDL_PIXELFORMAT_ABGR8888, pixels, w * 4);
    if (surface) {
        // A texture cannot be larger than the renderer allows: a bigger image
        // is scaled down to the largest size it takes.
        int max_size = static_cast<int>(SDL_GetNumberProperty(
            SDL_GetRendererProperties(renderer), SDL_PROP_RENDERER_MAX_TEXTURE_SIZE_NUMBER, 0));
        int tw = w, th = h;
        fit_texture_size(w, h, max_size, &tw, &th);
        if (tw != w || th != h) {
            // If scaling fails, the texture stays null and the caller gets null.
            SDL_Surface *scaled = SDL_ScaleSurface(surface, tw, th, SDL_SCALEMODE_LINEAR);
            if (scaled) {
                texture = SDL_CreateTextureFromSurface(renderer, scaled);
                SDL_DestroySurface(scaled);
            }
        } else {
            texture = SDL_CreateTextureFromSurface(renderer, surface);
        }
        SDL_DestroySurface(surface);
    }
    stbi_image_free(pixels);
    return texture;
}

// The names are tried in this order, so bezel.png wins over bezel.jpg.
static const char *const CUSTOM_BACKGROUND_NAMES[3] = {"bezel.png", "bezel.jpg", "bezel.jpeg"};
static constexpr size_t CUSTOM_PATH_SIZE = 1200;

// The first custom image file that exists as a regular file, into path.
static bool find_custom_background(char *path) {
    const char *folder = data_folder();
    if (!folder) return false;
    for (const char *name : CUSTOM_BACKGROUND_NAMES) {
        int n = std::snprintf(path, CUSTOM_PATH_SIZE, "%s%s", folder, name);
        // A cut path would name another file.
        if (n < 0 || static_cast<size_t>(n) >= CUSTOM_PATH_SIZE) continue;
        SDL_PathInfo info;
        // Directories and other non-regular entries are not accepted.
        if (SDL_GetPathInfo(path, &info) && info.type == SDL_PATHTYPE_FILE) return true;
    }
    return false;
}

bool custom_background_exists() {
    char path[CUSTOM_PATH_SIZE];
    return find_custom_background(path);
}

SDL_Texture *load_custom_background(SDL_Renderer *renderer) {
    char path[CUSTOM_PATH_SIZE];
    if (!find_custom_background(path)) return nullptr;
    size_t size = 0;
    void *data = SDL_LoadFile(path, &size);
    if (!data) return nullptr;
    SDL_Texture *texture = texture_from_image_memory(renderer, data, size);
    SDL_free(data);
    if (!texture) return nullptr;
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
    // The colour mod multiplies every channel by 170/255.
    SDL_SetTextureColorMod(texture, 170, 170, 170);
    return texture;
}

void forget_custom_background() {
    if (custom_background_texture) SDL_DestroyTexture(custom_background_texture);
    custom_background_texture = nullptr;
    // Clearing both flags makes the next draw in custom mode look for the file again.
    custom_background_tried = false;
    custom_background_found = false;
}

bool custom_background_unreadable() {
    return custom_background_tried && custom_background_found && custom_background_texture == nullptr;
}

bool recheck_custom_background() {
    // The function acts only after a look that found no file. A file that was found but could not
    // be decoded is therefore not reread on every call.
    if (!custom_background_tried || custom_background_found || !custom_background_exists()) return false;
    forget_custom_background();
    return true;
}

void forget_background_textures() {
    forget_custom_background();
    // The pattern_pixels buffer is kept; it is rebuilt the next time the texture is made.
    if (pattern_texture) SDL_DestroyTexture(pattern_texture);
    if (night_city_texture) SDL_DestroyTexture(night_city_texture);
    pattern_texture = nullptr;
    night_city_texture = nullptr;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

static void draw_shadow(SDL_Renderer *renderer, const SDL_FRect *picture) {
    // Blending is on for the translucent outlines and switched off again afterwards.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    for (int i = 1; i <= SHADOW_STEPS; i++) {
        // Outline i lies i pixels outside the picture, with alpha 110 / i: 110 at 1, 55 at 2, 9 at
        // 12.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, static_cast<Uint8>(shadow_alpha(i)));
        float fi = static_cast<float>(i);
        SDL_FRect outline = {picture->x - fi, picture->y - fi, picture->w + 2.0f * fi,
                             picture->h + 2.0f * fi};
        SDL_RenderRect(renderer, &outline);
    }
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
}

// The pattern tile, tiled from the top-left corner in tiles of H / 3
// pixels. False when its texture cannot be made (nothing is drawn then).
static bool draw_pattern(SDL_Renderer *renderer, float W, float H) {
    // A failed build leaves the texture null, so the next frame tries again.
    if (!pattern_texture) {
        build_pattern_tile(pattern_pixels);
        SDL_Surface *surface = SDL_CreateSurfaceFrom(PATTERN_SIZE, PATTERN_SIZE,
                                                     SDL_PIXELFORMAT_XRGB8888, pattern_pixels,
                                                     PATTERN_SIZE * 4);
        if (!surface) return false;
        pattern_texture = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_DestroySurface(surface);
        if (!pattern_texture) return false;
        SDL_SetTextureScaleMode(pattern_texture, SDL_SCALEMODE_LINEAR);
        SDL_SetTextureColorMod(pattern_texture, 150, 150, 150);
    }
    SDL_FRect dst = {0.0f, 0.0f, W, H};
    // A scale of H / 768 makes the 256-pixel tile a third of the output high: 360 pixels at H
    // 1080.
    SDL_RenderTextureTiled(renderer, pattern_texture, nullptr, H / 768.0f, &dst);
    return true;
}

void draw_background(SDL_Renderer *renderer, int32_t mode, int32_t fit, const SDL_FRect *picture,
                     int width, int height) {
    // Clearing first means black mode, and every failure path, leaves a black background.
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (mode == BEZEL_BLACK) return;

    float W = static_cast<float>(width), H = static_cast<float>(height);
    float tw = 0.0f, th = 0.0f;
    if (mode == BEZEL_NIGHT_CITY) {
        // A failed decode leaves the texture null, so it is tried again on each frame in this
        // mode.
        if (!night_city_texture) {
            night_city_texture =
                texture_from_image_memory(renderer, night_city_png, night_city_png_size);
            if (night_city_texture) {
                SDL_SetTextureScaleMode(night_city_texture, SDL_SCALEMODE_NEAREST);
                SDL_SetTextureColorMod(night_city_texture, 200, 200, 200);
            }
        }
        // If the night-city texture cannot be made or sized, control falls through to the pattern.
        if (night_city_texture && SDL_GetTextureSize(night_city_texture, &tw, &th)) {
            SDL_FRect dst = night_city_rect(W, H, tw, th, picture->x);
            SDL_RenderTexture(renderer, night_city_texture, nullptr, &dst);
            draw_shadow(renderer, picture);
            return;
        }
    } else if (mode == BEZEL_CUSTOM) {
        // A file that cannot be decoded leaves the texture null after one attempt, and the pattern
        // is drawn until the custom image is forgotten.
        if (!custom_background_tried) {
            custom_background_found = custom_background_exists();
            custom_background_texture = custom_background_found ? load_custom_background(renderer) : nullptr;
            custom_background_tried = true;
        }
        if (custom_background_texture && SDL_GetTextureSize(custom_background_texture, &tw, &th)) {
            if (custom_image_repeats(fit, W, H, tw, th)) {
                float x0 = 0.0f, t = 0.0f;
                int n = custom_repeat_layout(W, H, tw, th, &x0, &t);
                for (int i = 0; i < n; i++) {
                    // Each tile spans the full output height and is t wide.
                    SDL_FRect dst = {x0 + static_cast<float>(i) * t, 0.0f, t, H};
                    SDL_RenderTexture(renderer, custom_background_texture, nullptr, &dst);
                }
            } else {
                SDL_FRect dst = custom_fill_rect(W, H, tw, th);
                SDL_RenderTexture(renderer, custom_background_texture, nullptr, &dst);
            }
            draw_shadow(renderer, picture);
            return;
        }
    }
    // The pattern: its own mode, every unknown mode, and the stand-in for a
    // night city or custom image that cannot be shown.
    if (!draw_pattern(renderer, W, H)) return;
    // The shadow goes over the background, which was drawn first.
    draw_shadow(renderer, picture);
}
