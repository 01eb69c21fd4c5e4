#include "loxtyper/reads/candidate_alignment.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/reuse.hpp"
#include "loxtyper/align/variant.hpp"
#include "loxtyper/base/first_error.hpp"

namespace loxtyper::reads {
namespace {

align::FeatureLabel exon_label(std::uint32_t number) {
    return {reference::Feature::Exon, static_cast<std::int32_t>(number)};
}

// The differences of one exon hit on the exon's side, shifted by `shift`.
Status append_exon_variants(std::vector<align::Variant>& out, const align::AlignHit& hit, std::uint64_t shift,
                            std::uint32_t number) {
    // The positions start at the hit's first exon base already; the offsets
    // only follow the gaps.
    auto variants = align::parse_cs_tag(*hit.alignment->cs, static_cast<std::uint64_t>(hit.query_start) + shift);
    std::uint64_t query_offset = 0;
    std::uint64_t target_offset = 0;
    for (align::Variant& v : variants) {
        if (auto s = invert(v, query_offset, target_offset, number); !s) return s;
        out.push_back(std::move(v));
    }
    return {};
}

// An exon-only candidate with its exons, each naming its distinct sequence.
struct ExonOnlyCandidate {
    std::vector<NumberedExon> exons;
    std::vector<std::size_t> sequence_index;  // per exon, into the distinct sequences
};

Error candidate_error(std::string_view candidate, const std::string& detail) {
    return make_error(fmt::format("Unable to align candidate {}: {}", candidate, detail));
}

// Each candidate's features, and which candidates are exon-only.
struct CandidateFeatures {
    std::vector<std::span<const reference::FeatureSpan>> spans;         // per candidate, ascending start
    std::unordered_map<std::string_view, std::size_t> exon_only_index;  // id -> candidate index
};

CandidateFeatures candidate_features(const reference::ExonDB& exon_db, std::span<const std::string> candidates) {
    CandidateFeatures out;
    out.spans.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        out.spans.push_back(exon_db.features(candidates[c]));
        if (reference::is_exon_only(out.spans[c])) out.exon_only_index.emplace(candidates[c], c);
    }
    return out;
}

// The exon-only candidates (by candidate index) with their exons, and the
// distinct exon sequences those name.
struct ExonOnlyExons {
    std::map<std::size_t, ExonOnlyCandidate> candidates;
    std::vector<std::string_view> sequences;
};

// Exons by ascending number, ties in table order.
void sort_by_exon_number(ExonOnlyCandidate& cand) {
    std::vector<std::size_t> order(cand.exons.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cand.exons[a].number < cand.exons[b].number; });
    ExonOnlyCandidate sorted;
    for (std::size_t i : order) {
        sorted.exons.push_back(cand.exons[i]);
        sorted.sequence_index.push_back(cand.sequence_index[i]);
    }
    cand = std::move(sorted);
}

ExonOnlyExons exon_only_exons(const reference::ExonDB& exon_db,
                              const std::unordered_map<std::string_view, std::size_t>& exon_only_index) {
    ExonOnlyExons out;
    if (exon_only_index.empty()) return out;  // no need to walk the exon table
    std::unordered_map<std::string_view, std::size_t> sequence_index;
    for (const reference::ExonSequence& row : exon_db.exon_sequences()) {
        for (const std::string& id : row.ids) {
            auto it = exon_only_index.find(id);
            if (it == exon_only_index.end()) continue;
            auto [seq, added] = sequence_index.emplace(row.sequence, out.sequences.size());
            if (added) out.sequences.push_back(row.sequence);
            ExonOnlyCandidate& cand = out.candidates[it->second];
            cand.exons.push_back({row.exon, row.sequence});
            cand.sequence_index.push_back(seq->second);
        }
    }
    for (auto& [c, cand] : out.candidates) sort_by_exon_number(cand);
    return out;
}

// Per read, the first usable hit of each distinct exon sequence.
using ExonHits = std::vector<std::vector<std::optional<align::AlignHit>>>;

// Every distinct exon sequence on every read, one exon index per read.
Result<ExonHits> exon_hits_on_reads(const std::vector<std::string_view>& sequences,
                                    std::span<const std::string_view> reads) {
    ExonHits exon_hits(reads.size());
    if (sequences.empty()) return exon_hits;
    FirstError failed;
    tbb::parallel_for(std::size_t{0}, reads.size(), [&](std::size_t r) {
        // One thread: the reads are already spread over the worker pool.
        const auto aligner = align::get_e_aligner(reads[r], 1);
        if (!aligner) {
            failed.offer(r, aligner.error());
            return;
        }
        exon_hits[r].reserve(sequences.size());
        for (std::string_view seq : sequences) exon_hits[r].push_back(usable_first_hit(*aligner, seq));
    });
    if (auto st = failed.status(); !st) return st.error();
    return exon_hits;
}

