#pragma once
// minimap2's radix sort of 128-bit records by their first word (anchors by
// target position, chain ends by score), giving exactly minimap2's order,
// ties included, in less time.
//
// The sort is an in-place most-significant-byte-first radix sort, not
// stable: records with equal keys come out in an order set by its swaps,
// which the anchors' order and so the chains depend on. This one is the same
// algorithm step for step, with one shortcut: a byte that every key of a
// range shares is skipped. There minimap2 counts all keys into one bucket,
// moves nothing and goes on to the next byte, so skipping it changes
// nothing. Anchors' keys share their top three or four bytes and chain
// scores their top six, so most of minimap2's passes are of that kind.
// Mapping calls this in place of minimap2's own (the linker's --wrap, see
// the align layer's CMakeLists.txt).
#include <minimap.h>

namespace loxtyper::align {

// Sorts [beg, end) by x as minimap2's radix_sort_128x does.
void radix_sort_128x(mm128_t* beg, mm128_t* end);

}  // namespace loxtyper::align
