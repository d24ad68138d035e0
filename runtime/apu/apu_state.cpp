// The sound unit's save-state section (section 4): the ZivekApu record,
// sample ring included, as its byte image (its layout is fixed in
// apu/apu.h), and the checks of a staged copy, which hold every index,
// counter, period and divisor the unit later uses to what the unit itself
// can produce.
#include <cmath>
#include <cstring>

#include "apu/apu_unit.h"
#include "core/clocks.h"
#include "ppu/ppu.h"
#include "state/section.h"

namespace {

ZivekApu staged_apu;

// Longest DMC sample ($4013 = $FF) and the largest $4012 address form.
constexpr uint16_t DMC_MAX_LENGTH = 0x0FF1;

inline bool in_table(uint16_t v, const uint16_t table[16]) {
    for (int k = 0; k < 16; k++)
        if (table[k] == v) return true;
    return false;
}

inline bool in_range(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool pulse_ok(const ZivekPulse &p, int32_t negate_adjust) {
    return state_is_flag(p.enabled) && state_is_flag(p.env_start) && state_is_flag(p.halt) &&
           state_is_flag(p.constant_volume) && p.env_period <= 15 && p.env_divider <= 15 && p.decay <= 15 &&
           p.volume <= 15 && p.duty <= 3 && p.step <= 7 && p.period <= 0x7FF && state_is_flag(p.sweep_enabled) &&
           state_is_flag(p.negate) && state_is_flag(p.sweep_reload) && p.sweep_period <= 7 && p.shift <= 7 &&
           p.sweep_divider <= 7 && p.negate_adjust == negate_adjust;
}

const char *check_triangle(const ZivekTriangle &t) {
    if (!state_is_flag(t.enabled) || !state_is_flag(t.control) || !state_is_flag(t.linear_reload) || t.linear > 127 ||
        t.linear_period > 127 || t.step > 31 || t.period > 0x7FF)
        return "apu.triangle";
    return nullptr;
}

const char *check_noise(const ZivekNoise &n, int region) {
    if (!state_is_flag(n.enabled) || !state_is_flag(n.mode) || !state_is_flag(n.env_start) || !state_is_flag(n.halt) ||
        !state_is_flag(n.constant_volume) || n.env_period > 15 || n.env_divider > 15 || n.decay > 15 || n.volume > 15)
        return "apu.noise";
    if (!in_table(n.period, apu_noise_periods[region])) return "apu.noise.period";
    if (n.lfsr == 0 || n.lfsr > 0x7FFF) return "apu.noise.lfsr";
    return nullptr;
}

const char *check_dmc(const ZivekDmc &d, int region) {
    if (!state_is_flag(d.enabled) || !state_is_flag(d.irq_enable) || !state_is_flag(d.loop) ||
        !state_is_flag(d.irq_flag) || !state_is_flag(d.silence) || !state_is_flag(d.buffer_full) || d.output > 127 ||
        d.bits > 8)
        return "apu.dmc";
    if (!in_table(d.period, apu_dmc_periods[region])) return "apu.dmc.period";
    // $4012 gives $C000 + 64 n; 0 is the value before the first write.
    if (d.sample_address != 0 && (d.sample_address < 0xC000 || (d.sample_address & 0x3F) != 0))
        return "apu.dmc.sample_address";
    if (d.sample_length != 0 && (d.sample_length > DMC_MAX_LENGTH || (d.sample_length & 0x0F) != 1))
        return "apu.dmc.sample_length";
    if (d.remaining > DMC_MAX_LENGTH) return "apu.dmc.remaining";
    // Sample fetches read PRG from $8000 up (wrapping back to $8000), or
    // RAM when the sample was started before $4012 was ever written; they
    // never reach the registers at $2000-$7FFF.
    if (d.address < 0x8000 && (uint32_t)d.address + d.remaining > DMC_MAX_LENGTH) return "apu.dmc.address";
    return nullptr;
}

// The frame counter, the unit's cycle against the staged CPU and picture
// unit, the resampler, the DC filter and the ring.
const char *check_clocking(const ZivekApu &a, int region, const ZivekCpu &cpu, const ZivekPpu &ppu) {
    if (!state_is_flag(a.five_step) || !state_is_flag(a.irq_inhibit) || !state_is_flag(a.frame_irq))
        return "apu frame counter";
    if (a.frame_cycle < 0 || a.frame_cycle >= apu_frame_points[region][3 + a.five_step]) return "apu.frame_cycle";

    // The sound unit stands where the catch-up before the save left it:
    // at the CPU's cycle count less the extra-line cycles (a few cycles
    // ahead at most, from rounding while extra lines run).
    uint64_t extra = ppu_dots_as_cycles(ppu.overclock_dots, ppu.pal);
    if (extra > cpu.cycles) return "apu.cycle";
    uint64_t target = cpu.cycles - extra;
    if (a.cycle < target || a.cycle > target + 4) return "apu.cycle";

    if (a.step != (double)ZIVEK_OUTPUT_RATE / cpu_clock_hz(region)) return "apu.step";
    if (!in_range(a.phase, 0.0, 1.0) || a.phase >= 1.0) return "apu.phase";
    // `count` cycles of `step` each have been added to the phase since the
    // last sample, so it bounds the count (and with it the divisor of the
    // next sample's average).
    if (a.count < 0 || (double)a.count * a.step > a.phase + 1e-9) return "apu.count";
    // Each cycle adds a mix of 0 to about 1.
    if (!in_range(a.sum, 0.0, 2.0 * a.count)) return "apu.sum";
    if (!in_range(a.dc_prev_in, 0.0, 2.0)) return "apu.dc_prev_in";
    if (!in_range(a.dc_prev_out, -256.0, 256.0)) return "apu.dc_prev_out";
    if (a.ring_write >= (uint64_t)ZIVEK_AUDIO_RING) return "apu.ring_write";
    if (a.ring_read >= (uint64_t)ZIVEK_AUDIO_RING) return "apu.ring_read";
    return nullptr;
}

// The region is the picture unit's: both units' records hold it.
const char *check_apu(const uint8_t *image, ZivekStagedRecords &records) {
    memcpy(&staged_apu, image, sizeof staged_apu);
    const ZivekApu &a = staged_apu;
    const ZivekPpu &ppu = *records.ppu;
    if (!state_is_flag(a.pal) || a.pal != (ppu.pal ? 1 : 0)) return "apu.pal";
    const int region = a.pal;

    if (!pulse_ok(a.pulse1, 1)) return "apu.pulse1";
    if (!pulse_ok(a.pulse2, 0)) return "apu.pulse2";
    if (const char *bad = check_triangle(a.triangle)) return bad;
    if (const char *bad = check_noise(a.noise, region)) return bad;
    if (const char *bad = check_dmc(a.dmc, region)) return bad;
    return check_clocking(a, region, *records.cpu, ppu);
}

}  // namespace

const ZivekStateSection zivek_apu_section = {nullptr, zivek_apu_state, sizeof(ZivekApu), check_apu, nullptr};
