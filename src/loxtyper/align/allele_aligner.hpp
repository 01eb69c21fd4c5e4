#pragma once
// Aligning query sequences to chosen genomic alleles of the reference tables
// and scoring every hit (the work behind align-imgt).
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/scoring.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/base/workers.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::align {

struct Query {
    std::string name;
    std::string sequence;
};

// Whether the target name `name` selects the allele `allele`: a plain text
// prefix of the full name (so "HLA-A*01:0" also takes 01:01, 01:02, ...),
// with or without the leading "HLA-" ("A*02:01" selects HLA-A*02:01:01:01).
bool name_selects(std::string_view allele, std::string_view name);

// Target accessions: for each name in order, the alleles it selects (table
// order), then `ids` in order. Each accession once, at its first occurrence.
// Accessions of `ids` are not checked here.
std::vector<std::string> resolve_targets(const reference::GenomicDB& db, const std::vector<std::string>& names,
                                         const std::vector<std::string>& ids);

// The names of `names` that select no allele, in order.
std::vector<std::string> names_selecting_nothing(const reference::GenomicDB& db, const std::vector<std::string>& names);

// Queries: the acceptable records of `fasta` in file order, then the
// accessions of `query_ids` found in the table (others skipped silently).
// Error when the FASTA file cannot be read.
Result<std::vector<Query>> collect_queries(const std::optional<std::filesystem::path>& fasta,
                                           const std::vector<std::string>& query_ids, const reference::GenomicDB& db);

// Scored matches of one query by accession; none when no target scored.
using QueryMatches = std::optional<std::map<std::string, AlleleMatch>>;

// The targets of one run, each looked up once. Each target's genomic index is
// built once and used for every query.
class AlleleAligner {
public:
    // Looks up every target. A target absent from the tables or known by its
    // exons only is kept to be reported per query. `index_threads`: see
    // Workers::index_threads. Error "ERROR feat {id}: {why}" when a target's
    // features cannot be read.
    static Result<AlleleAligner> prepare(std::shared_ptr<const reference::ReferenceDB> db,
                                         const std::vector<std::string>& targets, unsigned index_threads);

    // Each query against every target, results in query order. Per query,
    // every skipped target is warned about in target order, as if the query
    // were aligned on its own. Targets are indexed and mapped on `workers`;
    // the result does not depend on the number of workers. Error
    // (naming the target) when minimap2 fails to map a query; a target
    // sequence no index can be built over is the aligner's own error.
    Result<std::vector<QueryMatches>> align(const std::vector<Query>& queries, const Workers& workers) const;

    std::size_t size() const { return targets_.size(); }

private:
    enum class State { Missing, ExonOnly, Ready };
    struct Target {
        std::string id;
        State state = State::Missing;
        std::string lookup_error;                          // Missing
        const reference::GenomicRecord* record = nullptr;  // Ready
        std::vector<reference::FeatureSpan> features;      // Ready
    };

    std::shared_ptr<const reference::ReferenceDB> db_;
    std::vector<Target> targets_;
    unsigned threads_ = 1;
};

// The printed document, pretty with two-space indent and a final line feed:
// "id" ("Query {names}; Targets {accessions}") and "hla_alignments" (query
// name -> null or accession -> match JSON, keys in ascending byte order; a
// repeated query name keeps its later result). Given as consecutive pieces
// (their concatenation is the document) so that it can be written without
// one more copy of its whole text. Matches are serialized on `workers`.
// Error, before any piece exists, when a text cannot be serialized (not
// UTF-8).
Result<std::vector<std::string>> render_report(const std::vector<Query>& queries,
                                               const std::vector<std::string>& targets,
                                               const std::vector<QueryMatches>& results, const Workers& workers);
std::string join(const std::vector<std::string>& pieces);

}  // namespace loxtyper::align
