#pragma once
// One difference between a query and an allele, as read from minimap2's short
// cs string: its kind, its 1-based position on the allele and the feature of
// the allele that holds it.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/reference/imgt_structs.hpp"

namespace loxtyper::align {

// (feature kind, feature number), e.g. (Exon, 2).
using FeatureLabel = std::pair<reference::Feature, std::int32_t>;

// "Exon_2": the label form of tables and JSON.
std::string label_string(const FeatureLabel& label);

// The order fixes the kind codes 0..5.
enum class VarKind : std::uint8_t {
    Mismatch = 0,
    Deletion = 1,
    Insertion = 2,
    Intron = 3,
    Refcall = 4,
    Generic = 5,
};

// "Mismatch", "Deletion", "Insertion", "Intron", "Refcall", "Generic".
std::string_view kind_name(VarKind kind);
constexpr std::uint8_t kind_code(VarKind kind) { return static_cast<std::uint8_t>(kind); }

// What differs. Which fields carry meaning depends on `kind`:
//   Mismatch   ref (allele base), alt (query base)
//   Deletion   bases: present in the allele, missing in the query
//   Insertion  bases: present in the query, missing in the allele
//   Intron     bases: s1 followed by s2 (two bases each); len: skipped allele bases
//   Refcall    len: identical bases
//   Generic    len: edit distance of a differing exon
// Unused fields stay zero/empty so that equality and hashing see only the payload.
struct VarType {
    VarKind kind = VarKind::Refcall;
    char ref = 0;
    char alt = 0;
    std::string bases;
    std::uint32_t len = 0;

    static VarType mismatch(char ref, char alt);
    static VarType deletion(std::string bases);
    static VarType insertion(std::string bases);
    static VarType intron(std::string_view s1, std::uint32_t len, std::string_view s2);
    static VarType refcall(std::uint32_t len);
    static VarType generic(std::uint32_t ed);

    // Intron flanks (empty for other kinds).
    std::string_view s1() const;
    std::string_view s2() const;

    bool operator==(const VarType&) const = default;
    auto operator<=>(const VarType&) const = default;
};

// Number of edit operations the difference stands for: 1 for a mismatch, the
// number of bases for a deletion or insertion (taken as 32-bit), len otherwise.
std::uint32_t size(const VarType& kind);

// E.g. Mismatch { ref: 'a', alt: 'g' }, Intron { s1: "gt", len: 120, s2: "ag" }.
std::string debug_string(const VarType& kind);

struct Variant {
    std::uint64_t pos = 0;  // 1-based on the allele; Insertion: the base before
    VarType kind;
    std::optional<FeatureLabel> feature;

    bool operator==(const Variant&) const = default;
    auto operator<=>(const Variant&) const = default;
};

inline std::uint32_t size(const Variant& v) { return size(v.kind); }
inline bool is_indel(const Variant& v) { return v.kind.kind == VarKind::Insertion || v.kind.kind == VarKind::Deletion; }
std::string debug_string(const Variant& v);

struct VariantHash {
    std::size_t operator()(const Variant& v) const noexcept;
};

// The differences of a short-form cs string (minimap2 no_iden=1: identical
// runs as ":n", lower-case bases), in string order. `target_start` is the
// 0-based start of the alignment on the allele. Upper-case and '='
// (long-form) operations and any text between operations are ignored.
// Identical runs move the position but give no variant. No feature is set.
std::vector<Variant> parse_cs_tag(std::string_view cs, std::uint64_t target_start);

// Re-expresses `v` relative to the other sequence of the alignment (for
// exon-level comparisons): mismatch bases swap, deletions become insertions
// and back. The offsets are running totals over one alignment's variants and
// are updated. On success the feature becomes (Exon, exon_number). Intron,
// Refcall and Generic give "Encountered unexpected variant in alignment: ..."
// and leave everything unchanged.
Status invert(Variant& v, std::uint64_t& query_offset, std::uint64_t& target_offset, std::uint32_t exon_number);

}  // namespace loxtyper::align

template <>
struct std::hash<loxtyper::align::Variant> : loxtyper::align::VariantHash {};
