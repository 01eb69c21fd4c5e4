#pragma once
// Where the MHC lies on GRCh38: the Genome Reference Consortium's MHC region
// of chr6 and the alternate haplotypes of it that the full assembly carries.
// Aligners that were given the alternates place many MHC sequences there
// instead of on chr6, so whoever fetches MHC records looks on both.
#include <array>
#include <cstdint>
#include <string_view>

namespace loxtyper::reference {

inline constexpr std::string_view kMhcChrom = "chr6";
// chr6:28,510,120-33,480,577 (1-based, inclusive), as 0-based [start, end).
inline constexpr std::uint64_t kMhcStart = 28510119;
inline constexpr std::uint64_t kMhcEnd = 33480577;

// GRCh38's alternate MHC haplotypes (APD, COX, DBB, MANN, MCF, QBL, SSTO; PGF
// is the primary assembly's own).
inline constexpr std::array<std::string_view, 7> kMhcAltContigs = {
    "chr6_GL000250v2_alt", "chr6_GL000251v2_alt", "chr6_GL000252v2_alt", "chr6_GL000253v2_alt",
    "chr6_GL000254v2_alt", "chr6_GL000255v2_alt", "chr6_GL000256v2_alt",
};

}  // namespace loxtyper::reference
