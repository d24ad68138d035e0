// The sound unit's mixer and output: the nonlinear mix of the five channels
// (tabulated), the box-filter sum of the mix over one sample period, the DC
// filter and gain of each sample, and the ring that the frontend drains.
//
// The mix is tabulated by the very float operations of the per-cycle
// stepper (tests/apu/apu_reference.cpp), and a run of cycles of one mix is
// added to the sum as one product only where that gives the same bits as
// the one-by-one additions (sum_is_exact); apu_event_test and
// apu_program_test compare the sum, the filter and the ring byte for byte.
// apu_unit_test checks the levels, the filter and the ring's bounds, and
// apu_sound_test the signal that a whole run puts out.

#include "apu/apu_unit.h"

namespace apu {

MixTables mix_tables;

void build_mix_tables() {
    MixTables &t = mix_tables;
    for (int p = 0; p < 31; p++) t.pulse_mix[p] = pulse_mix(p);
    for (int tri = 0; tri < 16; tri++)
        for (int n = 0; n < 16; n++)
            for (int d = 0; d < 128; d++) t.tnd_mix[tri][n][d] = tnd_mix(tri, n, d);
}

// Adds the mix of the cycles from run_start up to (not including) c.
void add_run_slowly(Events &ev, uint64_t k) {
    ZivekApu &a = zivek_apu;
    while (k != 0) {
        const uint64_t chunk = k < MAX_RUN ? k : MAX_RUN;
        k -= chunk;
        if (ev.sum_exact && ev.x_exact && a.sum <= 1048576.0) {
            a.sum += (double)chunk * ev.x;
            a.count = (int32_t)((uint32_t)a.count + (uint32_t)chunk);
        } else {
            for (uint64_t i = 0; i < chunk; i++) {
                a.count = (int32_t)((uint32_t)a.count + 1);
                a.sum += ev.x;
            }
            ev.sum_exact = sum_is_exact(a.sum);
        }
    }
}

void emit_sample() {
    ZivekApu &a = zivek_apu;
    double x = a.sum / a.count;
    a.sum = 0.0;
    a.count = 0;
    double y = ((a.dc_prev_out + x) - a.dc_prev_in) * 0.995;
    a.dc_prev_in = x;
    a.dc_prev_out = y;
    double v = 40000.0 * y;
    if (!std::isfinite(v)) {
        // A NaN would pass both limits and its conversion is undefined; it
        // can only come from a loaded state. Play silence and restart the
        // filter so that the next sample is sound again.
        v = 0.0;
        a.dc_prev_in = 0.0;
        a.dc_prev_out = 0.0;
    }
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    int16_t sample = (int16_t)v;
    uint64_t next = (a.ring_write + 1) & (ZIVEK_AUDIO_RING - 1);
    if (next == a.ring_read) return;  // ring full: the sample is dropped
    a.ring[a.ring_write & (ZIVEK_AUDIO_RING - 1)] = sample;
    a.ring_write = next;
}

}  // namespace apu

size_t zivek_audio_pull(int16_t *dst, size_t max) {
    ZivekApu &a = zivek_apu;
    size_t n = 0;
    // At most two stretches: up to the ring's end, then from its start. The
    // indices are masked first, so that a record from elsewhere with an
    // index past the ring still reads inside it.
    a.ring_read &= ZIVEK_AUDIO_RING - 1;
    const uint64_t write = a.ring_write & (ZIVEK_AUDIO_RING - 1);
    while (n < max && a.ring_read != write) {
        const uint64_t end = write > a.ring_read ? write : ZIVEK_AUDIO_RING;
        size_t take = (size_t)(end - a.ring_read);
        if (take > max - n) take = max - n;
        memcpy(dst + n, a.ring + a.ring_read, take * sizeof *dst);
        a.ring_read = (a.ring_read + take) & (ZIVEK_AUDIO_RING - 1);
        n += take;
    }
    return n;
}
