/*
 * Turns per-exon edit scores into the alleles that explain a query best. Exon rows are mapped
 * against the query, the hits of each row are reduced to one score or null, and that score is
 * copied to every allele ID carrying the row. The resulting table is cut into one range per ID,
 * each range is summed, and the alleles reaching one of two minima become candidates, which can
 * then be expressed as allele matches. Grouping and the later look-up by ID both need the table
 * sorted by ID, then exon.
 */
#include "loxtyper/typing/exon_matching.hpp"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "loxtyper/base/first_error.hpp"
#include "loxtyper/base/log.hpp"

namespace loxtyper::typing {
namespace {

// The rows of one allele in a table sorted by ID.
struct AlleleRows {
    // Half-open index range [begin, end); it stays meaningful only while the table keeps its
    // order.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Cuts the table wherever the ID changes between neighbours, so IDs A, A, B give {0, 2} and {2,
// 3}. In an unsorted table one allele would come out as several groups, each with too few rows.
std::vector<AlleleRows> group_by_id(const std::vector<ExonScore>& rows) {
    std::vector<AlleleRows> groups;
    std::size_t i = 0;
    while (i < rows.size()) {
        std::size_t j = i + 1;
        while (j < rows.size() && rows[j].id == rows[i].id) ++j;
        groups.push_back({i, j});
        i = j;
    }
    return groups;
}

// Grouping needs each allele's rows together.
void sort_by_id_then_exon(std::vector<ExonScore>& exon_scores) {
    const auto by_id_exon = [](const ExonScore& a, const ExonScore& b) {
        if (int c = a.id.compare(b.id)) return c < 0;
        return a.exon < b.exon;
    };
    // Tables from explode_exon_scores already have this order, so the usual cost is one linear
    // check.
    if (!std::is_sorted(exon_scores.begin(), exon_scores.end(), by_id_exon)) {
        std::stable_sort(exon_scores.begin(), exon_scores.end(), by_id_exon);
    }
}

// An allele's rows in the table with their summary.
struct SummarizedAllele {
    AlleleRows rows;
    AlleleSummary summary;
};

// Null scores add nothing to the sum, so a low sum may only mean that few exons aligned; `aligned`
// is kept beside it for that reason. Scores 2, null, 0 give sum 2 and aligned 2. An exon 2 row
// without a score clears has_exon2, while an allele with no exon 2 row at all leaves the flag at
// its default.
AlleleSummary summarize_allele(const AlleleRows& g, const std::vector<ExonScore>& exon_scores) {
    AlleleSummary s;
    for (std::size_t i = g.begin; i < g.end; ++i) {
        const ExonScore& r = exon_scores[i];
        if (r.score) {
            s.all_null = false;
            s.sum += *r.score;
            ++s.aligned;
        } else if (r.exon == 2) {
            s.has_exon2 = false;
        }
    }
    return s;
}

// The alleles that compete: with `all_lengths` false only those with the
// most exon rows.
std::vector<SummarizedAllele> summarize_alleles(const std::vector<AlleleRows>& groups,
                                                const std::vector<ExonScore>& exon_scores, bool all_lengths) {
    std::size_t most_rows = 0;
    for (const AlleleRows& g : groups) most_rows = std::max(most_rows, g.end - g.begin);
    std::vector<SummarizedAllele> summaries;
    summaries.reserve(groups.size());
    for (const AlleleRows& g : groups) {
        // Rows count here whether or not they have a score: an allele with seven rows of which
        // five aligned stays, one with six rows all aligned drops out.
        if (!all_lengths && g.end - g.begin != most_rows) continue;
        summaries.push_back({g, summarize_allele(g, exon_scores)});
    }
    return summaries;
}

CdnaCandidate make_candidate(const SummarizedAllele& s, const std::vector<ExonScore>& exon_scores,
                             const reference::GenomicRecord& rec) {
    return make_cdna_candidate(s.summary, std::span(exon_scores).subspan(s.rows.begin, s.rows.end - s.rows.begin), rec);
}

// The candidates by sum (ties in ID order); alleles without a genomic record
// drop out.
std::vector<CdnaCandidate> choose_candidates(const std::vector<SummarizedAllele>& alleles,
                                             const std::vector<ExonScore>& exon_scores, bool require_exon2,
                                             const reference::GenomicDB& genomic) {
    std::vector<AlleleSummary> summaries;
    summaries.reserve(alleles.size());
    for (const SummarizedAllele& a : alleles) summaries.push_back(a.summary);
    std::vector<CdnaCandidate> best;
    const CandidateBounds bounds = candidate_bounds(summaries);
    // No lowest sum means there was no allele with a score; is_candidate dereferences it, so the
    // loop below must not run then.
    if (!bounds.lowest) return best;
    for (const SummarizedAllele& a : alleles) {
        if (!is_candidate(a.summary, bounds, require_exon2)) continue;
        // The look-up comes after the bounds are fixed, so an allele without a record has still
        // taken part in setting the minima and no worse allele moves up in its place.
        const reference::GenomicRecord* rec = genomic.find(exon_scores[a.rows.begin].id);
        if (!rec) continue;
        best.push_back(make_candidate(a, exon_scores, *rec));
    }
    sort_candidates(best);
    return best;
}

// The rows of `id` in a table sorted by ID, then exon.
std::span<const ExonScore> rows_of(const std::vector<ExonScore>& table, std::string_view id) {
    const auto lo = std::lower_bound(table.begin(), table.end(), id,
                                     [](const ExonScore& r, std::string_view v) { return r.id < v; });
    auto hi = lo;
    while (hi != table.end() && hi->id == id) ++hi;
    return {lo, hi};
}

// Builds a match counted in exons instead of bases: the length is the number of scored exons, and
// start and end are the first and last of them, which relies on `rows` being in exon order. Exons
// 2, 3, 4 with scores 0, null, 3 give length 2, start 2, end 4, exon 3 uncovered, one variant of
// size 3 on exon 4, and nm 3. With no scored exon there is no match.
std::optional<align::AlleleMatch> exon_match(std::string_view id, std::string_view allele,
                                             std::span<const ExonScore> rows) {
    align::AlleleMatch m;
    std::int64_t nm = 0;
    for (const ExonScore& r : rows) {
        const align::FeatureLabel label{reference::Feature::Exon, static_cast<std::int32_t>(r.exon)};
        if (!r.score) {
            m.uncov_feat.push_back(label);
            continue;
        }
        m.covered_feat.push_back(label);
        if (*r.score >= 1) {
            m.variants.push_back(
                align::Variant{r.exon, align::VarType::generic(static_cast<std::uint32_t>(*r.score)), label});
            nm += *r.score;
        }
    }
    if (m.covered_feat.empty()) return std::nullopt;
    m.allele_id = std::string(id);
    m.star_name = reference::StarAllele::from_string(allele);
    m.length = static_cast<std::int32_t>(m.covered_feat.size());
    m.tstart = {m.covered_feat.front().second, m.covered_feat.front()};
    m.tend = {m.covered_feat.back().second, m.covered_feat.back()};
    // Summed in 64 bits and clamped before narrowing, so a huge total saturates instead of
    // wrapping.
    m.nm = static_cast<std::int32_t>(std::clamp<std::int64_t>(nm, 0, std::numeric_limits<std::int32_t>::max()));
    return m;
}

}  // namespace

// Keeps two minima: the lowest sum of all, and the lowest among alleles with the most aligned
// exons. Sums 0, 3 and 5 with 2, 7 and 7 aligned exons give lowest 0 and lowest_of_most 3, in
// whatever order they are added.
void CandidateBoundsBuilder::add(const AlleleSummary& s) {
    if (s.all_null) return;
    b_.lowest = b_.lowest ? std::min(*b_.lowest, s.sum) : s.sum;
    // A higher aligned count replaces the minimum even when the old sum was lower, since that sum
    // belonged to alleles with fewer exons.
    if (!b_.lowest_of_most || s.aligned > b_.most_aligned) {
        b_.most_aligned = s.aligned;
        b_.lowest_of_most = s.sum;
    } else if (s.aligned == b_.most_aligned) {
        b_.lowest_of_most = std::min(*b_.lowest_of_most, s.sum);
    }
}

CandidateBounds candidate_bounds(std::span<const AlleleSummary> summaries) {
    CandidateBoundsBuilder b;
    for (const AlleleSummary& s : summaries) b.add(s);
    return b.bounds();
}

// Passes alleles that reach either minimum, so one with few but perfect exons and one with more
// exons can both stay. `b` must come from summaries that include at least one scored allele, or
// `lowest` is empty when read.
bool is_candidate(const AlleleSummary& s, const CandidateBounds& b, bool require_exon2) {
    if (s.all_null) return false;
    if (s.sum != *b.lowest && !(s.aligned == b.most_aligned && s.sum == b.lowest_of_most)) return false;
    // The exon-2 requirement comes after the minimum: it may leave nothing.
    return !require_exon2 || s.has_exon2;
}

// `rows` must be the non-empty rows of one allele. exon_count and `exons` include rows without a
// score, so they can exceed the number of exons behind the sum.
CdnaCandidate make_cdna_candidate(const AlleleSummary& s, std::span<const ExonScore> rows,
                                  const reference::GenomicRecord& rec) {
    CdnaCandidate c;
    c.id = rows.front().id;
    c.all_null = false;
    c.sum_score = static_cast<std::int32_t>(s.sum);
    c.exon_count = static_cast<std::uint32_t>(rows.size());
    c.exons.reserve(c.exon_count);
    for (const ExonScore& r : rows) c.exons.push_back(r.exon);
    c.locus = rec.locus;
    c.allele = rec.allele;
    return c;
}

void sort_candidates(std::vector<CdnaCandidate>& best) {
    std::stable_sort(best.begin(), best.end(),
                     [](const CdnaCandidate& a, const CdnaCandidate& b) { return a.sum_score < b.sum_score; });
}

// The pointers lead into `exons`, which must outlive the result. Table order is kept, and a locus
// listed twice does not repeat its rows.
std::vector<const reference::ExonSequence*> select_exon_rows(const reference::ExonDB& exons,
                                                             std::span<const std::string> loci) {
    std::vector<const reference::ExonSequence*> rows;
    for (const reference::ExonSequence& row : exons.exon_sequences()) {
        if (row.exon < 1 || row.exon > kMaxScoredExon) continue;
        if (std::find(loci.begin(), loci.end(), row.locus) == loci.end()) continue;
        rows.push_back(&row);
    }
    return rows;
}

// Only the first hit counts. The aligner is built on the typed query, so here `target` is that
// query and `query_len` is the length of the exon row. Close to either target end the row may
// simply run off the sequence, so its unaligned bases cost nothing; elsewhere they are added. With
// nm 2, row length 270 and block length 262 the score is 10, or 2 at an end.
std::optional<std::int32_t> exon_score(std::span<const align::AlignHit> hits) {
    if (hits.empty()) return std::nullopt;
    const align::AlignHit& hit = hits.front();
    if (!hit.alignment || hit.query_len == 0) return std::nullopt;
    const std::int32_t nm = hit.alignment->nm;
    if (hit.target_start < kExonEndSlack || hit.target_len - hit.target_end < kExonEndSlack) return nm;
    // The absolute value matters because extra target bases lengthen the block: a 100-base row
    // aligned whole across 4 such bases has block length 104 and nm 4, giving 8.
    return nm + std::abs(hit.query_len - hit.block_len);
}

// `rows` and `scores` run in parallel, one score per row, null for a row without a usable hit.
std::vector<ExonScore> explode_exon_scores(std::span<const reference::ExonSequence* const> rows,
                                           std::span<const std::optional<std::int32_t>> scores) {
    std::size_t total = 0;
    for (const reference::ExonSequence* row : rows) total += row->ids.size();
    std::vector<ExonScore> table;
    table.reserve(total);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const std::string& id : rows[i]->ids) {
            table.push_back(ExonScore{rows[i]->locus, rows[i]->exon, rows[i]->is_partial, id, scores[i]});
        }
    }
    // Stable: rows of one allele and exon keep table order.
    std::stable_sort(table.begin(), table.end(), [](const ExonScore& a, const ExonScore& b) {
        if (int c = a.id.compare(b.id)) return c < 0;
        return a.exon < b.exon;
    });
    return table;
}

