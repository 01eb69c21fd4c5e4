#pragma once
// Sequences laid end to end, to be read where they lie.
//
// The genomic table's sequences are two thirds of the reference data the
// program carries, and a run reads those of a few dozen alleles. Kept in the
// compressed table they were decompressed and copied, all 24 MB of them, at
// every start (a quarter of the start-up's CPU, and a third of the memory
// the start-up takes). Packed this way and carried beside the table, they are
// looked at in place, in the program's own read-only image.
//
// Layout, integers little-endian: the 8 bytes of kSequencePackMagic; the
// count n (u64); n end offsets (u64), each the end of one sequence counted
// from the first base, never decreasing; then the bases.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::reference {

inline constexpr std::string_view kSequencePackMagic{"LOXSEQ01", 8};

std::string pack_sequences(std::span<const std::string> sequences);

// Views of the sequences in `bytes`, which must outlive them. An error names
// what does not fit the layout.
Result<std::vector<std::string_view>> unpack_sequences(std::span<const unsigned char> bytes);

}  // namespace loxtyper::reference
