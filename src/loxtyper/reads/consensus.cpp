/*
 * Turns the typed reads of one locus into allele calls. Reads vote for alleles with weights that
 * shrink as exon differences grow, and alleles holding enough of the total weight become
 * candidates. Given one cluster label per read, two tests decide whether a second cluster stands;
 * both merge clusters by writing 0 into the caller's label vector, so they have to run before the
 * calls are made. The calls then fold each cluster's matches into one consensus per candidate,
 * keep a difference only if the reads covering its position support it, and rank the results.
 */
#include "loxtyper/reads/consensus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <boost/math/special_functions/beta.hpp>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::reads {
namespace {

// A read supports a difference when more than half of the reads covering
// its position show it.
constexpr float kMajority = 0.5F;
// Two of three reads share an error at a homopolymer often enough with 0.5-1 %
// errors: a difference needs at least this many reads (all of them where
// fewer cover it).
constexpr std::uint32_t kMinSupport = 3;

// The share must exceed one half, so 5 of 10 reads fail and 6 pass. The minimum count matters at
// low depth: 2 of 3 is a majority but falls short of 3, while at depth 2 the minimum drops to 2
// and both reads must agree. The casts keep the division from truncating to 0.
bool supported(std::uint32_t count, std::uint32_t depth) {
    return static_cast<float>(count) / static_cast<float>(depth) > kMajority && count >= std::min(kMinSupport, depth);
}
constexpr float kCandidateShare = 0.05F;

// Gene order: 5' UTR, then exons and introns by number (exon n before intron
// n), then 3' UTR.
auto gene_order_key(const align::FeatureLabel& l) {
    // Exons and introns share group 1 and sort by number, then by the numeric value of the enum,
    // so reordering the Feature enumerators would change which of exon n and intron n comes first.
    int group = 1;
    if (l.first == reference::Feature::UTR) group = l.second == 5 ? 0 : 2;
    return std::tuple(group, l.second, static_cast<int>(l.first));
}

// Both texts are runs of one and the same base ("a" and "aaa"). An empty
// text stands for the letter x, so it never matches a base run.
bool same_homopolymer(std::string_view first, std::string_view second) {
    // Each text is checked against the first base of the other, which proves at once that both are
    // uniform and share their base. For "ab" and "a" the second text passes, but the 'b' of the
    // first fails against 'a'.
    const char head_first = first.empty() ? 'x' : first.front();
    const char head_second = second.empty() ? 'x' : second.front();
    return std::all_of(second.begin(), second.end(), [&](char c) { return c == head_first; }) &&
           std::all_of(first.begin(), first.end(), [&](char c) { return c == head_second; });
}

// Read errors in long reads split a homopolymer indel over several lengths:
// the consensus length is the number of bases more than half of the covering
// reads have inserted (or deleted) at least.
Result<std::optional<align::Variant>> homopolymer_variant(
    std::uint64_t pos, const std::vector<std::pair<align::Variant, std::uint32_t>>& ranked, std::uint32_t depth) {
    // The two leading entries are read without a size check, so the caller must pass at least two
    // ranked differences.
    const align::Variant& first = ranked[0].first;
    const align::Variant& second = ranked[1].first;
    // Insertion and deletion lengths are not pooled: if the two best-supported differences are of
    // different kinds, the position yields no variant.
    if (!align::is_indel(first) || first.kind.kind != second.kind.kind) return std::optional<align::Variant>{};
    // The text built below takes its base from front(), which needs at least one character.
    if (first.kind.bases.empty()) {
        return make_error(fmt::format("ERROR: empty insertion or deletion text in consensus: {}", debug_string(first)));
    }
    if (!same_homopolymer(first.kind.bases, second.kind.bases)) return std::optional<align::Variant>{};

    // support[k] is the number of reads whose text has more than k bases. At depth 10 with "aa" in
    // 4 reads, "a" in 3 and "aaa" in 2, no single length has a majority, but support becomes 9, 6,
    // 2. The first two pass, so the consensus is "aa".
    std::vector<std::uint32_t> support;
    for (const auto& [v, count] : ranked) {
        if (v.kind.kind != first.kind.kind || v.kind.bases.empty()) continue;
        if (support.size() < v.kind.bases.size()) support.resize(v.kind.bases.size(), 0);
        for (std::size_t k = 0; k < v.kind.bases.size(); ++k) support[k] += count;
    }
    // Support can only stay level or fall as k grows, since a longer text also counts for every
    // shorter length. The number of supported entries is therefore the longest supported length.
    const auto run = static_cast<std::size_t>(
        std::count_if(support.begin(), support.end(), [&](std::uint32_t s) { return supported(s, depth); }));
    if (run == 0) return std::optional<align::Variant>{};

    std::string text(run, first.kind.bases.front());
    log::trace(kConsensusTarget, "Adding HP variant {}", text);
    align::Variant hp{pos,
                      first.kind.kind == align::VarKind::Insertion ? align::VarType::insertion(std::move(text))
                                                                   : align::VarType::deletion(std::move(text)),
                      first.feature};
    return std::optional<align::Variant>(std::move(hp));
}

}  // namespace

