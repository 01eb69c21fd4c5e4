/*
 * Turns the exon variants of an allele match into records with coding position, codon and protein
 * effect, and renders or counts them. Each variant first gets its exon, kind and bases; a
 * mismatch, deletion or insertion is then placed on a layout of the allele's coding sequence,
 * which is built at most once per match. Placement stops at the first thing it cannot know and
 * leaves the later fields unset, and the counting and text functions read those unset fields as
 * unknown.
 */
#include "loxtyper/typing/exon_differences.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <span>

namespace loxtyper::typing {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The numbers are the digits by which translate_codon indexes its table, so this order and the
// table's must change together.
int base_index(char c) {
    switch (c) {
        case 'T': return 0;
        case 'C': return 1;
        case 'A': return 2;
        case 'G': return 3;
        default: return -1;
    }
}

// The coding sequence of an allele as its exons lay it out: where each exon
// starts in it, for the exons whose place is known (every exon before them
// present and whole).
struct CodingLayout {
    std::string cds;  // the known prefix of the coding sequence
    struct Exon {
        std::uint32_t number;
        std::uint32_t start;   // 1-based on the allele
        std::uint32_t stop;    // inclusive
        std::uint32_t offset;  // 0-based start in cds
    };
    std::vector<Exon> exons;

    const Exon* find(std::uint32_t number) const {
        for (const auto& e : exons) {
            if (e.number == number) return &e;
        }
        return nullptr;
    }
};

// Joins exons 1, 2, 3 and so on until the run breaks. Exon 1 at 1..73 and exon 2 at 204..473 get
// offsets 0 and 73, and cds then holds 343 bases.
CodingLayout coding_layout(std::span<const reference::FeatureSpan> spans, std::string_view sequence) {
    std::vector<reference::FeatureSpan> exons;
    for (const auto& f : spans) {
        if (f.feature == reference::Feature::Exon) exons.push_back(f);
    }
    std::sort(exons.begin(), exons.end(),
              [](const reference::FeatureSpan& a, const reference::FeatureSpan& b) { return a.number < b.number; });
    CodingLayout layout;
    std::uint32_t expected = 1;
    for (const auto& e : exons) {
        // A missing exon, or a partial one, leaves every later base without a
        // known place in the coding sequence.
        if (e.number != expected || e.stop > sequence.size() || e.start == 0) break;
        layout.exons.push_back({e.number, e.start, e.stop, static_cast<std::uint32_t>(layout.cds.size())});
        layout.cds += upper(sequence.substr(e.start - 1, e.stop - e.start + 1));
        // Checked after the append, so a difference inside the partial exon itself still gets a
        // position.
        if (e.is_partial) break;
        ++expected;
    }
    return layout;
}

// With an exon starting at 204 and offset 73, position 471 gives cdna 73 + 267 + 1 = 341, codon
// 340 / 3 + 1 = 114, codon_start 339, and 340 % 3 = 1, the codon's middle base. A position outside
// the known exons leaves d as it was.
void place(ExonDifference& d, const CodingLayout& layout, const align::Variant& v) {
    const CodingLayout::Exon* e = layout.find(d.exon);
    if (!e || v.pos < e->start || v.pos > e->stop) return;
    const auto cdna = static_cast<std::uint32_t>(e->offset + (v.pos - e->start) + 1);
    d.cdna_pos = cdna;
    d.codon = (cdna - 1) / 3 + 1;
    const std::size_t codon_start = static_cast<std::size_t>(*d.codon - 1) * 3;
    // A codon cut off by the end of the known sequence keeps its number but gets no amino acids,
    // and synonymous stays unset.
    if (codon_start + 3 > layout.cds.size()) return;
    const std::string ref_codon = layout.cds.substr(codon_start, 3);
    d.ref_aa = std::string(1, translate_codon(ref_codon));
    switch (v.kind.kind) {
        case align::VarKind::Mismatch: {
            std::string alt_codon = ref_codon;
            alt_codon[(cdna - 1) % 3] = d.query.empty() ? 'N' : d.query[0];
            d.query_aa = std::string(1, translate_codon(alt_codon));
            // Two unreadable codons both translate to X, which does not show that the amino acid
            // is kept.
            d.synonymous = d.query_aa == d.ref_aa && d.ref_aa != "X";
            break;
        }
        case align::VarKind::Deletion:
            // Only a length divisible by three keeps the reading frame: 3 bases give "del", 4 give
            // "fs".
            d.query_aa = d.ref.size() % 3 == 0 ? "del" : "fs";
            d.synonymous = false;
            break;
        case align::VarKind::Insertion:
            d.query_aa = d.query.size() % 3 == 0 ? "ins" : "fs";
            d.synonymous = false;
            break;
        default: break;
    }
}

}  // namespace

