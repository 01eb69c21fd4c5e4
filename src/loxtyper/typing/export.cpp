#include "loxtyper/typing/export.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/parquet/parquet.hpp"

namespace loxtyper::typing {

table::Table exon_score_table(const std::vector<ExonScore>& rows) {
    table::TableBuilder<std::string, std::uint32_t, std::uint8_t, std::string, std::optional<std::int32_t>> table(
        {"Locus", "Exon", "Is_partial", "ID", "score"}, rows.size());
    for (const ExonScore& r : rows) table.add_row(r.locus, r.exon, r.is_partial, r.id, r.score);
    return std::move(table).finish();
}

table::Table candidate_table(const std::vector<CdnaCandidate>& rows) {
    table::TableBuilder<std::string, std::uint8_t, std::int32_t, std::uint32_t, std::vector<std::uint32_t>, std::string,
                        std::string>
        table({"ID", "all_null", "sum_score", "exon_count", "exons", "Locus", "Allele"}, rows.size());
    for (const CdnaCandidate& c : rows) {
        table.add_row(c.id, c.all_null, c.sum_score, c.exon_count, c.exons, c.locus, c.allele);
    }
    return std::move(table).finish();
}

std::string debug_file_stem(std::string_view name) {
    std::string stem(name);
    std::replace(stem.begin(), stem.end(), '/', '_');
    if (stem.size() <= kMaxDebugStem) return stem;
    // A file name holds at most 255 bytes, and the table suffix and the
    // temporary name it is first written under add to the stem. A long name
    // is cut (never inside a UTF-8 sequence) and told apart from other names
    // with the same start by a hash of the whole name.
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
    std::size_t cut = kMaxDebugStem - 17;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    return stem + fmt::format("~{:016x}", hash);
}

Status write_debug_tables(const HlaType& record, const std::filesystem::path& dir) {
    if (!record.cdna || !record.cdna->best) {
        log::debug(kExportTarget, "No results cdf/alleles for {}", record.name);
        return {};
    }
    const std::string stem = debug_file_stem(record.name);
    if (auto st = parquet::write_file(exon_score_table(record.cdna->exon_scores), dir / (stem + ".cdna.parquet")); !st)
        return st;
    return parquet::write_file(candidate_table(*record.cdna->best), dir / (stem + ".cdna_best.parquet"));
}

}  // namespace loxtyper::typing
