#include "loxtyper/align/global_band.hpp"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

namespace loxtyper::align {
namespace {

// Far below any score a real path reaches, and far from int32's edge.
constexpr std::int32_t kNone = -(1 << 28);

// Diagonals kept beyond those between the two corners. The corners'
// diagonals alone prove most stretches (a few substitutions, an indel); the
// score they give bounds what any wider band gives from below, and the
// bound on leaving a band falls as it widens, so one more band, the
// narrowest whose bound falls below that score, proves the rest. Bands
// wider than a twentieth of the stretch together cost about what ksw does.
constexpr int kMaxMargin = 16;
constexpr int kBandShare = 20;

// The stretches minimap2 fills are at most a few thousand bases, and differ
// in length by a few; others go to ksw as they are (the band's decisions
// take a byte a cell).
constexpr int kMaxLength = 1 << 14;
constexpr int kMaxLengthDiff = 64;

struct Scoring {
    std::int32_t q, e, q2, e2;  // ordered as ksw orders them: q + e <= q2 + e2
    std::int32_t match, mismatch, wildcard;
    std::int32_t best;  // the highest entry of the matrix
    std::uint8_t wild;  // the wildcard's base code

    // The least a run of `len` gap bases costs inside the matrix.
    std::int64_t gap(std::int64_t len) const { return std::min(q + len * e, q2 + len * e2); }
};

struct Buffers {
    std::vector<std::int32_t> h[2], e1[2], e2[2];
    std::vector<std::int32_t> edge;  // H along the matrix's edges, by the number of gap bases
    std::int32_t edge_gaps[4] = {};  // the gap costs `edge` was worked out for
    std::vector<std::uint8_t> dir;
    std::vector<std::uint32_t> cigar;
};

Buffers& buffers() {
    thread_local Buffers b;
    return b;
}

// ksw's H along the matrix's edges: a leading gap of `len` bases, with the
// switch to the second gap cost where ksw puts it. False when that is not
// the least cost of such a gap, which the bound below takes it to be.
bool edge_scores(const Scoring& s, int longest, std::vector<std::int32_t>& edge) {
    int long_thres = s.e != s.e2 ? (s.q2 - s.q) / (s.e - s.e2) - 1 : 0;
    if (s.q2 + s.e2 + long_thres * s.e2 > s.q + s.e + long_thres * s.e) ++long_thres;
    const int long_diff = long_thres * (s.e - s.e2) - (s.q2 - s.q) - s.e2;
    edge.assign(static_cast<std::size_t>(longest) + 1, 0);
    for (int r = 0; r < longest; ++r) {
        const int step = r == 0 ? -s.q - s.e : r < long_thres ? -s.e : r == long_thres ? long_diff : -s.e2;
        edge[static_cast<std::size_t>(r) + 1] = edge[static_cast<std::size_t>(r)] + step;
        if (edge[static_cast<std::size_t>(r) + 1] != -s.gap(r + 1)) return false;
    }
    return true;
}

// The most any path can score that reaches diagonal hi + 1 or lo - 1: it
// has at least that many gap bases of one kind and the way back of the
// other, and no more aligned pairs than the rest.
std::int64_t outside_bound(const Scoring& s, int qlen, int tlen, int lo, int hi) {
    const std::int64_t diff = tlen - qlen;
    const std::int64_t above =
        std::int64_t{s.best} * std::max<std::int64_t>(0, tlen - hi - 1) - s.gap(hi + 1) - s.gap(hi + 1 - diff);
    const std::int64_t below =
        std::int64_t{s.best} * std::max<std::int64_t>(0, qlen - 1 + lo) - s.gap(1 - lo) - s.gap(diff - lo + 1);
    return std::max(above, below);
}

// A gap state one cell on: extended (and its bit set) when that scores
// strictly more than opening the gap anew, as ksw decides.
inline std::int32_t step_on(std::int32_t state, std::int32_t open, std::int32_t extend, std::uint8_t bit,
                            std::uint8_t& bits) {
    const std::int32_t extended = state - extend;
    if (extended > open) {
        bits |= bit;
        return extended;
    }
    return open;
}

// ksw's recurrences over the diagonals [lo, hi] (target position minus
// query position); cells outside are never reached. Leaves each cell's
// decisions in b.dir (ksw's bits: which state gives H, and which states go
// on from this cell by extension), and returns the corner's H, or kNone
// when the band proves nothing: a cell whose gain ksw would cap (the bound
// takes scores to add up along a path) or, with `stop_early`, a row through
// which no path can end above `outside`.
std::int32_t fill(const Scoring& s, int qlen, const std::uint8_t* query, int tlen, const std::uint8_t* target, int lo,
                  int hi, std::int64_t outside, bool stop_early, Buffers& b) {
    const int width = hi - lo + 1;
    const auto slots = static_cast<std::size_t>(width) + 1;  // one more, always empty, past the band
    for (int p = 0; p < 2; ++p) {
        b.h[p].assign(slots, kNone);
        b.e1[p].assign(slots, kNone);
        b.e2[p].assign(slots, kNone);
    }
    b.dir.resize(static_cast<std::size_t>(tlen) * static_cast<std::size_t>(width));
    // The row above the matrix: the corner and the leading insertions, from
    // which a deletion can only open.
    for (int k = 0; k < width; ++k) {
        const int j = -1 - hi + k;
        if (j < -1 || j >= qlen) continue;
        const std::int32_t h = b.edge[static_cast<std::size_t>(j + 1)];
        b.h[0][static_cast<std::size_t>(k)] = h;
        b.e1[0][static_cast<std::size_t>(k)] = h - s.q - s.e;
        b.e2[0][static_cast<std::size_t>(k)] = h - s.q2 - s.e2;
    }
    int cur = 0;
    for (int i = 0; i < tlen; ++i) {
        const int prev = cur;
        cur ^= 1;
        const std::int32_t* ph = b.h[prev].data();
        const std::int32_t* pe1 = b.e1[prev].data();
        const std::int32_t* pe2 = b.e2[prev].data();
        std::int32_t* ch = b.h[cur].data();
        std::int32_t* ce1 = b.e1[cur].data();
        std::int32_t* ce2 = b.e2[cur].data();
        std::uint8_t* d = b.dir.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(width);
        std::int32_t f1 = kNone;  // the insertion states entering the next cell of the row
        std::int32_t f2 = kNone;
        int first = std::max(0, hi - i);
        const int edge_k = hi - i - 1;  // the cell left of the matrix on this row
        // Every path crosses this row; through a cell, it ends at most
        // `best` a pair higher than the cell's highest state.
        std::int64_t reach = kNone;
        const int rows_left = tlen - 1 - i;
        if (edge_k >= 0) {
            const std::int32_t left = b.edge[static_cast<std::size_t>(i) + 1];
            ch[edge_k] = left;
            ce1[edge_k] = kNone;
            ce2[edge_k] = kNone;
            f1 = left - s.q - s.e;
            f2 = left - s.q2 - s.e2;
            first = edge_k + 1;
            reach = left + std::int64_t{s.best} * std::min(rows_left, qlen);
        }
        const int last = std::min(width - 1, qlen - 1 - i + hi);
        // Slots this row leaves out hold nothing (the one past the band never
        // holds anything); the others are all written below.
        for (int k = 0; k < first; ++k) {
            if (k == edge_k) continue;
            ch[k] = kNone;
            ce1[k] = kNone;
            ce2[k] = kNone;
        }
        for (int k = std::max(last + 1, 0); k < width; ++k) {
            ch[k] = kNone;
            ce1[k] = kNone;
            ce2[k] = kNone;
        }
        const std::uint8_t t = target[i];
        bool capped = false;
        for (int k = first; k <= last; ++k) {
            const std::uint8_t c = query[i - hi + k];
            const std::int32_t hd = ph[k];
            const std::int32_t ea = pe1[k + 1];
            const std::int32_t eb = pe2[k + 1];
            const std::int32_t sub = c == s.wild || t == s.wild ? s.wildcard : c == t ? s.match : s.mismatch;
            std::int32_t z = hd + sub;
            std::uint8_t dd = 0;
            if (ea > z) z = ea, dd = 1;
            if (f1 > z) z = f1, dd = 2;
            if (eb > z) z = eb, dd = 3;
            if (f2 > z) z = f2, dd = 4;
            capped |= z > hd + s.match;
            ch[k] = z;
            const int cols_left = qlen - 1 - (i - hi + k);
            if (stop_early) reach = std::max(reach, z + std::int64_t{s.best} * std::min(rows_left, cols_left));
            const std::int32_t open = z - s.q - s.e;
            const std::int32_t open2 = z - s.q2 - s.e2;
            ce1[k] = step_on(ea, open, s.e, 0x08, dd);
            f1 = step_on(f1, open, s.e, 0x10, dd);
            ce2[k] = step_on(eb, open2, s.e2, 0x20, dd);
            f2 = step_on(f2, open2, s.e2, 0x40, dd);
            d[k] = dd;
        }
        if (capped || (stop_early && reach <= outside)) return kNone;
    }
    return b.h[cur][static_cast<std::size_t>(hi - (tlen - qlen))];
}

// ksw_backtrack from the corner, through b.dir; false if it would leave the
// band, which a path proven best never does.
bool backtrack(int qlen, int tlen, int lo, int hi, Buffers& b) {
    const int width = hi - lo + 1;
    std::vector<std::uint32_t>& cigar = b.cigar;
    cigar.clear();
    const auto push = [&](std::uint32_t op, int len) {
        if (cigar.empty() || op != (cigar.back() & 0xf)) {
            cigar.push_back(static_cast<std::uint32_t>(len) << 4 | op);
        } else {
            cigar.back() += static_cast<std::uint32_t>(len) << 4;
        }
    };
    int i = tlen - 1;
    int j = qlen - 1;
    int state = 0;
    while (i >= 0 && j >= 0) {
        const int k = j - i + hi;
        if (k < 0 || k >= width) return false;
        const std::uint8_t bits =
            b.dir[static_cast<std::size_t>(i) * static_cast<std::size_t>(width) + static_cast<std::size_t>(k)];
        if (state == 0) {
            state = bits & 7;
        } else if (!(bits >> (state + 2) & 1)) {
            state = bits & 7;
        }
        if (state == 0) {
            push(KSW_CIGAR_MATCH, 1);
            --i;
            --j;
        } else if (state == 1 || state == 3) {
            push(KSW_CIGAR_DEL, 1);
            --i;
        } else {
            push(KSW_CIGAR_INS, 1);
            --j;
        }
    }
    if (i >= 0) push(KSW_CIGAR_DEL, i + 1);
    if (j >= 0) push(KSW_CIGAR_INS, j + 1);
    std::reverse(cigar.begin(), cigar.end());
    return true;
}

}  // namespace

bool global_align_banded(void* km, int qlen, const std::uint8_t* query, int tlen, const std::uint8_t* target,
                         std::int8_t m, const std::int8_t* mat, std::int8_t q, std::int8_t e, std::int8_t q2,
                         std::int8_t e2, ksw_extz_t* ez) {
    if (m <= 1 || qlen <= 0 || tlen <= 0 || qlen > kMaxLength || tlen > kMaxLength ||
        std::abs(qlen - tlen) > kMaxLengthDiff) {
        return false;
    }
    Scoring s{q, e, q2, e2, mat[0], mat[1], 0, mat[0], static_cast<std::uint8_t>(m - 1)};
    if (s.q2 + s.e2 < s.q + s.e) {
        std::swap(s.q, s.q2);
        std::swap(s.e, s.e2);
    }
    s.wildcard = mat[m * m - 1] == 0 ? -s.e2 : mat[m * m - 1];
    std::int32_t worst = mat[1];
    for (int t = 0; t < m * m; ++t) {
        s.best = std::max<std::int32_t>(s.best, mat[t]);
        worst = std::min<std::int32_t>(worst, mat[t]);
    }
    // ksw gives up on such scores; so does this. A wildcard scoring above a
    // match would also break the bound.
    if (-worst > 2 * (s.q + s.e) || s.e2 <= 0 || s.e <= 0 || s.wildcard > s.match) return false;

    s.best = std::max(s.best, s.wildcard);
    Buffers& b = buffers();
    const int longest = std::max(qlen, tlen) + kMaxMargin + 2;
    const std::int32_t gaps[4] = {s.q, s.e, s.q2, s.e2};
    if (!std::equal(gaps, gaps + 4, b.edge_gaps) || b.edge.size() <= static_cast<std::size_t>(longest)) {
        std::copy(gaps, gaps + 4, b.edge_gaps);
        if (!edge_scores(s, std::max(longest, 1024), b.edge)) {
            b.edge.clear();
            return false;
        }
    }
    const int diff = tlen - qlen;
    const auto band = [&](int margin) { return std::pair{std::min(0, diff) - margin, std::max(0, diff) + margin}; };
    auto [lo, hi] = band(0);
    const int first_width = hi - lo + 1;
    if (first_width > 1 && first_width * kBandShare > std::max(qlen, tlen)) return false;
    std::int64_t outside = outside_bound(s, qlen, tlen, lo, hi);
    std::int32_t score = fill(s, qlen, query, tlen, target, lo, hi, outside, false, b);
    if (score <= kNone / 2) return false;
    if (score <= outside) {
        int margin = 1;
        for (; margin <= kMaxMargin; ++margin) {
            std::tie(lo, hi) = band(margin);
            outside = outside_bound(s, qlen, tlen, lo, hi);
            if (outside < score) break;
        }
        if (margin > kMaxMargin || (first_width + hi - lo + 1) * kBandShare > std::max(qlen, tlen)) return false;
        score = fill(s, qlen, query, tlen, target, lo, hi, outside, true, b);
        if (score <= kNone / 2 || score <= outside) return false;
    }
    if (!backtrack(qlen, tlen, lo, hi, b)) return false;
    const auto n = static_cast<int>(b.cigar.size());
    if (n > ez->m_cigar) {
        ez->cigar = static_cast<std::uint32_t*>(krealloc(km, ez->cigar, static_cast<std::size_t>(n) * 4));
        ez->m_cigar = n;
    }
    std::copy(b.cigar.begin(), b.cigar.end(), ez->cigar);
    ez->max_q = ez->max_t = ez->mqe_t = ez->mte_q = -1;
    ez->max = 0;
    ez->mqe = ez->mte = KSW_NEG_INF;
    ez->zdropped = 0;
    ez->reach_end = 0;
    ez->score = score;
    ez->n_cigar = n;
    return true;
}

}  // namespace loxtyper::align
