#pragma once
// One record per called haplotype copy, as a typing lab reports it: the call
// and the best allele, its G and P groups, the alleles tied with it, its exon
// differences and where it came from. Plain data, read by the calls table,
// the JSON report and any other writer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/reference/database.hpp"
#include "utils/typing/exon_differences.hpp"
#include "utils/typing/hlatype.hpp"

namespace loxtyper::utils {

// What the typed sequences of a run are.
enum class CallSource : std::uint8_t {
    Record,   // FASTA records (call-consensus)
    Contig,   // loci cut from contigs, named {contig}_{start}_{end} (call-contigs)
    Reads,    // read clusters with their reads (call-reads)
};

struct ContigPlace {
    std::string contig;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

struct CallRecord {
    std::string sample;
    std::string locus;
    int haplotype = 0;      // 1 or 2: the side of the genotype-table row
    std::string source;     // the typed sequence: record, contig target or read cluster
    std::string call;       // as the genotype table prints it ("NoCall" when none)
    std::string best_allele;  // full name of the first best match; empty without one
    std::size_t fields = 0;   // name fields the call resolves (4, 3 or 0 for the locus alone)
    std::string g_group;      // empty when unknown
    std::string p_group;      // empty when unknown (null alleles have none)
    std::size_t tied = 0;     // best matches (tied with the first)
    std::vector<std::string> tied_alleles;
    // Whether every tied allele shares the G group; none without groups.
    std::optional<bool> tied_share_g;
    // Tied alleles with a null, low or questionable expression suffix (N, L, Q).
    std::vector<std::string> tied_expression;
    std::vector<ExonDifference> exon_differences;  // of the best allele
    std::optional<std::size_t> reads;               // reads of the cluster
    std::optional<double> allele_balance;           // the cluster's share of the locus's clustered reads
    std::optional<ContigPlace> contig;
    std::string release;
    std::string note;  // why there is no call
    // "high", "medium" or "low" (confidence_label); "none" without a call.
    std::string confidence;
};

struct CallContext {
    std::string_view sample;
    std::string_view release;
    const ReferenceDB* db = nullptr;  // groups and exon layouts; none leaves them empty
    CallSource source = CallSource::Record;
};

// The record of `t`, one copy of a genotype-table row; `partner` is the
// row's other copy (for the balance of read clusters) or null.
CallRecord call_record(const HlaType& t, int haplotype, const HlaType* partner, const CallContext& context);

// The confidence of a sequence's call: "low" with exon differences to the
// best allele (a novel allele or a sequence error) or none called; "medium"
// when the tied alleles span G groups or include a null, low or questionable
// expression allele; else "high". Read clusters are judged further by their
// read QC.
std::string confidence_label(const CallRecord& r);

// "loxtyper_calls.tsv": its header and the row of one record.
std::vector<std::string> calls_header();
std::vector<std::string> calls_row(const CallRecord& r);

// The GL String of one locus: the tied alleles of a copy joined by "/", the
// copies by "+"; empty when no copy is called.
std::string gl_string(const std::vector<const CallRecord*>& copies);

// "A*01:04N" -> 'N'; 0 when the name ends in a digit.
char expression_suffix(std::string_view allele);

}  // namespace loxtyper::utils
