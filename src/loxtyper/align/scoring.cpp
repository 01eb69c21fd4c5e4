/*
 * Turns the first hit of a query on an allele into an AlleleMatch, ranks such matches and writes
 * them out as JSON or debug text. score_allele_alignment parses the hit's cs string and hands the
 * differences out to the allele's feature spans in one forward pass, which fills the variant and
 * feature lists. The small measures recount those lists at each call and cache nothing, so an
 * edited match stays consistent. compare, call_fields and the two writers are built on them.
 */
#include "loxtyper/align/scoring.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "loxtyper/base/compare.hpp"

namespace loxtyper::align {
namespace {

bool in_kind(const Variant& v, reference::Feature kind) { return v.feature && v.feature->first == kind; }

// The whole label must agree, feature and number, so a variant in intron 2 does not count against
// intron 3.
bool has_variant(const AlleleMatch& m, const FeatureLabel& label) {
    return std::any_of(m.variants.begin(), m.variants.end(),
                       [&](const Variant& v) { return v.feature && *v.feature == label; });
}

// Shortest text that reads back as the same 32-bit float, stored as the
// double that text denotes, so the JSON writer prints that same short text.
nlohmann::ordered_json float_json(std::optional<float> value) {
    // JSON has no NaN or infinity, so those become null just as an unset value does.
    if (!value || !std::isfinite(*value)) return nullptr;
    // Widening the float directly would expose its rounding: 0.1f would print as
    // 0.10000000149011612, while the detour through the text gives 0.1.
    const std::string text = fmt::format("{}", *value);
    return std::strtod(text.c_str(), nullptr);
}

std::string bound_debug(const MatchBound& b) {
    if (!b.second) return fmt::format("({}, None)", b.first);
    return fmt::format("({}, Some(({}, {})))", b.first, reference::feature_name(b.second->first), b.second->second);
}

std::string short_label(const FeatureLabel& label) {
    return fmt::format("{}{}", reference::feature_name(label.first).front(), label.second);
}

}  // namespace

std::int32_t exon_diffs(const AlleleMatch& m) {
    return static_cast<std::int32_t>(std::count_if(
        m.variants.begin(), m.variants.end(), [](const Variant& v) { return in_kind(v, reference::Feature::Exon); }));
}

std::int32_t n_ex_cov(const AlleleMatch& m) {
    return static_cast<std::int32_t>(
        std::count_if(m.covered_feat.begin(), m.covered_feat.end(),
                      [](const FeatureLabel& l) { return l.first == reference::Feature::Exon; }));
}

// UTRs are not counted, and an intron that the alignment only partly overlaps counts like a whole
// one, since covered_feat holds both.
std::int32_t n_noncode_perfect(const AlleleMatch& m) {
    return static_cast<std::int32_t>(std::count_if(
        m.covered_feat.begin(), m.covered_feat.end(),
        [&](const FeatureLabel& l) { return l.first == reference::Feature::Intron && !has_variant(m, l); }));
}

std::uint32_t noncode_editdist(const AlleleMatch& m) {
    std::uint32_t total = 0;
    for (const Variant& v : m.variants) {
        // Adds sizes where exon_diffs counts variants: one variant of size 5 adds 5 here, but
        // would add 1 there if it lay in an exon.
        if (v.feature && is_noncoding(v.feature->first)) total += size(v);
    }
    return total;
}

std::vector<std::pair<FeatureLabel, std::uint32_t>> var_counts(const AlleleMatch& m) {
    std::map<FeatureLabel, std::uint32_t> counts;
    for (const Variant& v : m.variants) {
        if (v.feature) ++counts[*v.feature];
    }
    return {counts.begin(), counts.end()};
}

// Each criterion decides only when the ones before it tie. Where more is better, the arguments are
// swapped (b before a), so that a negative result still means a ranks first.
int compare(const AlleleMatch& a, const AlleleMatch& b) {
    if (int c = three_way(exon_diffs(a), exon_diffs(b))) return c;
    // A missing count on either side skips this criterion rather than standing for zero.
    if (a.nonsynonymous && b.nonsynonymous) {
        if (int c = three_way(*a.nonsynonymous, *b.nonsynonymous)) return c;
    }
    if (int c = three_way(n_ex_cov(b), n_ex_cov(a))) return c;
    if (int c = three_way(n_noncode_perfect(b), n_noncode_perfect(a))) return c;
    if (int c = three_way(noncode_editdist(a), noncode_editdist(b))) return c;
    // Widened to 64 bits before subtracting, so the difference cannot overflow.
    const std::int64_t span_a = std::int64_t{a.tend.first} - a.tstart.first;
    const std::int64_t span_b = std::int64_t{b.tend.first} - b.tstart.first;
    return three_way(span_b, span_a);
}

void sort_matches(std::vector<AlleleMatch>& matches) { std::stable_sort(matches.begin(), matches.end(), match_less); }

std::optional<AlleleMatch> score_allele_alignment(std::string_view allele_id, std::string_view allele_name,
                                                  std::span<const AlignHit> hits,
                                                  std::span<const reference::FeatureSpan> spans) {
    if (hits.empty()) return std::nullopt;
    const AlignHit& hit = hits.front();
    if (!hit.alignment || !hit.alignment->cs) return std::nullopt;

    // The start is clamped at 0 because a negative value would wrap to a huge position in the
    // unsigned cast.
    std::vector<Variant> parsed =
        parse_cs_tag(*hit.alignment->cs, static_cast<std::uint64_t>(std::max(hit.target_start, 0)));

    AlleleMatch m;
    m.allele_id = std::string(allele_id);
    m.star_name = reference::StarAllele::from_string(allele_name);
    m.length = hit.target_len;
    // Copied from the hit rather than summed from the variants, so it is not lowered when the loop
    // below drops a difference that lies in no span.
    m.nm = hit.alignment->nm;

    const std::int64_t I = hit.target_start;
    const std::int64_t J = hit.target_end;
    std::optional<FeatureLabel> start_feat;
    std::optional<FeatureLabel> end_feat;
    m.variants.reserve(parsed.size());
    std::size_t next = 0;  // one forward pass over the variants, shared by all spans
    // The spans must ascend, since `next` never moves back. With a hit at 100 to 500 and spans
    // 0-100, 100-300 and 300-600, the first is uncovered and the other two covered; tstart gets no
    // feature because 100 is a boundary, and tend gets the third span because 500 lies strictly
    // inside it.
    for (const reference::FeatureSpan& span : spans) {
        const std::int64_t E = static_cast<std::int32_t>(span.start);
        const std::int64_t F = static_cast<std::int32_t>(span.stop);
        const FeatureLabel label{span.feature, static_cast<std::int32_t>(span.number)};
        // Both ranges are half-open, so merely touching at an end is no overlap.
        if (F <= I || J <= E) {
            m.uncov_feat.push_back(label);
        } else {
            m.covered_feat.push_back(label);
        }
        if (E < I && I < F) start_feat = label;
        if (E < J && J < F) end_feat = label;

        while (next < parsed.size() && static_cast<std::int64_t>(parsed[next].pos) < E) ++next;
        // The upper bound is inclusive: with spans 0-100 and 100-200, a variant at 100 goes to the
        // first, and the shared index keeps the second from taking it again. Variants passed over
        // before a span's start, or left after the last span, do not reach the match.
        while (next < parsed.size() && static_cast<std::int64_t>(parsed[next].pos) <= F) {
            Variant& v = parsed[next++];
            v.feature = label;
            m.variants.push_back(std::move(v));
        }
    }
    m.tstart = {hit.target_start, start_feat};
    m.tend = {hit.target_end, end_feat};
    return m;
}

std::size_t call_fields(const AlleleMatch& m, bool unique) {
    // A single difference in an intron makes nm 1, so the call falls to three fields; one in an
    // exon takes it down to the locus.
    if (m.nm == 0 && n_noncode_perfect(m) > 0 && unique) return 4;
    if (exon_diffs(m) == 0) return 3;
    return 0;
}

bool covers_noncoding(const AlleleMatch& m) {
    return std::any_of(m.covered_feat.begin(), m.covered_feat.end(),
                       [](const FeatureLabel& l) { return reference::is_noncoding(l.first); });
}

std::string star_match(const AlleleMatch& m, bool unique) {
    const std::string name = m.star_name.to_string(call_fields(m, unique));
    const auto star = name.rfind('*');
    // A name without a star, as when only the locus is shown, is returned whole.
    return star == std::string::npos ? name : name.substr(star + 1);
}

nlohmann::ordered_json to_json(const AlleleMatch& m, bool unique, std::optional<std::vector<std::string>> reads) {
    using json = nlohmann::ordered_json;
    json j = json::object();
    j["allele_id"] = m.allele_id;
    j["star_name"] = m.star_name.to_string();
    j["length"] = m.length;
    j["match_name"] = star_match(m, unique);
    // Despite the key names, both bounds are positions on the allele.
    j["query_start"] = m.tstart.first;
    j["query_end"] = m.tend.first;
    json covered = json::array();
    for (const auto& l : m.covered_feat) covered.push_back(label_string(l));
    j["covered_feat"] = std::move(covered);
    json uncovered = json::array();
    for (const auto& l : m.uncov_feat) uncovered.push_back(label_string(l));
    j["not_covered"] = std::move(uncovered);
    j["coding_diffs"] = exon_diffs(m);
    j["noncode_eddist"] = noncode_editdist(m);
    j["error_rate"] = float_json(m.err_rate);
    // The size must be read here, before the list is moved into the JSON below.
    j["coverage"] = reads ? static_cast<std::uint64_t>(reads->size()) : std::uint64_t{1};
    if (reads) {
        j["reads"] = std::move(*reads);
    } else {
        j["reads"] = nullptr;
    }
    json diffs = json::array();
    for (const Variant& v : m.variants) {
        json d = json::object();
        d["kind"] = kind_name(v.kind.kind);
        d["pos"] = v.pos;
        d["size"] = size(v);
        d["feat"] = v.feature ? label_string(*v.feature) : std::string("None");
        diffs.push_back(std::move(d));
    }
    j["differences"] = std::move(diffs);
    return j;
}

std::string display(const AlleleMatch& m) {
    const auto counts = var_counts(m);
    // var_counts has no entry for a feature without variants, hence the fallback to 0.
    auto marks = [&](const FeatureLabel& l) -> std::uint32_t {
        for (const auto& [label, n] : counts) {
            if (label == l) return n;
        }
        return 0;
    };
    std::string covered = "Covered:";
    std::string diffs = "Diffs  :";
    for (const auto& l : m.covered_feat) {
        covered += " | " + short_label(l);
        // Padding to three keeps the columns in line: " | " with a two-character label is five
        // wide, as is " |" with three places for marks. A longer label or more than three marks
        // shifts the rest of the row.
        diffs += fmt::format(" |{:>3}", std::string(marks(l), 'x'));
    }
    std::string uncovered = "Not cov:";
    for (const auto& l : m.uncov_feat) uncovered += " | " + short_label(l);

    std::string out = fmt::format("\n\n{} ({})\n", m.star_name.to_string(4), m.allele_id);
    out += covered + "\n" + diffs + "\n\n" + uncovered;
    out += fmt::format("\nn_exon_var: {}", exon_diffs(m));
    out += fmt::format("\nnoncode_edit: {}", noncode_editdist(m));
    out += fmt::format("\ntot_eddist: {}", m.nm);
    out += fmt::format("\ntstart: {}", bound_debug(m.tstart));
    out += fmt::format("\ntend: {}", bound_debug(m.tend));
    out += fmt::format("\nallele length: {}", m.length);
    out += "\n";
    return out;
}

}  // namespace loxtyper::align
