// The picture unit inside the real runtime: a small program (ppu_motion)
// moves a sprite and scrolls the background by known amounts every frame;
// the frame buffer and the in-between frame built in the frame hook show
// them where they belong.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clocks.h"
#include "core/core_internal.h"
#include "cpu/cpu.h"
#include "ppu/ppu_internal.h"
#include "ppu_hook.h"
#include "zivek.h"

namespace {

constexpr int CHECK_FRAME = 20;
std::vector<uint8_t> halfway(512 * 480), newest(512 * 480), frame(256 * 240);
ZivekFrameRecord now_record, old_record;

void capture() {
    if (zivek_frame_count() != CHECK_FRAME) return;
    EXPECT_TRUE(zivek_render_interpolated(halfway.data(), 0.5f));
    EXPECT_TRUE(zivek_render_interpolated(newest.data(), 1.0f));
    memcpy(frame.data(), zivek_framebuffer(), frame.size());
    now_record = zivek_ppu.completed[zivek_ppu.latest];
    old_record = zivek_ppu.completed[zivek_ppu.latest ^ 1];
    zivek_cpu.quit = 1;
}

int scroll_of(const ZivekLineRegs &r) { return 256 * ((r.v >> 10) & 1) + 8 * (r.v & 0x1F) + r.fine_x; }

// Stripes of tile 1 in every eighth tile column: world pixel w is $30 when
// its tile column is a multiple of 8, else the backdrop $0F.
uint8_t background_at(int w) { return ((w >> 3) & 7) == 0 ? 0x30 : 0x0F; }

TEST(PpuFrame, MotionShowsHalfwayInTheInBetweenFrame) {
    char err[256];
    ASSERT_TRUE(zivek_load_ines(FIXTURE_DIR "/ppu_motion.nes", err, sizeof err)) << err;
    ASSERT_TRUE(zivek_mapper_init(err, sizeof err)) << err;
    ZivekConfig config = {};
    config.interpret = true;
    config.watch = -1;
    config.region = REGION_NTSC;
    zivek_init(&config);
    ppu_hook_reset();
    ppu_hook.action = capture;
    zivek_run();
    ASSERT_EQ(ppu_hook.calls, CHECK_FRAME);

    // The two frames' sprite and scroll moved by the program's amounts.
    int x_new = now_record.oam[3], x_old = old_record.oam[3];
    ASSERT_EQ(now_record.oam[0], 100);
    ASSERT_EQ(old_record.oam[0], 100);
    ASSERT_EQ(x_new - x_old, 4);
    int s_new = scroll_of(now_record.lines[50]), s_old = scroll_of(old_record.lines[50]);
    ASSERT_EQ(s_new - s_old, 2);
    ASSERT_GT(s_old, 0);

    // The completed frame: the background at the newest scroll, the sprite
    // at its newest place on lines 101-108.
    for (int x = 0; x < 256; x++) ASSERT_EQ(frame[50 * 256 + x], background_at(x + s_new)) << x;
    for (int x = 0; x < 256; x++) {
        uint8_t expect = (x >= x_new && x < x_new + 8) ? 0x16 : background_at(x + s_new);
        ASSERT_EQ(frame[104 * 256 + x], expect) << x;
    }

    // t = 1: the completed frame doubled in both directions.
    for (int row = 0; row < 480; row++)
        for (int col = 0; col < 512; col++)
            ASSERT_EQ(newest[row * 512 + col], frame[(row >> 1) * 256 + (col >> 1)]) << row << " " << col;

    // t = 0.5: the sprite halfway (half-pixel column x_new + x_old) and the
    // background halfway (scroll s_new + s_old in half-pixels).
    int h = s_new + s_old;
    for (int row : {100, 201, 202, 210, 217, 218}) {
        bool sprite_row = row >= 2 * 101 && row < 2 * 109;
        for (int col = 0; col < 512; col++) {
            bool sprite_col = col >= x_new + x_old && col < x_new + x_old + 16;
            uint8_t expect = sprite_row && sprite_col ? 0x16 : background_at(((col + h) & 1023) >> 1);
            ASSERT_EQ(halfway[row * 512 + col], expect) << "row " << row << " col " << col;
        }
    }
}

}  // namespace
