/*
 * Turns a sample's two haplotype lists into a set of report files that are staged first and put in
 * place together. report_results opens the tables and walks the lists locus by locus; each call
 * writes its rows at once and is also gathered into CallsByLocus and ReportExtras, from which the
 * JSON document is built after the walk. The order matters: the page is rendered from the gathered
 * records before they are moved into the document, and the commit comes last, after the JSON text
 * has been rendered and written. Any earlier failure returns without committing.
 */
#include "loxtyper/typing/report.hpp"
#include "loxtyper/base/version.hpp"

#include "loxtyper/typing/exon_differences.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/io/output_file.hpp"
#include "loxtyper/typing/report_page.hpp"

namespace loxtyper::typing {
namespace {

using json = nlohmann::ordered_json;

// summary_row returns its fields in this order, and nothing checks that the two agree, so a new
// column has to be added in both. The unnamed last column holds the "!!" mark of a call with exon
// differences.
constexpr const char* kSummaryHeader[] = {"queryId",  "qLen",    "nMatches", "gType",     "gPctId",
                                          "gPctCov",  "gEdit",   "cdnaType", "exCovered", "exEdit",
                                          "coverage", "errRate", "Type",     ""};

// A tab-separated table file, buffered; it replaces the file of its name when
// committed.
class TsvWriter {
public:
    static Result<TsvWriter> create(const std::filesystem::path& path) {
        auto file = io::OutputFile::create(path);
        if (!file) return file.error();
        return TsvWriter(std::move(*file));
    }

    // Quoting goes through tsv_field, so a tab or line break inside a name cannot shift the
    // columns. The number of fields is not checked against the header.
    Status write_row(const std::vector<std::string>& fields) {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) line.push_back('\t');
            line += tsv_field(fields[i]);
        }
        line.push_back('\n');
        return file_.write(line);
    }

    // The staged file, committed together with the other report files (a
    // failing flush is reported then).
    io::OutputFile release() && { return std::move(file_); }

private:
    explicit TsvWriter(io::OutputFile file) : file_(std::move(file)) {}
    io::OutputFile file_;
};

// A number with exactly five decimals. NaN (an error rate over reads that
// span nothing, 0 / 0) reads "NaN" whatever its sign bit, as the report has
// always written it, where fmt would give "nan" or "-nan".
std::string five_decimals(float value) {
    if (std::isnan(value)) return "NaN";
    return fmt::format("{:.5f}", value);
}

// best_matches must not be empty, since its front is read without a test. The figures describe
// that first match; the others only count towards nMatches and decide whether the call is treated
// as unique when its number of fields is chosen.
std::vector<std::string> summary_row(const HlaType& t, const std::vector<const align::AlleleMatch*>& best_matches) {
    const align::AlleleMatch& best = *best_matches.front();
    const std::size_t n = best_matches.size();
    // The four genomic columns stay "N/A" unless the alignment covers non-coding sequence; the
    // coding columns are filled either way.
    const bool genomic = align::covers_noncoding(best);

    const auto span = static_cast<std::int64_t>(best.tend.first) - static_cast<std::int64_t>(best.tstart.first);
    const auto span_f = static_cast<float>(span);
    std::string g_type = "N/A", pct_id = "N/A", pct_cov = "N/A", g_edit = "N/A";
    if (genomic) {
        g_type = best.star_name.to_string();
        // With 3 edits over a span of 3000, identity is (1 - 0.001) * 100, printed as "99.90". If
        // the allele is 3500 long, the coverage below is 85.71429, printed as "85.71".
        pct_id = format_percent((1.0f - static_cast<float>(best.nm) / span_f) * 100.0f);
        pct_cov = format_percent(span_f * 100.0f / static_cast<float>(best.length));
        g_edit = fmt::format("{}", best.nm);
    }

    std::string ex_covered;
    // Introns and UTRs are passed over and the stored order is kept: exon 2, intron 2, exon 3
    // gives "2,3".
    for (const auto& [kind, number] : best.covered_feat) {
        if (kind != reference::Feature::Exon) continue;
        if (!ex_covered.empty()) ex_covered.push_back(',');
        ex_covered += fmt::format("{}", number);
    }
    const std::int32_t ex_edit = align::exon_diffs(best);
    // A call without a read list counts as one sequence, so its coverage reads 1 and not 0.
    const std::size_t coverage = t.reads ? t.reads->size() : 1;
    const std::string err_rate = best.err_rate ? five_decimals(*best.err_rate) : std::string("N/A");

    return {t.name,
            fmt::format("{}", t.length),
            fmt::format("{}", n),
            std::move(g_type),
            std::move(pct_id),
            std::move(pct_cov),
            std::move(g_edit),
            best.star_name.to_string(3),
            std::move(ex_covered),
            fmt::format("{}", ex_edit),
            fmt::format("{}", coverage),
            err_rate,
            best.star_name.to_string(align::call_fields(best, n == 1)),
            ex_edit > 0 ? "!!" : ""};
}

