#pragma once
// The sample's report page, loxtyper_report.html: one self-contained HTML
// file (inline CSS and SVG, no script, nothing fetched) drawn from the same
// genotype as the JSON document. Every command shows the genotype and, per
// call, the best allele's exons and introns coloured by identity with the
// differences marked; call-reads adds, per locus, its reads in the plane of
// the clustering, the fate of every read and the exon coverage of each
// called allele; call-contigs adds the MHC contigs drawn to scale with the
// loci cut from them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "loxtyper/reference/database.hpp"
#include "loxtyper/typing/read_evidence.hpp"
#include "loxtyper/typing/report.hpp"

namespace loxtyper::typing {

struct RunInfo {
    std::string command;       // "call-reads"
    std::string command_line;  // as given, each argument shell-quoted
    double seconds = 0.0;      // from start to the report
};

// ---- call-contigs -------------------------------------------------------------

struct ContigLocus {
    std::string locus;
    std::string target;  // the typed record, "{contig}_{start}_{stop}"
    std::int64_t start = 0;
    std::int64_t stop = 0;
    bool reverse = false;
};

struct ContigView {
    std::string name;
    std::int64_t length = 0;
    std::vector<ContigLocus> loci;  // by start
};

struct HaplotypeContigs {
    int haplotype = 1;
    std::string fasta;                // the haplotype's assembly FASTA
    std::vector<ContigView> contigs;  // the MHC contigs written for it
    // The haplotype's other contigs (decoys, unplaced and the rest of the
    // genome): how many, and the first of them by name.
    std::size_t elsewhere_total = 0;
    std::vector<std::string> elsewhere;
};

// ---- the page -------------------------------------------------------------------

struct ReportPage {
    RunInfo run;
    // The tables the calls were made with, for the allele's features; none
    // leaves out the feature drawings.
    const reference::ReferenceDB* db = nullptr;
    std::optional<std::vector<ReadLocusView>> reads;       // call-reads
    std::optional<std::vector<HaplotypeContigs>> contigs;  // call-contigs
};

// The records of the calls table by locus, as the report builds them: the
// page shows their groups, confidence and flags as the table states them.
using CallRecordsByLocus = std::map<std::string, std::vector<CallRecord>>;

// The page as text. `max_matches` and `release` as for the JSON document.
std::string render_report_page(const SampleHlaGenotype& genotype, const CallRecordsByLocus& records,
                               const ReportPage& page, std::size_t max_matches, std::string_view release);

// The name of the page beside the report prefix: prefix with extension "html".
std::filesystem::path report_page_path(const std::filesystem::path& prefix);

}  // namespace loxtyper::typing
