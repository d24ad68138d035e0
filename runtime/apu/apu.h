// The sound unit: the five channels, the frame sequencer and its IRQ, the
// mixer, the DC filter, the resampling to the output rate and the sample
// ring that the frontend drains.
//
// The whole sound unit is one record, stored in save states as its byte
// image (sample ring included). All channel fields are unsigned and flags
// hold 0 or 1; the padding bytes are zero after reset and never written.
#pragma once

#include <cstddef>
#include <cstdint>

// The output rate of the sample ring (samples per second), which the
// frontend plays.
inline constexpr int32_t ZIVEK_OUTPUT_RATE = 48000;

struct ZivekPulse {
    uint8_t enabled;          // channel bit of the last $4015 write
    uint8_t length;           // length counter
    uint8_t env_start;        // envelope start flag
    uint8_t halt;             // length halt / envelope loop ($4000 bit 5)
    uint8_t constant_volume;  // $4000 bit 4
    uint8_t env_period;       // envelope divider period ($4000 bits 0-3)
    uint8_t env_divider;      // envelope divider counter
    uint8_t decay;            // envelope decay level 0-15
    uint8_t volume;           // constant volume ($4000 bits 0-3)
    uint8_t duty;             // duty index 0-3
    uint8_t step;             // sequencer step 0-7
    uint8_t pad0;
    uint16_t period;          // timer period, 11 bits
    uint16_t timer;           // timer counter
    uint8_t sweep_enabled;    // $4001 bit 7
    uint8_t negate;           // $4001 bit 3
    uint8_t sweep_reload;     // sweep reload flag
    uint8_t sweep_period;     // $4001 bits 4-6
    uint8_t shift;            // $4001 bits 0-2
    uint8_t sweep_divider;    // sweep divider counter
    uint8_t pad1[2];
    int32_t negate_adjust;    // extra amount a negating sweep subtracts: 1 pulse 1, 0 pulse 2
};
static_assert(sizeof(ZivekPulse) == 28, "ZivekPulse is part of a save-state image");
static_assert(offsetof(ZivekPulse, enabled) == 0x00 && offsetof(ZivekPulse, length) == 0x01 &&
              offsetof(ZivekPulse, env_start) == 0x02 && offsetof(ZivekPulse, halt) == 0x03 &&
              offsetof(ZivekPulse, constant_volume) == 0x04 &&
              offsetof(ZivekPulse, env_period) == 0x05 &&
              offsetof(ZivekPulse, env_divider) == 0x06 && offsetof(ZivekPulse, decay) == 0x07 &&
              offsetof(ZivekPulse, volume) == 0x08 && offsetof(ZivekPulse, duty) == 0x09 &&
              offsetof(ZivekPulse, step) == 0x0A && offsetof(ZivekPulse, pad0) == 0x0B);
static_assert(offsetof(ZivekPulse, period) == 0x0C && offsetof(ZivekPulse, timer) == 0x0E &&
              offsetof(ZivekPulse, sweep_enabled) == 0x10 && offsetof(ZivekPulse, negate) == 0x11 &&
              offsetof(ZivekPulse, sweep_reload) == 0x12 &&
              offsetof(ZivekPulse, sweep_period) == 0x13 && offsetof(ZivekPulse, shift) == 0x14 &&
              offsetof(ZivekPulse, sweep_divider) == 0x15 && offsetof(ZivekPulse, pad1) == 0x16 &&
              offsetof(ZivekPulse, negate_adjust) == 0x18);

