/*
 * Builds a matrix with one row per candidate allele and one cell per read. Candidates that are not
 * exon-only go whole through caller.align_id, while exon-only ones are pieced together by
 * exon_match from hits of their single exons. Those exon sequences are first reduced to distinct
 * ones and mapped to each read once, so candidates that share an exon share its hit. The spans and
 * exon lists are settled before the parallel loops start; the loops then only read them and write
 * to their own slots. One failed row fails the whole table.
 */
#include "utils/reads/candidate_alignment.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "utils/align/aligners.hpp"
#include "utils/align/variant.hpp"

namespace loxtyper::utils {
namespace {

FeatureLabel exon_label(std::uint32_t number) { return {Feature::Exon, static_cast<std::int32_t>(number)}; }

// The differences of one exon hit on the exon's side, shifted by `shift`.
Status append_exon_variants(std::vector<Variant>& out, const AlignHit& hit, std::uint64_t shift,
                            std::uint32_t number) {
    // The hit must carry an alignment with a cs tag, as those from usable_first_hit do. The exon
    // was mapped as the query against the read, hence the inversion below. Positions start at
    // query_start plus shift: a hit starting at 5 with shift 270 is parsed from 275.
    auto variants = parse_cs_tag(*hit.alignment->cs, static_cast<std::uint64_t>(hit.query_start) + shift);
    std::uint64_t query_offset = static_cast<std::uint64_t>(hit.query_start);
    std::uint64_t target_offset = 0;
    for (Variant& v : variants) {
        if (auto s = invert(v, query_offset, target_offset, number); !s) return s;
        out.push_back(std::move(v));
    }
    return {};
}

// An exon-only candidate with its exons, each naming its distinct sequence.
struct ExonOnlyCandidate {
    std::vector<NumberedExon> exons;
    // Runs parallel to exons, so the two must be reordered together.
    std::vector<std::size_t> sequence_index;  // per exon, into the distinct sequences
};

}  // namespace

// Lays the exons end to end in the order given and merges their hits into one match, or returns
// nullopt when no exon hits. Exons before the first hit add to the length but are not listed as
// uncovered; later ones without a hit are. With exons of 100, 200 and 50 bases and a hit on the
// second alone, length is 300 after the second and 350 at the end, and only the third is in
// uncov_feat.
Result<std::optional<AlleleMatch>> exon_match(std::string_view id, const StarAllele& star_name,
                                              std::span<const NumberedExon> exons, const ExonHitLookup& hit_of) {
    std::optional<AlleleMatch> entry;
    std::int32_t running = 0;
    for (std::size_t e = 0; e < exons.size(); ++e) {
        const NumberedExon& exon = exons[e];
        running += static_cast<std::int32_t>(exon.seq.size());
        const AlignHit* hit = hit_of(e);
        if (hit && !entry) {
            AlleleMatch m;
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
            // entry->length still holds the total of all earlier exons here, so it must be updated
            // only after tend is set. With a first exon of 100 bases and a hit ending at 180 in a
            // second of 200, tend becomes 280 and length then 300.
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

// Looks at the front hit only. A failed mapping, no hit at all, or a hit without alignment or cs
// tag all give nullopt, so exon_match sees the exon as not covered and no error is raised.
std::optional<AlignHit> usable_first_hit(const SeqAligner& aligner, std::string_view seq) {
    auto hits = aligner.map(seq, true);
    if (!hits || hits->empty()) return std::nullopt;
    const AlignHit& h = hits->front();
    if (!h.alignment || !h.alignment->cs) return std::nullopt;
    return h;
}

Result<AlignmentTable> build_alignment_table(const Caller& caller, std::span<const std::string> candidates,
                                             std::span<const std::string_view> reads) {
    const ExonDB& exon_db = caller.exon_db();
    auto fail = [&](std::size_t c, const std::string& detail) {
        return make_error(fmt::format("Unable to align candidate {}: {}", candidates[c], detail));
    };

    // Which candidates are exon-only, and their exons (ascending number).
    std::vector<std::vector<FeatureSpan>> spans(candidates.size());
    // The keys view the strings of `candidates`, which must outlive the map.
    std::unordered_map<std::string_view, std::size_t> exon_only_index;  // id -> candidate index
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        auto s = exon_db.get_gene_features(candidates[c]);
        if (!s) return fail(c, "Cannot retrieve from db: " + s.error().message);
        spans[c] = std::move(*s);
        if (is_exon_only(spans[c])) exon_only_index.emplace(candidates[c], c);
    }
    std::map<std::size_t, ExonOnlyCandidate> exon_only_candidates;
    std::vector<std::string_view> sequences;  // distinct exon sequences of those candidates
    std::unordered_map<std::string_view, std::size_t> sequence_index;
    for (const ExonSequence& row : exon_db.exon_sequences()) {
        for (const std::string& id : row.ids) {
            auto it = exon_only_index.find(id);
            if (it == exon_only_index.end()) continue;
            // emplace returns the existing entry for a known sequence, so rows with sequences A,
            // B, A get the indexes 0, 1, 0 and A is mapped only once per read.
            auto [seq, added] = sequence_index.emplace(row.sequence, sequences.size());
            if (added) sequences.push_back(row.sequence);
            ExonOnlyCandidate& cand = exon_only_candidates[it->second];
            cand.exons.push_back({row.exon, row.sequence});
            cand.sequence_index.push_back(seq->second);
        }
    }
    for (auto& [c, cand] : exon_only_candidates) {
        // Sorts positions instead of the exons so that one order can be applied to both parallel
        // vectors. Exon numbers 3, 1, 2 give the order 1, 2, 0; equal numbers keep their database
        // order.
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

    // Every distinct exon sequence on every read, one exon index per read.
    std::vector<std::vector<std::optional<AlignHit>>> exon_hits(reads.size());
    if (!sequences.empty()) {
        tbb::parallel_for(std::size_t{0}, reads.size(), [&](std::size_t r) {
            // One thread: the reads are already spread over the worker pool.
            const SeqAligner aligner = get_e_aligner(reads[r], 1);
            exon_hits[r].reserve(sequences.size());
            // A missing hit still takes its place as nullopt, so exon_hits[r][s] is the result for
            // sequences[s].
            for (std::string_view seq : sequences) exon_hits[r].push_back(usable_first_hit(aligner, seq));
        });
    }

    std::vector<Result<std::vector<std::optional<AlleleMatch>>>> rows(candidates.size(),
                                                                      make_error("not aligned"));
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t c) {
        const std::string& id = candidates[c];
        // find only reads the map and can run in several tasks at once; operator[] could insert
        // and would race.
        auto found = exon_only_candidates.find(c);
        if (!exon_only_index.contains(id)) {
            rows[c] = caller.align_id(id, spans[c], reads);
            return;
        }
        auto rec = caller.genomic_db().get_rec(id);
        if (!rec) {
            rows[c] = rec.error();
            return;
        }
        const StarAllele star_name = StarAllele::from_string(rec->allele);
        // Stands in for an exon-only candidate that has no exon sequence rows. exon_match then has
        // nothing to walk, so each cell of the row is nullopt and the row still counts as aligned.
        static const ExonOnlyCandidate kNoExons;
        const ExonOnlyCandidate& cand = found == exon_only_candidates.end() ? kNoExons : found->second;
        std::vector<std::optional<AlleleMatch>> row;
        row.reserve(reads.size());
        for (std::size_t r = 0; r < reads.size(); ++r) {
            auto m = exon_match(id, star_name, cand.exons, [&](std::size_t e) {
                // The pointer stays valid because exon_hits is complete and no longer changes in
                // this loop.
                const auto& h = exon_hits[r][cand.sequence_index[e]];
                return h ? &*h : nullptr;
            });
            if (!m) {
                rows[c] = m.error();
                return;
            }
            row.push_back(std::move(*m));
        }
        rows[c] = std::move(row);
    });

    AlignmentTable table;
    table.matrix.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        // Rows are checked in candidate order after the loop, so the failure reported is the one
        // with the lowest index, whichever task failed first.
        if (!rows[c]) return fail(c, rows[c].error().message);
        // Marks the candidates matched by exons alone; call_locus passes this set on to
        // svt_labels.
        if (exon_only_index.contains(candidates[c])) table.partial_alleles.insert(candidates[c]);
        table.matrix.push_back(std::move(*rows[c]));
    }
    return table;
}

}  // namespace loxtyper::utils
