// The sound unit's resampling phase. The per-cycle resampler adds the step
// (output samples per CPU cycle) to the phase on every cycle and makes a
// sample on the cycle whose addition takes it to 1.0 or beyond (then it
// takes 1.0 off). Each of those additions rounds, so the phase after k
// cycles is not phase + k x step: a plan here says, for one sample period,
// on which cycle the sample falls and what the phase is at the start of
// every cycle before it, to the bit of the one-by-one additions.
//
// Two ways, and the first carries the load:
//   - the period table, for the steady state: after every sample the phase
//     is a multiple of 2^-52 below the step, and for the real steps of both
//     regions a table made once per step plans the period from it with a
//     few comparisons (run on both regions' programs, it plans every sample
//     period but the first after a loaded state);
//   - one addition per cycle, for any other phase (a loaded state's, or any
//     phase at all with a step the table is not made for): the additions as
//     the per-cycle resampler makes them, up to the next sample, which then
//     leaves a phase that the table serves.
//
// The oracle is the per-cycle stepper kept in tests/apu/apu_reference.cpp.
// apu_event_test holds the plans to it (periods from every shape of period,
// loaded records that differ only in their cycle counts or their phase,
// odd steps and phases), apu_program_test on whole programs and states;
// apu_event_test also fails when the table cannot be built for a region's
// real step or stops carrying the load.

#include "apu/apu_unit.h"

