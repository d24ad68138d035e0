// The background around the picture: the pattern tile, the placement and
// tiling arithmetic, and draw_background on SDL's software renderer (a
// surface, no window), read back pixel by pixel. The custom images are
// written into a temporary data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "background.h"
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
#include "ui_test_util.h"

namespace {

// ---------------------------------------------------------------------------
// Pattern tile
// ---------------------------------------------------------------------------

TEST(ui_background_pattern, PixelsOfStripesShapesAndEdges) {
    static uint32_t tile[PATTERN_SIZE * PATTERN_SIZE];
    build_pattern_tile(tile);
    struct Case {
        int x, y;
        uint32_t pixel;
        const char *what;
    };
    const Case cases[] = {
        {0, 0, 0xFF14103E, "stripe k = 0 (dark)"},
        {5, 10, 0xFF1C1A5C, "bit 4 of x clear: k = (y + x) mod 32 = 15 (light)"},
        {17, 0, 0xFF1C1A5C, "bit 4 set: k = (0 - 17) mod 32 = 15, not -17"},
        {26, 0, 0xFF14103E, "bit 4 set: k = (0 - 26) mod 32 = 6"},
        {48, 52, 0xFFF8B800, "inside of disc 0: gold"},
        {176, 132, 0xFFF8B800, "inside of disc 1: gold"},
        {48, 20, 0xFFFFFFFF, "rim of disc 0: white"},
        {42, 19, 0xFF9695B3, "outer edge of disc 0: 0.538 white over the light stripe"},
        {232, 214, 0xFF7A3CF0, "inside triangle 3"},
        {41, 134, 0xFF22E8D8, "inside triangle 2"},
        {180, 50, 0xFFF020C8, "triangles 0 and 1 overlap: the later one wins"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tile[c.y * PATTERN_SIZE + c.x], c.pixel)
            << c.what << " at (" << c.x << ", " << c.y << ")";
    }
    // Every pixel is opaque.
    for (uint32_t p : tile) ASSERT_EQ(p >> 24, 0xFFu);
}

// ---------------------------------------------------------------------------
// Placement and tiling arithmetic
// ---------------------------------------------------------------------------

TEST(ui_background_night_city, FocusColumnCentredInTheLeftBand) {
    // 1920 x 1080: the game picture is 1152 x 1080 at x = 384.
    SDL_FRect r = night_city_rect(1920, 1080, 550, 367, 384);
    float s = SDL_max(1920.0f / 550.0f, 1080.0f / 367.0f) * 1.15f;
    EXPECT_FLOAT_EQ(r.w, 550 * s);
    EXPECT_FLOAT_EQ(r.h, 367 * s);
    EXPECT_GE(r.w, 1.15f * 1920 - 0.01f);
    EXPECT_GE(r.h, 1.15f * 1080 - 0.01f);
    EXPECT_EQ(r.y, 0.0f);
    // Column 69 lands in the middle of the band 0..384.
    EXPECT_NEAR(r.x + 69 * s, 192.0f, 0.01f);
}

TEST(ui_background_night_city, NeverAGapAtEitherSide) {
    // A very wide band: the picture would start right of 0; it stays at 0.
    SDL_FRect wide = night_city_rect(4000, 500, 550, 367, 1733);
    EXPECT_EQ(wide.x, 0.0f);
    // A band so far left that the right edge would come loose: the picture
    // ends at the right edge of the output.
    SDL_FRect left = night_city_rect(1000, 500, 550, 367, -3000);
    EXPECT_NEAR(left.x + left.w, 1000.0f, 0.01f);
}

TEST(ui_background_custom_layout, RepeatOrFill) {
    struct Case {
        int32_t fit;
        float tw, th;
        bool repeats;
    };
    const Case cases[] = {
        {FIT_AUTO, 100, 100, true},    // 16:9 output, square image
        {FIT_AUTO, 400, 100, false},   // an image wider than the output
        {FIT_FILL, 100, 100, false},
        {FIT_REPEAT, 400, 100, true},
        {7, 100, 100, false},          // unknown fits fill
    };
    for (const Case &c : cases) {
        EXPECT_EQ(custom_image_repeats(c.fit, 1920, 1080, c.tw, c.th), c.repeats)
            << "fit " << c.fit << " image " << c.tw << "x" << c.th;
    }
}

TEST(ui_background_custom_layout, FillCoversAndCentres) {
    SDL_FRect r = custom_fill_rect(1920, 1080, 400, 100);
    EXPECT_FLOAT_EQ(r.w, 4320);
    EXPECT_FLOAT_EQ(r.h, 1080);
    EXPECT_FLOAT_EQ(r.x, -1200);
    EXPECT_FLOAT_EQ(r.y, 0);
}

TEST(ui_background_custom_layout, RepeatTiles) {
    float x0 = 0, t = 0;
    // 1000 x 500 with a 250 x 500 image: tiles at -125, 125, 375, 625, 875.
    EXPECT_EQ(custom_repeat_layout(1000, 500, 250, 500, &x0, &t), 5);
    EXPECT_FLOAT_EQ(t, 250);
    EXPECT_FLOAT_EQ(x0, -125);
    // A tile that exactly fits: one tile at 0.
    EXPECT_EQ(custom_repeat_layout(500, 500, 500, 500, &x0, &t), 1);
    EXPECT_FLOAT_EQ(x0, 0);
    // A zero-height output has no answer: nothing is drawn.
    EXPECT_EQ(custom_repeat_layout(1000, 0, 250, 500, &x0, &t), 0);
}

TEST(ui_background_custom_layout, TilesFarNarrowerThanAPixelEndAtTheCap) {
    // 1 x 16384 on a 4000 x 1 output: tiles of 1/16384 pixel, which adding
    // up in single precision would never carry past x = 4000.
    float x0 = 0, t = 0;
    EXPECT_EQ(custom_repeat_layout(4000, 1, 1, 16384, &x0, &t), MAX_REPEAT_TILES);
}

TEST(ui_background_texture_size, ImagesLargerThanTheRendererAllowsAreScaledDown) {
    struct Case {
        int w, h, max, out_w, out_h;
    };
    const Case cases[] = {
        {100, 100, 4096, 100, 100},   {100, 100, 0, 100, 100},
        {5000, 2500, 4096, 4096, 2048}, {2500, 5000, 4096, 2048, 4096},
        {16400, 40, 16384, 16384, 39}, {1, 20000, 8192, 1, 8192},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        fit_texture_size(c.w, c.h, c.max, &w, &h);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h << " max " << c.max;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h << " max " << c.max;
    }
}

TEST(ui_background_shadow, AlphaSteps) {
    const int expected[SHADOW_STEPS] = {110, 55, 36, 27, 22, 18, 15, 13, 12, 11, 10, 9};
    for (int i = 1; i <= SHADOW_STEPS; i++) EXPECT_EQ(shadow_alpha(i), expected[i - 1]);
}

// ---------------------------------------------------------------------------
// Drawing on the software renderer
// ---------------------------------------------------------------------------

struct Rgb {
    int r, g, b;
};

constexpr int OUT_W = 960, OUT_H = 540;

// The game picture's rectangle on a 960 x 540 output: 576 x 540 at x = 192.
const SDL_FRect PICTURE = {192.0f, 0.0f, 576.0f, 540.0f};
// A picture far above the output, at the same x: no shadow lands on the
// output, and the night city is placed as for PICTURE.
const SDL_FRect NO_PICTURE = {PICTURE.x, -100000.0f, PICTURE.w, 10.0f};

class ui_background_draw : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = use_data_home(make_temp_folder());
        ASSERT_TRUE(SDL_CreateDirectory(folder.c_str()));
        target = SDL_CreateSurface(OUT_W, OUT_H, SDL_PIXELFORMAT_XRGB8888);
        ASSERT_NE(target, nullptr);
        renderer = SDL_CreateSoftwareRenderer(target);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        forget_background_textures();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (target) SDL_DestroySurface(target);
    }

    // Draws the background and keeps a copy of the pixels.
    void draw(int32_t mode, int32_t fit, const SDL_FRect &picture) {
        draw_background(renderer, mode, fit, &picture, OUT_W, OUT_H);
        SDL_FlushRenderer(renderer);
        pixels.assign(static_cast<const uint32_t *>(target->pixels),
                      static_cast<const uint32_t *>(target->pixels) + OUT_W * OUT_H);
    }
    Rgb at(int x, int y) const {
        uint32_t p = pixels[y * OUT_W + x];
        return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                   static_cast<int>(p & 0xFF)};
    }

    std::string folder;
    SDL_Surface *target = nullptr;
    SDL_Renderer *renderer = nullptr;
    std::vector<uint32_t> pixels;
};

