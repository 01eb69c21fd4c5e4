/*
 * Renders one sample as a single HTML page with its style sheet inline and its drawings as SVG.
 * render_report_page first builds the list of PageRow, which ties each call to its record, its
 * anchor and the text shown for it; the sections then read that list and link to the anchors,
 * which the cards at the end define. The HtmlWriter is the state they share: apart from html, body
 * and main, each helper closes the elements it opens, and the nesting of what follows depends on
 * that.
 */
#include "loxtyper/typing/report_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include "loxtyper/base/version.hpp"
#include "loxtyper/io/html_writer.hpp"
#include "loxtyper/typing/exon_differences.hpp"

namespace loxtyper::typing {
namespace {

// Phone first: one column, tables that scroll sideways, drawings that scale
// with the width; printing keeps the colours and does not split a drawing.
constexpr std::string_view kStyle = R"(
:root{--fg:#1b1f24;--muted:#5b6470;--line:#d5d9de;--bg:#fff;--card:#f6f8fa}
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;color:var(--fg);background:var(--bg)}
main{max-width:1100px;margin:0 auto;padding:12px}
h1{font-size:1.5em;margin:.2em 0;word-break:break-word}
h2{font-size:1.2em;margin:1.2em 0 .4em;border-bottom:1px solid var(--line)}
h3{font-size:1.05em;margin:.8em 0 .3em;word-break:break-word}
.sub,.note{color:var(--muted)}
.scroll{overflow-x:auto}
table{border-collapse:collapse;font-size:.92em}
th,td{border:1px solid var(--line);padding:3px 7px;text-align:left;vertical-align:top}
th{background:var(--card)}
td.num{text-align:right;font-variant-numeric:tabular-nums}
td:first-child,td.num{white-space:nowrap}
.flag{display:inline-block;padding:0 6px;margin:1px;border-radius:8px;background:#fff3cd;border:1px solid #e6c869;font-size:.85em}
.conf{display:inline-block;padding:0 6px;border-radius:8px;font-size:.85em;color:#fff;background:#5b6470}
.conf-high{background:#2ca02c}.conf-medium{background:#b8860b}.conf-low{background:#d62728}
.card{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:8px 10px;margin:10px 0}
svg{display:block;width:100%;height:auto;max-width:760px}
svg text{font:11px system-ui,sans-serif;fill:var(--fg)}
.legend{display:flex;flex-wrap:wrap;gap:4px 14px;font-size:.88em;margin:4px 0}
.sw{display:inline-block;width:11px;height:11px;border-radius:2px;margin-right:4px;vertical-align:-1px}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(300px,1fr));gap:12px}
code{font-size:.9em;word-break:break-all}
footer{margin-top:24px;padding-top:8px;border-top:1px solid var(--line);font-size:.88em;color:var(--muted)}
@media print{body{font-size:11px}main{max-width:none}.card,section.locus,figure{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}a{color:inherit;text-decoration:none}}
)";

// Indexed by cluster label in both the read plane and its legend, so a dot and its legend entry
// have the same colour.
constexpr std::array<std::string_view, 2> kClusterColours = {"#1f77b4", "#d62728"};
constexpr std::string_view kUncovered = "#c8ccd1";

// Identity of a covered feature to the allele, as a colour and its legend.
struct IdentityBand {
    double min;  // lowest identity in percent
    std::string_view colour;
    std::string_view label;
};
constexpr std::array<IdentityBand, 5> kIdentityBands = {{
    {100.0, "#2ca02c", "identical"},
    {99.5, "#98df8a", "99.5 % or more"},
    {99.0, "#ffdd57", "99 % or more"},
    {98.0, "#ff9f43", "98 % or more"},
    {-1.0, "#d62728", "below 98 %"},
}};

std::string_view identity_colour(double percent) {
    for (const auto& band : kIdentityBands) {
        if (percent >= band.min) return band.colour;
    }
    // A percentage of 0 or more has matched a band by now; this answers a NaN, for which every
    // comparison is false.
    return kIdentityBands.back().colour;
}

std::string n(double v) { return io::svg_number(v); }

// A call of the genotype with the anchor of its details and its record of
// the calls table.
struct PageCall {
    // Both pointers refer to the caller's genotype and records, which must outlive the rows. A
    // null type marks a side without a call; a null record means that no matching record was
    // found, and the page then shows the call without its groups and confidence.
    const HlaType* type = nullptr;
    const CallRecord* record = nullptr;
    std::string anchor;
    std::string call;  // as the genotype table prints it
};

// The first side is haplotype 1, the second haplotype 2. When a locus has no call at all, both
// types are null and only the texts are filled.
struct PageRow {
    std::string locus = "Unknown";
    PageCall sides[2];
    std::string uncalled;  // why a locus asked for has no call, for its NoCall/NoCall row
};

// The unclaimed record of `locus` for sequence `source` on `haplotype`: a
// sequence name may come back in a later pair of the locus.
const CallRecord* take_record(const CallRecordsByLocus& records, const std::string& locus, int haplotype,
                              const std::string& source, std::set<const CallRecord*>& taken) {
    const auto it = records.find(locus);
    if (it == records.end()) return nullptr;
    for (const CallRecord& r : it->second) {
        // The insertion stands last in the condition, so a record is claimed only once everything
        // else matches. If the same name returns for the same locus and haplotype, the claimed
        // record is passed over and the next one is taken.
        if (r.haplotype == haplotype && r.source == source && taken.insert(&r).second) return &r;
    }
    return nullptr;
}

// Walks the haplotypes with the same pair_by_locus as the genotype table, so the page's rows come
// in the table's order and show the same calls.
std::vector<PageRow> genotype_rows(const SampleHlaGenotype& genotype, const CallRecordsByLocus& records) {
    std::vector<PageRow> rows;
    std::set<const CallRecord*> taken;
    std::size_t next = 0;
    (void)pair_by_locus(genotype.hap1_calls, genotype.hap2_calls, [&](const HlaType* h1, const HlaType* h2) {
        PageRow row;
        const HlaType* members[2] = {h1, h2};
        for (int i = 0; i < 2; ++i) {
            PageCall& side = row.sides[i];
            side.call = "NoCall";
            if (!members[i]) continue;
            row.locus = get_locus(*members[i]);
            side.type = members[i];
            // One counter runs over all rows and rises only for calls that exist, which makes each
            // anchor unique on the page and leaves no gaps in the numbering.
            side.anchor = fmt::format("call-{}", ++next);
            if (const auto best = get_best(*members[i]))
                side.call = align::star_match(*best->front(), best->size() == 1);
        }
        for (int i = 0; i < 2; ++i) {
            if (row.sides[i].type) {
                row.sides[i].record = take_record(records, row.locus, i + 1, row.sides[i].type->name, taken);
            }
        }
        rows.push_back(std::move(row));
        // The visitor cannot fail, which is why the result of the walk is discarded.
        return Status{};
    });
    // A locus listed as uncalled but called after all gets no second row, as in the genotype
    // table.
    std::set<std::string> called;
    for (const PageRow& row : rows) called.insert(row.locus);
    for (const auto& [locus, reason] : genotype.uncalled) {
        if (called.contains(locus)) continue;
        PageRow row;
        row.locus = locus;
        // The types stay null, so these sides are printed as plain text and get no card.
        row.sides[0].call = row.sides[1].call = "NoCall";
        row.uncalled = reason;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The call of the record `name`, with its anchor; none when absent.
const PageCall* call_named(const std::vector<PageRow>& rows, const std::string& name) {
    // The first match in row order wins when a name occurs twice. The pointer leads into rows and
    // holds only as long as that list is not changed.
    for (const PageRow& row : rows) {
        for (const PageCall& side : row.sides) {
            if (side.type && side.type->name == name) return &side;
        }
    }
    return nullptr;
}

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// What a reader of the genotype should know about a call, as its record
// states it.
std::vector<std::string> call_flags(const CallRecord& r) {
    std::vector<std::string> flags;
    // Without a best allele there is nothing to qualify, so the remaining tests are skipped.
    if (r.best_allele.empty()) return flags;
    if (r.fields == 0) flags.push_back("locus only: differs in an exon");
    if (r.tied > 1) {
        // Comparing the optional with false is true only when it is set and false. If it is
        // unknown whether the ties share a G group, the neutral wording is used.
        flags.push_back(r.tied_share_g == false ? fmt::format("{} tied alleles of several G groups", r.tied)
                                                : fmt::format("{} tied alleles", r.tied));
    }
    std::vector<std::string> nulls, others;
    // Suffix N puts an allele among the null ones; any other suffix in this list is reported as
    // low or questionable expression.
    for (const std::string& a : r.tied_expression) (expression_suffix(a) == 'N' ? nulls : others).push_back(a);
    if (!nulls.empty()) flags.push_back("null allele among ties: " + joined(nulls));
    if (!others.empty()) flags.push_back("low or questionable expression among ties: " + joined(others));
    return flags;
}

// Reads typed to another locus (a paralog) and so left out of this one's
// clustering; the other reasons are reads that did not type.
std::size_t paralog_reads(const ReadLocusView& view) {
    std::size_t n = 0;
    // Reads typed to no known locus, or to this one, are not counted either. At locus A,
    // exclusions of 4 "nocall", 1 "Unknown" and 2 "H" give 2.
    for (const auto& [reason, count] : view.counts.excluded) {
        if (reason != "nocall" && reason != "badresult" && reason != "Unknown" && reason != view.locus) n += count;
    }
    return n;
}

// The read section of each locus, by locus.
std::map<std::string, std::string> read_anchors(const ReportPage& page) {
    std::map<std::string, std::string> anchors;
    if (!page.reads) return anchors;
    for (std::size_t k = 0; k < page.reads->size(); ++k) {
        // The numbers must match the ids that write_reads gives its sections: both count the views
        // from 1 in the same order. If a locus appeared twice, the link would lead to its first
        // section.
        anchors.try_emplace((*page.reads)[k].locus, fmt::format("locus-{}", k + 1));
    }
    return anchors;
}

// "high", "medium", "low" or "none" as a coloured mark.
void confidence_mark(io::HtmlWriter& w, const std::string& confidence) {
    // The style sheet colours high, medium and low; another value, such as "none", keeps the grey
    // of the plain conf class.
    w.element("span", confidence, {{"class", "conf conf-" + confidence}});
}

void write_head(io::HtmlWriter& w, const std::string& sample) {
    w.raw("<!DOCTYPE html>\n");
    // Left open on purpose: the body still has to go inside it. The last close in this function
    // ends the head.
    w.open("html", {{"lang", "en"}});
    w.open("head");
    w.empty("meta", {{"charset", "utf-8"}});
    w.empty("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
    w.element("title", "loxtyper report: " + sample);
    // Written raw because browsers do not decode entities inside a style element, so escaped
    // quotes in the font list would break that rule.
    w.open("style").raw(kStyle).close();
    w.close();
}

// One copy of the genotype: the call linking to its card, its G group,
// confidence and flags.
void genotype_cell(io::HtmlWriter& w, const PageCall& side) {
    w.open("td");
    // No card exists for a missing call, so the cell holds plain text and no link that would lead
    // nowhere.
    if (!side.type) {
        w.text(side.call).close();
        return;
    }
    w.element("a", side.call, {{"href", "#" + side.anchor}});
    // The record can be missing; the link is then all the cell shows.
    if (const CallRecord* r = side.record) {
        w.open("div", {{"class", "sub"}});
        if (!r->g_group.empty()) w.text(r->g_group + " ");
        confidence_mark(w, r->confidence);
        w.close();
        for (const std::string& f : call_flags(*r)) w.element("span", f, {{"class", "flag"}});
    }
    w.close();
}

void write_genotype(io::HtmlWriter& w, const std::vector<PageRow>& rows, const ReportPage& page) {
    const auto anchors = read_anchors(page);
    w.open("section", {{"id", "genotype"}});
    w.element("h2", "Genotype");
    w.element("p",
              std::string("Each call with its G group and confidence as loxtyper_calls.tsv gives them; a call "
                          "opens its details") +
                  (anchors.empty() ? "." : ", a locus its reads."),
              {{"class", "note"}});
    w.open("div", {{"class", "scroll"}}).open("table").open("thead").open("tr");
    for (const char* h : {"Locus", "Haplotype 1", "Haplotype 2", "Flags"}) w.element("th", h);
    w.close().close().open("tbody");
    for (const PageRow& row : rows) {
        w.open("tr", {{"data-locus", row.locus}}).open("td");
        // The locus links to its read section only where there is one; without read data the map
        // is empty and the name is plain text.
        if (const auto it = anchors.find(row.locus); it != anchors.end()) {
            w.element("a", row.locus, {{"href", "#" + it->second}});
        } else {
            w.text(row.locus);
        }
        w.close();
        for (const PageCall& side : row.sides) genotype_cell(w, side);
        // These are the flags of the locus as a whole; those of a single call are already shown in
        // its own cell.
        std::vector<std::string> flags;
        if (!row.uncalled.empty()) flags.push_back("not called: " + row.uncalled);
        if (page.reads) {
            for (const ReadLocusView& view : *page.reads) {
                if (view.locus != row.locus) continue;
                if (const std::size_t n = paralog_reads(view)) {
                    flags.push_back(fmt::format("{} read{} of paralogs left out", n, n == 1 ? "" : "s"));
                }
            }
        }
        w.open("td");
        for (const auto& f : flags) w.element("span", f, {{"class", "flag"}});
        w.close().close();
    }
    w.close().close().close();
    w.close();
}

// ---- feature drawing ----------------------------------------------------------

void identity_legend(io::HtmlWriter& w) {
    w.open("div", {{"class", "legend"}});
    // Drawn from the table that colours the blocks, so a change to the bands shows up here by
    // itself.
    for (const auto& band : kIdentityBands) {
        w.open("span").element("span", "", {{"class", "sw"}, {"style", fmt::format("background:{}", band.colour)}});
        w.text(band.label).close();
    }
    w.open("span").element("span", "", {{"class", "sw"}, {"style", fmt::format("background:{}", kUncovered)}});
    w.text("not covered").close();
    w.open("span").text("\xE2\x96\xBC difference").close();
    w.close();
}

// A mismatch reads "A>G", a deletion of AC "-AC" and an insertion of AC "+AC"; the remaining kinds
// show only their size in bases.
std::string variant_bases(const align::Variant& v) {
    switch (v.kind.kind) {
        case align::VarKind::Mismatch: return fmt::format("{}>{}", v.kind.ref, v.kind.alt);
        case align::VarKind::Deletion: return "-" + v.kind.bases;
        case align::VarKind::Insertion: return "+" + v.kind.bases;
        default: return fmt::format("{} bases", size(v));
    }
}

// The best allele's features to scale: exons tall, introns and UTRs low,
// each coloured by the query's identity over it; a mark above every difference.
void feature_blocks(io::HtmlWriter& w, const align::AlleleMatch& m, std::span<const reference::FeatureSpan> spans) {
    // A length of 0 would make the scale below a division by zero, and without feature spans there
    // is nothing to draw.
    if (spans.empty() || m.length <= 0) return;
    const double width = 600.0, left = 5.0, top = 16.0;
    // Drawing units per base, with a margin left on both sides: 590 units over an allele of 3000
    // bases give about 0.197.
    const double scale = (width - 2 * left) / static_cast<double>(m.length);
    const auto counts = align::var_counts(m);
    std::map<align::FeatureLabel, std::uint32_t> diff_size;
    for (const align::Variant& v : m.variants) {
        // Sizes are added, not variants counted, so a deletion of three bases weighs as much as
        // three mismatches. A variant without a feature lowers no identity but still gets its mark
        // below.
        if (v.feature) diff_size[*v.feature] += size(v);
    }
    w.open("svg", {{"viewBox", fmt::format("0 0 {} 46", n(width))},
                   {"class", "features"},
                   {"role", "img"},
                   {"aria-label", "features of " + m.star_name.to_string()}});
    w.empty("line", {{"x1", n(left)}, {"x2", n(width - left)}, {"y1", "31"}, {"y2", "31"}, {"stroke", "#888"}});
    for (const reference::FeatureSpan& f : spans) {
        const align::FeatureLabel label{f.feature, static_cast<std::int32_t>(f.number)};
        const bool covered = std::find(m.covered_feat.begin(), m.covered_feat.end(), label) != m.covered_feat.end();
        // Both ends belong to the feature, hence the 1.
        const double len = static_cast<double>(f.stop) - f.start + 1;
        const double diffs = diff_size.contains(label) ? diff_size[label] : 0.0;
        // One mismatch in an exon of 270 bases gives 99.63, the second band. Insertions can add up
        // to more than the feature's length, so the result is held at 0.
        const double identity = std::max(0.0, 100.0 * (1.0 - diffs / len));
        const bool exon = f.feature == reference::Feature::Exon;
        // Positions count from 1, so the first base starts exactly at the left margin.
        const double x = left + (f.start - 1) * scale;
        // Tall and low blocks share the axis at y 31: exons run from 20 to 42, the others from 27
        // to 35. A width of at least 1 keeps a very short feature visible on a long allele.
        w.open("rect", {{"x", n(x)},
                        {"y", exon ? n(top + 4) : n(top + 11)},
                        {"width", n(std::max(len * scale, 1.0))},
                        {"height", exon ? "22" : "8"},
                        {"fill", std::string(covered ? identity_colour(identity) : kUncovered)},
                        {"stroke", "#555"},
                        {"stroke-width", "0.5"}});
        w.element("title", covered
                               ? fmt::format("{}: {} bp, {:.2f} % identity", align::label_string(label), len, identity)
                               : fmt::format("{}: {} bp, not covered", align::label_string(label), len));
        w.close();
        // A narrower exon has no room for its number, which would run into its neighbours'. On an
        // allele of 3000 bases, an exon needs 46 bases to be labelled.
        if (exon && len * scale >= 9) {
            w.element("text", fmt::format("{}", f.number),
                      {{"x", n(x + len * scale / 2)}, {"y", "12"}, {"text-anchor", "middle"}});
        }
    }
    for (const align::Variant& v : m.variants) {
        // Half a base is taken off to point at the middle of the base: position 1001 of 3000 lies
        // at about 201.8. The triangle's tip is at y 19, just above the top of the exons.
        const double x = left + (static_cast<double>(v.pos) - 0.5) * scale;
        w.open("path", {{"d", fmt::format("M{} 19 l-4 -8 h8 z", n(x))}, {"fill", "#b00"}});
        w.element("title", fmt::format("{} {} {}", v.pos, v.feature ? align::label_string(*v.feature) : "None",
                                       variant_bases(v)));
        w.close();
    }
    w.close();
}

void differences_table(io::HtmlWriter& w, const align::AlleleMatch& m) {
    // An empty table would look like missing data, so the absence of differences is said in words.
    if (m.variants.empty()) {
        w.element("p", "No difference to the best allele over the aligned part.", {{"class", "note"}});
        return;
    }
    // Folded away by default, since a distant allele can give a long list.
    w.open("details").element("summary", m.variants.size() == 1 ? std::string("1 difference")
                                                                : fmt::format("{} differences", m.variants.size()));
    w.open("div", {{"class", "scroll"}}).open("table").open("thead").open("tr");
    for (const char* h : {"Position", "Feature", "Kind", "Bases"}) w.element("th", h);
    w.close().close().open("tbody");
    for (const align::Variant& v : m.variants) {
        w.open("tr");
        w.element("td", fmt::format("{}", v.pos), {{"class", "num"}});
        w.element("td", v.feature ? align::label_string(*v.feature) : "None");
        w.element("td", align::kind_name(v.kind.kind));
        w.element("td", variant_bases(v));
        w.close();
    }
    w.close().close().close().close();
}

// c.type must be set; render_report_page passes only sides that have one.
void call_details(io::HtmlWriter& w, const PageCall& c, const ReportPage& page, std::size_t max_matches) {
    const HlaType& t = *c.type;
    w.open("article", {{"class", "card"}, {"id", c.anchor}});
    w.element("h3", t.name);
    const auto best = get_best(t);
    // The card is written even when nothing matched, because the genotype table links to its
    // anchor.
    if (!best) {
        w.element("p", t.error ? "Not typed: " + *t.error : std::string("No allele matches."), {{"class", "note"}});
        w.close();
        return;
    }
    const align::AlleleMatch& m = *best->front();
    w.open("p").text("Call ").element("strong", c.call).text(" \xC2\xB7 best allele ");
    w.element("code", m.star_name.to_string());
    const auto exon_changes = align::exon_diffs(m);
    w.text(fmt::format(" \xC2\xB7 {} bp \xC2\xB7 {} exon difference{}", t.length, exon_changes,
                       exon_changes == 1 ? "" : "s"));
    // An alignment over exons alone has no non-coding distance to show, so the figure is left out
    // and not given as 0.
    if (align::covers_noncoding(m))
        w.text(fmt::format(" \xC2\xB7 non-coding edit distance {}", align::noncode_editdist(m)));
    if (t.reads) w.text(fmt::format(" \xC2\xB7 {} reads", t.reads->size()));
    w.close();
    // The groups, the confidence and the exon differences come from the record and not from the
    // match, so they agree with the calls table.
    if (const CallRecord* r = c.record) {
        w.open("p", {{"class", "sub"}});
        w.text("G group " + (r->g_group.empty() ? std::string("unknown") : r->g_group));
        w.text(" \xC2\xB7 P group " + (r->p_group.empty() ? std::string("none") : r->p_group));
        w.text(" \xC2\xB7 confidence ");
        confidence_mark(w, r->confidence);
        w.close();
        if (!r->exon_differences.empty()) {
            std::vector<std::string> diffs;
            for (const ExonDifference& d : r->exon_differences) diffs.push_back(short_text(d));
            w.open("p").text("Exon differences: ").element("code", joined(diffs)).close();
        }
    }
    if (best->size() > 1) {
        // The sentence gives the full number of ties, while the list stops at max_matches; the
        // mark after it tells the reader that names were left out.
        w.open("p", {{"class", "note"}}).text(fmt::format("{} tied best alleles: ", best->size()));
        for (std::size_t k = 0; k < best->size() && k < max_matches; ++k) {
            if (k) w.text(", ");
            w.element("code", (*best)[k]->star_name.to_string());
        }
        if (best->size() > max_matches) w.text(", \xE2\x80\xA6");
        w.close();
    }
    // The drawing needs the feature spans from the database and a match that reaches beyond the
    // exons; otherwise the table of differences stands alone.
    if (page.db && covers_noncoding(m)) feature_blocks(w, m, page.db->exons.features(m.allele_id));
    differences_table(w, m);
    w.close();
}

// ---- call-reads -----------------------------------------------------------------

// The call of a cluster of a locus: the record named "{locus}_{label}".
const PageCall* cluster_call(const std::vector<PageRow>& rows, const std::string& locus, std::uint32_t label) {
    return call_named(rows, fmt::format("{}_{}", locus, label));
}

void read_plane(io::HtmlWriter& w, const ReadLocusView& view) {
    // Without points the reason is printed in place of the drawing, or a general remark when no
    // reason was recorded.
    if (view.points.empty()) {
        w.element("p", view.plane_note.empty() ? std::string("No read plane.") : view.plane_note, {{"class", "note"}});
        return;
    }
    // The limits start reversed at the extremes of double, so the first point sets all four of
    // them.
    double x0 = std::numeric_limits<double>::max(), x1 = -x0, y0 = x0, y1 = -x0;
    for (const ReadPoint& p : view.points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    // The small floor avoids a division by zero when all reads share a coordinate. They then all
    // fall on the left or lower padding line, at x 52.56 for instance.
    const double pad = 0.08, sx = std::max(x1 - x0, 1e-9), sy = std::max(y1 - y0, 1e-9);
    const double W = 320, H = 240, L = 30, B = 24, T = 8, R = 8;
    // Spreads the data over the middle 84 % of the frame so that no dot is cut by its border: the
    // smallest x lands at 52.56 and the largest at 289.44.
    auto px = [&](double v) { return L + ((v - x0) / sx * (1 - 2 * pad) + pad) * (W - L - R); };
    // SVG counts y downwards, so the value is taken off the lower edge: the smallest y lands at
    // 199.36 and the largest at 24.64.
    auto py = [&](double v) { return H - B - ((v - y0) / sy * (1 - 2 * pad) + pad) * (H - B - T); };
    w.open("svg", {{"viewBox", fmt::format("0 0 {} {}", n(W), n(H))},
                   {"role", "img"},
                   {"class", "plane"},
                   {"aria-label", "reads of " + view.locus + " in the plane of the clustering"}});
    w.empty("rect", {{"x", n(L)},
                     {"y", n(T)},
                     {"width", n(W - L - R)},
                     {"height", n(H - B - T)},
                     {"fill", "#fff"},
                     {"stroke", "#999"}});
    w.element("text", "first singular vector", {{"x", n((W + L) / 2)}, {"y", n(H - 6)}, {"text-anchor", "middle"}});
    w.element("text", "second",
              {{"x", "4"}, {"y", n(H / 2)}, {"transform", fmt::format("rotate(-90 10 {})", n(H / 2))}});
    // The dots are partly transparent, so reads that lie on top of each other show as a darker
    // spot.
    for (const ReadPoint& p : view.points) {
        w.empty("circle", {{"cx", n(px(p.x))},
                           {"cy", n(py(p.y))},
                           {"r", "4.5"},
                           {"fill", std::string(kClusterColours[p.cluster % 2])},
                           {"fill-opacity", "0.6"},
                           {"stroke", "#222"},
                           {"stroke-width", "0.4"}});
    }
    w.close();
    // A plane can be drawn and still have a note, which then goes below it.
    if (!view.plane_note.empty()) w.element("p", view.plane_note, {{"class", "note"}});
}

void cluster_legend(io::HtmlWriter& w, const ReadLocusView& view, const std::vector<PageRow>& rows) {
    std::map<std::uint32_t, std::size_t> sizes;
    // Counts the labels the points carry now, after the minor-cluster test, so the sizes agree
    // with the colours in the plane.
    for (const ReadPoint& p : view.points) ++sizes[p.cluster];
    w.open("div", {{"class", "legend"}});
    for (std::uint32_t label = 0; label < 2; ++label) {
        const PageCall* c = cluster_call(rows, view.locus, label);
        // A label with neither a call nor a read in the plane is left out of the legend.
        if (!c && !sizes.contains(label)) continue;
        w.open("span").element("span", "",
                               {{"class", "sw"}, {"style", fmt::format("background:{}", kClusterColours[label])}});
        w.text(fmt::format("cluster {}", label));
        if (sizes.contains(label)) w.text(fmt::format(" ({} reads)", sizes[label]));
        if (c) {
            w.text(": ");
            w.element("a", c->call, {{"href", "#" + c->anchor}});
        } else {
            w.text(": merged into cluster 0");
        }
        w.close();
    }
    w.close();
}

// Splits the reads found into parts that do not overlap. With 100 found, 60 spanning, 30 used, 5
// not typed and 3 typed elsewhere, the last two parts are 22 and 40, and the widths 180, 30, 18,
// 132 and 240 fill the 600 units.
void read_fate_bar(io::HtmlWriter& w, const ReadCounts& counts) {
    struct Part {
        std::string label;
        std::size_t count;
        std::string_view colour;
    };
    static constexpr std::array<std::string_view, 4> kExcludedColours = {"#e377c2", "#8c564b", "#ff7f0e", "#bcbd22"};
    std::size_t excluded = 0;
    for (const auto& [reason, c] : counts.excluded) excluded += c;
    const std::size_t sampled = counts.used + excluded;
    std::vector<Part> parts{{"used", counts.used, "#2ca02c"}};
    std::size_t k = 0;
    for (const auto& [reason, c] : counts.excluded) {
        const std::string why = reason == "nocall"      ? "not typed"
                                : reason == "badresult" ? "no best match"
                                                        : "typed to " + reason;
        // The reasons take the four colours in the sorted order of the map; a fifth reason would
        // start again with the first colour.
        parts.push_back({"excluded: " + why, c, kExcludedColours[k++ % kExcludedColours.size()]});
    }
    // The counts are unsigned, so a difference that would fall below zero is replaced by 0;
    // subtracting regardless would wrap to a huge part. The next line does the same.
    parts.push_back({"spanning, not sampled", counts.spanning > sampled ? counts.spanning - sampled : 0, "#9ecae1"});
    parts.push_back({"not spanning", counts.found > counts.spanning ? counts.found - counts.spanning : 0, "#dadada"});
    // With no reads found the divisor is 1 and not 0; if the other counts are 0 as well, the bar
    // is simply empty.
    const double total = static_cast<double>(std::max<std::size_t>(counts.found, 1));
    const double W = 600, H = 22;
    w.open("svg", {{"viewBox", fmt::format("0 0 {} {}", n(W), n(H))},
                   {"role", "img"},
                   {"aria-label",
                    fmt::format("{} reads found, {} spanning, {} used", counts.found, counts.spanning, counts.used)}});
    double x = 0;
    for (const Part& p : parts) {
        // Empty parts are skipped in the bar and again in the legend, so both show the same
        // entries.
        if (!p.count) continue;
        const double width = W * static_cast<double>(p.count) / total;
        w.open("rect",
               {{"x", n(x)}, {"y", "0"}, {"width", n(width)}, {"height", n(H)}, {"fill", std::string(p.colour)}});
        w.element("title", fmt::format("{}: {}", p.label, p.count)).close();
        x += width;
    }
    w.close();
    w.open("div", {{"class", "legend"}});
    w.element("span", fmt::format("{} found \xC2\xB7 {} spanning \xC2\xB7 {} used", counts.found, counts.spanning,
                                  counts.used));
    for (const Part& p : parts) {
        if (!p.count) continue;
        w.open("span").element("span", "", {{"class", "sw"}, {"style", fmt::format("background:{}", p.colour)}});
        w.text(fmt::format("{}: {}", p.label, p.count)).close();
    }
    w.close();
}

void exon_coverage(io::HtmlWriter& w, const ReadLocusView& view, const std::vector<PageRow>& rows) {
    if (view.exon_coverage.empty()) return;
    w.open("div", {{"class", "scroll"}}).open("table").open("thead").open("tr").element("th", "Called allele");
    // The columns are the union of the exons over the calls. If one allele has exons 2 and 3 and
    // the other 2, 3 and 4, the first shows 0 under exon 4.
    std::set<std::int32_t> exons;
    for (const auto& [name, cov] : view.exon_coverage) {
        for (const auto& [exon, reads] : cov) exons.insert(exon);
    }
    for (std::int32_t e : exons) w.element("th", fmt::format("exon {}", e));
    w.close().close().open("tbody");
    for (const auto& [name, cov] : view.exon_coverage) {
        w.open("tr").open("td");
        // The coverage is keyed by the call's name, which leads to its card; a name without a call
        // on the page stays plain text.
        if (const PageCall* c = call_named(rows, name)) {
            w.element("a", name + " " + c->call, {{"href", "#" + c->anchor}});
        } else {
            w.text(name);
        }
        w.close();
        for (std::int32_t e : exons) {
            const auto it = cov.find(e);
            w.element("td", it == cov.end() ? std::string("0") : fmt::format("{}", it->second), {{"class", "num"}});
        }
        w.close();
    }
    w.close().close().close();
}

void write_reads(io::HtmlWriter& w, const std::vector<ReadLocusView>& views, const std::vector<PageRow>& rows) {
    w.open("section", {{"id", "reads"}});
    w.element("h2", "Reads per locus");
    std::size_t k = 0;
    for (const ReadLocusView& view : views) {
        // The counter rises for each view, also for a skipped locus, because read_anchors numbers
        // them the same way and the genotype table links to these ids.
        w.open("section", {{"class", "locus card"}, {"id", fmt::format("locus-{}", ++k)}, {"data-locus", view.locus}});
        w.element("h3", view.locus);
        // A locus without a call still shows its reads below, which is where the reason can be
        // checked.
        if (!view.skipped.empty()) w.element("p", "Not called: " + view.skipped, {{"class", "note"}});
        w.open("div", {{"class", "grid"}});
        w.open("figure", {{"style", "margin:0"}});
        read_plane(w, view);
        w.open("figcaption");
        cluster_legend(w, view, rows);
        w.close().close();
        w.open("div");
        w.element("h4", "Reads");
        read_fate_bar(w, view.counts);
        w.element("h4", "Reads covering each exon of the called alleles");
        exon_coverage(w, view, rows);
        w.close();
        w.close();
        w.close();
    }
    w.close();
}

// ---- call-contigs ---------------------------------------------------------------

constexpr double kContigWidth = 500.0;

// One contig to the page's scale, each locus an arrow pointing the way it
// reads, its name slanted above it so that neighbours do not overlap; then
// the loci as a table (positions, strand, call).
void contig_drawing(io::HtmlWriter& w, const ContigView& c, double bp_per_unit, const std::vector<PageRow>& rows) {
    const double L = 4, H = 96, axis = 80;
    // bp_per_unit is shared by all contigs of the page, so their lengths can be compared by eye.
    const double len = static_cast<double>(c.length) / bp_per_unit;
    w.open("svg", {{"viewBox", fmt::format("0 0 {} {}", n(kContigWidth + 2 * L), n(H))},
                   {"role", "img"},
                   {"class", "contig"},
                   {"aria-label", fmt::format("contig {}, {} bp", c.name, c.length)}});
    w.empty("rect",
            {{"x", n(L)}, {"y", n(axis - 2)}, {"width", n(std::max(len, 1.0))}, {"height", "4"}, {"fill", "#9aa3ad"}});
    for (const ContigLocus& l : c.loci) {
        const double x = L + static_cast<double>(l.start) / bp_per_unit;
        // An arrow is at least as wide as its head. At 10000 bases per unit, a locus of 3500 bases
        // would be 0.35 units wide; it is drawn 4 wide with a body of 0, as a bare triangle.
        const double width = std::max(static_cast<double>(l.stop - l.start) / bp_per_unit, 4.0);
        const double body = std::max(width - 4, 0.0);
        // Both shapes cover the same x range. The reverse arrow starts at its tip on the left, the
        // forward one at the upper left corner with its tip on the right.
        const std::string d = l.reverse
                                  ? fmt::format("M{} {} l4 -6 h{} v12 h-{} z", n(x), n(axis), n(body), n(body))
                                  : fmt::format("M{} {} h{} l4 6 l-4 6 h-{} z", n(x), n(axis - 6), n(body), n(body));
        // The target is looked up as a sequence name; a locus that has no call on the page keeps
        // its arrow, and its title ends after the strand.
        const PageCall* call = call_named(rows, l.target);
        w.open("path", {{"d", d}, {"fill", "#6a51a3"}, {"stroke", "#222"}, {"stroke-width", "0.4"}});
        w.element("title", fmt::format("{} {}-{} ({} strand) {}", l.locus, l.start, l.stop, l.reverse ? "-" : "+",
                                       call ? call->call : std::string()));
        w.close();
        // The name is turned around its own starting point above the middle of the arrow, so the
        // slant does not move it away from its locus.
        const double tx = x + width / 2;
        w.element(
            "text", l.locus + (l.reverse ? " \xE2\x86\x90" : " \xE2\x86\x92"),
            {{"x", n(tx)}, {"y", n(axis - 10)}, {"transform", fmt::format("rotate(-55 {} {})", n(tx), n(axis - 10))}});
    }
    w.close();
    if (c.loci.empty()) return;
    w.open("div", {{"class", "scroll"}}).open("table").open("thead").open("tr");
    for (const char* h : {"Locus", "Start", "Stop", "Strand", "Call"}) w.element("th", h);
    w.close().close().open("tbody");
    for (const ContigLocus& l : c.loci) {
        w.open("tr").element("td", l.locus);
        w.element("td", fmt::format("{}", l.start), {{"class", "num"}});
        w.element("td", fmt::format("{}", l.stop), {{"class", "num"}});
        w.element("td", l.reverse ? "reverse" : "forward");
        w.open("td");
        if (const PageCall* call = call_named(rows, l.target)) {
            w.element("a", call->call, {{"href", "#" + call->anchor}});
        } else {
            w.text("not typed");
        }
        w.close().close();
    }
    w.close().close().close();
}

void write_contigs(io::HtmlWriter& w, const std::vector<HaplotypeContigs>& haps, const std::vector<PageRow>& rows) {
    w.open("section", {{"id", "contigs"}});
    w.element("h2", "MHC contigs");
    // Starts at 1 so that the scale is never 0, even without contigs. The maximum is taken over
    // all haplotypes, which puts their contigs on one scale.
    std::int64_t longest = 1;
    for (const auto& h : haps) {
        for (const auto& c : h.contigs) longest = std::max(longest, c.length);
    }
    const double bp_per_unit = static_cast<double>(longest) / kContigWidth;
    w.element("p",
              fmt::format("Drawn to one scale: the longest contig, {} bp, spans the width. Arrows point the "
                          "way each locus reads (\xE2\x86\x92 forward, \xE2\x86\x90 reverse strand).",
                          longest),
              {{"class", "note"}});
    for (const auto& h : haps) {
        w.open("section", {{"class", "card"}, {"id", fmt::format("haplotype-{}", h.haplotype)}});
        w.element("h3", fmt::format("Haplotype {}: ", h.haplotype) + h.fasta);
        // Contigs without loci are set aside here and listed by name after the drawings, since an
        // empty bar would say nothing.
        std::vector<const ContigView*> without;
        for (const auto& c : h.contigs) {
            if (c.loci.empty()) {
                without.push_back(&c);
                continue;
            }
            w.element("h4", fmt::format("{} ({} bp)", c.name, c.length));
            contig_drawing(w, c, bp_per_unit, rows);
        }
        if (!without.empty()) {
            w.element("h4", "MHC contigs without a typed locus");
            w.open("ul");
            for (const ContigView* c : without) w.element("li", fmt::format("{} ({} bp)", c->name, c->length));
            w.close();
        }
        if (h.contigs.empty()) w.element("p", "No MHC contig in this haplotype.", {{"class", "note"}});
        if (h.elsewhere_total > 0) {
            w.open("details").element("summary", fmt::format("{} other contig{} (decoys, unplaced, outside the MHC)",
                                                             h.elsewhere_total, h.elsewhere_total == 1 ? "" : "s"));
            w.open("ul", {{"class", "elsewhere"}});
            for (const std::string& name : h.elsewhere) w.element("li", name);
            // The total may exceed the names kept: with 120 contigs and 50 names, the last entry
            // says 70 more. The test also keeps the unsigned subtraction from wrapping.
            if (h.elsewhere_total > h.elsewhere.size()) {
                w.element("li", fmt::format("\xE2\x80\xA6 and {} more", h.elsewhere_total - h.elsewhere.size()));
            }
            w.close().close();
        }
        w.close();
    }
    w.close();
}

void write_footer(io::HtmlWriter& w, const ReportPage& page, std::string_view release) {
    w.open("footer").open("dl");
    // The values are held as text so that one loop can write them all; the run time is rounded to
    // a tenth of a second.
    const std::pair<const char*, std::string> items[] = {
        {"Reference", std::string(release)},
        {"Command line", page.run.command_line},
        {"Version", version_line(release)},
        {"Run time", fmt::format("{:.1f} s", page.run.seconds)},
    };
    for (const auto& [term, value] : items) {
        w.element("dt", term);
        w.open("dd").element("code", value).close();
    }
    w.close().close();
}

}  // namespace

// Replaces the extension in the same way as the table and the document, so all three keep one base
// name: "out/s1" gives "out/s1.html".
std::filesystem::path report_page_path(const std::filesystem::path& prefix) {
    std::filesystem::path p = prefix;
    p.replace_extension("html");
    return p;
}

std::string render_report_page(const SampleHlaGenotype& genotype, const CallRecordsByLocus& records,
                               const ReportPage& page, std::size_t max_matches, std::string_view release) {
    // Built once and then only read: the sections keep pointers into it and rely on its anchors
    // staying the same.
    const std::vector<PageRow> rows = genotype_rows(genotype, records);
    io::HtmlWriter w;
    write_head(w, genotype.sample);
    w.open("body").open("main");
    w.open("header");
    w.element("h1", genotype.sample);
    w.element("p", fmt::format("{} \xC2\xB7 loxtyper {} \xC2\xB7 {}", page.run.command, kProgramVersion, release),
              {{"class", "sub"}});
    w.close();
    write_genotype(w, rows, page);
    if (page.reads) write_reads(w, *page.reads, rows);
    if (page.contigs) write_contigs(w, *page.contigs, rows);
    w.open("section", {{"id", "calls"}});
    w.element("h2", "Calls");
    // The colours occur only in the feature drawings, and those need the database, so without it
    // the legend would explain nothing.
    if (page.db) identity_legend(w);
    for (const PageRow& row : rows) {
        for (const PageCall& side : row.sides) {
            // A side without a call has no card, which matches genotype_cell giving it no link.
            if (side.type) call_details(w, side, page, max_matches);
        }
    }
    w.close();
    write_footer(w, page, release);
    std::string out = w.finish();
    out.push_back('\n');
    return out;
}

}  // namespace loxtyper::typing
