#pragma once
// Alleles taken from the carried reference tables, for tests that build
// sample sequences at test time instead of keeping any in the source tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/reference/database.hpp"

namespace loxtyper::test {

struct Allele {
    std::string id, name, sequence;
    std::vector<loxtyper::utils::FeatureSpan> spans;
};

class CarriedAlleles {
public:
    CarriedAlleles();
    // Empty when the carried tables loaded.
    const std::string& error() const { return error_; }

    // A whole-gene allele (intron or UTR annotation) of `locus` whose sequence
    // lies inside no other allele's, so that a copy of it has exactly one best
    // match: the first of `preferred` that qualifies, else the first in table order.
    std::optional<Allele> pick(const std::string& locus, const std::vector<std::string>& preferred) const;

    // Exon `exon` of `a` with one base changed so that no exon sequence of the
    // locus fits inside it any more: every allele then differs in that exon.
    std::optional<std::string> plant_exon_change(const Allele& a, const std::string& locus, std::uint32_t exon) const;

    // The allele's sequence from the start of exon `first` to the end of exon `last`.
    static std::string cut_exons(const Allele& a, std::uint32_t first, std::uint32_t last);

    const std::string* sequence_of(const std::string& allele_name) const;

private:
    std::shared_ptr<const loxtyper::utils::ReferenceDB> db_;
    std::string error_;
};

// One FASTA record, sequence in lines of 70.
std::string fasta_record(const std::string& name, const std::string& seq);

}  // namespace loxtyper::test
