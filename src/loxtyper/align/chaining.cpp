#include "loxtyper/align/chaining.hpp"

#include <kalloc.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "loxtyper/align/radix_sort.hpp"

extern "C" {
mm128_t* __wrap_mg_lchain_dp(int max_dist_x, int max_dist_y, int bw, int max_skip, int max_iter, int min_cnt,
                             int min_sc, float chn_pen_gap, float chn_pen_skip, int is_cdna, int n_seg, std::int64_t n,
                             mm128_t* a, int* n_u, std::uint64_t** u, void* km);
}

namespace loxtyper::align {
namespace {

constexpr int kSegmentShift = 48;  // where minimap2 keeps an anchor's query segment in y

// minimap2's log2 approximation (valid from 2 on), to the bit: unsigned
// exponent arithmetic, then the float polynomial in its written order. This
// file is built without contraction of multiply-adds, as minimap2 is.
inline float approx_log2(float x) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    float log_2 = static_cast<float>(((bits >> 23) & 255U) - 128U);
    bits &= ~(255U << 23);
    bits += 127U << 23;
    float m = 0.0F;
    std::memcpy(&m, &bits, sizeof m);
    log_2 += (-0.34484843F * m + 2.02466578F) * m - 0.67487759F;
    return log_2;
}

// One call's anchors with the fields the pair score reads, apart.
struct AnchorFields {
    std::vector<std::int32_t> qpos;   // (int32) y
    std::vector<std::uint32_t> tpos;  // low half of x
    std::vector<std::int32_t> span;   // y >> 32 & 0xff
    std::vector<std::int32_t> seg;    // query segment
    std::vector<std::int32_t> f, t, best;
    std::vector<std::int64_t> p;
    std::int32_t longest_span = 0;

    void fill(const mm128_t* a, std::int64_t n) {
        const auto size = static_cast<std::size_t>(n);
        qpos.resize(size);
        tpos.resize(size);
        span.resize(size);
        seg.resize(size);
        f.resize(size);
        best.resize(size);
        p.resize(size);
        t.assign(size, 0);
        longest_span = 0;
        for (std::size_t i = 0; i < size; ++i) {
            qpos[i] = static_cast<std::int32_t>(a[i].y);
            tpos[i] = static_cast<std::uint32_t>(a[i].x);
            span[i] = static_cast<std::int32_t>(a[i].y >> 32 & 0xff);
            seg[i] = static_cast<std::int32_t>(a[i].y >> kSegmentShift & 0xff);
            longest_span = std::max(longest_span, span[i]);
        }
    }
};

struct ScoreParams {
    std::int32_t max_dist_x, max_dist_y, bw;
    float pen_gap, pen_skip;
    bool is_cdna, paired;  // paired: more than one query segment
};

// Anchor i's fields, read once for all the anchors it is tried against.
struct Head {
    std::int32_t qpos;
    std::uint32_t tpos;
    std::int32_t seg;
};

// The score of joining anchor j to anchor i (j before i), or INT32_MIN when
// the two cannot join: minimap2's rule, case for case.
inline std::int32_t pair_score(const Head& i, const std::int32_t* __restrict qpos, const std::uint32_t* __restrict tpos,
                               const std::int32_t* __restrict span, const std::int32_t* __restrict seg, std::int64_t j,
                               const ScoreParams& s) {
    const std::int32_t dq = i.qpos - qpos[j];
    if (dq <= 0 || dq > s.max_dist_x) return INT32_MIN;
    const auto dr = static_cast<std::int32_t>(i.tpos - tpos[j]);
    const bool same_seg = i.seg == seg[j];
    if (same_seg && (dr == 0 || dq > s.max_dist_y)) return INT32_MIN;
    const std::int32_t dd = dr > dq ? dr - dq : dq - dr;
    if (same_seg && dd > s.bw) return INT32_MIN;
    if (s.paired && !s.is_cdna && same_seg && dr > s.max_dist_y) return INT32_MIN;
    const std::int32_t dg = dr < dq ? dr : dq;
    const std::int32_t q_span = span[j];
    std::int32_t sc = q_span < dg ? q_span : dg;
    if (dd != 0 || dg > q_span) {
        const float lin_pen = s.pen_gap * static_cast<float>(dd) + s.pen_skip * static_cast<float>(dg);
        const float log_pen = dd >= 1 ? approx_log2(static_cast<float>(dd + 1)) : 0.0F;
        if (s.is_cdna || !same_seg) {
            if (!same_seg && dr == 0) {
                ++sc;
            } else if (dr > dq || !same_seg) {
                sc -= static_cast<std::int32_t>(lin_pen < log_pen ? lin_pen : log_pen);
            } else {
                sc -= static_cast<std::int32_t>(lin_pen + .5F * log_pen);
            }
        } else {
            sc -= static_cast<std::int32_t>(lin_pen + .5F * log_pen);
        }
    }
    return sc;
}

// The gap penalty of every diagonal difference up to the band, for the
// usual case of one query segment, no splicing and no skip penalty. There the
// penalty depends on the difference alone: pen_skip * dg adds an exact zero,
// and a difference of 0 costs (int)0. Kept per thread for the last parameters
// asked for, since every mapping of a run asks for the same few.
class GapPenalties {
public:
    const std::int32_t* table(float pen_gap, std::int32_t bw) {
        if (bw != bw_ || pen_gap != pen_gap_ || penalty_.empty()) {
            bw_ = bw, pen_gap_ = pen_gap;
            penalty_.resize(static_cast<std::size_t>(bw) + 1);
            for (std::int32_t dd = 0; dd <= bw; ++dd) {
                // pen_skip * dg is a zero here, and adding it changes no value.
                const float lin_pen = pen_gap * static_cast<float>(dd);
                const float log_pen = dd >= 1 ? approx_log2(static_cast<float>(dd + 1)) : 0.0F;
                penalty_[static_cast<std::size_t>(dd)] = static_cast<std::int32_t>(lin_pen + .5F * log_pen);
            }
            least_ = *std::min_element(penalty_.begin(), penalty_.end());
        }
        return penalty_.data();
    }

