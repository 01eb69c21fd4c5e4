#pragma once
// The loci call-reads types and where their reads are collected: GRCh38
// coordinates of each gene (the IPD-IMGT/HLA reference allele as it lies on
// the primary assembly, or the annotated gene where there is none), widened
// by a margin, and the alternate MHC contigs a BAM's header lists. A region
// only collects reads: which locus a read carries, and whether it spans it,
// is decided on the read itself with the carried locus guide (read_routing).
// HLA-A, -B and -C keep their own regions and spanning rule (hg38_loci).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/hg38_loci.hpp"

namespace loxtyper::reads {

// How far beyond the gene a region reaches: alleles of one gene differ in
// length by several kb, and a read carrying a longer allele than GRCh38's
// still overlaps the widened region.
inline constexpr std::uint64_t kReadRegionMargin = 5000;

enum class SpanRule {
    Reference,  // the record's alignment covers the region on GRCh38 (class I)
    Guide,      // the read's guide hit covers its guide record (read space)
};

struct ReadLocus {
    std::string name;
    // Where its reads are looked for on chr6 (margin included); several
    // regions for a gene GRCh38 lacks.
    std::vector<LocusRegion> regions;
    SpanRule span_rule = SpanRule::Guide;
    // Long genes (DRB1, DRB3/4/5, DPA1, DPB1) fall back on reads that cover
    // exon 2 to the last exon when too few reads span them.
    bool long_gene = false;
    // DRB3, DRB4, DRB5: a haplotype carries one of them or none, so no reads
    // means "absent", not a failed call.
    bool presence_only = false;
};

// Every locus call-reads types, by name; built on first use, then read-only.
const std::map<std::string, ReadLocus>& READ_LOCI();

// The locus whose exons decide between paralogs: a read of the DRB family
// counts for the DRB locus whose alleles match its exons best, whatever the
// guide or the mapper said. None for the other loci.
bool decided_by_exons(std::string_view locus);

// The loci of the DRB paralog family call-reads types (DRB1, DRB3, DRB4, DRB5).
const std::vector<std::string>& drb_family();

// The alternate MHC contigs of GRCh38 that the BAM's header lists, each as
// one region over the whole contig, in header order.
std::vector<LocusRegion> alt_mhc_regions(const io::BamReader& bam);

// The DRB3/4/5 gene that goes with a DRB1 allele's serological lineage
// (DR51 -> DRB5, DR52 -> DRB3, DR53 -> DRB4), an empty text for lineages
// that carry none (DR1, DR8, DR10), none when the first field is unknown.
std::optional<std::string> expected_drb345(std::string_view drb1_allele);

// The warning due when the DRB3/4/5 genes found (loci with a call) differ
// from those the DRB1 alleles called bring; none when they agree, or when a
// DRB1 lineage is unknown.
std::optional<std::string> drb_lineage_mismatch(const std::vector<std::string>& drb1_alleles,
                                                const std::set<std::string>& drb345_found);

}  // namespace loxtyper::reads
