/*
 * Turns a typed sequence into a flat CallRecord and prints records as table rows or GL Strings.
 * call_record fills the origin and read figures first, then the call, its groups and its ties, and
 * asks confidence_label for a verdict last, since that reads the fields set before. An empty
 * best_allele marks a record without a call, and calls_row and confidence_label both rely on it.
 */
#include "utils/typing/call_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "utils/align/scoring.hpp"

namespace loxtyper::utils {
namespace {

// "{contig}_{start}_{end}", the name extraction gives a locus cut from a contig.
std::optional<ContigPlace> contig_place(std::string_view name) {
    // Splitting from the right lets contig names contain underscores: "ctg_1_100_250" gives contig
    // "ctg_1", start 100 and end 250.
    const auto last = name.rfind('_');
    // An underscore at position 0 leaves no room for a second one, and last - 1 would wrap round
    // to npos.
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto second = name.rfind('_', last - 1);
    if (second == std::string_view::npos) return std::nullopt;
    ContigPlace p;
    const std::string_view start = name.substr(second + 1, last - second - 1);
    const std::string_view end = name.substr(last + 1);
    // The whole text must be a number that fits, so "12x", an empty part or an overflow gives no
    // place.
    auto ok = [](std::string_view s, std::uint64_t& v) {
        const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return !s.empty() && ec == std::errc() && ptr == s.data() + s.size();
    };
    if (!ok(start, p.start) || !ok(end, p.end)) return std::nullopt;
    p.contig = std::string(name.substr(0, second));
    return p;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    return fmt::format("{}", fmt::join(items, sep));
}

}  // namespace

char expression_suffix(std::string_view allele) {
    if (allele.empty()) return 0;
    const char c = allele.back();
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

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
        // A partner counts only when it has a call itself. With 30 reads here and 10 in a called
        // partner the balance is 0.75; with an uncalled partner it is 1.
        const std::size_t other = partner && partner->reads && get_best(*partner) ? partner->reads->size() : 0;
        r.allele_balance = static_cast<double>(*r.reads) / static_cast<double>(*r.reads + other);
    }
    const auto best = get_best(t);
    // A record without a call still keeps the source, contig and read figures set above.
    if (!best) {
        r.call = "NoCall";
        r.note = t.error ? *t.error : std::string("no allele matched");
        r.confidence = "none";
        return r;
    }
    const AlleleMatch& first = *best->front();
    const bool unique = best->size() == 1;
    r.call = star_match(first, unique);
    r.best_allele = first.star_name.to_string();
    r.fields = call_fields(first, unique);
    r.tied = best->size();
    const GroupDB* groups = context.db && context.db->groups ? &*context.db->groups : nullptr;
    auto g_of = [&](const std::string& allele) {
        const AlleleGroups* g = groups ? groups->find(allele) : nullptr;
        return g ? reported_group(g->g, allele) : std::string();
    };
    if (groups) {
        r.g_group = g_of(r.best_allele);
        if (const AlleleGroups* g = groups->find(r.best_allele)) r.p_group = reported_group(g->p, r.best_allele);
    }
    bool share = true;
    for (const AlleleMatch* m : *best) {
        std::string name = m->star_name.to_string();
        if (const char s = expression_suffix(name); s == 'N' || s == 'L' || s == 'Q') r.tied_expression.push_back(name);
        // One tied allele with another G group, or an unknown G group for the best allele, is
        // enough to clear the flag.
        if (groups && (r.g_group.empty() || g_of(name) != r.g_group)) share = false;
        r.tied_alleles.push_back(std::move(name));
    }
    if (groups) r.tied_share_g = share;
    r.exon_differences = describe_exon_differences(first, context.db);
    // Must come after the ties, groups and exon differences are filled in, because the label is
    // derived from them.
    r.confidence = confidence_label(r);
    return r;
}

std::string confidence_label(const CallRecord& r) {
    if (r.best_allele.empty()) return "none";
    if (!r.exon_differences.empty()) return "low";
    // An unset tied_share_g counts as spanning groups, so two tied alleles without group data give
    // "medium", while a single match does not.
    const bool spans_groups = r.tied > 1 && r.tied_share_g != true;
    if (spans_groups || !r.tied_expression.empty()) return "medium";
    return "high";
}

// Names and order must match the values in calls_row, which are placed by position alone.
std::vector<std::string> calls_header() {
    return {"sample",          "locus",      "haplotype",   "source",      "call",         "best_allele",
            "fields_resolved", "g_group",    "p_group",     "n_tied",      "tied_same_g",  "tied_null_or_low",
            "exon_differences", "confidence", "reads", "allele_balance", "contig", "contig_start", "contig_end",
            "release",         "note"};
}

std::vector<std::string> calls_row(const CallRecord& r) {
    std::vector<std::string> diffs;
    for (const auto& d : r.exon_differences) diffs.push_back(short_text(d));
    // Tells a call that resolves the locus alone, printed as 0 fields, from no call, which leaves
    // the cell blank.
    const bool called = !r.best_allele.empty();
    return {r.sample,
            r.locus,
            fmt::format("{}", r.haplotype),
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
            r.note};
}

// Null and uncalled copies are skipped, so a single called copy has no "+". Ties X and Y on one
// copy and Z on the other give "X/Y+Z".
std::string gl_string(const std::vector<const CallRecord*>& copies) {
    std::vector<std::string> parts;
    for (const CallRecord* c : copies) {
        if (c && !c->tied_alleles.empty()) parts.push_back(join(c->tied_alleles, "/"));
    }
    return join(parts, "+");
}

}  // namespace loxtyper::utils
