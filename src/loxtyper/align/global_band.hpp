#pragma once
// minimap2's gap filling, worked out in a narrow band with a proof that the
// band changes nothing.
//
// Between the anchors of a chain, minimap2 aligns each stretch of query and
// target end to end with ksw_extd2_sse over the whole matrix (the band is
// wider than either stretch). In the read table these stretches are a few
// hundred bases of read against as many of a candidate allele, nearly
// identical: the best path runs within a few diagonals of the corner's, and
// the whole matrix is computed around it. Here the same recurrences (two
// affine gap costs, the same order of preference among equal scores, the
// same cap on a cell's gain, the same traceback) run in a band of diagonals
// around the path from corner to corner, with no path allowed outside it.
// Any path that leaves the band must open gaps to reach its edge and to come
// back, so its score is at most (best score per aligned pair) x (pairs it can
// still have) - gap costs. When the band's best score beats that bound,
// every cell on the band's traceback takes the same values and the same
// decisions as in the full matrix (a value from outside would have to be at
// least as high, and so would the whole path through it), and the score and
// CIGAR are minimap2's. Otherwise the work is done once more in the
// narrowest band that the first band's score is sure to prove, unless that
// band is too wide to pay, and ksw does it.
#include <cstdint>

#include "loxtyper/align/ksw.hpp"

namespace loxtyper::align {

// Fills `ez` with exactly what ksw_extd2_sse(km, qlen, query, tlen, target, m,
// mat, q, e, q2, e2, w, zdrop, end_bonus, KSW_EZ_APPROX_MAX, ez) gives when w
// is negative or at least max(qlen, tlen) (zdrop and end_bonus play no part
// then), the CIGAR allocated with kalloc on `km` as ksw does; returns false,
// leaving `ez` as it was, when it cannot prove that or the call is of
// another kind (lengths below 1, an unusual score matrix).
bool global_align_banded(void* km, int qlen, const std::uint8_t* query, int tlen, const std::uint8_t* target,
                         std::int8_t m, const std::int8_t* mat, std::int8_t q, std::int8_t e, std::int8_t q2,
                         std::int8_t e2, ksw_extz_t* ez);

}  // namespace loxtyper::align
