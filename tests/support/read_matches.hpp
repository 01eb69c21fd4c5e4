#pragma once
// Hand-made read alignments for the read-clustering and consensus tests: one
// read's match against one allele, with the differences a test needs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loxtyper/align/scoring.hpp"

namespace loxtyper::test {

inline align::FeatureLabel exon(std::int32_t n) { return {reference::Feature::Exon, n}; }
inline align::FeatureLabel intron(std::int32_t n) { return {reference::Feature::Intron, n}; }

inline align::Variant snv(std::uint64_t pos, char ref = 'a', char alt = 'g',
                          std::optional<align::FeatureLabel> feature = exon(2)) {
    return {pos, align::VarType::mismatch(ref, alt), feature};
}
inline align::Variant del(std::uint64_t pos, std::string bases,
                          std::optional<align::FeatureLabel> feature = intron(2)) {
    return {pos, align::VarType::deletion(std::move(bases)), feature};
}
inline align::Variant ins(std::uint64_t pos, std::string bases,
                          std::optional<align::FeatureLabel> feature = intron(2)) {
    return {pos, align::VarType::insertion(std::move(bases)), feature};
}

// A read spanning [start, end) of `allele` (locus HLA-A), covering exons 1-3
// and introns 1-2, with `variants` (ascending) and nm = their summed size.
inline align::AlleleMatch read_match(const std::string& allele, std::vector<align::Variant> variants = {},
                                     std::int32_t start = 0, std::int32_t end = 1000) {
    align::AlleleMatch m;
    m.allele_id = allele;
    m.star_name = reference::StarAllele::from_string("HLA-A*" + allele);
    m.length = 1000;
    m.tstart = {start, std::nullopt};
    m.tend = {end, std::nullopt};
    m.covered_feat = {exon(1), intron(1), exon(2), intron(2), exon(3)};
    std::int32_t nm = 0;
    for (const auto& v : variants) nm += static_cast<std::int32_t>(align::size(v));
    m.nm = nm;
    m.variants = std::move(variants);
    return m;
}

}  // namespace loxtyper::test
