/*
 * Turns a record's exon scores and candidates into column tables and saves them as two Parquet
 * files for debugging. Both table builders push one value per row into every vector, so index i
 * means the same row in each column and the input order is kept. The finished vectors are moved
 * into the table, whose columns stand in the order of the push_back calls.
 */
#include "utils/typing/export.hpp"

#include <algorithm>

#include "utils/reference/database.hpp"
#include "utils/base/log.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::utils {

using table::make_column;

table::Table exon_score_table(const std::vector<ExonScore>& rows) {
    std::vector<std::string> locus, id;
    std::vector<std::uint32_t> exon;
    std::vector<std::uint8_t> partial, valid;
    std::vector<std::int32_t> score;
    for (auto* v : {&locus, &id}) v->reserve(rows.size());
    exon.reserve(rows.size());
    partial.reserve(rows.size());
    valid.reserve(rows.size());
    score.reserve(rows.size());
    for (const ExonScore& r : rows) {
        locus.push_back(r.locus);
        exon.push_back(r.exon);
        partial.push_back(r.is_partial ? 1 : 0);
        id.push_back(r.id);
        // A missing score is stored as 0 and only `valid` tells it from a real 0: scores 3, none,
        // 0 give values 3, 0, 0 and valid 1, 0, 1.
        score.push_back(r.score.value_or(0));
        valid.push_back(r.score ? 1 : 0);
    }
    table::Table t;
    t.columns.push_back(make_column("Locus", std::move(locus)));
    t.columns.push_back(make_column("Exon", std::move(exon)));
    t.columns.push_back(make_column("Is_partial", std::move(partial)));
    t.columns.push_back(make_column("ID", std::move(id)));
    // Held in a local so that the validity can be attached before the column moves into the table.
    table::Column sc = make_column("score", std::move(score));
    // A column without nulls carries no validity.
    if (std::find(valid.begin(), valid.end(), std::uint8_t{0}) != valid.end()) sc.validity = std::move(valid);
    t.columns.push_back(std::move(sc));
    return t;
}

// CdnaCandidate has no optional field, so no validity is set here; no rows give seven columns of
// length 0.
table::Table candidate_table(const std::vector<CdnaCandidate>& rows) {
    std::vector<std::string> id, locus, allele;
    std::vector<std::uint8_t> all_null;
    std::vector<std::int32_t> sum;
    std::vector<std::uint32_t> count;
    std::vector<std::vector<std::uint32_t>> exons;
    for (const CdnaCandidate& c : rows) {
        id.push_back(c.id);
        all_null.push_back(c.all_null ? 1 : 0);
        sum.push_back(c.sum_score);
        count.push_back(c.exon_count);
        exons.push_back(c.exons);
        locus.push_back(c.locus);
        allele.push_back(c.allele);
    }
    table::Table t;
    t.columns.push_back(make_column("ID", std::move(id)));
    t.columns.push_back(make_column("all_null", std::move(all_null)));
    t.columns.push_back(make_column("sum_score", std::move(sum)));
    t.columns.push_back(make_column("exon_count", std::move(count)));
    t.columns.push_back(make_column("exons", std::move(exons)));
    t.columns.push_back(make_column("Locus", std::move(locus)));
    t.columns.push_back(make_column("Allele", std::move(allele)));
    return t;
}

// A slash left in the name would be read as a directory separator when the stem is joined to
// `dir`: "a/b" becomes "a_b".
std::string debug_file_stem(std::string_view name) {
    std::string stem(name);
    std::replace(stem.begin(), stem.end(), '/', '_');
    return stem;
}

// A record without a candidate table is no error: it returns success and writes neither file.
Status write_debug_tables(const HlaType& record, const std::filesystem::path& dir) {
    if (!record.cdna || !record.cdna->best) {
        log::debug(kExportTarget, "No results cdf/alleles for {}", record.name);
        return {};
    }
    const std::string stem = debug_file_stem(record.name);
    if (auto st = save_df(exon_score_table(record.cdna->exon_scores), dir / (stem + ".cdna.parquet")); !st) return st;
    return save_df(candidate_table(*record.cdna->best), dir / (stem + ".cdna_best.parquet"));
}

}  // namespace loxtyper::utils