struct ZivekTriangle {
    uint8_t enabled;        // channel bit of the last $4015 write
    uint8_t control;        // $4008 bit 7: length halt and linear-counter control
    uint8_t linear_reload;  // linear-counter reload flag
    uint8_t length;         // length counter
    uint8_t linear;         // linear counter
    uint8_t linear_period;  // $4008 bits 0-6
    uint8_t step;           // sequencer step 0-31
    uint8_t pad0;
    uint16_t period;        // timer period, 11 bits
    uint16_t timer;         // timer counter
};
static_assert(sizeof(ZivekTriangle) == 12, "ZivekTriangle is part of a save-state image");
static_assert(offsetof(ZivekTriangle, enabled) == 0x00 && offsetof(ZivekTriangle, control) == 0x01 &&
              offsetof(ZivekTriangle, linear_reload) == 0x02 &&
              offsetof(ZivekTriangle, length) == 0x03 && offsetof(ZivekTriangle, linear) == 0x04 &&
              offsetof(ZivekTriangle, linear_period) == 0x05 &&
              offsetof(ZivekTriangle, step) == 0x06 && offsetof(ZivekTriangle, pad0) == 0x07 &&
              offsetof(ZivekTriangle, period) == 0x08 && offsetof(ZivekTriangle, timer) == 0x0A);

struct ZivekNoise {
    uint8_t enabled;          // channel bit of the last $4015 write
    uint8_t mode;             // $400E bit 7 (short sequence)
    uint8_t length;           // length counter
    uint8_t env_start;        // envelope start flag
    uint8_t halt;             // $400C bit 5
    uint8_t constant_volume;  // $400C bit 4
    uint8_t env_period;       // $400C bits 0-3
    uint8_t env_divider;      // envelope divider counter
    uint8_t decay;            // envelope decay level 0-15
    uint8_t volume;           // $400C bits 0-3
    uint16_t period;          // timer period in CPU cycles (noise table)
    uint16_t timer;           // timer counter
    uint16_t lfsr;            // 15-bit shift register, 1 after reset
};
static_assert(sizeof(ZivekNoise) == 16, "ZivekNoise is part of a save-state image");
static_assert(offsetof(ZivekNoise, enabled) == 0x00 && offsetof(ZivekNoise, mode) == 0x01 &&
              offsetof(ZivekNoise, length) == 0x02 && offsetof(ZivekNoise, env_start) == 0x03 &&
              offsetof(ZivekNoise, halt) == 0x04 && offsetof(ZivekNoise, constant_volume) == 0x05 &&
              offsetof(ZivekNoise, env_period) == 0x06 && offsetof(ZivekNoise, env_divider) == 0x07 &&
              offsetof(ZivekNoise, decay) == 0x08 && offsetof(ZivekNoise, volume) == 0x09 &&
              offsetof(ZivekNoise, period) == 0x0A && offsetof(ZivekNoise, timer) == 0x0C &&
              offsetof(ZivekNoise, lfsr) == 0x0E);

struct ZivekDmc {
    uint8_t enabled;          // $4015 bit 4 of the last write (playback follows `remaining`)
    uint8_t irq_enable;       // $4010 bit 7
    uint8_t loop;             // $4010 bit 6
    uint8_t irq_flag;         // DMC IRQ flag
    uint8_t silence;          // output unit's silence flag
    uint8_t output;           // output level 0-127
    uint8_t buffer;           // sample buffer
    uint8_t shift;            // output shift register
    uint8_t bits;             // bits remaining in the output cycle
    uint8_t buffer_full;      // the sample buffer holds a byte
    uint16_t period;          // timer period in CPU cycles (DMC table)
    uint16_t timer;           // timer counter
    uint16_t sample_address;  // sample start address
    uint16_t address;         // address of the next sample byte
    uint16_t sample_length;   // sample length in bytes
    uint16_t remaining;       // bytes of the sample still to fetch
};
static_assert(sizeof(ZivekDmc) == 22, "ZivekDmc is part of a save-state image");
static_assert(offsetof(ZivekDmc, enabled) == 0x00 && offsetof(ZivekDmc, irq_enable) == 0x01 &&
              offsetof(ZivekDmc, loop) == 0x02 && offsetof(ZivekDmc, irq_flag) == 0x03 &&
              offsetof(ZivekDmc, silence) == 0x04 && offsetof(ZivekDmc, output) == 0x05 &&
              offsetof(ZivekDmc, buffer) == 0x06 && offsetof(ZivekDmc, shift) == 0x07 &&
              offsetof(ZivekDmc, bits) == 0x08 && offsetof(ZivekDmc, buffer_full) == 0x09 &&
              offsetof(ZivekDmc, period) == 0x0A && offsetof(ZivekDmc, timer) == 0x0C &&
              offsetof(ZivekDmc, sample_address) == 0x0E && offsetof(ZivekDmc, address) == 0x10 &&
              offsetof(ZivekDmc, sample_length) == 0x12 && offsetof(ZivekDmc, remaining) == 0x14);

