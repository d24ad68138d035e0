// The sound unit's resampling phase. The per-cycle resampler adds the step
// (output samples per CPU cycle) to the phase on every cycle and makes a
// sample when the phase reaches 1.0; these plans say on which cycle that
// happens and what the phase is on any cycle in between, to the bit of
// those floating-point additions, without making them one by one.

#include "apu_unit.h"

namespace apu {
namespace {

// --- the resampling phase ---------------------------------------------------
//
// The phase moves by `step` on every cycle, and each of those additions
// rounds, so the sum of k steps is not k x step: the catch-up must arrive at
// the very double that k one-by-one additions give. It does so in jumps.
// Between two powers of two, lo = 2^e <= phase < top = 2^(e+1), doubles are
// spaced u = 2^(e-52) apart. While phase + step stays below top, the
// addition rounds it to the nearest multiple of u, and since phase is one,
// the result is phase + d, with d the step rounded to a multiple of u (the
// same d every time). So from a phase p in the range, the J additions for
// which p + (j - 1) d is at most `last` (the largest multiple of u below
// top - step) give exactly p + J d, and only the next one, which leaves the
// range, is made as an addition. (Where the step lies exactly half way
// between two multiples of u, each addition rounds to the even one: from an
// even phase that is again one d, and one addition makes the phase even.)
// A sample falls on the addition that takes the phase to 1.0 or beyond: the
// one that leaves [0.5, 1), or the J-th one if it lands exactly on 1.0.
//
// The catch-up plans one sample period at a time: the phase at the start of
// every cycle up to the sample is a piece of the plan (a start and a d), so
// the phase at the end of a catch-up is one multiplication away, and the
// plan carries over to the next catch-up.

struct PhaseRange {
    bool tie;         // the step lies half way between two multiples of u
    double top;       // 2^(e+1)
    double d;         // the step rounded to this range's spacing
    double last;      // the largest phase from which an addition stays below top
    int64_t jmax;     // additions that stay in the range from its lowest phase
    // Phases up to t[i] make at least jmax - i additions here; jd[i] is
    // (jmax - i) x d. Beyond t[2] the count is worked out.
    double t[3];
    double jd[3];
    double inv_d;
};

constexpr int PHASE_RANGES = 12;  // [0.5, 1) down to [2^-12, 2^-11)

struct PhaseTables {
    bool valid = false;
    uint64_t step_bits = 0;  // the step they were made for
    double low = 2.0;        // phases from here up to 1.0 go by ranges
    // Below this, phases are moved one addition at a time: with the usual
    // steps there are few additions there and ties may lie there.
    double one_by_one = 0.0;
    // The usual path from a sample can be taken: one by one up to 0.25, then
    // [0.25, 0.5) and [0.5, 1) have no tie and are entered within a step of
    // their bottoms.
    bool quick = false;
    // From a phase below the step, this many additions certainly stay below
    // 0.25 before the last one, and at most chain_more more reach it.
    int chain_fixed = 0, chain_more = 0;
    PhaseRange range[PHASE_RANGES + 1];  // [k]: [2^-k, 2^-k+1)
};
PhaseTables phase_tables;

// Additions that stay in range r from phase p (lo <= p < top).
inline int64_t additions_in_range(const PhaseRange &r, double p) {
    if (!(p <= r.last)) return 0;
    int64_t j = (int64_t)((r.last - p) * r.inv_d);
    // The estimate is within a few; p + j d is exact while at most top, and
    // every such sum is a multiple of u, so the tests are exact.
    while (j > 0 && p + (double)j * r.d > r.last) j--;
    while (p + (double)(j + 1) * r.d <= r.last) j++;
    return j + 1;
}

void build_phase_tables(double step) {
    PhaseTables &t = phase_tables;
    t.step_bits = std::bit_cast<uint64_t>(step);
    t.valid = true;
    t.low = 2.0;  // nothing goes by ranges
    t.one_by_one = 0.0;
    t.quick = false;
    t.chain_fixed = t.chain_more = 0;
    if (!(step > 0.0 && step < 1.0)) return;
    for (int k = 1; k <= PHASE_RANGES; k++) {
        PhaseRange &r = t.range[k];
        const double lo = std::ldexp(1.0, -k);
        const double top = 2.0 * lo;
        const double u = std::ldexp(1.0, -k - 52);
        r.top = top;
        r.tie = false;
        r.d = step;
        r.last = -1.0;  // no addition stays in the range
        r.jmax = 0;
        r.inv_d = 0.0;
        if (step < lo) {
            r.d = (lo + step) - lo;  // lo + step is rounded to a multiple of u
            const double off = step - r.d;  // exact: a small difference
            r.tie = off == u / 2 || off == -u / 2;
            double x = top - step;  // within u of top - step; then exact tests
            while (!(top - x > step)) x -= u;
            while (top - (x + u) > step) x += u;
            r.last = x;
            r.inv_d = r.d > 0.0 ? 1.0 / r.d : 0.0;
            r.jmax = r.d > 0.0 ? additions_in_range(r, lo) : 0;
        }
        for (int i = 0; i < 3; i++) {
            // (A step that cannot move the phase never gets here: see make_plan.)
            const int64_t n = r.d == 0.0 ? 0 : r.jmax - i;
            r.t[i] = n >= 1 ? r.last - (double)(n - 1) * r.d : 4.0;
            r.jd[i] = n >= 1 ? (double)n * r.d : 0.0;
        }
        t.low = lo;
        if (step >= lo) break;  // lower ranges are never jumped through: p + step leaves them
    }
    // With a step of at least 2^-10, below 0.25 it takes at most 256
    // additions; with the usual steps about ten.
    if (step >= std::ldexp(1.0, -10) && step < 0.0625) t.one_by_one = 0.25;
    t.quick = t.one_by_one == 0.25 && !t.range[1].tie && !t.range[2].tie && t.range[1].d > 0.0 &&
              t.range[2].d > 0.0;
    if (t.quick) {
        // Rounding moves each addition by far less than a millionth of a
        // step, so these margins are wide. From q in [0, step): after
        // chain_fixed additions the phase is below 0.25 (q + chain_fixed x
        // step < 0.25 - step), and chain_more further ones reach it.
        const double s = step;
        t.chain_fixed = (int)((0.25 - 2.0 * s) / (s * (1.0 + 1e-6)));
        if (t.chain_fixed < 0) t.chain_fixed = 0;
        t.chain_more = (int)((0.25 - t.chain_fixed * s * (1.0 - 1e-6)) / (s * (1.0 - 1e-6))) + 2;
    }
}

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
constexpr int PERIOD_CYCLES = 72;  // a step of 2^-6 takes 64 additions, 65 with rounding

struct PeriodTable {
    bool usable = false;
    uint64_t step_bits = 0;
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

void build_period_table(double step) {
    PeriodTable &t = period_table;
    t.step_bits = std::bit_cast<uint64_t>(step);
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


inline void plan_piece(uint64_t c, double p, double d, bool one_by_one) {
    plan.cycle[plan.pieces] = c;
    plan.phase[plan.pieces] = p;
    plan.d[plan.pieces] = d;
    plan.one_by_one[plan.pieces] = one_by_one;
    plan.pieces++;
}

inline void plan_point(uint64_t c, double p) { plan_piece(c, p, 0.0, false); }

inline void plan_sample(uint64_t c, double after) {
    plan.sample = true;
    plan.end = c;
    plan.after = after;
}

// Plans the usual way from a sample, for phase p (0 <= p < 0.25) at the
// start of cycle c: additions one by one up to 0.25 (a known number of them
// at least, then up to a known number more, chosen without a branch), a
// jump through [0.25, 0.5) and one through [0.5, 1). False when the phase
// strays from that path (none that a run makes).
bool make_usual_plan(uint64_t c, double p) {
    const double step = zivek_apu.step;
    const PhaseTables &t = phase_tables;
    plan_piece(c, p, 0.0, true);
    for (int k = 0; k < t.chain_fixed; k++) p += step;
    c += (uint64_t)t.chain_fixed;
    for (int k = 0; k < t.chain_more; k++) {
        // An addition while below 0.25, taken or not by a mask (a branch
        // here would be a guess).
        const uint64_t take = 0 - (uint64_t)(p < 0.25);
        const uint64_t next = std::bit_cast<uint64_t>(p + step);
        p = std::bit_cast<double>((next & take) | (std::bit_cast<uint64_t>(p) & ~take));
        c += take & 1;
    }
    const PhaseRange &r2 = t.range[2], &r1 = t.range[1];
    if (!(p >= 0.25 && p <= r2.t[2])) return false;
    int n = (p > r2.t[0]) + (p > r2.t[1]);
    plan_piece(c, p, r2.d, false);
    p += r2.jd[n];
    c += (uint64_t)(r2.jmax - n);
    if (p < 0.5) {  // else it landed on 0.5 itself
        plan_point(c, p);
        p += step;
        c++;
    }
    if (!(p <= r1.t[2])) return false;
    n = (p > r1.t[0]) + (p > r1.t[1]);
    plan_piece(c, p, r1.d, false);
    p += r1.jd[n];
    c += (uint64_t)(r1.jmax - n);
    if (p < 1.0) {  // else it landed on 1.0 itself
        plan_point(c, p);
        p += step;
        c++;
    }
    plan_sample(c - 1, p);
    return true;
}

}  // namespace

PhasePlan plan;

// Plans from phase p at the start of cycle c.
void make_plan(uint64_t c, double p) {
    const double step = zivek_apu.step;
    const PhaseTables &t = phase_tables;
    plan.valid = true;
    plan.step_bits = t.step_bits;
    plan.pieces = 0;
    plan.sample = false;
    if (const int i = period_interval(p); i >= 0) {
        const PeriodTable &pt = period_table;
        const int n = pt.cycles[i];
        plan.from_table = true;
        plan.p0 = p;
        plan.offsets = pt.offset[i];
        plan.cycle[0] = c;
        plan.pieces = 1;
        plan.sample = true;
        plan.end = c + (uint64_t)n - 1;
        plan.after = (p + pt.offset[i][n - 1]) + step;
        return;
    }
    plan.from_table = false;
    if (t.quick && p >= 0.0 && p < 0.25) {
        if (make_usual_plan(c, p)) return;
        plan.pieces = 0;
    }
    plan_point(c, p);
    while (plan.pieces < PLAN_PIECES - 1) {
        if (!(p >= t.one_by_one && p >= t.low && p < 1.0)) {
            p += step;
            c++;
            if (!(p < 1.0)) return plan_sample(c - 1, p);
            plan_point(c, p);
            continue;
        }
        const int k = 1023 - (int)(std::bit_cast<uint64_t>(p) >> 52);
        const PhaseRange &r = t.range[k];
        if (r.tie && (std::bit_cast<uint64_t>(p) & 1)) {
            // An odd phase in a range of ties: one addition makes it even.
            p += step;
            c++;
            if (!(p < 1.0)) return plan_sample(c - 1, p);
            plan_point(c, p);
            continue;
        }
        if (r.d == 0.0 && p <= r.last) {
            // A step too small to move the phase: it stays put, no sample
            // comes ever.
            plan.end = NEVER;
            return;
        }
        // Phases that came in from below lie within about one step of the
        // bottom, so the count is one of the first three: chosen without a
        // branch, which would only be a guess.
        int64_t j;
        double jd;
        if (p <= r.t[2]) {
            const int n = (p > r.t[0]) + (p > r.t[1]);
            j = r.jmax - n;
            jd = r.jd[n];
        } else {
            j = additions_in_range(r, p);
            jd = (double)j * r.d;
        }
        plan.d[plan.pieces - 1] = r.d;  // the piece that starts at (c, p)
        p += jd;
        c += (uint64_t)j;
        if (!(p < r.top)) {
            // Landed exactly on top: the next range's lowest phase, or 1.0.
            if (!(p < 1.0)) return plan_sample(c - 1, p);
            plan_point(c, p);
            continue;
        }
        p += step;  // the addition that leaves the range
        c++;
        if (!(p < 1.0)) return plan_sample(c - 1, p);
        plan_point(c, p);
    }
    // Out of pieces: the plan goes as far as its last piece's start.
    plan.end = plan.cycle[plan.pieces - 1];
}

double plan_phase_at(uint64_t x) {
    if (plan.from_table) return plan.p0 + plan.offsets[x - plan.cycle[0]];
    int i = 0;  // the last piece that starts at or before x, found without branches
    for (int k = 1; k < plan.pieces; k++) i += plan.cycle[k] <= x;
    double p = plan.phase[i];
    const uint64_t m = x - plan.cycle[i];
    if (m == 0) return p;
    if (plan.one_by_one[i]) {
        const double step = zivek_apu.step;
        for (uint64_t k = 0; k < m; k++) p += step;
        return p;
    }
    return p + (double)m * plan.d[i];
}

void phase_use_step(double step) {
    if (!phase_tables.valid || phase_tables.step_bits != std::bit_cast<uint64_t>(step)) {
        build_phase_tables(step);
        build_period_table(step);
    }
}

void phase_resume(uint64_t start, double phase) {
    if (!(plan.valid && plan.step_bits == phase_tables.step_bits && plan.left_cycle == start &&
          plan.left_phase_bits == std::bit_cast<uint64_t>(phase)))
        make_plan(start, phase);
}

void phase_leave(uint64_t target) {
    zivek_apu.phase = plan_phase_at(target);
    plan.left_cycle = target;
    plan.left_phase_bits = std::bit_cast<uint64_t>(zivek_apu.phase);
}

}  // namespace apu