// An exon-only candidate's row: per read, its exons' hits on that read.
Result<std::vector<std::optional<align::AlleleMatch>>> exon_only_row(const reference::GenomicDB& genomic,
                                                                     const std::string& id,
                                                                     const ExonOnlyCandidate& cand,
                                                                     const ExonHits& exon_hits) {
    const reference::GenomicRecord* rec = genomic.find(id);
    if (!rec) return genomic.get_rec(id).error();
    const reference::StarAllele star_name = reference::StarAllele::from_string(rec->allele);
    std::vector<std::optional<align::AlleleMatch>> row;
    row.reserve(exon_hits.size());
    for (std::size_t r = 0; r < exon_hits.size(); ++r) {
        auto m = exon_match(id, star_name, cand.exons, [&](std::size_t e) {
            const auto& h = exon_hits[r][cand.sequence_index[e]];
            return h ? &*h : nullptr;
        });
        if (!m) return m.error();
        row.push_back(std::move(*m));
    }
    return row;
}

}  // namespace

Result<std::optional<align::AlleleMatch>> exon_match(std::string_view id, const reference::StarAllele& star_name,
                                                     std::span<const NumberedExon> exons, const ExonHitLookup& hit_of) {
    std::optional<align::AlleleMatch> entry;
    std::int32_t running = 0;
    for (std::size_t e = 0; e < exons.size(); ++e) {
        const NumberedExon& exon = exons[e];
        running += static_cast<std::int32_t>(exon.seq.size());
        const align::AlignHit* hit = hit_of(e);
        if (hit && !entry) {
            align::AlleleMatch m;
            m.allele_id = std::string(id);
            m.star_name = star_name;
            m.length = running;
            if (auto s = append_exon_variants(m.variants, *hit, 0, exon.number); !s) return s.error();
            m.tstart = {hit->query_start, exon_label(exon.number)};
            m.tend = {hit->query_end, exon_label(exon.number)};
            m.covered_feat = {exon_label(exon.number)};
            m.nm = hit->alignment->nm;
            entry = std::move(m);
        } else if (hit) {
            const auto shift = static_cast<std::uint64_t>(entry->length);
            if (auto s = append_exon_variants(entry->variants, *hit, shift, exon.number); !s) return s.error();
            entry->tend = {hit->query_end + entry->length, exon_label(exon.number)};
            entry->length = running;
            entry->covered_feat.push_back(exon_label(exon.number));
            entry->nm += hit->alignment->nm;
        } else if (entry) {
            entry->length = running;
            entry->uncov_feat.push_back(exon_label(exon.number));
        }
    }
    return entry;
}

std::optional<align::AlignHit> usable_first_hit(const align::SeqAligner& aligner, std::string_view seq) {
    auto hits = aligner.map(seq, true);
    if (!hits || hits->empty()) return std::nullopt;
    const align::AlignHit& h = hits->front();
    if (!h.alignment || !h.alignment->cs) return std::nullopt;
    return h;
}

Result<AlignmentTable> build_alignment_table(const typing::Caller& caller, std::span<const std::string> candidates,
                                             std::span<const std::string_view> reads, const Workers& workers) {
    const CandidateFeatures features = candidate_features(caller.exon_db(), candidates);
    const ExonOnlyExons exon_only = exon_only_exons(caller.exon_db(), features.exon_only_index);
    const auto exon_hits = workers.run([&] { return exon_hits_on_reads(exon_only.sequences, reads); });
    if (!exon_hits) return exon_hits.error();

    std::vector<Result<std::vector<std::optional<align::AlleleMatch>>>> rows(
        candidates.size(), std::vector<std::optional<align::AlleleMatch>>{});
    // Each genomic candidate's index is built once, before any read.
    std::vector<std::optional<typing::GenomicTarget>> targets(candidates.size());
    workers.run([&] {
        tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t c) {
            if (features.exon_only_index.contains(candidates[c])) return;
            auto target = caller.genomic_target(candidates[c]);
            if (!target) {
                rows[c] = target.error();
                return;
            }
            targets[c] = std::move(*target);
            rows[c]->resize(reads.size());
        });
    });
    // A read meets every genomic candidate on one thread: it is sketched once
    // for all of them, and its stretches aligned to one candidate are found
    // again for the next (see align/reuse.hpp). Threads share no memo, so
    // with the candidates split among threads instead, each thread aligned
    // every read's stretches anew.
    workers.run([&] {
        tbb::parallel_for(std::size_t{0}, reads.size(), [&](std::size_t r) {
            const align::ReuseScope reuse(align::Reuse::SketchesAndAlignments);
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                if (!targets[c]) continue;
                (*rows[c])[r] =
                    std::move(typing::align_to(*targets[c], features.spans[c], reads.subspan(r, 1)).front());
            }
        });
    });
    workers.run([&] {
        tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t c) {
            if (!features.exon_only_index.contains(candidates[c])) return;
            static const ExonOnlyCandidate kNoExons;
            const auto found = exon_only.candidates.find(c);
            const ExonOnlyCandidate& cand = found == exon_only.candidates.end() ? kNoExons : found->second;
            rows[c] = exon_only_row(caller.genomic_db(), candidates[c], cand, *exon_hits);
        });
    });

    AlignmentTable table;
    table.matrix.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        if (!rows[c]) return candidate_error(candidates[c], rows[c].error().message);
        if (features.exon_only_index.contains(candidates[c])) table.partial_alleles.insert(candidates[c]);
        table.matrix.push_back(std::move(*rows[c]));
    }
    return table;
}

}  // namespace loxtyper::reads
