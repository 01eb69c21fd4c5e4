#pragma once
// The exon differences of a match as a lab reads them: which exon, where in
// the coding sequence, which bases, which codon and what it does to the
// protein.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loxtyper/align/scoring.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::typing {

struct ExonDifference {
    std::uint32_t exon = 0;
    std::string kind;              // "Mismatch", "Deletion", "Insertion" or "Generic" (an exon's edit distance)
    std::uint64_t allele_pos = 0;  // 1-based on the allele's sequence
    // 1-based position in the coding sequence (1 = the A of the start codon);
    // none when an exon before it is missing or partial in the allele.
    std::optional<std::uint32_t> cdna_pos;
    std::string ref;                     // allele bases (upper case); empty for an insertion
    std::string query;                   // query bases; empty for a deletion
    std::optional<std::uint32_t> codon;  // counted from the start codon (1)
    // One-letter amino acids of the codon before and after ("*" a stop);
    // for an indel the reference amino acid and "del", "ins" or "fs".
    std::string ref_aa;
    std::string query_aa;
    std::optional<bool> synonymous;  // none when the codon is unknown
};

// The differences of `m` that lie in exons, in position order. Codon and
// amino acids need the allele's sequence and exon layout from `db`; without
// them only exon, kind, position and bases are given.
std::vector<ExonDifference> describe_exon_differences(const align::AlleleMatch& m, const reference::ReferenceDB* db);

// Non-synonymous exon differences: every exon difference whose codon is not
// known to be kept (indels and unplaced differences count).
std::uint32_t nonsynonymous_count(const std::vector<ExonDifference>& diffs);

// "Exon3:c.341A>G:p.Q114R" ("p.Q114=" when synonymous; "c.?" and no protein
// part when the position is unknown).
std::string short_text(const ExonDifference& d);

// The amino acid of a codon (upper-case DNA), "X" when it holds another letter.
char translate_codon(std::string_view codon);

}  // namespace loxtyper::typing