// The JSON document as text; names that are not valid UTF-8 cannot be
// written as JSON strings.
Result<std::string> render_json(const std::filesystem::path& path, const json& doc) {
    // dump throws on invalid UTF-8 under its default error handler. Catching it here turns it into
    // an ordinary error that write_report_set can return before anything is committed.
    try {
        return doc.dump(2);
    } catch (const nlohmann::json::exception& e) {
        log::error(kReportTarget, "Could not write to json report");
        return make_error(fmt::format("Could not write to {}: {}", path.string(), e.what()));
    }
}

// One sequence name -> its reported matches; keys in byte order.
using PairObject = std::map<std::string, json>;
// Loci and sequence names are data: sorted maps give their byte order.
using CallsByLocus = std::map<std::string, std::vector<PairObject>>;

// Whatever follows the last dot of the file name is replaced, not extended: "out/s1" gives
// "out/s1.tsv", but "out/s1.v2" gives "out/s1.tsv" as well.
std::filesystem::path with_extension(std::filesystem::path p, const char* ext) {
    p.replace_extension(ext);
    return p;
}

struct ReportPaths {
    std::filesystem::path table;
    std::filesystem::path summary;
    std::filesystem::path json;
    std::filesystem::path calls;
};

// Only the genotype table and the document take their name from the prefix. The other two have
// fixed names in its directory, so a report under another prefix in the same directory replaces
// them.
ReportPaths report_paths(const std::filesystem::path& prefix) {
    return {with_extension(prefix, "tsv"), prefix.parent_path() / "loxtyper_summary.tsv",
            with_extension(prefix, "json"), prefix.parent_path() / "loxtyper_calls.tsv"};
}

// The genotype table, the summary and the calls table (their headers
// written), staged until the whole set is committed.
struct ReportTables {
    TsvWriter table;
    TsvWriter summary;
    TsvWriter calls;
};

// The genotype table gets no header row, unlike the other two. Each writer stays local until the
// final move, so a failure part way returns with none of them handed on.
Result<ReportTables> open_tables(const ReportPaths& paths) {
    log::info(kReportTarget, "Writing results tsv: {}", paths.table.string());
    auto table = TsvWriter::create(paths.table);
    if (!table) return table.error();
    auto summary = TsvWriter::create(paths.summary);
    if (!summary) return summary.error();
    log::info(kReportTarget, "Writing summary to {}", paths.summary.string());
    if (auto s = summary->write_row({std::begin(kSummaryHeader), std::end(kSummaryHeader)}); !s) return s.error();
    auto calls = TsvWriter::create(paths.calls);
    if (!calls) return calls.error();
    log::info(kReportTarget, "Writing calls to {}", paths.calls.string());
    if (auto s = calls->write_row(calls_header()); !s) return s.error();
    return ReportTables{std::move(*table), std::move(*summary), std::move(*calls)};
}

