#include "utils/base/version.hpp"
#include "utils/typing/report.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "utils/base/log.hpp"
#include "utils/io/output_file.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::utils {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kSummaryHeader[] = {"queryId",   "qLen",   "nMatches", "gType",    "gPctId",
                                          "gPctCov",   "gEdit",  "cdnaType", "exCovered", "exEdit",
                                          "coverage",  "errRate", "Type",    ""};

// A tab-separated table file, buffered; it replaces the file of its name when
// committed.
class TsvWriter {
public:
    static Result<TsvWriter> create(const std::filesystem::path& path) {
        auto file = OutputFile::create(path);
        if (!file) return file.error();
        return TsvWriter(std::move(*file));
    }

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
    OutputFile release() && { return std::move(file_); }

private:
    explicit TsvWriter(OutputFile file) : file_(std::move(file)) {}
    OutputFile file_;
};

// A number with exactly five decimals. NaN (an error rate over reads that
// span nothing, 0 / 0) reads "NaN" whatever its sign bit, as the report has
// always written it, where fmt would give "nan" or "-nan".
std::string five_decimals(float value) {
    if (std::isnan(value)) return "NaN";
    return fmt::format("{:.5f}", value);
}

std::vector<std::string> summary_row(const HlaType& t, const std::vector<const AlleleMatch*>& best_matches) {
    const AlleleMatch& best = *best_matches.front();
    const std::size_t n = best_matches.size();
    const bool genomic = covers_noncoding(best);

    const auto span = static_cast<std::int64_t>(best.tend.first) - static_cast<std::int64_t>(best.tstart.first);
    const auto span_f = static_cast<float>(span);
    std::string g_type = "N/A", pct_id = "N/A", pct_cov = "N/A", g_edit = "N/A";
    if (genomic) {
        g_type = best.star_name.to_string();
        pct_id = format_percent((1.0f - static_cast<float>(best.nm) / span_f) * 100.0f);
        pct_cov = format_percent(span_f * 100.0f / static_cast<float>(best.length));
        g_edit = fmt::format("{}", best.nm);
    }

    std::string ex_covered;
    for (const auto& [kind, number] : best.covered_feat) {
        if (kind != Feature::Exon) continue;
        if (!ex_covered.empty()) ex_covered.push_back(',');
        ex_covered += fmt::format("{}", number);
    }
    const std::int32_t ex_edit = exon_diffs(best);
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
            best.star_name.to_string(call_fields(best, n == 1)),
            ex_edit > 0 ? "!!" : ""};
}

// The JSON document as text; names that are not valid UTF-8 cannot be
// written as JSON strings.
Result<std::string> render_json(const std::filesystem::path& path, const json& doc) {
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

std::filesystem::path with_extension(std::filesystem::path p, const char* ext) {
    p.replace_extension(ext);
    return p;
}

struct ReportPaths {
    std::filesystem::path table;
    std::filesystem::path summary;
    std::filesystem::path json;
};

ReportPaths report_paths(const std::filesystem::path& prefix) {
    return {with_extension(prefix, "tsv"), prefix.parent_path() / "loxtyper_summary.tsv",
            with_extension(prefix, "json")};
}

// The genotype table and the summary (its header written), staged until the
// whole set is committed.
struct ReportTables {
    TsvWriter table;
    TsvWriter summary;
};

Result<ReportTables> open_tables(const ReportPaths& paths) {
    log::info(kReportTarget, "Writing results tsv: {}", paths.table.string());
    auto table = TsvWriter::create(paths.table);
    if (!table) return table.error();
    auto summary = TsvWriter::create(paths.summary);
    if (!summary) return summary.error();
    log::info(kReportTarget, "Writing summary to {}", paths.summary.string());
    if (auto s = summary->write_row({std::begin(kSummaryHeader), std::end(kSummaryHeader)}); !s) return s.error();
    return ReportTables{std::move(*table), std::move(*summary)};
}

// Walks two haplotypes, each sorted by locus, in locus order: calls of the
// same locus are visited as a pair, a call alone at its locus with none
// beside it. Stops at the first failure.
template <class Visit>
Status pair_by_locus(const std::vector<HlaType>& hap1, const std::vector<HlaType>& hap2, Visit&& visit) {
    std::size_t i = 0, j = 0;
    while (i < hap1.size() || j < hap2.size()) {
        Status s;
        if (i < hap1.size() && j < hap2.size()) {
            const std::string l1 = get_locus(hap1[i]);
            const std::string l2 = get_locus(hap2[j]);
            if (l1 < l2) {
                s = visit(&hap1[i++], nullptr);
            } else if (l1 > l2) {
                s = visit(nullptr, &hap2[j++]);
            } else {
                s = visit(&hap1[i++], &hap2[j++]);
            }
        } else if (i < hap1.size()) {
            s = visit(&hap1[i++], nullptr);
        } else {
            s = visit(nullptr, &hap2[j++]);
        }
        if (!s) return s;
    }
    return {};
}

// The document's entry for one call: at most `max_matches` of its best
// matches, the reads (when any) only on the first.
json match_entries(const HlaType& t, const std::vector<const AlleleMatch*>& best, std::size_t max_matches) {
    const std::size_t n = best.size();
    const bool unique = n == 1;
    json matches = json::array();
    for (std::size_t k = 0; k < n && k < max_matches; ++k) {
        const AlleleMatch& m = *best[k];
        if (log::enabled(log::Level::Debug)) {
            log::debug(kReportTarget, "Match ({}/{}) for SeqId({}): {}", k + 1, n, t.name, display(m));
        }
        matches.push_back(to_json(m, unique, k == 0 ? t.reads : std::nullopt));
    }
    return matches;
}

// One locus of the genotype: each call's matches and summary row, then the
// table row "{locus}\t{call1}/{call2}" ("NoCall" for a missing side).
Status report_haplotype_pair(const HlaType* h1, const HlaType* h2, std::size_t max_matches, ReportTables& tables,
                             CallsByLocus& calls_by_locus) {
    std::string locus = "Unknown";
    PairObject pair;
    std::string calls[2];
    const HlaType* members[2] = {h1, h2};
    for (int i = 0; i < 2; ++i) {
        const HlaType* t = members[i];
        calls[i] = "NoCall";
        if (!t) continue;
        locus = get_locus(*t);
        const auto best = get_best(*t);
        if (!best) continue;
        pair[t->name] = match_entries(*t, *best, max_matches);
        if (!tables.summary.write_row(summary_row(*t, *best))) log::fatal("Could not summarize call");
        calls[i] = star_match(*best->front(), best->size() == 1);
    }
    if (auto s = tables.table.write_row({locus, fmt::format("{}/{}", calls[0], calls[1])}); !s) return s;
    calls_by_locus[locus].push_back(std::move(pair));
    return {};
}

json report_document(const std::string& sample, std::string_view release, CallsByLocus calls_by_locus) {
    json calls_json = json::object();
    for (auto& [locus, pairs] : calls_by_locus) {
        json arr = json::array();
        for (auto& pair : pairs) {
            json obj = json::object();
            for (auto& [name, matches] : pair) obj[name] = std::move(matches);
            arr.push_back(std::move(obj));
        }
        calls_json[locus] = std::move(arr);
    }
    json doc = json::object();
    doc["sample_id"] = sample;
    doc["version"] = version_line(release);
    doc["hla_calls"] = std::move(calls_json);
    return doc;
}

// Writes the document and commits it with the two tables as one set.
Status write_report_set(ReportTables tables, const std::filesystem::path& json_path, const json& doc) {
    log::info(kReportTarget, "Writing json report to {}", json_path.string());
    auto text = render_json(json_path, doc);
    // The tables are discarded with it: the set is replaced whole or not at all.
    if (!text) return text.error();
    auto json_file = OutputFile::create(json_path);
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
    OutputFile files[] = {std::move(tables.table).release(), std::move(tables.summary).release(),
                          std::move(*json_file)};
    return commit_all(files);
}

}  // namespace