// ---- candidates ---------------------------------------------------------------

Status ReadCdnaCollection::update(const typing::HlaType& read_result) {
    const auto best = typing::get_best(read_result);
    if (!best || best->empty()) return make_error(fmt::format("Read {} has no call", read_result.name));
    float w = 0.0F;
    for (const align::AlleleMatch* m : *best) {
        // A match without exon differences weighs 1, one difference gives about 0.37 and two about
        // 0.14. After the loop w still holds the weight of the last match, which the total uses.
        w = std::exp(-static_cast<float>(align::exon_diffs(*m)));
        read_weights[m->allele_id] += w;
    }
    // One weight per read, not one per match, keeps tied alleles from diluting each other: if two
    // alleles tie at weight 1 in every read, both have a share of 1. Shares can therefore add up
    // to more than 1.
    total_weight += w;
    return {};
}

Status ReadCdnaCollection::add_votes(std::string_view read_name, std::span<const AlleleVote> votes) {
    if (votes.empty()) return make_error(fmt::format("Read {} has no call", read_name));
    for (const AlleleVote& v : votes) read_weights[v.allele_id] += v.weight;
    // The total follows the same rule as in update, so both ways of feeding reads can be mixed.
    // The check for empty votes above is also what makes back() valid.
    total_weight += votes.back().weight;
    return {};
}

float ReadCdnaCollection::weight(const std::string& allele_id) const {
    const auto it = read_weights.find(allele_id);
    return it == read_weights.end() ? 0.0F : it->second;
}

std::vector<std::string> filter_candidates(const ReadCdnaCollection& collection) {
    std::vector<std::string> out;
    // The map iterates in byte order of the identifiers already.
    for (const auto& [id, w] : collection.read_weights) {
        // The divisor grows once per read, so with a total of 40 an allele needs a summed weight
        // of about 2 to become a candidate.
        if (w / collection.total_weight >= kCandidateShare) out.push_back(id);
    }
    return out;
}

// ---- minor-cluster test -------------------------------------------------------

double detail::binomial_cdf_half(std::uint64_t n, std::uint64_t k) {
    // The incomplete beta function needs a positive first argument, so k = n is answered here; the
    // check also keeps the unsigned n - k from wrapping around.
    if (k >= n) return 1.0;
    // The binomial tail equals the regularized incomplete beta function, which avoids summing
    // terms at high depth. For n = 4 and k = 1 it gives (1 + 4) / 16 = 0.3125.
    return boost::math::ibeta(static_cast<double>(n - k), static_cast<double>(k + 1), 0.5);
}