bool near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string str(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

Rgb modulated(Rgb c, int mod) { return Rgb{c.r * mod / 255, c.g * mod / 255, c.b * mod / 255}; }

// Writes a w x h RGB image, left half `left` and right half `right`, as PNG
// or JPEG.
void write_image(const std::string &path, int w, int h, Rgb left, Rgb right, bool jpeg) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            Rgb c = x < w / 2 ? left : right;
            uint8_t *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(c.r);
            p[1] = static_cast<uint8_t>(c.g);
            p[2] = static_cast<uint8_t>(c.b);
        }
    }
    int ok = jpeg ? stbi_write_jpg(path.c_str(), w, h, 3, rgb.data(), 95)
                  : stbi_write_png(path.c_str(), w, h, 3, rgb.data(), w * 3);
    ASSERT_NE(ok, 0) << path;
}

const Rgb RED = {240, 0, 0}, BLUE = {0, 0, 240}, ORANGE = {200, 100, 50};

}  // namespace

// The gold inside of the pattern's first disc (tile pixel (48, 52); the
// pattern is drawn with modulation 150, in tiles of H / 3 pixels) in the
// first tile, one tile to the right and one down. A macro: it reads the
// fixture's pixels.
#define EXPECT_PATTERN()                                                                      \
    do {                                                                                      \
        const Rgb gold = modulated(Rgb{248, 184, 0}, 150);                                    \
        const float k = OUT_H / 768.0f;                                                       \
        for (int tile = 0; tile < 3; tile++) {                                                \
            int x = static_cast<int>(48.5f * k) + (tile == 1 ? OUT_H / 3 : 0);                \
            int y = static_cast<int>(52.5f * k) + (tile == 2 ? OUT_H / 3 : 0);                \
            EXPECT_TRUE(near(at(x, y), gold, 4)) << "tile " << tile << ": " << str(at(x, y)); \
        }                                                                                     \
    } while (0)

