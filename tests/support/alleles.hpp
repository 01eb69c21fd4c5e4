#pragma once
// Alleles of the carried reference tables for fixtures made at test time, so
// that no IPD-IMGT/HLA sequence is kept in the source tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/reference/database.hpp"

namespace loxtyper::test {

struct Allele {
    std::string id, name, sequence;
    std::vector<loxtyper::reference::FeatureSpan> spans;
};

// Everything the tests need from the carried tables.
class Reference {
public:
    Reference();
    // Empty when the carried tables could be read.
    const std::string& error() const { return error_; }

    // A whole-gene allele (intron or UTR annotation) of `locus` whose sequence
    // lies inside no other allele's, so that a copy of it has exactly one best
    // match: the first of `preferred` that qualifies, else the first in table order.
    std::optional<Allele> pick(const std::string& locus, const std::vector<std::string>& preferred) const;

    // The first `n` such alleles of `locus` in table order (fewer when the
    // locus has fewer).
    std::vector<Allele> unique_alleles(const std::string& locus, std::size_t n) const;

    // Exon `exon` of `a` with one base changed so that no exon sequence of the
    // locus fits inside it any more: every allele then differs in that exon.
    std::optional<std::string> plant_exon_change(const Allele& a, const std::string& locus, std::uint32_t exon) const;

    // The allele's sequence from the start of exon `first` to the end of exon `last`.
    static std::string cut_exons(const Allele& a, std::uint32_t first, std::uint32_t last);

    // The genomic sequence of `allele_name`; none when the tables lack it.
    std::optional<std::string_view> sequence_of(const std::string& allele_name) const;

private:
    std::vector<const loxtyper::reference::GenomicRecord*> locus_records(const std::string& locus) const;
    bool qualifies(const loxtyper::reference::GenomicRecord& r,
                   const std::vector<const loxtyper::reference::GenomicRecord*>& same_locus) const;
    Allele make(const loxtyper::reference::GenomicRecord& r) const;

    std::shared_ptr<const loxtyper::reference::ReferenceDB> db_;
    std::string error_;
};

}  // namespace loxtyper::test
