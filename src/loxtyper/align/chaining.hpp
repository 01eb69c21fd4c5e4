#pragma once
// minimap2's chaining of anchors, the step that joins a mapping's seed hits
// into chains, worked out as minimap2 2.24 works it out: the same scores,
// the same chains, the same anchors handed back in the same order.
//
// Typing maps short exon rows onto reads tens of thousands of times and every
// read onto each candidate allele; chaining was a third of all the work, and
// most of it was call and load overhead of minimap2's scoring of one anchor
// pair. Here the anchors' fields are laid out once per call and the pair
// score is worked out inline. minimap2's mapping calls this in place of its
// own (the linker's --wrap, see the align layer's CMakeLists.txt). The
// backtracking of chains is minimap2's too, walked once where minimap2 walks
// it twice (first only to count the chains).
#include <minimap.h>

#include <cstdint>

namespace loxtyper::align {

// The parameters and contract of minimap2's mg_lchain_dp: `a` (n anchors,
// from minimap2's allocator `km`) is consumed; the chained anchors come back
// in a new array, the chains in *u (score << 32 | anchor count), *n_u of them.
mm128_t* chain_anchors(int max_dist_x, int max_dist_y, int bw, int max_skip, int max_iter, int min_cnt, int min_sc,
                       float chn_pen_gap, float chn_pen_skip, int is_cdna, int n_seg, std::int64_t n, mm128_t* a,
                       int* n_u, std::uint64_t** u, void* km);

}  // namespace loxtyper::align