// The document's entry for one call: at most `max_matches` of its best
// matches, the reads (when any) only on the first.
json match_entries(const HlaType& t, const std::vector<const align::AlleleMatch*>& best, std::size_t max_matches) {
    const std::size_t n = best.size();
    // Uniqueness comes from the full number of ties, not from the number written: with three ties
    // and max_matches at 1, the single entry is still marked as not unique.
    const bool unique = n == 1;
    json matches = json::array();
    for (std::size_t k = 0; k < n && k < max_matches; ++k) {
        const align::AlleleMatch& m = *best[k];
        // The level is tested first so that display(m) is not built for every match when debug
        // output is off.
        if (log::enabled(log::Level::Debug)) {
            log::debug(kReportTarget, "Match ({}/{}) for SeqId({}): {}", k + 1, n, t.name, display(m));
        }
        matches.push_back(to_json(m, unique, k == 0 ? t.reads : std::nullopt));
    }
    return matches;
}

// What the JSON document holds beyond "hla_calls": the calls of each locus
// for its GL String, the groups of every reported allele and the exon
// differences of every reported match by sequence name.
struct ReportExtras {
    // Filled in the order the calls are visited, for called sequences only. Loci without a call go
    // into `calls` alone, so they reach neither the GL Strings nor the page's records.
    std::map<std::string, std::vector<CallRecord>> records_by_locus;
    std::map<std::string, json> groups;
    std::map<std::string, std::map<std::string, json>> exon_differences;
    std::vector<json> calls;  // the rows of the calls table, in its order
};

// The read QC of a call-reads row, under the calls table's names.
void add_read_qc(json& j, const CallRecord& r) {
    // The caller must have checked that read_qc is set; call_json does so.
    const ReadQc& qc = *r.read_qc;
    // Without cluster support this stays null, and the accuracy, runner-up and leading count below
    // are then written as null.
    const ClusterSupport* cluster = qc.cluster ? &*qc.cluster : nullptr;
    j["reads_found"] = qc.counts.found;
    j["reads_spanning"] = qc.counts.spanning;
    j["reads_used"] = qc.counts.used;
    json excluded = json::object();
    for (const auto& [reason, n] : qc.counts.excluded) excluded[reason] = n;
    j["reads_excluded"] = std::move(excluded);
    j["partial_reads"] = qc.partial_reads;
    j["balance_p"] = qc.balance_p ? json(*qc.balance_p) : json(nullptr);
    j["mean_read_accuracy"] = cluster && cluster->mean_accuracy ? json(*cluster->mean_accuracy) : json(nullptr);
    j["runner_up"] = cluster && !cluster->runner_up.empty() ? json(cluster->runner_up) : json(nullptr);
    // Null without a runner-up, because a 0 would read as no read favouring the call when there
    // was nothing to compare it with.
    j["reads_leading"] = cluster && !cluster->runner_up.empty() ? json(cluster->leading) : json(nullptr);
    json coverage = json::object();
    // JSON keys are strings, so the exon numbers are formatted; they are inserted in the numeric
    // order of the map and the ordered document keeps it.
    for (const auto& [exon, n] : qc.exon_coverage) coverage[fmt::format("{}", exon)] = n;
    j["exon_coverage"] = std::move(coverage);
    j["confidence_reason"] = r.confidence_reason.empty() ? json(nullptr) : json(r.confidence_reason);
}

