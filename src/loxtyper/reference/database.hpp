#pragma once
// The reference database as typing reads it: the three tables, writing a
// table as Parquet, the read-only look-ups by accession and the carried
// tables decoded once. Building the tables from hla.dat: reference_tables.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/table.hpp"
#include "loxtyper/reference/allele_groups.hpp"
#include "loxtyper/reference/imgt_structs.hpp"

namespace loxtyper::reference {

struct ReferenceTables {
    table::Table gdna;            // ID, Locus, Allele, Sequence (unless gdna_sequences)
    table::Table cdna_sequences;  // Sequence, Locus, Exon, Is_partial, ID (list)
    table::Table cdna_positions;  // ID, Feature, Number, Start, Stop, Is_partial
    // Allele, G_group, P_group: present when the release's group files were read.
    std::optional<table::Table> groups;
    // The gdna table's sequences, one per row, when they are kept outside it
    // (the carried ones, which outlive every database made from them).
    std::optional<std::vector<std::string_view>> gdna_sequences;
};

struct GenomicRecord {
    std::string id;
    std::string locus;
    std::string allele;
    std::string_view sequence;  // held by the database, or carried
};

// The genomic table, one row per allele, in table (accession) order, with a
// hash index by accession.
class GenomicDB {
public:
    GenomicDB() = default;
    GenomicDB(const GenomicDB& other);
    GenomicDB& operator=(const GenomicDB& other);
    GenomicDB(GenomicDB&&) noexcept = default;
    GenomicDB& operator=(GenomicDB&&) noexcept = default;

    static Result<GenomicDB> from_table(table::Table gdna);
    // The table without its Sequence column, and `sequences`, one per row in
    // row order, which must outlive the database and its copies.
    static Result<GenomicDB> from_table(table::Table gdna, std::vector<std::string_view> sequences);
    // Error "ERROR: No data found for {id}" when absent.
    Result<GenomicRecord> get_rec(std::string_view id) const;
    // The row of an accession, or nullptr: the copy-free form of get_rec.
    const GenomicRecord* find(std::string_view id) const;
    const std::vector<GenomicRecord>& records() const { return records_; }

private:
    // The ID, Locus and Allele columns as records, sequences to be set.
    static Result<GenomicDB> from_columns(table::Table& gdna);
    void index_ids();

    std::vector<GenomicRecord> records_;
    std::unordered_map<std::string_view, std::size_t> by_id_;
    // The sequences records_ view when they came in the table; shared by
    // copies, never changed.
    std::shared_ptr<const std::vector<std::string>> sequences_;
};

// One row of cdna.sequences: a distinct exon sequence and the alleles carrying it.
struct ExonSequence {
    std::string sequence;
    std::string locus;
    std::uint32_t exon = 0;
    bool is_partial = false;
    std::vector<std::string> ids;
};

// The positions table (features by accession) and the exon-sequence table.
class ExonDB {
public:
    static Result<ExonDB> from_tables(table::Table positions, table::Table sequences);
    // Spans in ascending start order; empty (not an error) for an unknown accession.
    Result<std::vector<FeatureSpan>> get_gene_features(std::string_view id) const;
    // The copy-free form of get_gene_features.
    std::span<const FeatureSpan> features(std::string_view id) const;
    const std::vector<ExonSequence>& exon_sequences() const { return exon_sequences_; }

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // Fills the feature spans and their index; error "Unknown feature type
    // {text}" for a Feature cell that names no feature kind.
    Status index_positions(const table::Table& positions);

    std::vector<FeatureSpan> spans_;  // grouped by accession, each group by start
    std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>, StringHash, std::equal_to<>>
        by_id_;  // offset, count
    std::vector<ExonSequence> exon_sequences_;
};

// The three tables' look-ups. Read-only and shareable between threads.
struct ReferenceDB {
    GenomicDB genomic;
    ExonDB exons;
    std::string release;  // the IPD-IMGT/HLA release the tables were built from
    // The G and P groups of the release, when the tables carry them.
    std::optional<GroupDB> groups;
};

// A table cell as text: strings without surrounding double quotes, numbers in
// decimal, booleans as true/false.
std::string trim_quotes(std::string_view cell);

}  // namespace loxtyper::reference