TEST_F(ui_background_draw, BlackBarsAreBlackWithoutShadow) {
    draw(BEZEL_NIGHT_CITY, FIT_AUTO, PICTURE);  // something else first
    draw(BEZEL_BLACK, FIT_AUTO, PICTURE);
    for (size_t i = 0; i < pixels.size(); i++) {
        ASSERT_EQ(pixels[i] & 0xFFFFFFu, 0u) << "pixel " << i % OUT_W << ", " << i / OUT_W;
    }
}

TEST_F(ui_background_draw, NightCityPlacementMatchesThePicture) {
    int tw = 0, th = 0, channels = 0;
    stbi_uc *png = stbi_load_from_memory(night_city_png, static_cast<int>(night_city_png_size),
                                         &tw, &th, &channels, 3);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(tw, 550);
    EXPECT_EQ(th, 367);
    EXPECT_EQ(channels, 3);
    SDL_FRect r = night_city_rect(OUT_W, OUT_H, 550, 367, PICTURE.x);
    draw(BEZEL_NIGHT_CITY, FIT_AUTO, PICTURE);
    float s = r.w / 550.0f;
    auto source = [&](int px, int py) {
        const stbi_uc *p = png + (static_cast<size_t>(py) * 550 + px) * 3;
        return modulated(Rgb{p[0], p[1], p[2]}, 200);
    };
    // Screen points in both bands (clear of the shadow) show the picture
    // pixel the rule maps them to (nearest scaling: that one or a
    // neighbour, at a pixel border).
    int checked = 0;
    for (int sy = 7; sy < OUT_H; sy += 23) {
        for (int sx : {3, 40, 97, 150, 175, 785, 840, 900, 955}) {
            float fx = (static_cast<float>(sx) + 0.5f - r.x) / s;
            float fy = (static_cast<float>(sy) + 0.5f - r.y) / s;
            int px = static_cast<int>(fx), py = static_cast<int>(fy);
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; dy++)
                for (int dx = -1; dx <= 1 && !found; dx++) {
                    int qx = SDL_clamp(px + dx, 0, 549), qy = SDL_clamp(py + dy, 0, 366);
                    found = near(at(sx, sy), source(qx, qy), 2);
                }
            EXPECT_TRUE(found) << "screen (" << sx << ", " << sy << ") = " << str(at(sx, sy))
                               << ", picture (" << px << ", " << py << ") = "
                               << str(source(px, py));
            checked++;
        }
    }
    EXPECT_GT(checked, 100);
    // Column 69 (the moon's centre) is in the middle of the left band.
    int moon_x = static_cast<int>(r.x + 69.5f * s);
    EXPECT_NEAR(moon_x, PICTURE.x / 2, 2);
    EXPECT_TRUE(near(at(moon_x, static_cast<int>(46.5f * s)), source(69, 46), 2));
    stbi_image_free(png);
}