Result<std::vector<ExonScore>> score_exons(const reference::ExonDB& exons, std::span<const std::string> loci,
                                           std::string_view query, unsigned threads) {
    const auto aligner = align::get_e_aligner(query, threads);
    if (!aligner) return aligner.error();
    const std::vector<const reference::ExonSequence*> rows = select_exon_rows(exons, loci);
    std::vector<std::optional<std::int32_t>> scores(rows.size());
    FirstError failed;
    // Each task writes only the slots of its own rows in a vector sized beforehand, so the scores
    // need no lock.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, rows.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                auto hits = aligner->map(rows[i]->sequence, false);
                if (!hits) {
                    failed.offer(i, make_error(fmt::format("ERROR: Could not map exon: {}", hits.error().message)));
                    return;
                }
                scores[i] = exon_score(*hits);
            }
        });
    // Checked before the table is built, because a row whose mapping failed still holds null and
    // would pass for an exon without a hit.
    if (auto st = failed.status(); !st) return st.error();
    return explode_exon_scores(rows, scores);
}

// Takes the table by value to sort it and hand it on in the result. Groups hold indices into it,
// so it is moved out only after the candidates are built.
Result<CdnaResult> get_cdna_matches(std::vector<ExonScore> exon_scores, const CandidateFilter& filter,
                                    const reference::GenomicDB& genomic) {
    sort_by_id_then_exon(exon_scores);
    const std::vector<AlleleRows> groups = group_by_id(exon_scores);
    const std::vector<SummarizedAllele> alleles = summarize_alleles(groups, exon_scores, filter.all_lengths);
    std::vector<CdnaCandidate> best = choose_candidates(alleles, exon_scores, filter.require_exon2, genomic);
    // Reached with an empty table, with no scored allele, or when the exon 2 requirement or the
    // genomic look-up removes every candidate.
    if (best.empty()) return make_error(std::string(kNoExonsError));
    return CdnaResult{std::move(exon_scores), std::move(best)};
}

// Null means the result carries no candidate list; candidates without a scored exon are left out,
// so the list returned may be shorter than `best` or empty.
std::optional<std::vector<align::AlleleMatch>> to_allelematch(const CdnaResult& cdna) {
    if (!cdna.best) return std::nullopt;
    std::vector<align::AlleleMatch> matches;
    matches.reserve(cdna.best->size());
    for (const CdnaCandidate& c : *cdna.best) {
        if (auto m = exon_match(c.id, c.allele, rows_of(cdna.exon_scores, c.id))) matches.push_back(std::move(*m));
    }
    align::sort_matches(matches);
    return matches;
}

// Looks among the candidates only: an ID that has rows in the score table but did not become a
// candidate gives null.
std::optional<align::AlleleMatch> to_allelematch(const CdnaResult& cdna, std::string_view id) {
    if (!cdna.best) return std::nullopt;
    const auto it =
        std::find_if(cdna.best->begin(), cdna.best->end(), [&](const CdnaCandidate& c) { return c.id == id; });
    if (it == cdna.best->end()) return std::nullopt;
    return exon_match(it->id, it->allele, rows_of(cdna.exon_scores, it->id));
}

}  // namespace loxtyper::typing