char translate_codon(std::string_view codon) {
    // The standard code in TCAG order of the three bases.
    static constexpr std::string_view kCode = "FFLLSSSSYY**CC*WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";
    if (codon.size() != 3) return 'X';
    int index = 0;
    for (char c : codon) {
        const int b = base_index(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        if (b < 0) return 'X';
        // Reads the codon as a base-4 number: ATG is 2, 0, 3, so 2 * 16 + 0 * 4 + 3 = 35, which is
        // M.
        index = index * 4 + b;
    }
    return kCode[static_cast<std::size_t>(index)];
}

std::vector<ExonDifference> describe_exon_differences(const align::AlleleMatch& m, const reference::ReferenceDB* db) {
    std::vector<ExonDifference> out;
    CodingLayout layout;
    bool laid_out = false;
    for (const align::Variant& v : m.variants) {
        if (!v.feature || v.feature->first != reference::Feature::Exon) continue;
        ExonDifference d;
        d.exon = static_cast<std::uint32_t>(v.feature->second);
        d.kind = std::string(align::kind_name(v.kind.kind));
        d.allele_pos = v.pos;
        switch (v.kind.kind) {
            case align::VarKind::Mismatch:
                d.ref = upper(std::string_view(&v.kind.ref, 1));
                d.query = upper(std::string_view(&v.kind.alt, 1));
                break;
            case align::VarKind::Deletion: d.ref = upper(v.kind.bases); break;
            case align::VarKind::Insertion: d.query = upper(v.kind.bases); break;
            default: break;
        }
        const bool placeable = v.kind.kind == align::VarKind::Mismatch || v.kind.kind == align::VarKind::Deletion ||
                               v.kind.kind == align::VarKind::Insertion;
        if (placeable && db) {
            if (!laid_out) {
                if (const reference::GenomicRecord* rec = db->genomic.find(m.allele_id)) {
                    layout = coding_layout(db->exons.features(m.allele_id), rec->sequence);
                }
                // Set even when the allele has no genomic record, so the lookup is not repeated;
                // the empty layout then places nothing.
                laid_out = true;
            }
            place(d, layout, v);
        }
        out.push_back(std::move(d));
    }
    return out;
}

// An unset synonymous also compares unequal to true, so differences of unknown effect are counted.
std::uint32_t nonsynonymous_count(const std::vector<ExonDifference>& diffs) {
    return static_cast<std::uint32_t>(
        std::count_if(diffs.begin(), diffs.end(), [](const ExonDifference& d) { return d.synonymous != true; }));
}

std::string short_text(const ExonDifference& d) {
    std::string change;
    if (d.kind == "Mismatch") {
        change = fmt::format("{}>{}", d.ref, d.query);
    } else if (d.kind == "Deletion") {
        change = "del" + d.ref;
    } else if (d.kind == "Insertion") {
        change = "ins" + d.query;
    } else {
        change = d.kind;
    }
    std::string text = fmt::format("Exon{}:c.{}{}", d.exon, d.cdna_pos ? fmt::format("{}", *d.cdna_pos) : "?", change);
    // The protein part needs both codon and amino acid. A one-base deletion of G at 74 in an
    // alanine codon reads "Exon2:c.74delG:p.A25fs".
    if (d.codon && !d.ref_aa.empty()) {
        const std::string after = d.synonymous == true ? "=" : d.query_aa;
        text += fmt::format(":p.{}{}{}", d.ref_aa, *d.codon, after);
    }
    return text;
}

}  // namespace loxtyper::typing
