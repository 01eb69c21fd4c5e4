/*
 * Turns typed haplotype copies into flat records, grades how far each call can be relied on, and
 * renders the records as table cells and GL Strings. call_record and uncalled_record fill a
 * CallRecord from the typed sequence and the CallContext. The grade is computed from the record's
 * own fields, so it has to come after all of them are set. An empty best_allele marks a record
 * without a call, and both the grading and the table row go by it.
 */
#include "loxtyper/typing/call_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "loxtyper/align/scoring.hpp"

namespace loxtyper::typing {
namespace {

// "{contig}_{start}_{end}", the name extraction gives a locus cut from a contig.
std::optional<ContigPlace> contig_place(std::string_view name) {
    // The name is cut from the right because a contig's own name may hold underscores:
    // "chr6_alt_100_250" gives contig "chr6_alt", start 100, end 250. An underscore at position 0
    // is refused here, before last - 1 could wrap around.
    const auto last = name.rfind('_');
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto second = name.rfind('_', last - 1);
    if (second == std::string_view::npos) return std::nullopt;
    ContigPlace p;
    const std::string_view start = name.substr(second + 1, last - second - 1);
    const std::string_view end = name.substr(last + 1);
    // from_chars stops at the first character that is no digit without reporting an error, so the
    // end pointer is compared as well: "12a" would otherwise pass as 12. Empty text and numbers
    // beyond 64 bits are refused too.
    auto ok = [](std::string_view s, std::uint64_t& v) {
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
    };
    if (!ok(start, p.start) || !ok(end, p.end)) return std::nullopt;
    p.contig = std::string(name.substr(0, second));
    return p;
}

// An empty list gives an empty string, which calls_row relies on for blank cells.
std::string join(const std::vector<std::string>& items, std::string_view sep) {
    return fmt::format("{}", fmt::join(items, sep));
}

// The thresholds of the read evidence in judge_confidence.
constexpr std::size_t kFewestClusterReads = 3;
// Both read limits are compared with <, so 2 reads rate low, 3 to 9 medium, and 10 are enough.
constexpr std::size_t kConfidentClusterReads = 10;
constexpr double kUnevenSplitP = 0.01;
constexpr double kUnevenMinorShare = 0.3;

// call-reads: the read QC of `locus` and, for a call, of its cluster; none
// for the other commands or a locus without a record of its reads.
std::optional<ReadQc> read_qc(const HlaType* t, const std::string& locus, const CallContext& context) {
    // No QC at all differs from QC with zero counts: calls_row leaves the read columns blank for
    // the first and prints 0 for the second.
    if (!context.read_loci) return std::nullopt;
    const auto view = std::find_if(context.read_loci->begin(), context.read_loci->end(),
                                   [&](const ReadLocusView& v) { return v.locus == locus; });
    if (view == context.read_loci->end()) return std::nullopt;
    ReadQc qc;
    qc.counts = view->counts;
    if (context.partial_read_loci) {
        const auto& partial = *context.partial_read_loci;
        qc.partial_reads = std::find(partial.begin(), partial.end(), locus) != partial.end();
    }
    // Without a typed copy only the facts of the whole locus are known; what follows belongs to a
    // call or is looked up by the cluster's name.
    if (!t) return qc;
    qc.balance_p = view->balance_p;
    // Support and coverage are keyed by the name of the typed cluster, not by the allele called
    // for it. A missing entry leaves the field empty and is no error.
    if (const auto it = view->support.find(t->name); it != view->support.end()) qc.cluster = it->second;
    if (const auto it = view->exon_coverage.find(t->name); it != view->exon_coverage.end()) {
        qc.exon_coverage = it->second;
    }
    return qc;
}

// Label and reason are set together from one judgement, so they cannot disagree. Fields changed
// afterwards are not taken into account.
void set_confidence(CallRecord& r) {
    Confidence c = judge_confidence(r);
    r.confidence = std::move(c.label);
    r.confidence_reason = std::move(c.reason);
}

}  // namespace

// Accepts any capital letter at the end; call_record itself picks out N, L and Q, so a name ending
// in S is not listed in tied_expression.
char expression_suffix(std::string_view allele) {
    if (allele.empty()) return 0;
    const char c = allele.back();
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

// Fills what is known of any copy first (names, place, reads), then returns early if nothing
// matched, and only then describes the best match and its ties. The first best match stands for
// the copy in best_allele, the groups and the exon differences.
CallRecord call_record(const HlaType& t, int haplotype, const HlaType* partner, const CallContext& context) {
    CallRecord r;
    r.sample = std::string(context.sample);
    r.locus = get_locus(t);
    r.haplotype = haplotype;
    r.source = t.name;
    r.release = std::string(context.release);
    if (context.source == CallSource::Contig) r.contig = contig_place(t.name);
    if (t.reads) {
        r.reads = t.reads->size();
        // A partner counts only if it has a best match of its own: clusters of 12 and 8 reads give
        // 12 / 20 = 0.6, but 12 / 12 = 1.0 when the partner has no call.
        const std::size_t other = partner && partner->reads && get_best(*partner) ? partner->reads->size() : 0;
        r.allele_balance = static_cast<double>(*r.reads) / static_cast<double>(*r.reads + other);
    }
    r.read_qc = read_qc(&t, r.locus, context);
    const auto best = get_best(t);
    if (!best) {
        r.call = "NoCall";
        r.note = t.error ? *t.error : std::string("no allele matched");
        r.confidence = "none";
        return r;
    }
    const align::AlleleMatch& first = *best->front();
    // star_match and call_fields get the same flag, so the printed call and its number of fields
    // are derived from the same view of the ties.
    const bool unique = best->size() == 1;
    r.call = align::star_match(first, unique);
    r.best_allele = first.star_name.to_string();
    r.fields = align::call_fields(first, unique);
    r.tied = best->size();
    // Null without a database or without group data; the group fields then stay empty and
    // tied_share_g stays unset.
    const reference::GroupDB* groups = context.db && context.db->groups ? &*context.db->groups : nullptr;
    auto g_of = [&](const std::string& allele) {
        const reference::AlleleGroups* g = groups ? groups->find(allele) : nullptr;
        return g ? reference::reported_group(g->g, allele) : std::string();
    };
    if (groups) {
        r.g_group = g_of(r.best_allele);
        if (const reference::AlleleGroups* g = groups->find(r.best_allele))
            r.p_group = reference::reported_group(g->p, r.best_allele);
    }
    // The loop includes the best allele itself. If its G group is unknown, nothing can be shown to
    // be shared and the answer is "no", even for a single match; judge_confidence looks at the
    // answer only when tied is above 1.
    bool share = true;
    for (const align::AlleleMatch* m : *best) {
        std::string name = m->star_name.to_string();
        // The name is tested and copied before it is moved into tied_alleles at the end of the
        // pass.
        if (const char s = expression_suffix(name); s == 'N' || s == 'L' || s == 'Q') r.tied_expression.push_back(name);
        if (groups && (r.g_group.empty() || g_of(name) != r.g_group)) share = false;
        r.tied_alleles.push_back(std::move(name));
    }
    if (groups) r.tied_share_g = share;
    r.exon_differences = describe_exon_differences(first, context.db);
    set_confidence(r);
    return r;
}

// source stays empty and haplotype stays 0, which calls_row prints as a blank cell. The grade
// comes out as "none" because best_allele is never set.
CallRecord uncalled_record(const std::string& locus, const std::string& reason, const CallContext& context) {
    CallRecord r;
    r.sample = std::string(context.sample);
    r.locus = locus;
    r.release = std::string(context.release);
    r.call = "NoCall";
    r.note = reason;
    r.read_qc = read_qc(nullptr, locus, context);
    set_confidence(r);
    return r;
}

Confidence judge_confidence(const CallRecord& r) {
    if (r.best_allele.empty()) return {"none", {}};
    // Each finding lowers the label to its level; the label is the lowest.
    enum Level { Low, Medium, High };
    // The enumerators run from worst to best, since std::min picks the lower one and the value is
    // also the index into kLabels.
    Level level = High;
    std::vector<std::string> reasons;
    // Each finding keeps its reason even when the level is already as low: exon differences
    // together with 5 reads in the cluster give "low" with both reasons, in the order of the
    // checks.
    const auto lower = [&](Level to, std::string why) {
        level = std::min(level, to);
        reasons.push_back(std::move(why));
    };
    if (!r.exon_differences.empty()) lower(Low, "exon differences to the best allele");
    // An unset tied_share_g also differs from true, so ties lower the label when there is no group
    // data to compare them by.
    if (r.tied > 1 && r.tied_share_g != true) lower(Medium, "tied alleles of several G groups");
    if (!r.tied_expression.empty()) lower(Medium, "null, low or questionable expression allele among the ties");
    if (r.read_qc) {
        const ReadQc& qc = *r.read_qc;
        const ClusterSupport* c = qc.cluster ? &*qc.cluster : nullptr;
        if (c && c->reads < kFewestClusterReads) {
            lower(Low, fmt::format("{} read{} in the cluster", c->reads, c->reads == 1 ? "" : "s"));
        } else if (c && c->reads < kConfidentClusterReads) {
            lower(Medium, fmt::format("{} reads in the cluster", c->reads));
        }
        if (qc.partial_reads) lower(Low, "typed from partially-spanning reads");
        // balance_p is set only for two clusters: a homozygous call has no balance.
        if (qc.balance_p && r.allele_balance) {
            // The smaller share is the same seen from either of two called copies: balances of 0.8
            // and 0.2 both give 0.2. With p 0.0014 both conditions hold and the reason reads
            // "uneven clusters (minor 20 %, p 0.0014)".
            const double minor = std::min(*r.allele_balance, 1.0 - *r.allele_balance);
            if (*qc.balance_p < kUnevenSplitP && minor < kUnevenMinorShare) {
                lower(Medium, fmt::format("uneven clusters (minor {:.0f} %, p {:.2g})", minor * 100.0, *qc.balance_p));
            }
        }
        // Half counts as too few: leading in 5 of 10 reads lowers the label (10 <= 10), in 6 of 10
        // it does not. An empty runner_up means there is no rival to lead.
        if (c && !c->runner_up.empty() && 2 * c->leading <= c->reads) {
            lower(Medium,
                  fmt::format("leads {} by an exon edit in {} of {} reads", c->runner_up, c->leading, c->reads));
        }
    }
    static constexpr const char* kLabels[] = {"low", "medium", "high"};
    return {kLabels[level], level == High ? std::string() : join(reasons, "; ")};
}

std::string confidence_label(const CallRecord& r) { return judge_confidence(r).label; }

// The names match the cells of calls_row by position alone, so a column has to be added or moved
// in both at the same place.
std::vector<std::string> calls_header() {
    return {"sample", "locus", "haplotype", "source", "call", "best_allele", "fields_resolved", "g_group", "p_group",
            "n_tied", "tied_same_g", "tied_null_or_low", "exon_differences", "confidence", "reads", "allele_balance",
            "contig", "contig_start", "contig_end", "release", "note",
            // call-reads: the read QC of the locus and the cluster.
            "reads_found", "reads_spanning", "reads_used", "reads_excluded", "partial_reads", "balance_p",
            "mean_read_accuracy", "runner_up", "reads_leading", "exon_coverage", "confidence_reason"};
}

namespace {

std::string excluded_text(const ReadCounts& counts) {
    std::vector<std::string> parts;
    for (const auto& [reason, n] : counts.excluded) parts.push_back(fmt::format("{}:{}", reason, n));
    return join(parts, ",");
}

// std::map iterates in key order, so the exons come out ascending: "2:14,3:12".
std::string coverage_text(const std::map<std::int32_t, std::size_t>& coverage) {
    std::vector<std::string> parts;
    for (const auto& [exon, n] : coverage) parts.push_back(fmt::format("{}:{}", exon, n));
    return join(parts, ",");
}

// Three significant digits rather than three decimals, so that a small value such as 0.00142 keeps
// its digits.
std::string p_value_text(double p) { return fmt::format("{:.3g}", p); }

}  // namespace

std::vector<std::string> calls_row(const CallRecord& r) {
    std::vector<std::string> diffs;
    for (const auto& d : r.exon_differences) diffs.push_back(short_text(d));
    // Tells a real zero from no value: a call resolved to the locus alone prints 0 fields, a
    // record without a call prints blanks.
    const bool called = !r.best_allele.empty();
    const ReadQc* qc = r.read_qc ? &*r.read_qc : nullptr;
    const ClusterSupport* cluster = qc && qc->cluster ? &*qc->cluster : nullptr;
    return {r.sample,
            r.locus,
            r.haplotype ? fmt::format("{}", r.haplotype) : std::string(),
            r.source,
            r.call,
            r.best_allele,
            called ? fmt::format("{}", r.fields) : std::string(),
            r.g_group,
            r.p_group,
            called ? fmt::format("{}", r.tied) : std::string(),
            r.tied_share_g ? (*r.tied_share_g ? "yes" : "no") : std::string(),
            join(r.tied_expression, ","),
            join(diffs, ","),
            r.confidence,
            r.reads ? fmt::format("{}", *r.reads) : std::string(),
            r.allele_balance ? fmt::format("{:.3f}", *r.allele_balance) : std::string(),
            r.contig ? r.contig->contig : std::string(),
            r.contig ? fmt::format("{}", r.contig->start) : std::string(),
            r.contig ? fmt::format("{}", r.contig->end) : std::string(),
            r.release,
            r.note,
            qc ? fmt::format("{}", qc->counts.found) : std::string(),
            qc ? fmt::format("{}", qc->counts.spanning) : std::string(),
            qc ? fmt::format("{}", qc->counts.used) : std::string(),
            qc ? excluded_text(qc->counts) : std::string(),
            qc ? (qc->partial_reads ? "yes" : "no") : std::string(),
            qc && qc->balance_p ? p_value_text(*qc->balance_p) : std::string(),
            cluster && cluster->mean_accuracy ? fmt::format("{:.4f}", *cluster->mean_accuracy) : std::string(),
            cluster ? cluster->runner_up : std::string(),
            cluster && !cluster->runner_up.empty() ? fmt::format("{}", cluster->leading) : std::string(),
            qc ? coverage_text(qc->exon_coverage) : std::string(),
            r.confidence_reason};
}

// Copies that are null or have no tied alleles are skipped, so no stray "+" appears. Ties
// {A*01:01, A*01:02} and a second copy {A*02:01} give "A*01:01/A*01:02+A*02:01".
std::string gl_string(const std::vector<const CallRecord*>& copies) {
    std::vector<std::string> parts;
    for (const CallRecord* c : copies) {
        if (c && !c->tied_alleles.empty()) parts.push_back(join(c->tied_alleles, "/"));
    }
    return join(parts, "+");
}

}  // namespace loxtyper::typing