constexpr int ZIVEK_AUDIO_RING = 16384;  // slots of the sample ring; one always stays free

struct ZivekApu {
    ZivekPulse pulse1;     // $4000-$4003
    ZivekPulse pulse2;     // $4004-$4007
    ZivekTriangle triangle;
    ZivekNoise noise;
    ZivekDmc dmc;
    uint8_t five_step;     // $4017 bit 7
    uint8_t irq_inhibit;   // $4017 bit 6
    uint8_t frame_irq;     // frame IRQ flag
    uint8_t pad0[3];
    int32_t frame_cycle;   // CPU cycles into the current frame sequence
    uint8_t pad1[4];
    uint64_t cycle;        // CPU cycles processed so far (extra-line cycles excluded)
    uint8_t pal;           // 1 when the cartridge's region is PAL
    uint8_t pad2[7];
    double step;           // output samples per CPU cycle
    double phase;          // resampling phase, in [0, 1) between cycles
    double sum;            // sum of mixer outputs since the last sample
    double dc_prev_in;     // DC filter: previous input
    double dc_prev_out;    // DC filter: previous output
    int32_t count;         // CPU cycles summed in `sum`
    int16_t ring[ZIVEK_AUDIO_RING];
    uint8_t pad3[4];
    uint64_t ring_write;   // next slot to store, 0-16383
    uint64_t ring_read;    // next slot to hand out, 0-16383
};
static_assert(sizeof(ZivekApu) == 32968, "ZivekApu is save-state section 4");
static_assert(offsetof(ZivekApu, pulse1) == 0x0000 && offsetof(ZivekApu, pulse2) == 0x001C &&
              offsetof(ZivekApu, triangle) == 0x0038 && offsetof(ZivekApu, noise) == 0x0044 &&
              offsetof(ZivekApu, dmc) == 0x0054);
static_assert(offsetof(ZivekApu, five_step) == 0x006A && offsetof(ZivekApu, irq_inhibit) == 0x006B &&
              offsetof(ZivekApu, frame_irq) == 0x006C && offsetof(ZivekApu, pad0) == 0x006D &&
              offsetof(ZivekApu, frame_cycle) == 0x0070 && offsetof(ZivekApu, pad1) == 0x0074 &&
              offsetof(ZivekApu, cycle) == 0x0078 && offsetof(ZivekApu, pal) == 0x0080 &&
              offsetof(ZivekApu, pad2) == 0x0081);
static_assert(offsetof(ZivekApu, step) == 0x0088 && offsetof(ZivekApu, phase) == 0x0090 &&
              offsetof(ZivekApu, sum) == 0x0098 && offsetof(ZivekApu, dc_prev_in) == 0x00A0 &&
              offsetof(ZivekApu, dc_prev_out) == 0x00A8 && offsetof(ZivekApu, count) == 0x00B0 &&
              offsetof(ZivekApu, ring) == 0x00B4 && offsetof(ZivekApu, pad3) == 0x80B4 &&
              offsetof(ZivekApu, ring_write) == 0x80B8 && offsetof(ZivekApu, ring_read) == 0x80C0);
static_assert(sizeof(double) == 8, "the resampler's doubles are IEEE 754 double precision");

extern ZivekApu zivek_apu;

void zivek_apu_reset(int32_t sample_rate);
void zivek_apu_catch_up();
void zivek_apu_write(uint16_t address, uint8_t value);
uint8_t zivek_apu_read_status();
bool zivek_apu_irq();
void *zivek_apu_state(size_t *size);
// The record's save-state section (apu/apu_state.cpp).
struct ZivekStateSection;
extern const ZivekStateSection zivek_apu_section;
size_t zivek_audio_pull(int16_t *dst, size_t max);
