#pragma once
// The reads of one locus chosen with the guide: every record of the locus's
// regions (and of the alternate MHC contigs the BAM lists) is mapped onto the
// carried locus guide once per run; a record counts for a locus only when a
// gene of it is that locus's, and, under the guide's spanning rule, when that
// gene is spanned. The chosen reads are sampled down to the reservoir depth
// and, under the guide rule, cut to their gene.
//
// A long gene (DRB1, DRB3/4/5, DPA1, DPB1) also takes the reads that cover
// its exons 2 to last. Its alleles differ in length by several kb, nearly
// all of it in intron 1: at one depth per haplotype, a read of a given
// length spans a 16 kb allele far less often than an 11 kb one, so reads
// that span would speak mostly for the short allele. Reads over exons 2 to
// last come from either allele about equally often, and the spanning ones
// are among them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/workers.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/mhc_read_loci.hpp"
#include "loxtyper/reads/read_routing.hpp"
#include "loxtyper/reads/read_selection.hpp"
#include "loxtyper/reads/typed_reads.hpp"
#include "loxtyper/typing/caller.hpp"

namespace loxtyper::reads {

struct GuidedSelectionOptions {
    std::size_t max_depth = 50;  // reservoir size
    bool allow_partial = false;  // any read with a gene of the locus counts
};

// What the records of one locus held, for the log and the report's reasons.
struct GuidedSelection {
    // The reservoir, cut to the locus's gene under the guide rule; each read
    // says whether it spans the gene.
    std::vector<SelectedRead> reads;
    std::size_t seen = 0;            // reads offered to the reservoir
    std::size_t records = 0;         // records in the regions and on the alternate contigs
    std::size_t region_records = 0;  // of them, records in the locus's own regions
    std::size_t spanning = 0;        // of them, reads that span the locus
    std::size_t exons_only = 0;      // reads covering exons 2 to last without spanning
    std::size_t partial = 0;         // reads of the locus's gene that span less
    std::size_t other_loci = 0;      // reads whose genes are all of other loci (paralogs, neighbours)
    bool exon_reads_used = false;    // the reservoir took exon 2 to last reads
};

// Why a locus has no read to type, from what its records held: "gene
// absent" (a DRB3/4/5 locus without reads of its gene), "no reads in the
// region", "only reads of other loci (paralogs or neighbouring genes)", "no
// read carries the gene" (none placed on the guide), "no read spans the gene".
std::string no_reads_reason(const ReadLocus& locus, const GuidedSelection& selection);

// Why a locus whose reads were typed kept none: every read typed to another
// locus ("gene absent" for DRB3/4/5, "only paralog reads" otherwise), or
// "no read typed to the locus" (typing failed or found no allele).
std::string untyped_reason(const ReadLocus& locus, const ExcludedReads& excluded);

// Picks the reads of the loci of one call-reads run. Guide hits are kept by
// record, so the records of the DR block, collected for several loci, are
// mapped once. Not thread-safe: one per run, used from the driver's thread
// (mapping itself runs on the workers it is given).
class ReadRouter {
public:
    // Both must outlive the router. The alternate MHC contigs the BAM's
    // header lists are logged at info level under `log_target`.
    ReadRouter(const typing::Caller& caller, const io::BamReader& bam, std::string_view log_target);

    // The records of the locus's regions, then of the alternate MHC contigs,
    // in order (a record met twice counts once), routed as above. The
    // reference spanning rule applies on the locus's own regions only;
    // records on the alternates are judged by the guide. Errors end the run:
    // a region cannot be queried ("bad fetch: ..."), a record cannot be read,
    // a record name that is not UTF-8, a read that cannot be mapped on the
    // guide. The records are mapped on `workers`.
    Result<GuidedSelection> select(const ReadLocus& locus, const GuidedSelectionOptions& options, ReadSampler& rng,
                                   const Workers& workers);

private:
    const typing::Caller& caller_;
    const io::BamReader& bam_;
    std::vector<LocusRegion> alt_regions_;
    std::map<std::string, std::vector<GeneHit>> genes_;  // by record key
};

}  // namespace loxtyper::reads