double even_split_p(std::uint64_t n, std::uint64_t k) {
    if (n == 0) return 1.0;
    // The inner min caps k at n so that the subtraction cannot wrap. Splits of 1 and 3 out of 4
    // both give minor = 1 and hence 2 * 0.3125 = 0.625; an even split of 2 would double to 1.375
    // and is capped at 1.
    const std::uint64_t minor = std::min(k, n - std::min(k, n));
    // The distribution is symmetric: the other tail is as likely as this one.
    return std::min(1.0, 2.0 * detail::binomial_cdf_half(n, minor));
}

MinorClusterTest minor_cluster_test(ClusterLabels& labels, double maf, double min_cdf) {
    const std::uint64_t n = labels.size();
    const auto c0 = static_cast<std::uint64_t>(std::count(labels.begin(), labels.end(), 0U));
    MinorClusterTest t;
    // Either label may be the smaller one. For 3 of 20 reads the frequency is 0.15 and the CDF
    // about 0.0013, so even a small min_cdf such as 0.01 would merge that split.
    t.minor = std::min(c0, n - c0);
    t.frequency = static_cast<double>(t.minor) / static_cast<double>(n);
    t.cdf = detail::binomial_cdf_half(n, t.minor);
    // With no labels the frequency is NaN: nothing to merge, so nothing is logged as removed.
    if (t.frequency < maf || t.cdf < min_cdf) {
        log::debug(kConsensusTarget, "Removing cluster with {} reads. Frequency: {:.5f} CDF: {:.5f}", t.minor,
                   t.frequency, t.cdf);
        // The merge always ends in label 0, even when cluster 0 was the smaller one. A single
        // cluster has minor = 0 and takes this branch for any positive maf, so removed can be true
        // although no reads were joined.
        std::fill(labels.begin(), labels.end(), 0U);
        t.removed = true;
    } else {
        log::debug(kConsensusTarget, "Cluster MAF: {} CDF: {}", t.frequency, t.cdf);
    }
    return t;
}

bool distinct_minor_cluster(ClusterLabels& labels, const std::vector<std::optional<align::AlleleMatch>>& row,
                            const MinorSupport& support) {
    const std::size_t n = labels.size();
    const auto ones = static_cast<std::size_t>(std::count(labels.begin(), labels.end(), 1U));
    const std::size_t minor_size = std::min(ones, n - ones);
    // This exit leaves the labels untouched, so a false result does not by itself mean that
    // clusters were merged.
    if (minor_size == 0 || row.size() != n) return false;
    // In an even split, cluster 1 is treated as the minor one.
    const std::uint32_t minor = ones <= n - ones ? 1U : 0U;
    // The share is rounded up: with the default limits, 50 reads need ceil(2.5) = 3, while 30
    // reads need 2.
    const auto need = std::max<std::size_t>(
        support.min_reads, static_cast<std::size_t>(std::ceil(support.min_share * static_cast<double>(n))));

    // Exon differences from the allele, with the reads of each cluster showing them.
    std::map<align::Variant, std::array<std::size_t, 2>> shown;
    for (std::size_t r = 0; r < n; ++r) {
        if (!row[r]) continue;
        for (const align::Variant& v : row[r]->variants) {
            // Index 0 counts reads of the major cluster and index 1 those of the minor one, here
            // and in covering below.
            if (v.feature && v.feature->first == reference::Feature::Exon) ++shown[v][labels[r] == minor ? 1 : 0];
        }
    }
    for (const auto& [v, counts] : shown) {
        std::array<std::size_t, 2> covering{0, 0};
        const auto p = static_cast<std::int64_t>(v.pos);
        for (std::size_t r = 0; r < n; ++r) {
            if (row[r] && row[r]->tstart.first <= p && p <= row[r]->tend.first) ++covering[labels[r] == minor ? 1 : 0];
        }
        // A difference that only one cluster covers says nothing about the other, so it cannot
        // separate them.
        if (covering[0] == 0 || covering[1] == 0) continue;
        // Doubling the count keeps the strict majority test in integers: 5 of 10 covering reads do
        // not show the difference, 6 do.
        const bool major_shows = 2 * counts[0] > covering[0];
        const bool minor_shows = 2 * counts[1] > covering[1];
        if (major_shows == minor_shows) continue;
        // The minor cluster may differ by lacking what the major one shows. If 1 of its 6 covering
        // reads has the difference, the other 5 are its side and are compared with need.
        const std::size_t minor_side = minor_shows ? counts[1] : covering[1] - counts[1];
        if (minor_side >= need) return true;
    }
    log::debug(kConsensusTarget, "Removing cluster with {} reads: no exon difference from the other cluster",
               minor_size);
    std::fill(labels.begin(), labels.end(), 0U);
    return false;
}