TEST_F(ui_background_draw, ShadowDarkensTwelvePixelsAroundThePicture) {
    for (int32_t mode : {int32_t{BEZEL_NIGHT_CITY}, int32_t{BEZEL_PATTERN}}) {
        draw(mode, FIT_AUTO, NO_PICTURE);
        std::vector<uint32_t> plain = pixels;
        draw(mode, FIT_AUTO, PICTURE);
        auto plain_at = [&](int x, int y) {
            uint32_t p = plain[y * OUT_W + x];
            return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                       static_cast<int>(p & 0xFF)};
        };
        for (int y : {100, 300, 500}) {
            for (int i = 1; i <= SHADOW_STEPS + 1; i++) {
                int keep = i <= SHADOW_STEPS ? 255 - shadow_alpha(i) : 255;
                for (int x : {static_cast<int>(PICTURE.x) - i,
                              static_cast<int>(PICTURE.x + PICTURE.w) + i - 1}) {
                    Rgb want = modulated(plain_at(x, y), keep);
                    EXPECT_TRUE(near(at(x, y), want, 2))
                        << "mode " << mode << " step " << i << " at (" << x << ", " << y
                        << "): " << str(at(x, y)) << ", want " << str(want);
                }
            }
        }
    }
}

TEST_F(ui_background_draw, PatternAndOutOfRangeModes) {
    for (int32_t mode : {int32_t{BEZEL_PATTERN}, int32_t{7}, int32_t{-1}}) {
        draw(mode, FIT_AUTO, NO_PICTURE);
        EXPECT_PATTERN();
    }
}

TEST_F(ui_background_draw, CustomImageFills) {
    // A 4 x 2 image on 16:9: wider than the output? No: 2:1 > 16:9, so the
    // automatic fit fills (s = 270: 1080 x 540 at x = -60).
    write_image(folder + "bezel.png", 4, 2, RED, BLUE, false);
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_TRUE(near(at(100, 270), modulated(RED, 170), 2)) << str(at(100, 270));
    EXPECT_TRUE(near(at(860, 270), modulated(BLUE, 170), 2)) << str(at(860, 270));
    EXPECT_FALSE(custom_background_unreadable());
}

TEST_F(ui_background_draw, CustomImageRepeatsSideways) {
    // 100 x 100 on 960 x 540: tiles of 540 starting at -330 (then 210, 750).
    write_image(folder + "bezel.png", 100, 100, RED, BLUE, false);
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    struct Probe {
        int x;
        Rgb colour;
    };
    const Probe probes[] = {{20, BLUE}, {250, RED}, {440, RED}, {520, BLUE}, {700, BLUE},
                            {790, RED}, {950, RED}};
    for (const Probe &p : probes) {
        EXPECT_TRUE(near(at(p.x, 270), modulated(p.colour, 170), 2))
            << "x " << p.x << ": " << str(at(p.x, 270));
    }
    // The same image with "Fill": one copy, scaled to 960 x 960.
    draw(BEZEL_CUSTOM, FIT_FILL, NO_PICTURE);
    EXPECT_TRUE(near(at(250, 270), modulated(RED, 170), 2));
    EXPECT_TRUE(near(at(700, 270), modulated(BLUE, 170), 2));
}