// A calls-table row as JSON, for readers of the document alone.
json call_json(const CallRecord& r) {
    // Missing values are written as null and not left out, so the rows share one set of keys up to
    // the read QC. The ordered json type keeps the keys in the order they are assigned here.
    json j = json::object();
    j["locus"] = r.locus;
    // Haplotype 0 stands for no haplotype and becomes null.
    j["haplotype"] = r.haplotype ? json(r.haplotype) : json(nullptr);
    j["source"] = r.source.empty() ? json(nullptr) : json(r.source);
    j["call"] = r.call;
    j["best_allele"] = r.best_allele.empty() ? json(nullptr) : json(r.best_allele);
    j["fields_resolved"] = r.fields;
    j["g_group"] = r.g_group.empty() ? json(nullptr) : json(r.g_group);
    j["p_group"] = r.p_group.empty() ? json(nullptr) : json(r.p_group);
    j["tied_alleles"] = r.tied_alleles;
    // Three outcomes: true, false, or null when it is not known whether the ties share a G group.
    // Testing the optional and not its value keeps false from turning into null.
    j["tied_same_g"] = r.tied_share_g ? json(*r.tied_share_g) : json(nullptr);
    j["tied_null_or_low"] = r.tied_expression;
    j["confidence"] = r.confidence;
    j["reads"] = r.reads ? json(*r.reads) : json(nullptr);
    j["allele_balance"] = r.allele_balance ? json(*r.allele_balance) : json(nullptr);
    if (r.contig) {
        j["contig"] = {{"name", r.contig->contig}, {"start", r.contig->start}, {"end", r.contig->end}};
    } else {
        j["contig"] = nullptr;
    }
    j["note"] = r.note.empty() ? json(nullptr) : json(r.note);
    // call-reads adds its read QC; the other commands' rows keep their keys.
    if (r.read_qc) add_read_qc(j, r);
    return j;
}

json difference_json(const ExonDifference& d) {
    json j = json::object();
    j["exon"] = d.exon;
    j["kind"] = d.kind;
    j["allele_position"] = d.allele_pos;
    j["cdna_position"] = d.cdna_pos ? json(*d.cdna_pos) : json(nullptr);
    j["ref"] = d.ref;
    j["query"] = d.query;
    j["codon"] = d.codon ? json(*d.codon) : json(nullptr);
    // Reference "A", codon 24 and query "T" give "A24T"; with the codon unknown the number is
    // dropped and the text is "AT". An empty reference residue gives null.
    j["amino_acid_change"] =
        d.ref_aa.empty() ? json(nullptr) : json(d.ref_aa + (d.codon ? fmt::format("{}", *d.codon) : "") + d.query_aa);
    j["synonymous"] = d.synonymous ? json(*d.synonymous) : json(nullptr);
    return j;
}

// Each group is null when there is no group table, when the allele is not in it, or when the
// allele has no group of that kind.
json group_json(const reference::GroupDB* groups, const std::string& allele) {
    const reference::AlleleGroups* g = groups ? groups->find(allele) : nullptr;
    json j = json::object();
    j["g_group"] = g && g->g ? json(reference::reported_group(g->g, allele)) : json(nullptr);
    j["p_group"] = g && g->p ? json(reference::reported_group(g->p, allele)) : json(nullptr);
    return j;
}

// The groups and exon differences of the matches a sequence reports.
void add_match_extras(const HlaType& t, const std::vector<const align::AlleleMatch*>& best,
                      const ReportOptions& options, ReportExtras& extras) {
    // Points into the caller's database, so nothing is copied; it is null when there is no
    // database or the database has no groups.
    const reference::GroupDB* groups = options.db && options.db->groups ? &*options.db->groups : nullptr;
    auto& by_allele = extras.exon_differences[t.name];
    by_allele.clear();  // a second sequence of the name replaces the first, as in "hla_calls"
    for (std::size_t k = 0; k < best.size() && k < options.max_matches; ++k) {
        const std::string allele = best[k]->star_name.to_string();
        // An allele reported by several sequences keeps its first entry; the later ones would be
        // equal, since the groups depend on the allele alone.
        extras.groups.try_emplace(allele, group_json(groups, allele));
        json diffs = json::array();
        for (const auto& d : describe_exon_differences(*best[k], options.db)) diffs.push_back(difference_json(d));
        by_allele[allele] = std::move(diffs);
    }
}

