/*
 * Gives tests allele sequences from reference tables that the constructor loads once and the
 * object then holds through a shared pointer. The lookups share one path: locus_records narrows
 * the table to a locus, qualifies filters the records, and make copies a chosen one into an Allele
 * that owns its data. plant_exon_change and cut_exons then work on such a copy through its spans,
 * which are 1-based with an inclusive stop. After a failed load db_ stays null, so check error()
 * before any method that reads the tables.
 */
#include "support/alleles.hpp"

#include "loxtyper/carried/tables.hpp"

#include <algorithm>

namespace loxtyper::test {

Reference::Reference() {
    auto db = loxtyper::carried::load_carried_db();
    if (!db) {
        error_ = db.error().message;
        return;
    }
    db_ = *db;
}

// The pointers lead into the table held by db_, so no sequence is copied, and qualifies can tell
// records apart by address.
std::vector<const loxtyper::reference::GenomicRecord*> Reference::locus_records(const std::string& locus) const {
    std::vector<const loxtyper::reference::GenomicRecord*> same_locus;
    for (const auto& r : db_->genomic.records()) {
        if (loxtyper::reference::trim_quotes(r.locus) == locus) same_locus.push_back(&r);
    }
    return same_locus;
}

// `r` must be an element of `same_locus` itself, since only its address keeps it from matching its
// own sequence. Two records with equal sequences rule each other out.
bool Reference::qualifies(const loxtyper::reference::GenomicRecord& r,
                          const std::vector<const loxtyper::reference::GenomicRecord*>& same_locus) const {
    const auto spans = db_->exons.features(r.id);
    const bool genomic = std::any_of(spans.begin(), spans.end(),
                                     [](const auto& s) { return s.feature != loxtyper::reference::Feature::Exon; });
    if (!genomic) return false;
    return std::none_of(same_locus.begin(), same_locus.end(), [&](const auto* other) {
        return other != &r && other->sequence.find(r.sequence) != std::string::npos;
    });
}

Allele Reference::make(const loxtyper::reference::GenomicRecord& r) const {
    const auto spans = db_->exons.features(r.id);
    return Allele{
        r.id, loxtyper::reference::trim_quotes(r.allele), std::string(r.sequence), {spans.begin(), spans.end()}};
}

std::optional<Allele> Reference::pick(const std::string& locus, const std::vector<std::string>& preferred) const {
    const auto same_locus = locus_records(locus);
    // Names form the outer loop, so the order of `preferred` decides before table order does.
    for (const auto& name : preferred) {
        for (const auto* r : same_locus) {
            if (loxtyper::reference::trim_quotes(r->allele) == name && qualifies(*r, same_locus)) return make(*r);
        }
    }
    for (const auto* r : same_locus) {
        if (qualifies(*r, same_locus)) return make(*r);
    }
    return std::nullopt;
}

std::vector<Allele> Reference::unique_alleles(const std::string& locus, std::size_t n) const {
    const auto same_locus = locus_records(locus);
    std::vector<Allele> out;
    for (const auto* r : same_locus) {
        // Tested before the push, so n = 0 gives an empty list.
        if (out.size() == n) break;
        if (qualifies(*r, same_locus)) out.push_back(make(*r));
    }
    return out;
}

std::optional<std::string> Reference::plant_exon_change(const Allele& a, const std::string& locus,
                                                        std::uint32_t exon) const {
    const auto span = std::find_if(a.spans.begin(), a.spans.end(), [&](const auto& s) {
        return s.feature == loxtyper::reference::Feature::Exon && s.number == exon;
    });
    if (span == a.spans.end()) return std::nullopt;
    // A span of 101 to 370 gives begin 100 and len 270.
    const std::size_t begin = span->start - 1, len = span->stop - span->start + 1;
    // Starts at the middle and moves right, leaving the last ten bases alone: with len 270 it
    // tries offsets 135 to 259. An exon of 20 bases or fewer has no offset to try and gives
    // nullopt.
    for (std::size_t off = len / 2; off + 10 < len; ++off) {
        std::string seq = a.sequence;
        char& base = seq[begin + off];
        base = base == 'A' ? 'C' : 'A';
        const std::string changed = seq.substr(begin, len);
        // Shorter sequences of the same exon count too: one that lies wholly beside the changed
        // base would still fit, so the next offset is tried.
        const bool unique =
            std::none_of(db_->exons.exon_sequences().begin(), db_->exons.exon_sequences().end(), [&](const auto& e) {
                return e.exon == exon && loxtyper::reference::trim_quotes(e.locus) == locus &&
                       changed.find(e.sequence) != std::string::npos;
            });
        if (unique) return seq;
    }
    return std::nullopt;
}

// Both exons must be among the spans, as the offsets come straight from them. Starting at 101 and
// stopping at 900 gives 800 bases from offset 100, introns included.
std::string Reference::cut_exons(const Allele& a, std::uint32_t first, std::uint32_t last) {
    std::uint32_t start = 0, stop = 0;
    for (const auto& s : a.spans) {
        if (s.feature != loxtyper::reference::Feature::Exon) continue;
        if (s.number == first) start = s.start;
        if (s.number == last) stop = s.stop;
    }
    return a.sequence.substr(start - 1, stop - start + 1);
}

std::optional<std::string_view> Reference::sequence_of(const std::string& allele_name) const {
    for (const auto& r : db_->genomic.records()) {
        if (loxtyper::reference::trim_quotes(r.allele) == allele_name) return r.sequence;
    }
    return std::nullopt;
}

}  // namespace loxtyper::test