    // The least penalty of the table last asked for.
    std::int32_t least() const { return least_; }

private:
    std::int32_t bw_ = -1;
    float pen_gap_ = 0.0F;
    std::int32_t least_ = 0;
    std::vector<std::int32_t> penalty_;
};

// pair_score in that usual case.
inline std::int32_t plain_pair_score(const Head& i, const std::int32_t* __restrict qpos,
                                     const std::uint32_t* __restrict tpos, const std::int32_t* __restrict span,
                                     const std::int32_t* __restrict penalty, std::int64_t j, const ScoreParams& s) {
    const std::int32_t dq = i.qpos - qpos[j];
    if (dq <= 0 || dq > s.max_dist_x) return INT32_MIN;
    const auto dr = static_cast<std::int32_t>(i.tpos - tpos[j]);
    if (dr == 0 || dq > s.max_dist_y) return INT32_MIN;
    const std::int32_t dd = dr > dq ? dr - dq : dq - dr;
    if (dd > s.bw) return INT32_MIN;
    const std::int32_t dg = dr < dq ? dr : dq;
    const std::int32_t q_span = span[j];
    return (q_span < dg ? q_span : dg) - penalty[dd];
}

// The score of the chain from end `end` back to anchor i, exclusive (i < 0:
// the whole chain).
inline std::int32_t score_back_to(const mm128_t& end, const std::int32_t* f, std::int64_t i) {
    return i < 0 ? static_cast<std::int32_t>(end.x) : static_cast<std::int32_t>(end.x) - f[i];
}

// minimap2's mg_chain_bk_end: from chain end z[k], the anchor at which the
// chain's score peaks before it drops by more than max_drop or meets an
// anchor already taken (t), leaving t as it found it.
std::int64_t chain_start(std::int32_t max_drop, const mm128_t* z, const std::int32_t* f, const std::int64_t* p,
                         std::int32_t* t, std::int64_t k) {
    std::int64_t i = static_cast<std::int64_t>(z[k].y);
    std::int64_t end_i = -1;
    std::int64_t max_i = i;
    std::int32_t max_s = 0;
    if (i < 0 || t[i] != 0) return i;
    do {
        t[i] = 2;
        end_i = i = p[i];
        const std::int32_t s = score_back_to(z[k], f, i);
        if (s > max_s) {
            max_s = s;
            max_i = i;
        } else if (max_s - s > max_drop) {
            break;
        }
    } while (i >= 0 && t[i] == 0);
    for (i = static_cast<std::int64_t>(z[k].y); i >= 0 && i != end_i; i = p[i]) t[i] = 0;
    return max_i;
}

// minimap2's mg_chain_backtrack in one pass instead of two: chain ends by
// falling score (the same sort, so ties fall the same way), each traced back
// over anchors not yet taken; chains of enough score and anchors kept, in u
// (score << 32 | anchor count, allocated on km) and their anchors in v. minimap2
// runs the same walk twice, first only to count the chains for u's size.
std::uint64_t* backtrack_chains(void* km, std::int64_t n, const std::int32_t* f, const std::int64_t* p, std::int32_t* v,
                                std::int32_t* t, std::int32_t min_cnt, std::int32_t min_sc, std::int32_t max_drop,
                                std::int32_t* n_u, std::int32_t* n_v) {
    *n_u = *n_v = 0;
    thread_local std::vector<mm128_t> z;
    thread_local std::vector<std::uint64_t> chains;
    z.clear();
    chains.clear();
    for (std::int64_t i = 0; i < n; ++i) {
        if (f[i] >= min_sc)
            z.push_back({static_cast<std::uint64_t>(static_cast<std::int64_t>(f[i])), static_cast<std::uint64_t>(i)});
    }
    if (z.empty()) return nullptr;
    radix_sort_128x(z.data(), z.data() + z.size());
    std::memset(t, 0, static_cast<std::size_t>(n) * sizeof(std::int32_t));
    std::int64_t taken = 0;
    for (auto k = static_cast<std::int64_t>(z.size()) - 1; k >= 0; --k) {
        if (t[z[k].y] != 0) continue;
        const std::int64_t taken0 = taken;
        const std::int64_t end_i = chain_start(max_drop, z.data(), f, p, t, k);
        std::int64_t i = static_cast<std::int64_t>(z[k].y);
        for (; i != end_i; i = p[i]) {
            v[taken++] = static_cast<std::int32_t>(i);
            t[i] = 1;
        }
        const std::int32_t sc = score_back_to(z[k], f, i);
        if (sc >= min_sc && taken > taken0 && taken - taken0 >= min_cnt) {
            chains.push_back(static_cast<std::uint64_t>(sc) << 32 | static_cast<std::uint64_t>(taken - taken0));
        } else {
            taken = taken0;
        }
    }
    auto* u = static_cast<std::uint64_t*>(kmalloc(km, chains.size() * sizeof(std::uint64_t)));
    std::copy(chains.begin(), chains.end(), u);
    *n_u = static_cast<std::int32_t>(chains.size());
    *n_v = static_cast<std::int32_t>(taken);
    return u;
}

// The chains' anchors gathered chain by chain (each in ascending order), the
// chains then ordered by their first anchor's target position, as minimap2
// hands them on. Consumes a and v.
mm128_t* gather_chains(void* km, std::int32_t n_u, std::uint64_t* u, std::int32_t n_v, std::int32_t* v, mm128_t* a) {
    auto* b = static_cast<mm128_t*>(kmalloc(km, static_cast<std::size_t>(n_v) * sizeof(mm128_t)));
    std::int64_t k = 0;
    for (std::int32_t c = 0; c < n_u; ++c) {
        const std::int64_t first = k;
        const auto count = static_cast<std::int32_t>(u[c]);
        for (std::int32_t j = 0; j < count; ++j) b[k++] = a[v[first + (count - j - 1)]];
    }
    kfree(km, v);

    auto* order = static_cast<mm128_t*>(kmalloc(km, static_cast<std::size_t>(n_u) * sizeof(mm128_t)));
    k = 0;
    for (std::int32_t c = 0; c < n_u; ++c) {
        order[c].x = b[k].x;
        order[c].y = static_cast<std::uint64_t>(k) << 32 | static_cast<std::uint64_t>(c);
        k += static_cast<std::int32_t>(u[c]);
    }
    radix_sort_128x(order, order + n_u);
    auto* sorted_u = static_cast<std::uint64_t*>(kmalloc(km, static_cast<std::size_t>(n_u) * sizeof(std::uint64_t)));
    k = 0;
    for (std::int32_t c = 0; c < n_u; ++c) {
        const auto from = static_cast<std::int32_t>(order[c].y);
        const auto count = static_cast<std::int32_t>(u[from]);
        sorted_u[c] = u[from];
        std::memcpy(&a[k], &b[order[c].y >> 32], static_cast<std::size_t>(count) * sizeof(mm128_t));
        k += count;
    }
    std::memcpy(u, sorted_u, static_cast<std::size_t>(n_u) * sizeof(std::uint64_t));
    // a may be far larger than the chained anchors: the result goes to b.
    std::memcpy(b, a, static_cast<std::size_t>(k) * sizeof(mm128_t));
    kfree(km, a);
    kfree(km, order);
    kfree(km, sorted_u);
    return b;
}

struct Limits {
    std::int32_t max_dist_x, max_skip, max_iter;
    // No pair score exceeds this, when known (penalties never negative):
    // the walk back then stops where no anchor left can improve the best.
    std::optional<std::int32_t> score_cap;
};

// minimap2's chaining recurrence: each anchor's best score f and predecessor
// p, trying the anchors before it from the nearest back until max_skip of
// them in a row lie on chains already tried; v the peak score up to each.
// t marks, for the anchor at hand, the predecessors of those tried.
template <class PairScore>
void fill_scores(const mm128_t* a, std::int64_t n, const Limits& lim, AnchorFields& an, std::int32_t* __restrict v,
                 PairScore score) {
    std::int32_t* __restrict f = an.f.data();
    std::int32_t* __restrict t = an.t.data();
    std::int64_t* __restrict p = an.p.data();
    // best[j]: the highest f up to anchor j. An anchor j' <= j scores at
    // most best[j] + cap joined to anchor i; once that cannot beat the best
    // so far (a strict gain is needed), the rest of the walk changes nothing
    // minimap2 keeps: the marks it would set serve only this walk, and the
    // extra try of the best anchor in reach below where it stops cannot win
    // either. Scores are small next to INT32_MAX, so the sums cannot overflow.
    std::int32_t* __restrict best = an.best.data();
    const bool capped = lim.score_cap.has_value();
    const std::int64_t cap = lim.score_cap.value_or(0);
    const std::uint64_t max_dist = static_cast<std::uint64_t>(static_cast<std::int64_t>(lim.max_dist_x));
    std::int64_t st = 0;
    std::int64_t max_ii = -1;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint64_t xi = a[i].x;
        std::int64_t max_j = -1;
        std::int32_t max_f = an.span[static_cast<std::size_t>(i)];
        const Head head{an.qpos[static_cast<std::size_t>(i)], an.tpos[static_cast<std::size_t>(i)],
                        an.seg[static_cast<std::size_t>(i)]};
        std::int32_t n_skip = 0;
        while (st < i && ((xi >> 32) != (a[st].x >> 32) || xi > a[st].x + max_dist)) ++st;
        if (i - st > lim.max_iter) st = i - lim.max_iter;
        const auto ti = static_cast<std::int32_t>(i);
        std::int64_t j = i - 1;
        for (; j >= st; --j) {
            if (capped && std::int64_t{best[j]} + cap <= max_f) break;
            std::int32_t sc = score(head, j);
            if (sc == INT32_MIN) continue;
            sc += f[j];
            if (sc > max_f) {
                max_f = sc, max_j = j;
                if (n_skip > 0) --n_skip;
            } else if (t[j] == ti) {
                if (++n_skip > lim.max_skip) break;
            }
            if (p[j] >= 0) t[p[j]] = ti;
        }
        const std::int64_t end_j = j;
        // The best-scoring anchor in reach is tried too, when the walk back
        // stopped short of it.
        if (max_ii < 0 || xi - a[max_ii].x > max_dist) {
            std::int32_t top = INT32_MIN;
            max_ii = -1;
            for (j = i - 1; j >= st; --j) {
                if (top < f[j]) top = f[j], max_ii = j;
            }
        }
        if (max_ii >= 0 && max_ii < end_j) {
            const std::int32_t tmp = score(head, max_ii);
            if (tmp != INT32_MIN && max_f < tmp + f[max_ii]) max_f = tmp + f[max_ii], max_j = max_ii;
        }
        f[i] = max_f, p[i] = max_j;
        best[i] = i > 0 && best[i - 1] > max_f ? best[i - 1] : max_f;
        v[i] = max_j >= 0 && v[max_j] > max_f ? v[max_j] : max_f;
        if (max_ii < 0 || (xi - a[max_ii].x <= max_dist && f[max_ii] < f[i])) max_ii = i;
    }
}

}  // namespace