// One locus of the genotype: each call's matches, summary row and calls row,
// then the table row "{locus}\t{call1}/{call2}" ("NoCall" for a missing side).
Status report_haplotype_pair(const HlaType* h1, const HlaType* h2, const CallContext& context,
                             const ReportOptions& options, ReportTables& tables, CallsByLocus& calls_by_locus,
                             ReportExtras& extras) {
    // pair_by_locus passes at least one call to each visit, so this default is replaced before it
    // is used there.
    std::string locus = "Unknown";
    PairObject pair;
    std::string calls[2];
    const HlaType* members[2] = {h1, h2};
    for (int i = 0; i < 2; ++i) {
        const HlaType* t = members[i];
        calls[i] = "NoCall";
        if (!t) continue;
        locus = get_locus(*t);
        // The haplotype number is the position in the pair plus one, and the record is also given
        // the call on the other side, which may be null.
        CallRecord record = call_record(*t, i + 1, members[1 - i], context);
        if (auto s = tables.calls.write_row(calls_row(record)); !s) return s;
        // The record is read here because the next statement moves it away.
        extras.calls.push_back(call_json(record));
        extras.records_by_locus[record.locus].push_back(std::move(record));
        const auto best = get_best(*t);
        // A sequence without a best match keeps its row in the calls table and shows as "NoCall"
        // in the genotype table, but gets no summary row and no matches in the document.
        if (!best) continue;
        // Keyed by sequence name, so if both sides carry the same name the second replaces the
        // first.
        pair[t->name] = match_entries(*t, *best, options.max_matches);
        add_match_extras(*t, *best, options, extras);
        if (auto s = tables.summary.write_row(summary_row(*t, *best)); !s) {
            return make_error(fmt::format("Could not summarize call: {}", s.error().message));
        }
        calls[i] = align::star_match(*best->front(), best->size() == 1);
    }
    if (auto s = tables.table.write_row({locus, fmt::format("{}/{}", calls[0], calls[1])}); !s) return s;
    // A locus can be visited more than once when a haplotype holds several calls for it; each
    // visit appends its own pair.
    calls_by_locus[locus].push_back(std::move(pair));
    return {};
}

json report_document(const std::string& sample, std::string_view release, CallsByLocus calls_by_locus,
                     ReportExtras extras, const std::map<std::string, std::string>& uncalled) {
    json calls_json = json::object();
    for (auto& [locus, pairs] : calls_by_locus) {
        json arr = json::array();
        for (auto& pair : pairs) {
            json obj = json::object();
            // The maps were taken by value and are iterated by non-const reference, so the match
            // lists are moved into the document and not copied. Their sorted order becomes the key
            // order.
            for (auto& [name, matches] : pair) obj[name] = std::move(matches);
            arr.push_back(std::move(obj));
        }
        calls_json[locus] = std::move(arr);
    }
    json doc = json::object();
    doc["sample_id"] = sample;
    doc["version"] = version_line(release);
    doc["hla_calls"] = std::move(calls_json);
    // The key appears only when there is something to list.
    if (!uncalled.empty()) doc["uncalled_loci"] = uncalled;
    // New keys go after the existing ones, which keep their form.
    json gl = json::object();
    for (const auto& [locus, records] : extras.records_by_locus) {
        std::vector<const CallRecord*> copies;
        for (const auto& r : records) copies.push_back(&r);
        // A locus whose calls give an empty GL String is left out and not written as an empty
        // value.
        if (auto text = gl_string(copies); !text.empty()) gl[locus] = std::move(text);
    }
    doc["gl_strings"] = std::move(gl);
    json groups = json::object();
    for (auto& [allele, g] : extras.groups) groups[allele] = std::move(g);
    doc["groups"] = std::move(groups);
    json diffs = json::object();
    for (auto& [name, by_allele] : extras.exon_differences) {
        json entry = json::object();
        for (auto& [allele, list] : by_allele) entry[allele] = std::move(list);
        diffs[name] = std::move(entry);
    }
    doc["exon_differences"] = std::move(diffs);
    json call_list = json::array();
    for (auto& c : extras.calls) call_list.push_back(std::move(c));
    doc["calls"] = std::move(call_list);
    return doc;
}