TEST_F(ui_background_draw, MissingOrBrokenCustomImageShowsThePattern) {
    EXPECT_FALSE(custom_background_exists());
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_PATTERN();
    // No file is not a file that could not be read.
    EXPECT_FALSE(custom_background_unreadable());
    EXPECT_FALSE(recheck_custom_background());

    write_text(folder + "bezel.png", "this is not a PNG file");
    EXPECT_TRUE(custom_background_exists());
    EXPECT_FALSE(custom_background_unreadable());
    forget_custom_background();
    EXPECT_FALSE(custom_background_unreadable());
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_PATTERN();
    EXPECT_TRUE(custom_background_unreadable());
    // A file that was found stays the cached result until "Reload".
    EXPECT_FALSE(recheck_custom_background());
    EXPECT_TRUE(custom_background_unreadable());
}

// The player puts a good image into the data folder after the program
// looked and found none: it is not called unreadable, and the recheck
// (which the options window makes while it shows the custom mode) lets
// the next draw show it.
TEST_F(ui_background_draw, AnImageThatAppearsAfterTheLookIsShown) {
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_PATTERN();
    write_image(folder + "bezel.png", 8, 8, ORANGE, ORANGE, false);
    EXPECT_FALSE(custom_background_unreadable());
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_PATTERN();  // nothing looks again on its own
    EXPECT_TRUE(recheck_custom_background());
    EXPECT_FALSE(custom_background_unreadable());
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_TRUE(near(at(480, 270), modulated(ORANGE, 170), 2)) << str(at(480, 270));
    EXPECT_FALSE(custom_background_unreadable());
    EXPECT_FALSE(recheck_custom_background());
}

TEST_F(ui_background_draw, AFolderNamedLikeTheImageDoesNotCount) {
    ASSERT_TRUE(SDL_CreateDirectory((folder + "bezel.png").c_str()));
    EXPECT_FALSE(custom_background_exists());
    write_image(folder + "bezel.jpg", 8, 8, ORANGE, ORANGE, true);
    EXPECT_TRUE(custom_background_exists());
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_TRUE(near(at(480, 270), modulated(ORANGE, 170), 6)) << str(at(480, 270));
}

TEST_F(ui_background_draw, TheShownImageStaysUntilReload) {
    write_image(folder + "bezel.jpeg", 8, 8, ORANGE, ORANGE, true);
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    ASSERT_TRUE(near(at(480, 270), modulated(ORANGE, 170), 6));
    ASSERT_TRUE(SDL_RemovePath((folder + "bezel.jpeg").c_str()));
    EXPECT_FALSE(custom_background_exists());
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_TRUE(near(at(480, 270), modulated(ORANGE, 170), 6));
    forget_custom_background();  // "Reload"
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_PATTERN();
}

TEST_F(ui_background_draw, AnImageFarLargerThanTheOutputIsDrawn) {
    // 6000 x 4000, against a 960 x 540 output.
    write_image(folder + "bezel.jpg", 6000, 4000, ORANGE, ORANGE, true);
    draw(BEZEL_CUSTOM, FIT_FILL, NO_PICTURE);
    EXPECT_FALSE(custom_background_unreadable());
    EXPECT_TRUE(near(at(480, 270), modulated(ORANGE, 170), 6)) << str(at(480, 270));
}

TEST_F(ui_background_draw, NoDataFolderShowsThePattern) {
    SDL_setenv_unsafe("XDG_DATA_HOME", "/proc/no-such-place", 1);
    SDL_setenv_unsafe("HOME", "/proc/no-such-place", 1);
    forget_data_folder();
    if (data_folder() != nullptr) GTEST_SKIP() << "SDL still finds a data folder";
    EXPECT_FALSE(custom_background_exists());
    draw(BEZEL_CUSTOM, FIT_AUTO, NO_PICTURE);
    EXPECT_PATTERN();
}
