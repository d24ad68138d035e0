// The paths of the sound and picture units that the long comparisons name
// through path_record.h: a unit's state reduced to what decides which of
// its code runs (a channel on or silent, its counters at zero or not, the
// sequencer's mode and step, the IRQ sources, the DMC fetching or idle, the
// kind of line and whether it renders), and the events between two records
// of it (a sequencer point passed, a length counter run out, a fetch, an
// IRQ raised). Each channel is named on its own: a set of paths, not every
// combination of the channels' states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "path_record.h"
#include "zivek.h"

namespace unit_paths {

// The sequencer's step: the interval of its count between its points (0
// before the first, 4 or 5 past the end of the sequence, -1 below zero).
inline int sequencer_step(const ZivekApu &a) {
    static const int32_t points[2][5] = {{7457, 14913, 22371, 29829, 37281}, {8313, 16627, 24939, 33253, 41565}};
    const int32_t *pt = points[a.pal ? 1 : 0];
    if (a.frame_cycle < 0) return -1;
    int step = 0;
    while (step < (a.five_step ? 5 : 4) && a.frame_cycle >= pt[step]) step++;
    return step;
}

inline bool pulse_muted(const ZivekPulse &p) {
    return p.period < 8 || (!p.negate && p.period + (p.period >> p.shift) > 0x7FF);
}

// The state of every channel, the sequencer and the IRQ sources.
inline void apu_state(const char *where, const ZivekApu &a) {
    using path_record::reach;
    if (!path_record::on()) return;
    const ZivekPulse &p1 = a.pulse1, &p2 = a.pulse2;
    const ZivekTriangle &tr = a.triangle;
    const ZivekNoise &no = a.noise;
    const ZivekDmc &dm = a.dmc;
    auto pulse_key = [](const ZivekPulse &p) {
        return (uint64_t)(p.enabled | (p.length != 0) << 1 | p.halt << 2 | p.constant_volume << 3 |
                          (p.decay == 0) << 4 | p.sweep_enabled << 5 | p.negate << 6 | (p.shift == 0) << 7 |
                          pulse_muted(p) << 8);
    };
    if (!path_record::fresh({1, (uint64_t)(uintptr_t)where, a.five_step, a.irq_inhibit,
                             (uint64_t)(sequencer_step(a) + 1), a.frame_irq, pulse_key(p1), pulse_key(p2),
                             (uint64_t)(tr.enabled | (tr.length != 0) << 1 | (tr.linear != 0) << 2 | tr.control << 3 |
                                        tr.linear_reload << 4 | (tr.period < 2) << 5),
                             (uint64_t)(no.enabled | (no.length != 0) << 1 | no.mode << 2 | no.halt << 3 |
                                        no.constant_volume << 4 | (no.decay == 0) << 5),
                             (uint64_t)(dm.enabled | (dm.remaining != 0) << 1 | dm.irq_enable << 2 | dm.loop << 3 |
                                        dm.irq_flag << 4 | dm.silence << 5 | dm.buffer_full << 6)}))
        return;
    reach("%s sequencer five_step=%d inhibit=%d step=%d frame_irq=%d", where, a.five_step, a.irq_inhibit,
          sequencer_step(a), a.frame_irq);
    const ZivekPulse *pulses[2] = {&a.pulse1, &a.pulse2};
    for (int k = 0; k < 2; k++) {
        const ZivekPulse &p = *pulses[k];
        reach("%s pulse%d on=%d length=%d halt=%d constant=%d decay0=%d", where, k + 1, p.enabled, p.length != 0,
              p.halt, p.constant_volume, p.decay == 0);
        reach("%s pulse%d sweep=%d negate=%d shift0=%d muted=%d", where, k + 1, p.sweep_enabled, p.negate, p.shift == 0,
              pulse_muted(p));
    }
    const ZivekTriangle &t = a.triangle;
    reach("%s triangle on=%d length=%d linear=%d control=%d reload=%d ultrasonic=%d", where, t.enabled, t.length != 0,
          t.linear != 0, t.control, t.linear_reload, t.period < 2);
    const ZivekNoise &n = a.noise;
    reach("%s noise on=%d length=%d mode=%d halt=%d constant=%d decay0=%d", where, n.enabled, n.length != 0, n.mode,
          n.halt, n.constant_volume, n.decay == 0);
    const ZivekDmc &d = a.dmc;
    reach("%s dmc on=%d fetching=%d irq_enable=%d loop=%d irq=%d silent=%d buffer=%d", where, d.enabled,
          d.remaining != 0, d.irq_enable, d.loop, d.irq_flag, d.silence, d.buffer_full);
    reach("%s irq frame=%d dmc=%d", where, a.frame_irq, d.irq_flag);
}

// The events that took the record from `b` to `a`.
inline void apu_events(const char *where, const ZivekApu &b, const ZivekApu &a) {
    using path_record::reach;
    if (!path_record::on()) return;
    const int sb = sequencer_step(b), sa = sequencer_step(a);
    {
        // Which of the events below happened, as one key.
        const ZivekPulse &b1 = b.pulse1, &a1 = a.pulse1, &b2 = b.pulse2, &a2 = a.pulse2;
        const uint64_t changed =
            (uint64_t)(b.frame_irq != a.frame_irq) | (uint64_t)a.frame_irq << 1 |
            (uint64_t)(b1.length && !a1.length) << 2 | (uint64_t)(b1.decay != a1.decay) << 3 |
            (uint64_t)(b1.period != a1.period) << 4 | (uint64_t)(b1.step != a1.step) << 5 |
            (uint64_t)(b2.length && !a2.length) << 6 | (uint64_t)(b2.decay != a2.decay) << 7 |
            (uint64_t)(b2.period != a2.period) << 8 | (uint64_t)(b2.step != a2.step) << 9 |
            (uint64_t)(b.triangle.length && !a.triangle.length) << 10 |
            (uint64_t)(b.triangle.linear < a.triangle.linear) << 11 |
            (uint64_t)(b.triangle.linear > a.triangle.linear) << 12 |
            (uint64_t)(b.triangle.step != a.triangle.step) << 13 | (uint64_t)(b.noise.length && !a.noise.length) << 14 |
            (uint64_t)(b.noise.decay != a.noise.decay) << 15 | (uint64_t)(b.noise.lfsr != a.noise.lfsr) << 16 |
            (uint64_t)(a.dmc.address != b.dmc.address || a.dmc.remaining != b.dmc.remaining) << 17 |
            (uint64_t)(a.dmc.remaining > b.dmc.remaining) << 18 |
            (uint64_t)(b.dmc.remaining && !a.dmc.remaining) << 19 | (uint64_t)(b.dmc.irq_flag != a.dmc.irq_flag) << 20 |
            (uint64_t)a.dmc.irq_flag << 21 | (uint64_t)(b.dmc.output != a.dmc.output) << 22 |
            (uint64_t)(b.dmc.silence != a.dmc.silence) << 23 | (uint64_t)a.dmc.silence << 24 |
            (uint64_t)(b.ring_write != a.ring_write) << 25;
        if (!path_record::fresh(
                {2, (uint64_t)(uintptr_t)where, (uint64_t)(sb + 1), (uint64_t)(sa + 1), a.five_step, changed}))
            return;
    }
    if (sb != sa) reach("%s event sequencer step %d to %d (five_step=%d)", where, sb, sa, a.five_step);
    if (!b.frame_irq && a.frame_irq) reach("%s event frame irq rises", where);
    if (b.frame_irq && !a.frame_irq) reach("%s event frame irq falls", where);
    const ZivekPulse *pb[2] = {&b.pulse1, &b.pulse2}, *pa[2] = {&a.pulse1, &a.pulse2};
    for (int k = 0; k < 2; k++) {
        if (pb[k]->length && !pa[k]->length) reach("%s event pulse%d length ends", where, k + 1);
        if (pb[k]->decay != pa[k]->decay) reach("%s event pulse%d envelope moves", where, k + 1);
        if (pb[k]->period != pa[k]->period) reach("%s event pulse%d period changes", where, k + 1);
        if (pb[k]->step != pa[k]->step) reach("%s event pulse%d steps", where, k + 1);
    }
    if (b.triangle.length && !a.triangle.length) reach("%s event triangle length ends", where);
    if (b.triangle.linear != a.triangle.linear)
        reach("%s event triangle linear %s", where, a.triangle.linear > b.triangle.linear ? "reloads" : "counts");
    if (b.triangle.step != a.triangle.step) reach("%s event triangle steps", where);
    if (b.noise.length && !a.noise.length) reach("%s event noise length ends", where);
    if (b.noise.decay != a.noise.decay) reach("%s event noise envelope moves", where);
    if (b.noise.lfsr != a.noise.lfsr) reach("%s event noise shifts", where);
    const ZivekDmc &db = b.dmc, &da = a.dmc;
    if (da.address != db.address || da.remaining != db.remaining)
        reach("%s event dmc fetch%s", where, da.remaining > db.remaining ? " (restart)" : "");
    if (db.remaining && !da.remaining) reach("%s event dmc sample ends", where);
    if (!db.irq_flag && da.irq_flag) reach("%s event dmc irq rises", where);
    if (db.irq_flag && !da.irq_flag) reach("%s event dmc irq falls", where);
    if (db.output != da.output) reach("%s event dmc output moves", where);
    if (db.silence != da.silence) reach("%s event dmc silence %d", where, da.silence);
    if (b.ring_write != a.ring_write) reach("%s event samples made", where);
}

// Follows one sound unit record from observation to observation: the
// events since the last one, then the state.
struct ApuTracker {
    ZivekApu last;
    bool have = false;
    void forget() { have = false; }
    void see(const char *where, const ZivekApu &a) {
        if (!path_record::on()) return;
        if (have) apu_events(where, last, a);
        apu_state(where, a);
        // All but the ring (the events read only its write index).
        memcpy(&last, &a, offsetof(ZivekApu, ring));
        last.ring_write = a.ring_write;
        have = true;
    }
};

// The kind of the picture unit's line.
inline const char *line_kind(const ZivekPpu &p) {
    if (p.line < 240) return "visible";
    if (p.line == 240) return "post-render";
    if (p.line < p.lines_per_frame - 1) return "vblank";
    if (p.line == p.lines_per_frame - 1) return "pre-render";
    return "extra";
}

// The picture unit's state: its line, rendering, sprite 0, overflow, VBlank
// and NMI, the extra lines.
inline void ppu_state(const char *where, const ZivekPpu &p) {
    using path_record::reach;
    if (!path_record::on()) return;
    if (!path_record::fresh({3, (uint64_t)(uintptr_t)where, (uint64_t)(uintptr_t)line_kind(p),
                             (uint64_t)((p.mask & 0x18) != 0), (uint64_t)(p.extra_lines != 0),
                             (uint64_t)(p.status & 0xE0), (uint64_t)(p.ctrl >> 7)}))
        return;
    reach("%s ppu line=%s rendering=%d extra_lines=%d", where, line_kind(p), (p.mask & 0x18) != 0, p.extra_lines != 0);
    reach("%s ppu status vblank=%d sprite0=%d overflow=%d nmi_enable=%d", where, p.status >> 7 & 1, p.status >> 6 & 1,
          p.status >> 5 & 1, p.ctrl >> 7);
}

}  // namespace unit_paths