// Writes the document and commits it with the two tables (and the page,
// when there is one) as one set.
Status write_report_set(ReportTables tables, const std::filesystem::path& json_path, const json& doc,
                        std::optional<io::OutputFile> page) {
    log::info(kReportTarget, "Writing json report to {}", json_path.string());
    // The text is rendered before the JSON file is opened, so a name that cannot be encoded ends
    // the report here.
    auto text = render_json(json_path, doc);
    // The tables are discarded with it: the set is replaced whole or not at all.
    if (!text) return text.error();
    auto json_file = io::OutputFile::create(json_path);
    if (!json_file) {
        log::error(kReportTarget, "Could not open file for json report");
        return json_file.error();
    }
    if (auto s = json_file->write(*text); !s) {
        log::error(kReportTarget, "Could not write to json report");
        return s;
    }
    // The three files replace the previous report together, so a full disk or
    // an interrupt never leaves new tables beside an old document.
    std::vector<io::OutputFile> files;
    // release may only be called on an rvalue, hence the moves: it empties the writer, which must
    // not be written to afterwards.
    files.push_back(std::move(tables.table).release());
    files.push_back(std::move(tables.summary).release());
    files.push_back(std::move(tables.calls).release());
    files.push_back(std::move(*json_file));
    if (page) files.push_back(std::move(*page));
    return io::commit_all(files);
}

}  // namespace

// The result is a view into the argument, so the text behind it has to outlive it. For "ctg7_A_2"
// the last underscore is at 6 and the one before it at 4, which leaves "ctg7".
std::string_view name_key(std::string_view name) {
    const auto last = name.rfind('_');
    if (last == std::string_view::npos) return name;
    // A single leading underscore leaves an empty key. The test also keeps last - 1 from wrapping
    // to npos, which would make the next search start at the end again.
    if (last == 0) return name.substr(0, 0);
    const auto second = name.rfind('_', last - 1);
    return second == std::string_view::npos ? name.substr(0, last) : name.substr(0, second);
}

std::string version_line(std::string_view release) {
    std::string text = fmt::format("{}\n{}", kProgramVersion, release);
    // A line feed inside the release text is replaced too, so the result stays on one line.
    for (char& c : text) {
        if (c == '\n') c = ';';
    }
    return "loxtyper " + text;
}

// The text is cut, not rounded: 99.999 becomes "99.99900" and then "99.99", while 100 gives
// "100.0" and 5 gives "5.000". "NaN" is shorter than the limit and passes unchanged.
std::string format_percent(float value) {
    std::string text = five_decimals(value);
    if (text.size() > 5) text.resize(5);
    return text;
}