// ---- match consensus ----------------------------------------------------------

MatchConsensus::MatchConsensus(const align::AlleleMatch& first)
    : star_name(first.star_name),
      allele_id(first.allele_id),
      length(first.length),
      start(first.tstart),
      end(first.tend) {}

Status MatchConsensus::add(const align::AlleleMatch& m) {
    if (m.allele_id != allele_id) {
        return make_error(
            fmt::format("ERROR: consensus of one allele fed a match of another: {} added to the "
                        "consensus of {}",
                        m.allele_id, allele_id));
    }
    for (const align::Variant& v : m.variants) ++variant_counts[v.pos][v];
    covered.insert(m.covered_feat.begin(), m.covered_feat.end());
    nm_sum += m.nm;
    // The consensus spans the union of its reads: the earliest start and the latest end win, and
    // the whole bound is taken over, not just its position.
    if (m.tstart.first < start.first) start = m.tstart;
    if (m.tend.first > end.first) end = m.tend;
    // The spans are kept one by one because consensus derives the depth at each position from
    // them; reads that cover a position without a difference count against it.
    read_spans.emplace_back(m.tstart.first, m.tend.first);
    return {};
}

Result<align::AlleleMatch> MatchConsensus::consensus() const {
    std::vector<align::Variant> entered;
    for (const auto& [pos, counts] : variant_counts) {
        const auto p = static_cast<std::int32_t>(pos);
        const auto depth = static_cast<std::uint32_t>(std::count_if(
            read_spans.begin(), read_spans.end(), [&](const auto& s) { return s.first <= p && p <= s.second; }));
        // Most reads first; the map order (whole variants) breaks ties, never hashing.
        std::vector<std::pair<align::Variant, std::uint32_t>> ranked(counts.begin(), counts.end());
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // At most one difference per position enters the consensus. Since support needs more than
        // half of the depth, testing the top-ranked entry is enough; split indel lengths get a
        // second chance below.
        if (supported(ranked[0].second, depth)) {
            entered.push_back(ranked[0].first);
        } else if (ranked.size() > 1) {
            auto hp = homopolymer_variant(pos, ranked, depth);
            if (!hp) return hp.error();
            if (*hp) entered.push_back(std::move(**hp));
        }
    }
    std::stable_sort(entered.begin(), entered.end(),
                     [](const align::Variant& a, const align::Variant& b) { return a.pos < b.pos; });

    align::AlleleMatch out;
    std::int64_t span_sum = 0;
    // Summing before dividing weights reads by length: 5 edits over 1000 bases and 15 over 3000
    // give 20 / 4000 = 0.005.
    for (const auto& [s, e] : read_spans) span_sum += std::int64_t{e} - s;
    out.err_rate = static_cast<float>(static_cast<double>(nm_sum) / static_cast<double>(span_sum));
    out.allele_id = allele_id;
    out.star_name = star_name;
    out.length = length;
    out.tstart = start;
    out.tend = end;
    out.covered_feat.assign(covered.begin(), covered.end());
    // The set iterates in the labels' own order, so the features are put into gene order here.
    std::stable_sort(out.covered_feat.begin(), out.covered_feat.end(),
                     [](const align::FeatureLabel& a, const align::FeatureLabel& b) {
                         return gene_order_key(a) < gene_order_key(b);
                     });
    // nm counts only the differences that entered the consensus, whereas err_rate above includes
    // every edit of the reads, so the two are not derived from each other.
    std::int64_t nm = 0;
    for (const align::Variant& v : entered) nm += size(v);
    out.nm = static_cast<std::int32_t>(nm);
    out.variants = std::move(entered);
    return out;
}