namespace apu {
namespace {

// --- sample periods from a table ----------------------------------------------
//
// After a sample the phase is `after` - 1.0 with `after` in [1, 1 + step):
// a multiple of 2^-52 in [0, step). For the usual steps, in [2^-6, 2^-5),
// the step is a multiple of 2^-58, and so is every phase of the period.
// Each addition rounds the exact sum to the spacing of its range, at most
// 2^-53 below 1.0, half way cases to an even multiple: both depend only on
// the sum's bits below 2^-52, which the phase at the start does not have.
// So once it is known in which range each of the period's phases lies, the
// phase after m additions is p0 + Q[m] for fixed offsets Q, whatever p0.
// The ranges are known from p0 by a few thresholds: the phase after m
// additions never decreases as p0 grows (each addition rounds
// monotonically), so the first addition to reach each power of two from
// 2^-5 to 1.0 comes no later for a larger p0. The table holds the
// intervals of p0 between those thresholds, and for each the length of the
// period and its offsets; then a period is planned with a few comparisons,
// and the phase at any of its cycles is one addition (p0 + Q[m] is the
// exact phase, a double, so the addition does not round). Only the
// addition that makes the sample is made as it is, from the phase before it.

constexpr int PERIOD_INTERVALS = 24;

struct PeriodTable {
    bool usable = false;
    int intervals = 0;
    // Interval i holds the phases from[i] <= p0 < from[i + 1] (from[0] is
    // 0, from[intervals] the step).
    double from[PERIOD_INTERVALS + 1];
    int cycles[PERIOD_INTERVALS];                   // additions up to and with the sample's
    double offset[PERIOD_INTERVALS][PERIOD_CYCLES];  // Q[m], m < cycles
};
PeriodTable period_table;

// The additions of one period from p0, as the per-cycle stepper makes them:
// the phase before each addition (phases[m] after m additions) and, per
// power of two 2^-5 ... 1.0, the first addition count whose phase reaches it.
struct PeriodWalk {
    int cycles;
    int reach[6];
    double phases[PERIOD_CYCLES];
};

bool walk_period(double step, double p0, PeriodWalk &w) {
    static const double powers[6] = {0.03125, 0.0625, 0.125, 0.25, 0.5, 1.0};
    double p = p0;
    int m = 0;
    for (int b = 0; b < 6; b++) w.reach[b] = -1;
    for (;;) {
        if (m >= PERIOD_CYCLES) return false;
        w.phases[m] = p;
        for (int b = 0; b < 6; b++)
            if (w.reach[b] < 0 && p >= powers[b]) w.reach[b] = m;
        p += step;
        m++;
        if (!(p < 1.0)) break;
    }
    w.cycles = m;
    w.reach[5] = m;
    return true;
}

inline bool same_pattern(const PeriodWalk &a, const PeriodWalk &b) {
    for (int k = 0; k < 6; k++)
        if (a.reach[k] != b.reach[k]) return false;
    return a.cycles == b.cycles;
}

// Phases k x 2^-52.
inline double unit_phase(uint64_t k) { return std::ldexp((double)k, -52); }

}  // namespace

PeriodTableStep period_table_step;

void build_period_table(double step) {
    PeriodTable &t = period_table;
    period_table_step.built = true;
    period_table_step.bits = std::bit_cast<uint64_t>(step);
    t.usable = false;
    t.intervals = 0;
    if (!(step >= 0.015625 && step < 0.03125)) return;
    // Phases k x 2^-52 below the step: k < top.
    const uint64_t top = (uint64_t)std::ceil(std::ldexp(step, 52));
    // The starts of the intervals, found by halving between two phases of
    // different patterns (equal patterns at both ends: equal in between).
    uint64_t starts[PERIOD_INTERVALS + 1];
    int count = 0;
    PeriodWalk lo_walk, hi_walk, mid_walk;
    uint64_t lo = 0;
    if (!walk_period(step, 0.0, lo_walk)) return;
    starts[count++] = 0;
    while (lo < top - 1) {
        // The last phase with lo's pattern: the highest k whose pattern is
        // lo's (the patterns move one way only).
        if (!walk_period(step, unit_phase(top - 1), hi_walk)) return;
        if (same_pattern(lo_walk, hi_walk)) break;
        uint64_t a = lo, b = top - 1;  // a has lo's pattern, b does not
        while (b - a > 1) {
            const uint64_t mid = a + (b - a) / 2;
            if (!walk_period(step, unit_phase(mid), mid_walk)) return;
            if (same_pattern(lo_walk, mid_walk))
                a = mid;
            else
                b = mid;
        }
        if (count >= PERIOD_INTERVALS) return;
        starts[count++] = b;
        lo = b;
        if (!walk_period(step, unit_phase(lo), lo_walk)) return;
    }
    // Each interval's offsets, from its lowest phase; checked on its highest
    // phase and on phases in between.
    for (int i = 0; i < count; i++) {
        const uint64_t first = starts[i];
        const uint64_t last = (i + 1 < count ? starts[i + 1] : top) - 1;
        PeriodWalk w;
        if (!walk_period(step, unit_phase(first), w)) return;
        const double p0 = unit_phase(first);
        t.from[i] = p0;
        t.cycles[i] = w.cycles;
        for (int m = 0; m < w.cycles; m++) {
            t.offset[i][m] = w.phases[m] - p0;
            if (p0 + t.offset[i][m] != w.phases[m]) return;
        }
        for (int probe = 0; probe <= 8; probe++) {
            const uint64_t k = first + (uint64_t)((double)(last - first) * probe / 8.0);
            PeriodWalk v;
            const double q0 = unit_phase(k);
            if (!walk_period(step, q0, v) || !same_pattern(w, v)) return;
            for (int m = 0; m < v.cycles; m++)
                if (q0 + t.offset[i][m] != v.phases[m]) return;
        }
    }
    t.intervals = count;
    t.from[count] = step;
    t.usable = true;
}

namespace {

// The interval of p0, when the table holds it: a phase a sample left.
inline int period_interval(double p0) {
    const PeriodTable &t = period_table;
    if (!t.usable || !(p0 >= 0.0 && p0 < t.from[t.intervals]) || std::signbit(p0)) return -1;
    const double scaled = p0 * 4503599627370496.0;  // 2^52, exact
    if (scaled != (double)(int64_t)scaled) return -1;
    int i = 0;
    for (int k = 1; k < t.intervals; k++) i += p0 >= t.from[k];
    return i;
}

}  // namespace

PhasePlan plan;

void make_plan(uint64_t c, double p) {
    const double step = zivek_apu.step;
    plan.valid = true;
    plan.step_bits = period_table_step.bits;
    plan.start = c;
    if (const int i = period_interval(p); i >= 0) {
        const PeriodTable &pt = period_table;
        const int n = pt.cycles[i];
        plan.from_table = true;
        plan.p0 = p;
        plan.offsets = pt.offset[i];
        plan.sample = true;
        plan.end = c + (uint64_t)n - 1;
        plan.after = (p + pt.offset[i][n - 1]) + step;
        plan.table_plans++;
        return;
    }
    // One addition per cycle. A step that makes no sample within the plan's
    // length (only a loaded record holds one) gives a plan that stops short:
    // the catch-up plans on from its end.
    plan.from_table = false;
    plan.walked_plans++;
    for (int m = 0;; m++) {
        plan.walk[m] = p;
        if (m == PERIOD_CYCLES - 1) {
            plan.sample = false;
            plan.end = c + (uint64_t)m;
            return;
        }
        p += step;
        if (!(p < 1.0)) {
            plan.sample = true;
            plan.end = c + (uint64_t)m;
            plan.after = p;
            return;
        }
    }
}

bool period_table_serves(double step) {
    phase_use_step(step);
    return period_table.usable;
}

}  // namespace apu
