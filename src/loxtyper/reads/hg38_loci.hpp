#pragma once
// Where the class I loci lie on GRCh38 (HLA_COORDINATES): the regions
// call-reads fetches their reads from.
#include <cstdint>
#include <map>
#include <string>

namespace loxtyper::reads {

// 0-based, end exclusive.
struct LocusRegion {
    std::string chrom;
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const LocusRegion&) const = default;
};

// "{chrom}:{start}-{end}"
std::string to_string(const LocusRegion& region);

// HLA-A, HLA-B and HLA-C; built on first use, then read-only.
const std::map<std::string, LocusRegion>& HLA_COORDINATES();

}  // namespace loxtyper::reads