mm128_t* chain_anchors(int max_dist_x, int max_dist_y, int bw, int max_skip, int max_iter, int min_cnt, int min_sc,
                       float chn_pen_gap, float chn_pen_skip, int is_cdna, int n_seg, std::int64_t n, mm128_t* a,
                       int* n_u, std::uint64_t** u, void* km) {
    if (u) *u = nullptr, *n_u = 0;
    if (n == 0 || a == nullptr) {
        kfree(km, a);
        return nullptr;
    }
    if (max_dist_x < bw) max_dist_x = bw;
    if (max_dist_y < bw && !is_cdna) max_dist_y = bw;
    const std::int32_t max_drop = is_cdna ? INT32_MAX : bw;
    const ScoreParams s{max_dist_x, max_dist_y, bw, chn_pen_gap, chn_pen_skip, is_cdna != 0, n_seg > 1};

    thread_local AnchorFields an;
    an.fill(a, n);
    auto* v = static_cast<std::int32_t*>(kmalloc(km, static_cast<std::size_t>(n) * sizeof(std::int32_t)));
    const std::int32_t* __restrict qpos = an.qpos.data();
    const std::uint32_t* __restrict tpos = an.tpos.data();
    const std::int32_t* __restrict span = an.span.data();
    const std::int32_t* __restrict seg = an.seg.data();
    Limits limits{max_dist_x, max_skip, max_iter, std::nullopt};
    const bool one_segment = std::all_of(an.seg.begin(), an.seg.end(), [&](std::int32_t g) { return g == seg[0]; });
    // With more than one query segment minimap2 also bounds the target gap,
    // whatever segments the anchors come from.
    if (one_segment && !s.is_cdna && !s.paired && chn_pen_skip == 0.0F && bw >= 0) {
        thread_local GapPenalties penalties;
        const std::int32_t* __restrict penalty = penalties.table(chn_pen_gap, bw);
        // A plain pair score is at most the earlier anchor's span less a penalty.
        if (penalties.least() >= 0) limits.score_cap = an.longest_span;
        fill_scores(a, n, limits, an, v, [&](const Head& head, std::int64_t j) {
            return plain_pair_score(head, qpos, tpos, span, penalty, j, s);
        });
    } else {
        fill_scores(a, n, limits, an, v,
                    [&](const Head& head, std::int64_t j) { return pair_score(head, qpos, tpos, span, seg, j, s); });
    }

    std::int32_t chains = 0;
    std::int32_t chained = 0;
    std::uint64_t* found =
        backtrack_chains(km, n, an.f.data(), an.p.data(), v, an.t.data(), min_cnt, min_sc, max_drop, &chains, &chained);
    *n_u = chains, *u = found;
    if (chains == 0) {
        kfree(km, a);
        kfree(km, v);
        return nullptr;
    }
    return gather_chains(km, chains, found, chained, v, a);
}

}  // namespace loxtyper::align

extern "C" mm128_t* __wrap_mg_lchain_dp(int max_dist_x, int max_dist_y, int bw, int max_skip, int max_iter, int min_cnt,
                                        int min_sc, float chn_pen_gap, float chn_pen_skip, int is_cdna, int n_seg,
                                        std::int64_t n, mm128_t* a, int* n_u, std::uint64_t** u, void* km) {
    return loxtyper::align::chain_anchors(max_dist_x, max_dist_y, bw, max_skip, max_iter, min_cnt, min_sc, chn_pen_gap,
                                          chn_pen_skip, is_cdna, n_seg, n, a, n_u, u, km);
}