// ---- calls --------------------------------------------------------------------

Result<std::vector<typing::HlaType>> consensus_calls(std::string_view locus, const std::vector<std::string>& read_names,
                                                     const ClusterLabels& labels, const AlignmentMatrix& matrix,
                                                     typing::MatchRanking ranking, const reference::ReferenceDB* db) {
    // The loops below index read_names and every matrix row by the position of a label, so all
    // lengths must agree before they run. A matrix without candidates passes and leads to no
    // calls.
    if (read_names.size() != labels.size() ||
        std::any_of(matrix.begin(), matrix.end(), [&](const auto& row) { return row.size() != labels.size(); })) {
        return make_error(fmt::format(
            "ERROR: cluster labels do not fit the reads of the alignment table: {} labels, {} read names, {} "
            "candidates",
            labels.size(), read_names.size(), matrix.size()));
    }
    std::map<std::uint32_t, std::size_t> counts;
    for (std::uint32_t l : labels) ++counts[l];
    {
        std::string shown;
        for (const auto& [l, c] : counts) shown += fmt::format("{}{}: {}", shown.empty() ? "" : ", ", l, c);
        log::debug(kConsensusTarget, "Partitioning Reads for consensus: {{{}}}", shown);
    }

    struct Group {
        std::vector<std::optional<MatchConsensus>> entries;
        std::vector<std::string> reads;
    };
    std::map<std::uint32_t, Group> groups;
    for (std::size_t r = 0; r < labels.size(); ++r) {
        auto [it, fresh] = groups.try_emplace(labels[r]);
        Group& g = it->second;
        // One slot per candidate keeps index c the same in the group and in the matrix, even for
        // candidates that none of its reads align to.
        if (fresh) g.entries.resize(matrix.size());
        g.reads.push_back(read_names[r]);
        for (std::size_t c = 0; c < matrix.size(); ++c) {
            const auto& m = matrix[c][r];
            if (!m) continue;
            // A candidate enters with the group's first read that aligns to it.
            if (!g.entries[c]) {
                g.entries[c].emplace(*m);
                if (!fresh) log::trace(kConsensusTarget, "Adding alignment in plus loop {}", c);
            }
            // The constructor only copies identity and bounds, so the match that created the entry
            // must be added as well or its read would go uncounted.
            if (auto s = g.entries[c]->add(*m); !s) return s.error();
        }
    }

    std::vector<typing::HlaType> calls;
    for (auto& [label, g] : groups) {
        const std::string name = fmt::format("{}_{}", locus, label);
        std::vector<align::AlleleMatch> matches;
        for (const auto& e : g.entries) {
            if (!e) continue;
            auto merged = e->consensus();
            if (!merged) return merged.error();
            matches.push_back(std::move(*merged));
        }
        if (matches.empty()) {
            log::warn(kConsensusTarget, "No read of {} aligned to a candidate allele: no call for it", name);
            continue;
        }
        // Ranking has to come before the length below, which is taken from the front, best match.
        typing::rank_matches(matches, ranking, db);
        typing::HlaType call;
        call.name = name;
        const std::int64_t span = std::int64_t{matches.front().tend.first} - matches.front().tstart.first;
        // The difference is signed and is clamped at 0 before the cast, which would otherwise turn
        // a negative span into a huge size.
        call.length = static_cast<std::size_t>(std::max<std::int64_t>(span, 0));
        call.matches = typing::MatchResult{std::move(matches)};
        call.reads = std::move(g.reads);
        log::info(kConsensusTarget, "Called: {}", display(call));
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace loxtyper::reads
