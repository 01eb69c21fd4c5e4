#pragma once
// The vocabulary of IPD-IMGT/HLA: allele names, feature kinds and spans, and
// the raw lines of one hla.dat record.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::reference {

// An allele name such as HLA-A*01:01:01:01. Fields keep their text verbatim
// (leading zeros, expression suffixes such as 01N).
struct StarAllele {
    std::string locus;
    // Four entries when the name had a '*', none otherwise; present entries first.
    std::vector<std::optional<std::string>> fields;

    // Never fails: a name without '*' is logged and kept as a bare locus.
    static StarAllele from_string(std::string_view name);
    // The name cut to its first n_fields fields (all of them when absent);
    // surrounding double quotes of the locus and fields are dropped.
    std::string to_string(std::optional<std::size_t> n_fields = std::nullopt) const;
    std::string debug_string() const;

    bool operator==(const StarAllele&) const = default;
};

enum class Feature : std::uint8_t { Exon = 0, Intron = 1, UTR = 2 };

std::string_view feature_name(Feature feature);
// "exon", "intron" or "UTR" in any case; none for any other text.
std::optional<Feature> feature_of(std::string_view text);
// feature_of, with any other text the error "Unknown feature type {text}".
Result<Feature> parse_feature(std::string_view text);
// Introns and UTRs: what only a genomic sequence shows.
inline bool is_noncoding(Feature feature) { return feature == Feature::Intron || feature == Feature::UTR; }

// `text` without its leading and trailing double quotes (all of them).
std::string_view strip_quotes(std::string_view text);

struct FeatureSpan {
    std::uint32_t start = 0;  // 1-based
    std::uint32_t stop = 0;   // inclusive
    std::uint32_t number = 0;
    Feature feature = Feature::Exon;
    bool is_partial = false;

    bool operator==(const FeatureSpan&) const = default;
};

// An allele known by its exons only (or without any feature): nothing beyond
// its exons could be scored against a genomic alignment.
bool is_exon_only(std::span<const FeatureSpan> spans);

// The raw lines of one hla.dat record, as collected before it is interpreted.
struct ImgtRecord {
    std::optional<std::string> id;
    std::optional<std::string> de;
    std::vector<std::string> ft;
    std::vector<std::string> sq;

    std::string debug_string() const;
};

// The bases of one sequence line: only a/c/g/t (either case) kept, upper-cased.
std::string extract_imgt_seq(std::string_view line);
// Appends the bases of `line` to `out` (the allocation-free form used by the reader).
void append_imgt_seq(std::string_view line, std::string& out);
// "301..373" -> (301, 373); nullopt when either piece is not an unsigned decimal.
std::optional<std::pair<std::uint32_t, std::uint32_t>> get_bounds(std::string_view text);

}  // namespace loxtyper::reference
