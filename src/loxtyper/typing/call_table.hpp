#pragma once
// One record per called haplotype copy, as a typing lab reports it: the call
// and the best allele, its G and P groups, the alleles tied with it, its exon
// differences and where it came from. Plain data, read by the calls table,
// the JSON report and any other writer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/reference/database.hpp"
#include "loxtyper/typing/exon_differences.hpp"
#include "loxtyper/typing/hlatype.hpp"
#include "loxtyper/typing/read_evidence.hpp"

namespace loxtyper::typing {

// What the typed sequences of a run are.
enum class CallSource : std::uint8_t {
    Record,  // FASTA records (call-consensus)
    Contig,  // loci cut from contigs, named {contig}_{start}_{end} (call-contigs)
    Reads,   // read clusters with their reads (call-reads)
};

struct ContigPlace {
    std::string contig;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// call-reads: the read QC of a copy's locus and cluster.
struct ReadQc {
    ReadCounts counts;                                  // the locus's reads
    bool partial_reads = false;                         // the locus was typed in partial-read mode
    std::optional<double> balance_p;                    // two clusters: even_split_p of the smaller
    std::optional<ClusterSupport> cluster;              // none for a locus without a call
    std::map<std::int32_t, std::size_t> exon_coverage;  // the cluster's reads per exon of the best allele
};

struct CallRecord {
    std::string sample;
    std::string locus;
    int haplotype = 0;        // 1 or 2: the side of the genotype-table row
    std::string source;       // the typed sequence: record, contig target or read cluster
    std::string call;         // as the genotype table prints it ("NoCall" when none)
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
    std::optional<std::size_t> reads;              // reads of the cluster
    std::optional<double> allele_balance;          // the cluster's share of the locus's clustered reads
    std::optional<ContigPlace> contig;
    std::string release;
    std::string note;  // why there is no call
    // "high", "medium" or "low" (judge_confidence); "none" without a call.
    std::string confidence;
    std::string confidence_reason;  // what lowered it below "high"; empty for "high" and "none"
    std::optional<ReadQc> read_qc;  // call-reads
};

struct CallContext {
    std::string_view sample;
    std::string_view release;
    const reference::ReferenceDB* db = nullptr;  // groups and exon layouts; none leaves them empty
    CallSource source = CallSource::Record;
    // call-reads: what became of the reads of each locus, and the loci typed
    // in partial-read mode; none for the other commands.
    const std::vector<ReadLocusView>* read_loci = nullptr;
    const std::vector<std::string>* partial_read_loci = nullptr;
};

// The record of `t`, one copy of a genotype-table row; `partner` is the
// row's other copy (for the balance of read clusters) or null.
CallRecord call_record(const HlaType& t, int haplotype, const HlaType* partner, const CallContext& context);

// The record of a locus asked for that has no call: its reason in the note,
// confidence "none", and (call-reads) the locus's read counts.
CallRecord uncalled_record(const std::string& locus, const std::string& reason, const CallContext& context);

struct Confidence {
    std::string label;   // "high", "medium", "low" or "none"
    std::string reason;  // why it is not "high"; empty for "high" and "none"
};

// The confidence of a call. The sequence decides first: "none" without a
// call; "low" with exon differences to the best allele (a novel allele or a
// sequence error); "medium" when the tied alleles span G groups or include a
// null, low or questionable expression allele; else "high". A read cluster
// (read_qc set) can then only lower it, by the weakest of its read evidence:
//   low     the cluster holds fewer than 3 reads, or the locus was typed in
//           partial-read mode (too few reads spanned it);
//   medium  the cluster holds fewer than 10 reads; or, with two clusters,
//           their split is clearly uneven (binomial p of an even split below
//           0.01 and the smaller cluster under 30 % of the reads: 80:20 at
//           30 reads gives p 0.0014); or the called allele leads the
//           runner-up by at least one exon edit in no more than half of the
//           cluster's reads.
// A single cluster (a homozygous call) is never marked down for balance.
Confidence judge_confidence(const CallRecord& r);
// judge_confidence's label.
std::string confidence_label(const CallRecord& r);

// "loxtyper_calls.tsv": its header and the row of one record.
std::vector<std::string> calls_header();
std::vector<std::string> calls_row(const CallRecord& r);

// The GL String of one locus: the tied alleles of a copy joined by "/", the
// copies by "+"; empty when no copy is called.
std::string gl_string(const std::vector<const CallRecord*>& copies);

// "A*01:04N" -> 'N'; 0 when the name ends in a digit.
char expression_suffix(std::string_view allele);

}  // namespace loxtyper::typing
