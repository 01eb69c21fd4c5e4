#include "loxtyper/reads/hg38_loci.hpp"

#include <fmt/format.h>

namespace loxtyper::reads {

std::string to_string(const LocusRegion& region) {
    return fmt::format("{}:{}-{}", region.chrom, region.start, region.end);
}

const std::map<std::string, LocusRegion>& HLA_COORDINATES() {
    static const std::map<std::string, LocusRegion> table = {
        {"HLA-A", {"chr6", 29942254, 29945870}},
        {"HLA-B", {"chr6", 31353362, 31357442}},
        {"HLA-C", {"chr6", 31268749, 31272092}},
    };
    return table;
}

}  // namespace loxtyper::reads