std::string_view name_key(std::string_view name) {
    const auto last = name.rfind('_');
    if (last == std::string_view::npos) return name;
    if (last == 0) return name.substr(0, 0);
    const auto second = name.rfind('_', last - 1);
    return second == std::string_view::npos ? name.substr(0, last) : name.substr(0, second);
}

std::string version_line(std::string_view release) {
    std::string text = fmt::format("{}\n{}", kProgramVersion, release);
    for (char& c : text) {
        if (c == '\n') c = ';';
    }
    return "loxtyper " + text;
}

std::string format_percent(float value) {
    std::string text = five_decimals(value);
    if (text.size() > 5) text.resize(5);
    return text;
}

std::string tsv_field(std::string_view field) {
    if (field.find_first_of("\t\"\r\n") == std::string_view::npos) return std::string(field);
    std::string out = "\"";
    for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

SampleHlaGenotype SampleHlaGenotype::from_vec_hla(std::string sample, std::vector<HlaType> calls, bool phased) {
    log::info(kReportTarget, "Collecting hla calls into sample report");
    SampleHlaGenotype g;
    g.sample = std::move(sample);
    std::set<std::string, std::less<>> loci_seen, hap1_keys, hap2_keys;
    for (HlaType& t : calls) {
        std::string key(name_key(t.name));
        std::string locus = get_locus(t);
        if (phased && hap1_keys.contains(key)) {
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
    sort_hla_types(g.hap1_calls);
    sort_hla_types(g.hap2_calls);
    return g;
}

SampleHlaGenotype SampleHlaGenotype::from_haplotypes(std::string sample, std::vector<HlaType> hap1,
                                                     std::vector<HlaType> hap2) {
    log::info(kReportTarget, "Collecting haplotypes into sample report");
    return SampleHlaGenotype{std::move(sample), std::move(hap1), std::move(hap2)};
}

Status report_results(const SampleHlaGenotype& genotype, const std::filesystem::path& prefix,
                      std::size_t max_matches, std::string_view release) {
    const ReportPaths paths = report_paths(prefix);
    auto tables = open_tables(paths);
    if (!tables) return tables.error();
    CallsByLocus calls;
    const auto report_pair = [&](const HlaType* h1, const HlaType* h2) {
        return report_haplotype_pair(h1, h2, max_matches, *tables, calls);
    };
    if (auto s = pair_by_locus(genotype.hap1_calls, genotype.hap2_calls, report_pair); !s) return s;
    const json doc = report_document(genotype.sample, release, std::move(calls));
    return write_report_set(std::move(*tables), paths.json, doc);
}

}  // namespace loxtyper::utils