std::string tsv_field(std::string_view field) {
    if (field.find_first_of("\t\"\r\n") == std::string_view::npos) return std::string(field);
    // A field a"b is written as "a""b"; the doubled quote lets a reader tell it from the closing
    // one.
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The order of the calls decides the haplotypes. Phased, ctg1_A_1, ctg2_A_1, ctg2_B_1, ctg1_B_1 go
// to haplotypes 2, 1, 1, 2: the A calls place their keys, and the B calls follow them although
// ctg2 brings B first.
SampleHlaGenotype SampleHlaGenotype::from_vec_hla(std::string sample, std::vector<HlaType> calls, bool phased) {
    log::info(kReportTarget, "Collecting hla calls into sample report");
    SampleHlaGenotype g;
    g.sample = std::move(sample);
    std::set<std::string, std::less<>> loci_seen, hap1_keys, hap2_keys;
    for (HlaType& t : calls) {
        // Copied out of the view, because the call that owns the name is moved into a list below.
        std::string key(name_key(t.name));
        std::string locus = get_locus(t);
        if (phased && hap1_keys.contains(key)) {
            // The locus is noted even when the key chose the haplotype, so that a later call of
            // this locus under a new key goes to haplotype 1.
            loci_seen.insert(std::move(locus));
            g.hap1_calls.push_back(std::move(t));
        } else if (phased && hap2_keys.contains(key)) {
            loci_seen.insert(std::move(locus));
            g.hap2_calls.push_back(std::move(t));
        } else if (loci_seen.insert(std::move(locus)).second) {
            hap2_keys.insert(std::move(key));
            g.hap2_calls.push_back(std::move(t));
        } else {
            hap1_keys.insert(std::move(key));
            g.hap1_calls.push_back(std::move(t));
        }
    }
    // pair_by_locus merges the two lists and would miss pairs if either were left in input order.
    sort_hla_types(g.hap1_calls);
    sort_hla_types(g.hap2_calls);
    return g;
}

SampleHlaGenotype SampleHlaGenotype::from_haplotypes(std::string sample, std::vector<HlaType> hap1,
                                                     std::vector<HlaType> hap2) {
    log::info(kReportTarget, "Collecting haplotypes into sample report");
    // The uncalled and partly spanned loci start empty; a caller that has them fills them in
    // afterwards.
    return SampleHlaGenotype{std::move(sample), std::move(hap1), std::move(hap2)};
}

Status report_results(const SampleHlaGenotype& genotype, const std::filesystem::path& prefix,
                      const ReportOptions& options) {
    const ReportPaths paths = report_paths(prefix);
    auto tables = open_tables(paths);
    if (!tables) return tables.error();
    CallsByLocus calls;
    ReportExtras extras;
    // call-reads: the page's record of each locus's reads is the one the
    // calls table reports from.
    const std::vector<ReadLocusView>* read_loci = options.page && options.page->reads ? &*options.page->reads : nullptr;
    // The context holds pointers into the options and the genotype, so it must not outlive this
    // call. The partly spanned loci are passed on only together with read records.
    const CallContext context{genotype.sample, options.release, options.db,
                              options.source,  read_loci,       read_loci ? &genotype.partial_read_loci : nullptr};
    const auto report_pair = [&](const HlaType* h1, const HlaType* h2) {
        return report_haplotype_pair(h1, h2, context, options, *tables, calls, extras);
    };
    if (auto s = pair_by_locus(genotype.hap1_calls, genotype.hap2_calls, report_pair); !s) return s;
    for (const auto& [locus, reason] : genotype.uncalled) {
        if (calls.contains(locus)) continue;  // called after all: its row is written
        if (auto s = tables->table.write_row({locus, "NoCall/NoCall"}); !s) return s;
        // The empty pair gives the locus an entry in "hla_calls", holding one empty object.
        calls[locus].push_back({});
        const CallRecord record = uncalled_record(locus, reason, context);
        if (auto s = tables->calls.write_row(calls_row(record)); !s) return s;
        extras.calls.push_back(call_json(record));
    }
    std::optional<io::OutputFile> page_file;
    if (options.page) {
        const auto path = report_page_path(prefix);
        log::info(kReportTarget, "Writing report page to {}", path.string());
        auto file = io::OutputFile::create(path);
        if (!file) return file.error();
        // Rendered while extras still owns its records; they are moved away when the document is
        // built below.
        if (auto s = file->write(render_report_page(genotype, extras.records_by_locus, *options.page,
                                                    options.max_matches, options.release));
            !s) {
            return s;
        }
        page_file = std::move(*file);
    }
    json doc =
        report_document(genotype.sample, options.release, std::move(calls), std::move(extras), genotype.uncalled);
    // Added after the document is complete, so it is the last key, and only when there are such
    // loci.
    if (!genotype.partial_read_loci.empty()) doc["partial_read_loci"] = genotype.partial_read_loci;
    return write_report_set(std::move(*tables), paths.json, doc, std::move(page_file));
}

Status report_results(const SampleHlaGenotype& genotype, const std::filesystem::path& prefix, std::size_t max_matches,
                      std::string_view release) {
    // The page pointer keeps its null default, so no prefix.html is written on this path.
    return report_results(genotype, prefix, ReportOptions{max_matches, release, nullptr, CallSource::Record});
}

}  // namespace loxtyper::typing
