#pragma once
// The three reference tables built from hla.dat records, and writing them
// into a directory as a set.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/table.hpp"
#include "loxtyper/reference/database.hpp"
#include "loxtyper/reference/parse_imgt.hpp"

namespace loxtyper::reference {

// The builders of build_reference_tables, each tested on its own.
namespace detail {

// gdna: ID, Locus, Allele, Sequence; one row per record, sorted by ID.
Result<table::Table> build_gdna_table(const std::vector<AlleleRecord>& records);
// The intermediate feature table: ID, Sequence (exon text, empty for UTRs and
// introns), Locus, Start, Stop, Feature, Number, Is_partial; one row per
// feature in record order. Error when a feature lies outside its sequence.
Result<table::Table> build_feature_table(const std::vector<AlleleRecord>& records);
// cdna.sequences: distinct (Sequence, Locus, Exon, Is_partial) of the exon rows
// with their accessions (ascending), rows by Locus, Exon, then Sequence.
Result<table::Table> build_exon_table(const table::Table& features);
// cdna.positions: ID, Feature, Number, Start, Stop, Is_partial by ID, then Start.
Result<table::Table> build_positions_table(const table::Table& features);

}  // namespace detail

// All three tables of `records` (consumed, to free them early). The error is
// that of the gdna table; the other tables cannot fail on records read from
// hla.dat, so a failure there is an internal fault ("ERROR: Could not build
// db: ..." and the like).
Result<ReferenceTables> build_reference_tables(std::vector<AlleleRecord> records);

// The tables in the order they are written.
enum class ReferenceTable : std::uint8_t { Gdna, CdnaSequences, CdnaPositions, Groups };
// "gdna.parquet", "cdna.sequences.parquet", "cdna.positions.parquet", "groups.parquet".
std::string_view file_name(ReferenceTable table);

struct TableWriteFailure {
    ReferenceTable table;
    Error error;
    // The file could not even be created ("ERROR: Could not create parquet
    // file: ..."): the folder was checked before, so this is an internal fault.
    bool fault = false;
};
// Writes the three tables (and the groups table when present) into `dir`
// under their file names, each naming `release` in its footer when given, and
// replaces the old ones only once all are written, so a failed run leaves the
// previous set whole. The table at fault, or nothing on success.
std::optional<TableWriteFailure> save_reference_tables(const ReferenceTables& tables, const std::filesystem::path& dir,
                                                       const std::optional<std::string>& release);

}  // namespace loxtyper::reference
