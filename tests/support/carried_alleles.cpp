/*
 * Loads the carried tables once and serves allele sequences from them to tests that make their own
 * samples. pick chooses an allele and copies it out, plant_exon_change and cut_exons derive new
 * sequences from that copy, and fasta_record turns a sequence into text for an input file. A
 * failed load leaves db_ null and a message in error_, so error() has to be checked before pick,
 * plant_exon_change or sequence_of.
 */
#include "support/carried_alleles.hpp"

#include <algorithm>

namespace loxtyper::test {

using loxtyper::utils::Feature;
using loxtyper::utils::GenomicRecord;
using loxtyper::utils::trim_quotes;

CarriedAlleles::CarriedAlleles() {
    auto db = loxtyper::utils::load_carried_db();
    if (!db) {
        error_ = db.error().message;
        return;
    }
    db_ = *db;
}

std::optional<Allele> CarriedAlleles::pick(const std::string& locus, const std::vector<std::string>& preferred) const {
    std::vector<const GenomicRecord*> same_locus;
    for (const auto& r : db_->genomic.records()) {
        if (trim_quotes(r.locus) == locus) same_locus.push_back(&r);
    }
    // A record annotated with exons alone, or with nothing, fails the first test. The second skips
    // the record by address, so a twin with the same sequence disqualifies it.
    auto qualifies = [&](const GenomicRecord& r) {
        const auto spans = db_->exons.features(r.id);
        const bool genomic =
            std::any_of(spans.begin(), spans.end(), [](const auto& s) { return s.feature != Feature::Exon; });
        if (!genomic) return false;
        return std::none_of(same_locus.begin(), same_locus.end(), [&](const auto* other) {
            return other != &r && other->sequence.find(r.sequence) != std::string::npos;
        });
    };
    // The strings and spans are copied, so the Allele stays usable after this object is gone.
    auto make = [&](const GenomicRecord& r) {
        const auto spans = db_->exons.features(r.id);
        return Allele{r.id, trim_quotes(r.allele), r.sequence, {spans.begin(), spans.end()}};
    };
    // An earlier preferred name wins even when a later one stands first in the table; a name that
    // is absent or does not qualify is passed over.
    for (const auto& name : preferred) {
        for (const auto* r : same_locus) {
            if (trim_quotes(r->allele) == name && qualifies(*r)) return make(*r);
        }
    }
    for (const auto* r : same_locus) {
        if (qualifies(*r)) return make(*r);
    }
    return std::nullopt;
}

std::optional<std::string> CarriedAlleles::plant_exon_change(const Allele& a, const std::string& locus,
                                                             std::uint32_t exon) const {
    const auto span = std::find_if(a.spans.begin(), a.spans.end(),
                                   [&](const auto& s) { return s.feature == Feature::Exon && s.number == exon; });
    if (span == a.spans.end()) return std::nullopt;
    // Spans count from 1 and include their stop, so 11 to 60 means begin 10 and len 50.
    const std::size_t begin = span->start - 1, len = span->stop - span->start + 1;
    // For len 50 the offsets run from 25 to 39. Each try starts from a fresh copy of the allele,
    // so the result differs from it in exactly one base.
    for (std::size_t off = len / 2; off + 10 < len; ++off) {
        std::string seq = a.sequence;
        char& base = seq[begin + off];
        base = base == 'A' ? 'C' : 'A';
        const std::string changed = seq.substr(begin, len);
        const auto& exons = db_->exons.exon_sequences();
        const bool unique = std::none_of(exons.begin(), exons.end(), [&](const auto& e) {
            return e.exon == exon && trim_quotes(e.locus) == locus && changed.find(e.sequence) != std::string::npos;
        });
        if (unique) return seq;
    }
    return std::nullopt;
}

// The cut keeps the introns between the two exons. Both numbers must occur in the spans, with
// `first` not after `last`.
std::string CarriedAlleles::cut_exons(const Allele& a, std::uint32_t first, std::uint32_t last) {
    std::uint32_t start = 0, stop = 0;
    for (const auto& s : a.spans) {
        if (s.feature != Feature::Exon) continue;
        if (s.number == first) start = s.start;
        if (s.number == last) stop = s.stop;
    }
    return a.sequence.substr(start - 1, stop - start + 1);
}

// The pointer leads into the loaded table, so use it only while the tables are alive; null means
// no such name.
const std::string* CarriedAlleles::sequence_of(const std::string& allele_name) const {
    for (const auto& r : db_->genomic.records()) {
        if (trim_quotes(r.allele) == allele_name) return &r.sequence;
    }
    return nullptr;
}

std::string fasta_record(const std::string& name, const std::string& seq) {
    std::string out = ">" + name + " made at test time\n";
    // 150 bases give lines of 70, 70 and 10; an empty sequence gives the header line alone.
    for (std::size_t i = 0; i < seq.size(); i += 70) out += seq.substr(i, 70) + "\n";
    return out;
}

}  // namespace loxtyper::test
