/*
 * Turns the short cs string of an alignment into a list of positioned differences, and can turn
 * each difference round so that it reads from the other sequence's side. parse_cs_tag walks the
 * string once: op_length checks and measures the operation at the current character, and the
 * VarType factories build the payload while a running position advances along the allele. invert
 * takes one variant at a time and keeps its shifts in two offsets owned by the caller, so variants
 * must be passed in string order. The remaining functions give names, sizes, debug text and a hash
 * for these values.
 */
#include "loxtyper/align/variant.hpp"

#include <fmt/format.h>

#include <functional>
#include <limits>

namespace loxtyper::align {
namespace {

// Only lower-case letters count, so an upper-case sequence never measures as an operation in
// op_length.
constexpr bool is_cs_base(char c) { return c == 'a' || c == 'c' || c == 'g' || c == 't' || c == 'n'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the run of characters satisfying `pred` starting at `i`.
template <class Pred>
std::size_t run_length(std::string_view s, std::size_t i, Pred pred) {
    // A start at or past the end gives 0, so callers may pass i + 1 without checking that a
    // character follows.
    std::size_t j = i;
    while (j < s.size() && pred(s[j])) ++j;
    return j - i;
}

// A decimal count; lengths beyond 32 bits cannot come from minimap2, so they
// saturate instead of wrapping into a small, plausible number.
std::uint32_t parse_count(std::string_view digits) {
    std::uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit: v was at most 4294967295 before the step, so v * 10 + 9 still
        // fits 64 bits however long the digit string is. "4294967296" gives 4294967295.
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

std::uint32_t len32(const std::string& bases) { return static_cast<std::uint32_t>(bases.size()); }

// The length of the operation that starts at `i`, or 0 when none does. The
// alternatives begin with distinct characters, so at most one can match and
// each quantifier is greedy without need to backtrack:
//   :[0-9]+  |  \*[acgtn]{2}  |  \+[acgtn]+  |  -[acgtn]+  |  ~[acgtn]{2}[0-9]+[acgtn]{2}
std::size_t op_length(std::string_view cs, std::size_t i) {
    // The caller must keep i inside cs, because cs[i] is read without a check.
    switch (cs[i]) {
        case ':': {
            const std::size_t n = run_length(cs, i + 1, is_digit);
            return n ? 1 + n : 0;
        }
        // Takes exactly two bases: "*agt" measures 3, and the t is left for the caller to skip.
        case '*': return i + 2 < cs.size() && is_cs_base(cs[i + 1]) && is_cs_base(cs[i + 2]) ? 3 : 0;
        case '+':
        case '-': {
            const std::size_t n = run_length(cs, i + 1, is_cs_base);
            return n ? 1 + n : 0;
        }
        case '~': {
            if (!(i + 2 < cs.size() && is_cs_base(cs[i + 1]) && is_cs_base(cs[i + 2]))) return 0;
            const std::size_t digits = run_length(cs, i + 3, is_digit);
            if (digits == 0) return 0;
            // For "~gt120ag" at i = 0 there are 3 digits from index 3, so k = 6 is the first
            // closing base, k + 1 = 7 is still inside the 8 characters, and the result is 5 + 3 =
            // 8.
            const std::size_t k = i + 3 + digits;
            return k + 1 < cs.size() && is_cs_base(cs[k]) && is_cs_base(cs[k + 1]) ? 5 + digits : 0;
        }
        default: return 0;
    }
}

// The shifted seed goes into each step, so the order of the mixed values matters and swapping ref
// and alt normally changes the hash.
void hash_mix(std::size_t& seed, std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace

std::string label_string(const FeatureLabel& label) {
    return fmt::format("{}_{}", reference::feature_name(label.first), label.second);
}

std::string_view kind_name(VarKind kind) {
    switch (kind) {
        case VarKind::Mismatch: return "Mismatch";
        case VarKind::Deletion: return "Deletion";
        case VarKind::Insertion: return "Insertion";
        case VarKind::Intron: return "Intron";
        case VarKind::Refcall: return "Refcall";
        case VarKind::Generic: return "Generic";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

VarType VarType::mismatch(char ref, char alt) {
    VarType t;
    t.kind = VarKind::Mismatch;
    t.ref = ref;
    t.alt = alt;
    return t;
}
VarType VarType::deletion(std::string bases) {
    VarType t;
    t.kind = VarKind::Deletion;
    t.bases = std::move(bases);
    return t;
}
VarType VarType::insertion(std::string bases) {
    VarType t;
    t.kind = VarKind::Insertion;
    t.bases = std::move(bases);
    return t;
}
VarType VarType::intron(std::string_view s1, std::uint32_t len, std::string_view s2) {
    VarType t;
    t.kind = VarKind::Intron;
    t.bases.reserve(s1.size() + s2.size());
    // The flanks are stored back to back with no mark between them. s1() and s2() look for the
    // border at half the length, so both flanks must be equally long.
    t.bases.append(s1).append(s2);
    t.len = len;
    return t;
}
VarType VarType::refcall(std::uint32_t len) {
    VarType t;
    t.kind = VarKind::Refcall;
    t.len = len;
    return t;
}
VarType VarType::generic(std::uint32_t ed) {
    VarType t;
    t.kind = VarKind::Generic;
    t.len = ed;
    return t;
}

// Splits "gtag" into "gt" and "ag" together with s2(). The view points into bases, so it holds
// only while this object lives and bases is unchanged.
std::string_view VarType::s1() const {
    if (kind != VarKind::Intron) return {};
    return std::string_view(bases).substr(0, bases.size() / 2);
}
std::string_view VarType::s2() const {
    if (kind != VarKind::Intron) return {};
    return std::string_view(bases).substr(bases.size() / 2);
}

std::uint32_t size(const VarType& kind) {
    switch (kind.kind) {
        case VarKind::Mismatch: return 1;
        case VarKind::Deletion:
        case VarKind::Insertion: return len32(kind.bases);
        case VarKind::Intron:
        case VarKind::Refcall:
        case VarKind::Generic: return kind.len;
    }
    return 0;
}

std::string debug_string(const VarType& kind) {
    switch (kind.kind) {
        case VarKind::Mismatch: return fmt::format("Mismatch {{ ref: '{}', alt: '{}' }}", kind.ref, kind.alt);
        case VarKind::Deletion: return fmt::format("Deletion {{ del: \"{}\" }}", kind.bases);
        case VarKind::Insertion: return fmt::format("Insertion {{ ins: \"{}\" }}", kind.bases);
        case VarKind::Intron:
            return fmt::format("Intron {{ s1: \"{}\", len: {}, s2: \"{}\" }}", kind.s1(), kind.len, kind.s2());
        case VarKind::Refcall: return fmt::format("Refcall {{ len: {} }}", kind.len);
        case VarKind::Generic: return fmt::format("Generic {{ ed: {} }}", kind.len);
    }
    return "?";
}

std::string debug_string(const Variant& v) {
    std::string feature = "None";
    if (v.feature) {
        feature = fmt::format("Some(({}, {}))", reference::feature_name(v.feature->first), v.feature->second);
    }
    return fmt::format("Variant {{ pos: {}, kind: {}, feature: {} }}", v.pos, debug_string(v.kind), feature);
}

// Mixes every field that operator== compares and nothing else, so equal variants hash alike; a
// field added to Variant or VarType should be weighed here too.
std::size_t VariantHash::operator()(const Variant& v) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(v.pos);
    hash_mix(h, kind_code(v.kind.kind));
    hash_mix(h, static_cast<unsigned char>(v.kind.ref));
    hash_mix(h, static_cast<unsigned char>(v.kind.alt));
    hash_mix(h, std::hash<std::string>{}(v.kind.bases));
    hash_mix(h, v.kind.len);
    if (v.feature) {
        hash_mix(h, 1 + static_cast<std::size_t>(v.feature->first));
        hash_mix(h, static_cast<std::uint32_t>(v.feature->second));
    }
    return h;
}

std::vector<Variant> parse_cs_tag(std::string_view cs, std::uint64_t target_start) {
    std::vector<Variant> out;
    // Holds the 1-based position of the next allele base. With target_start 10 and ":4*ag:2-ct+a"
    // it starts at 11, the mismatch lands at 15, the deletion at 18, and the insertion at 19, the
    // last base before the new one.
    std::uint64_t pos = target_start + 1;
    std::size_t i = 0;
    while (i < cs.size()) {
        const std::size_t n = op_length(cs, i);
        if (n == 0) {  // not the start of an operation: skipped like text between matches
            // Moves one character and leaves pos alone, so a real operation right after the
            // skipped text is still found.
            ++i;
            continue;
        }
        // op_length has already checked the shape, so the fixed indexes and substr calls below
        // stay in range.
        const std::string_view value = cs.substr(i + 1, n - 1);
        switch (cs[i]) {
            case ':': pos += parse_count(value); break;
            case '*':
                out.push_back(Variant{pos, VarType::mismatch(value[0], value[1]), std::nullopt});
                pos += 1;
                break;
            case '-':
                out.push_back(Variant{pos, VarType::deletion(std::string(value)), std::nullopt});
                pos += value.size();
                break;
            // pos already names the next allele base, hence the - 1. It does not advance, because
            // an insertion uses up no allele base.
            case '+': out.push_back(Variant{pos - 1, VarType::insertion(std::string(value)), std::nullopt}); break;
            case '~': {
                // The value "gt120ag" has 7 characters, so 7 - 4 = 3 digits are read between the
                // flanks.
                const std::uint32_t len = parse_count(value.substr(2, value.size() - 4));
                out.push_back(Variant{pos, VarType::intron(value.substr(0, 2), len, value.substr(value.size() - 2)),
                                      std::nullopt});
                pos += len;
                break;
            }
        }
        i += n;
    }
    return out;
}

Status invert(Variant& v, std::uint64_t& query_offset, std::uint64_t& target_offset, std::uint32_t exon_number) {
    // Unsigned arithmetic wraps, so a position that is lowered by the target
    // offset comes out right as long as the final value is a real position.
    const std::uint64_t shifted = v.pos + query_offset - target_offset;
    // shifted uses the offsets as they were on entry: a variant's own length may move only the
    // variants after it.
    switch (v.kind.kind) {
        case VarKind::Mismatch:
            std::swap(v.kind.ref, v.kind.alt);
            v.pos = shifted;
            break;
        case VarKind::Deletion:
            v.kind.kind = VarKind::Insertion;
            // An insertion is placed at the base before it. Deleting 2 bases at 5 becomes an
            // insertion at 4, and a later mismatch at 10 moves to 8.
            v.pos = shifted - 1;
            target_offset += v.kind.bases.size();
            break;
        case VarKind::Insertion:
            v.kind.kind = VarKind::Deletion;
            // The reverse step: an insertion of 2 bases after 4 becomes a deletion starting at 5,
            // and a later mismatch at 10 moves to 12.
            v.pos = shifted + 1;
            query_offset += v.kind.bases.size();
            break;
        case VarKind::Intron:
        case VarKind::Refcall:
        case VarKind::Generic:
            return make_error(fmt::format("Encountered unexpected variant in alignment: {}", debug_string(v.kind)));
    }
    v.feature = FeatureLabel{reference::Feature::Exon, static_cast<std::int32_t>(exon_number)};
    return {};
}

}  // namespace loxtyper::align
