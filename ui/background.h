// The background around the game picture: the built-in night-city picture,
// a generated pattern tile, the player's own image (bezel.png, bezel.jpg or
// bezel.jpeg in the data folder) or black bars, with a soft shadow around
// the picture.
//
// present_frame calls draw_background once per presented frame, before it
// draws the picture and the GUI layer. Main thread only.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>

// The built-in picture (a 550 x 367 RGB PNG, this project's own artwork,
// drawn by tools/pictures/night_city.py), embedded at build time.
extern const unsigned char night_city_png[];
extern const size_t night_city_png_size;

// The night-city picture's pixel column that is placed in the middle of the
// band left of the game picture.
constexpr float NIGHT_CITY_FOCUS_COLUMN = 69.0f;

// Clears the render target and fills it by mode (a BezelMode; values other
// than custom, black and night city draw the pattern) and fit (a BezelFit,
// for the custom image). picture is the rectangle the frame will be drawn
// into, width x height the render output size in pixels.
void draw_background(SDL_Renderer *renderer, int32_t mode, int32_t fit, const SDL_FRect *picture,
                     int width, int height);

// Decodes a PNG or JPEG held in memory into a texture; null on any failure.
// An image larger than the renderer's largest texture is scaled down to fit.
SDL_Texture *texture_from_image_memory(SDL_Renderer *renderer, const void *data, size_t size);

// The player's image from the data folder as a texture, or null.
SDL_Texture *load_custom_background(SDL_Renderer *renderer);

// Whether the data folder holds bezel.png, bezel.jpg or bezel.jpeg as a
// regular file.
bool custom_background_exists();

// Drops the custom texture, so the next draw in the custom mode reads the
// file again.
void forget_custom_background();

// Whether the custom image was looked for since the last
// forget_custom_background, a file was there, and it could not be shown
// (unreadable, or not a PNG or JPEG): the custom mode then draws the
// pattern. A look that found no file at all is not counted.
bool custom_background_unreadable();

// When the last look found no image file and one is there now (the player
// has just put it into the data folder), forgets that look, so that the
// next draw reads the new file; returns whether it did. The options window
// calls it on every frame while it shows the custom mode.
bool recheck_custom_background();

// Drops all three textures (they belong to the renderer they were made
// for); the next draw makes them again. For a renderer that is replaced.
void forget_background_textures();

// ---------------------------------------------------------------------------
// The pattern tile
// ---------------------------------------------------------------------------

constexpr int PATTERN_SIZE = 256;

struct PatternTriangle {
    float x0, x1, x2;
    float y0, y1, y2;
    uint32_t rgb;  // 0xRRGGBB
};

struct PatternDisc {
    float cx, cy;
    float outer, inner;  // the white rim lies between the two radii
};

extern const PatternTriangle pattern_triangles[4];
extern const PatternDisc pattern_discs[4];

// The generated tile: 256 x 256 pixels 0xFFRRGGBB, row by row.
extern uint32_t pattern_pixels[PATTERN_SIZE * PATTERN_SIZE];

// Draws the tile into out (PATTERN_SIZE x PATTERN_SIZE pixels, row by row).
void build_pattern_tile(uint32_t *out);

// ---------------------------------------------------------------------------
// Placement arithmetic (output sizes and texture sizes in pixels)
// ---------------------------------------------------------------------------

// Where the night-city picture (tw x th) goes on a W x H output when the
// game picture's left edge is at picture_x: scaled to 1.15 times the size
// that covers the output, top-aligned, with its focus column centred in the
// left band as far as that leaves no gap at either side.
SDL_FRect night_city_rect(float W, float H, float tw, float th, float picture_x);

// Whether a custom image of tw x th repeats sideways (else it fills).
bool custom_image_repeats(int32_t fit, float W, float H, float tw, float th);

// The fill rectangle: the image scaled to cover the output, centred.
SDL_FRect custom_fill_rect(float W, float H, float tw, float th);

// The repeat layout: tiles of width *tile_width (the image scaled to the
// output height) starting at x = *first_x, one every *tile_width pixels.
// Returns the number of tiles that start left of W (0 when the arithmetic
// has no answer, such as a zero-height output), at most MAX_REPEAT_TILES.
int custom_repeat_layout(float W, float H, float tw, float th, float *first_x, float *tile_width);

constexpr int MAX_REPEAT_TILES = 4096;

// The size an image of w x h is given as a texture when the renderer's
// textures are at most max_size pixels wide and high (0: no limit): the
// same size when it fits, else scaled down, keeping its shape, to fit.
void fit_texture_size(int w, int h, int max_size, int *out_w, int *out_h);

// Draw colour alpha of shadow outline i (1..SHADOW_STEPS).
constexpr int SHADOW_STEPS = 12;
constexpr int shadow_alpha(int i) { return 110 / i; }
