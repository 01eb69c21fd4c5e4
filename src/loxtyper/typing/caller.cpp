/*
 * Types one sequence against the reference: guide hits name its loci and strand, exon scores pick
 * candidate alleles, and full alignments to the candidates' genomic sequences rank them.
 * get_caller builds the guide aligner and loads the tables once; type_sequence then runs the steps
 * for each sequence, through match_exons and refine_gdna_calls. In cDNA-only mode the exon scores
 * become the matches and the last step is skipped. The typing methods are const, and the parallel
 * part writes its results by index, so their order does not depend on the threads.
 */
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/carried/tables.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <set>

#include "loxtyper/align/reuse.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/carried/guide.hpp"
#include "loxtyper/typing/exon_scoring.hpp"

namespace loxtyper::typing {
namespace {

// Any DRB locus makes the query searchable against all nine: their exons are
// similar enough that the guide's first hit may name the wrong one.
constexpr std::string_view kDrbPrefix = "HLA-DRB";
// The length of kDrbPrefix itself, so the bare prefix without a number also counts as a DRB locus.
constexpr std::size_t kDrbMinLength = 7;
constexpr int kDrbLoci = 9;

// Secondary guide hits must cover more than this share of their guide record
// to add their locus (multi-locus mode).
constexpr double kSecondaryLocusCover = 0.5;

// A guide record whose name yields no locus is reported as an error rather than skipped, and that
// error ends the typing of the sequence.
Result<std::string> locus_of_hit(const align::AlignHit& hit) {
    const std::string_view locus = carried::guide_locus(hit.target_name);
    if (locus.empty()) return make_error(fmt::format("ERROR: Guide record {} names no locus", hit.target_name));
    return std::string(locus);
}

// The loci of the query: that of the first guide hit, in multi-locus mode
// those of the primary hits covering enough of their guide record, and every
// DRB locus when one is among them.
Result<std::set<std::string>> identified_loci(const std::vector<align::AlignHit>& hits, bool multi_locus) {
    // Needs at least one hit; type_sequence returns before this call when there is none. The first
    // hit counts whatever its coverage, as the share is tested from the second hit on.
    auto first = locus_of_hit(hits.front());
    if (!first) return first.error();
    std::set<std::string> loci{std::move(*first)};
    if (multi_locus) {
        for (std::size_t i = 1; i < hits.size(); ++i) {
            const align::AlignHit& h = hits[i];
            // The length test keeps the division from a zero divisor. A hit of 1600 bases on a
            // guide record of 3000 (0.53) adds its locus; one of exactly 1500 (0.5) does not.
            if (h.is_primary && h.target_len > 0 &&
                static_cast<double>(h.block_len) / static_cast<double>(h.target_len) > kSecondaryLocusCover) {
                auto locus = locus_of_hit(h);
                if (!locus) return locus.error();
                loci.insert(std::move(*locus));
            }
        }
    }
    if (std::any_of(loci.begin(), loci.end(),
                    [](const std::string& l) { return l.size() >= kDrbMinLength && l.starts_with(kDrbPrefix); })) {
        // The set drops the DRB locus already present, so the result holds each of HLA-DRB1 to
        // HLA-DRB9 once, next to any other loci found.
        for (int n = 1; n <= kDrbLoci; ++n) loci.insert(fmt::format("{}{}", kDrbPrefix, n));
    }
    return loci;
}

// Logs how many candidates the exon scores left and their lowest exon
// difference; returns their IDs, comma-separated, for the debug line.
std::string log_candidates(const CdnaResult& cdna, std::string_view name) {
    // -1 in the log stands for no candidate table at all; a table that is present but empty logs 0
    // candidates and 0 differences.
    std::int64_t exon_diffs = -1;
    std::int64_t count = -1;
    std::string candidates = "No matching cDNA";
    if (cdna.best) {
        exon_diffs = cdna.best->empty() ? 0 : cdna.best->front().sum_score;
        count = static_cast<std::int64_t>(cdna.best->size());
        candidates.clear();
        for (const CdnaCandidate& c : *cdna.best) {
            if (!candidates.empty()) candidates.push_back(',');
            candidates += c.id;
        }
    } else {
        log::error(kCallerTarget, "No cdna results for {}", name);
    }
    log::info(kCallerTarget, "Identified {} potential candidates matching {}. Exon diffs: {}", count, name, exon_diffs);
    return candidates;
}

}  // namespace

// Reads the input backwards while writing forwards, keeping upper and lower case: "AACg-N" becomes
// "N-cGTT". Gaps and N stand for themselves. Any other character, including ambiguity codes such
// as R, gives no result, so the caller never gets a partly converted sequence.
std::optional<std::string> reverse_complement(std::string_view seq) {
    std::string out(seq.size(), '\0');
    auto o = out.begin();
    for (auto it = seq.rbegin(); it != seq.rend(); ++it, ++o) {
        switch (*it) {
            case 'A': *o = 'T'; break;
            case 'T': *o = 'A'; break;
            case 'C': *o = 'G'; break;
            case 'G': *o = 'C'; break;
            case 'a': *o = 't'; break;
            case 't': *o = 'a'; break;
            case 'c': *o = 'g'; break;
            case 'g': *o = 'c'; break;
            case '-':
            case 'N':
            case 'n': *o = *it; break;
            default: return std::nullopt;
        }
    }
    return out;
}

// Builds the guide index first and loads the tables after it, so a guide failure is reported
// before the tables are looked at. Guide errors get a common prefix; errors of the tables are
// passed on as they are.
Result<Caller> get_caller(const CallerOptions& options) {
    // Zero threads is taken as one, and the corrected number is what the returned Caller keeps in
    // its options.
    const unsigned threads = std::max(options.threads, 1U);
    // Indexed from memory: nothing is written, so nothing can be left behind.
    const auto no_index = [](const Error& e) {
        return make_error(fmt::format("ERROR: Unable to build guide index: {}", e.message));
    };
    auto records = carried::carried_guide_records();
    if (!records) return no_index(records.error());
    std::vector<align::NamedSequence> named;
    named.reserve(records->size());
    for (const carried::GuideRecord& r : *records) named.push_back({r.name, r.sequence});
    auto guide = align::get_guide_aligner(named, threads);
    if (!guide) return no_index(guide.error());
    auto db = carried::tables_or_carried(options.db);
    if (!db) return db.error();
    Caller caller;
    caller.guide_aligner = std::move(*guide);
    caller.db = std::move(*db);
    caller.options = options;
    caller.options.threads = threads;
    caller.options.db = caller.db;  // the tables in use, carried ones included
    return caller;
}

CandidateFilter Caller::candidate_filter(AlleleLengths lengths) const {
    return {.all_lengths = lengths == AlleleLengths::All, .require_exon2 = options.require_exon2};
}

// The qualified name is needed: inside the member an unqualified get_cdna_matches would find the
// member itself, not the free function.
Result<CdnaResult> Caller::get_cdna_matches(std::vector<ExonScore> exon_scores, AlleleLengths lengths) const {
    return typing::get_cdna_matches(std::move(exon_scores), candidate_filter(lengths), genomic_db());
}

// The roles are turned round here: the query is indexed and the exon sequences of the loci are
// mapped onto it, so the aligner is built anew for each query while the exon index can be reused
// between queries.
Result<CdnaResult> Caller::match_exons(std::string_view query, std::span<const std::string> loci, AlleleLengths lengths,
                                       std::string_view name) const {
    const auto aligner = align::get_e_aligner(query, options.threads);
    if (!aligner) return aligner.error();
    // With a cache the index may be shared with other calls, without one it is built for this call
    // alone. The shared pointer keeps it alive in both cases until the matches are made.
    const std::shared_ptr<const ExonIndex> index =
        exon_indexes ? exon_indexes->get(exon_db(), loci)
                     : std::make_shared<const ExonIndex>(build_exon_index(exon_db(), loci));
    const CandidateFilter filter = candidate_filter(lengths);
    // The lambda lets one constant take the result of whichever scoring is chosen. Exact leaves
    // the switch and reaches the bounded scoring below it. Every takes no filter at this point;
    // the filter is applied to its scores in cdna_matches.
    const auto scores = [&] {
        switch (options.exon_scoring) {
            case ExonScoring::Every: return score_every_row(*index, *aligner);
            case ExonScoring::Placed: return score_rows_placed(*index, *aligner, query, filter);
            case ExonScoring::Exact: break;
        }
        return score_rows_bounded(*index, *aligner, query, filter);
    }();
    if (!scores) return scores.error();
    log::debug(kCallerTarget, "Exon sequences of {}: {} mapped, {} found exactly, of {}", name, scores->mapped,
               scores->exact, index->rows.size());
    return cdna_matches(*index, *scores, filter, genomic_db());
}

// Failure shows in three ways. A returned error means the sequence could not be processed. A
// record with `error` set means that no locus was identified or the guide mapping failed. A record
// with loci but no matches means that no allele fitted its exons.
Result<HlaType> Caller::type_sequence(std::string_view seq, std::string_view name,
                                      const std::optional<std::string>& locus, AlleleLengths lengths,
                                      const std::vector<align::AlignHit>* guide_hits) const {
    // The exon aligner indexes the query as a C string: a NUL would end the
    // whole run there, so only this record fails.
    if (seq.find('\0') != std::string_view::npos) return make_error(std::string(kNulError));
    HlaType rec;
    rec.name = std::string(name);
    rec.length = seq.size();
    rec.cdna_only = options.cdna_only;

    // The hits handed in are read where they are; only a mapping made here is kept.
    Result<std::vector<align::AlignHit>> mapped = std::vector<align::AlignHit>{};
    // guide_hits is pointed at the local result, so `mapped` has to live in the outer scope for as
    // long as the hits are read.
    if (!guide_hits) {
        mapped = guide_aligner.map(seq, false);
        if (mapped) guide_hits = &*mapped;
    }
    // The pointer is still null only when mapping failed, and then the mapping's message is kept.
    // An empty list, handed in or mapped here, leaves `mapped` without an error and gives
    // kNoLocusError.
    if (!guide_hits || guide_hits->empty()) {
        log::warn(kCallerTarget, "No locus identified for {}", name);
        rec.error = mapped ? std::string(kNoLocusError) : mapped.error().message;
        return rec;
    }
    // The strand comes from the first hit alone, also when further hits add loci in multi-locus
    // mode.
    const bool reverse = guide_hits->front().reverse;
    const auto loci = identified_loci(*guide_hits, options.multi_locus);
    if (!loci) return loci.error();
    std::vector<std::string> sorted(loci->begin(), loci->end());  // std::set: byte order
    log::debug(kCallerTarget, "Locus identified {}: {}", name, fmt::join(sorted, ","));
    // `sorted` is copied here because it may be moved from when the search list is made.
    rec.loci = std::make_pair(sorted, reverse);

    // Owns the bases that `query` views after a reverse complement, so it must outlive every use
    // of `query` below.
    std::string reversed;
    std::string_view query = seq;
    if (reverse) {
        log::debug(kCallerTarget, "Rev-comp record {}", name);
        auto rc = reverse_complement(seq);
        if (!rc) return make_error(std::string(kRevcompError));
        reversed = std::move(*rc);
        query = reversed;
    }

    // A locus given by the caller replaces the guide's loci in the search, while rec.loci still
    // records what the guide found. The guide hits are needed even then, because they give the
    // strand.
    const std::vector<std::string> search = locus ? std::vector<std::string>{*locus} : std::move(sorted);
    auto cdna = match_exons(query, search, lengths, name);
    if (!cdna) {
        // No allele fits: the record stays, without matches.
        if (cdna.error().message == kNoExonsError) return rec;
        return cdna.error();
    }

    const std::string candidates = log_candidates(*cdna, name);

    // The matches are made before `cdna` is moved into the record; the other order would convert
    // an emptied table.
    if (options.cdna_only) {
        log::trace(kCallerTarget, "Converting exon scores to allele matches");
        rec.matches = MatchResult{to_allelematch(*cdna)};
        rec.cdna = std::move(*cdna);
        return rec;
    }
    log::debug(kCallerTarget, "Comparing {} to {}", name, candidates);
    auto refined = refine_gdna_calls(query, *cdna);
    if (!refined) return refined.error();
    rec.matches = std::move(*refined);
    rec.cdna = std::move(*cdna);
    return rec;
}

// Aligns the query to the genomic sequence of each candidate and ranks the results. Candidates
// described by exons only have no full sequence to compare, so their match is taken from the exon
// scores in `cdna` and ranked along with the others.
Result<MatchResult> Caller::refine_gdna_calls(std::string_view query, const CdnaResult& cdna) const {
    if (!cdna.best) return make_error("ERROR: No candidate table to refine");
    const reference::GenomicDB& genomic = genomic_db();
    const reference::GenomicRecord* base = genomic.records().data();

    // The candidates' genomic rows, in table order.
    std::vector<const reference::GenomicRecord*> selected;
    selected.reserve(cdna.best->size());
    for (const CdnaCandidate& c : *cdna.best) {
        // A candidate without a genomic row is left out here without an error.
        if (const reference::GenomicRecord* rec = genomic.find(c.id)) selected.push_back(rec);
    }
    // The pointers all point into the one array behind `base`, so their distance from it is the
    // row number, and sorting by it gives table order whatever the order of the candidates.
    std::sort(selected.begin(), selected.end(),
              [base](const reference::GenomicRecord* a, const reference::GenomicRecord* b) {
                  return (a - base) < (b - base);
              });
    // std::unique removes only neighbours that are equal, so it depends on the sort before it.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());

    // Candidates are scored independently; gathered by index, the result does
    // not depend on scheduling.
    std::vector<Result<std::optional<align::AlleleMatch>>> scored(selected.size(), std::optional<align::AlleleMatch>{});
    // Each task writes only its own slot of `scored`, and the vector is never resized meanwhile,
    // so no lock is needed. Errors are stored in the slots and looked at after the loop.
    tbb::parallel_for(std::size_t{0}, selected.size(), [&](std::size_t i) {
        const std::string_view id = reference::strip_quotes(selected[i]->id);
        const std::span<const reference::FeatureSpan> spans = exon_db().features(id);
        if (!reference::is_exon_only(spans)) {
            // The candidates are near copies of one another: one query's
            // sketch, and the stretches aligned against one of them, come
            // back for the next on this thread.
            const align::ReuseScope reuse(align::Reuse::SketchesAndAlignments);
            const std::string_view queries[1] = {query};
            auto aligned = align_id(id, spans, queries);
            if (!aligned) {
                scored[i] = aligned.error();
            } else {
                // front() is valid because align_to returns one entry per query and exactly one
                // query was passed.
                scored[i] = std::move(aligned->front());
            }
        } else {
            log::debug(kCallerTarget, "Converting exon scores to allele match for {}", id);
            scored[i] = to_allelematch(cdna, id);
        }
    });

    std::vector<align::AlleleMatch> matches;
    matches.reserve(scored.size());
    // Every candidate has been scored by now, so the error returned is the first in table order,
    // not the first to occur. Empty slots are candidates without a usable alignment and are
    // dropped.
    for (auto& s : scored) {
        if (!s) return s.error();
        if (*s) matches.push_back(std::move(**s));
    }
    rank_matches(matches, options.ranking, db.get());
    return MatchResult{std::move(matches)};
}

// Here the allele's genomic sequence is indexed and queries are mapped onto it, the reverse of
// match_exons. The target can then serve several queries in align_to without being indexed again.
Result<GenomicTarget> Caller::genomic_target(std::string_view id) const {
    log::trace(kCallerTarget, "Scoring full alignment for {}", id);
    const reference::GenomicRecord* rec = genomic_db().find(id);
    // find gives a bare null, so get_rec is called for the same ID just to obtain its error
    // message.
    if (!rec) return genomic_db().get_rec(id).error();
    // One thread: queries are already spread over the worker pool.
    auto aligner = align::get_g_aligner(rec->sequence, 1);
    if (!aligner) return aligner.error();
    return GenomicTarget{id, rec, std::move(*aligner)};
}

// Returns one entry per query in the order given, so callers can pair them by index. A query that
// fails to map leaves an empty entry and does not stop the others.
std::vector<std::optional<align::AlleleMatch>> align_to(const GenomicTarget& target,
                                                        std::span<const reference::FeatureSpan> spans,
                                                        std::span<const std::string_view> queries) {
    std::vector<std::optional<align::AlleleMatch>> out;
    out.reserve(queries.size());
    for (std::string_view q : queries) {
        auto hits = target.aligner.map(q, true);
        if (!hits) {
            out.emplace_back();
            continue;
        }
        out.push_back(align::score_allele_alignment(target.id, target.record->allele, *hits, spans));
    }
    return out;
}

// Fails only when the target cannot be found or indexed; trouble with a single query shows as an
// empty entry in the result.
Result<std::vector<std::optional<align::AlleleMatch>>> Caller::align_id(
    std::string_view id, std::span<const reference::FeatureSpan> spans,
    std::span<const std::string_view> queries) const {
    auto target = genomic_target(id);
    if (!target) return target.error();
    return align_to(*target, spans, queries);
}

}  // namespace loxtyper::typing
