#pragma once
// The two per-sequence debug tables of call-consensus: the exon score table
// and the candidate table of a record's exon matching, as Parquet files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/table.hpp"
#include "loxtyper/typing/exon_matching.hpp"
#include "loxtyper/typing/hlatype.hpp"

namespace loxtyper::typing {

// Locus Utf8, Exon UInt32, Is_partial Boolean, ID Utf8, score Int32 (null
// where the exon did not align).
table::Table exon_score_table(const std::vector<ExonScore>& rows);
// ID Utf8, all_null Boolean, sum_score Int32, exon_count UInt32,
// exons List(UInt32), Locus Utf8, Allele Utf8.
table::Table candidate_table(const std::vector<CdnaCandidate>& rows);

// The longest file-name stem of a debug table, in bytes.
inline constexpr std::size_t kMaxDebugStem = 180;

// The record name as a file-name stem: every "/" becomes "_"; a stem longer
// than kMaxDebugStem is cut and ends in "~" and 16 hex digits of a hash of the
// whole name.
std::string debug_file_stem(std::string_view name);

// Writes "{stem}.cdna.parquet" (exon scores first) and
// "{stem}.cdna_best.parquet" into `dir` when the record has both tables; a
// record without them writes nothing and logs "No results cdf/alleles for
// {name}" at debug level. Returns the first write error.
Status write_debug_tables(const HlaType& record, const std::filesystem::path& dir);

}  // namespace loxtyper::typing
