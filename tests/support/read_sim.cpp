/*
 * Builds a sorted, indexed BAM of simulated long reads. For each locus it joins random flanks, an
 * allele and any planted genes into two haplotype strings, indexes the window's reference with
 * minimap2, copies stretches of the haplotypes with errors and maps the copies back to get
 * position and CIGAR. Reads of all loci gather in one list, which is sorted and written at the
 * end. One random generator serves the whole run, so adding, dropping or reordering a draw changes
 * what comes after it for the same seed.
 */
#include "support/read_sim.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <tuple>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/carried/guide.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/mhc_read_loci.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::test {
namespace {

using io::BamRecord;
using io::CigarOp;

// At the default maximum length of 20000, a read that touches just the allele's first base still
// begins inside the left flank, at offset 2001.
constexpr std::size_t kFlank = 22000;  // random sequence on either side of the allele

std::string random_bases(std::size_t n, std::mt19937_64& rng) {
    static constexpr char kBases[] = "ACGT";
    std::string s(n, 'A');
    for (auto& c : s) c = kBases[rng() % 4];
    return s;
}

// Copies seq[from, to) with errors: mostly one base more or less in a
// homopolymer run, sometimes a substitution.
std::string with_errors(std::string_view seq, double rate, std::mt19937_64& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string out;
    out.reserve(seq.size() + seq.size() / 100);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const char c = seq[i];
        if (u(rng) >= rate) {
            out.push_back(c);
            continue;
        }
        const bool in_run = (i > 0 && seq[i - 1] == c) || (i + 1 < seq.size() && seq[i + 1] == c);
        // Inside a run an error is always an indel; elsewhere it is one 9 times in 10. At rate
        // 0.002 a base outside a run is thus substituted with a chance of about 0.0002.
        if (in_run || u(rng) < 0.9) {
            if (rng() % 2) out.append(2, c);  // insertion; a deletion pushes nothing
        } else {
            static constexpr char kBases[] = "ACGT";
            char alt = c;
            while (alt == c) alt = kBases[rng() % 4];
            out.push_back(alt);
        }
    }
    return out;
}

// Errors after `profile`, at `rate` for this read: a share of them are
// indels of one base inside homopolymer runs (of two bases or more), the rest
// substitutions (two in three) and one-base indels anywhere.
std::string with_profile_errors(std::string_view seq, double rate, const ReadErrorProfile& profile,
                                std::mt19937_64& rng) {
    static constexpr char kBases[] = "ACGT";
    std::vector<bool> in_run(seq.size(), false);
    std::size_t run_bases = 0;
    for (std::size_t i = 0; i < seq.size(); ++i) {
        in_run[i] = (i > 0 && seq[i - 1] == seq[i]) || (i + 1 < seq.size() && seq[i + 1] == seq[i]);
        run_bases += in_run[i] ? 1 : 0;
    }
    // At least 1, so that an empty sequence does not divide by zero.
    const double n = static_cast<double>(std::max<std::size_t>(seq.size(), 1));
    const double run_share = static_cast<double>(run_bases) / n;
    // The two per-base rates are scaled so that their weighted sum is rate again, unless the cap
    // at 1 applies. With rate 0.002, a homopolymer share of 0.7 and 40% of the bases in runs, hp
    // is 0.0014 / 0.4 = 0.0035 and other is 0.0006 / 0.6 = 0.001; 0.4 * 0.0035 + 0.6 * 0.001 gives
    // 0.002.
    const double hp = run_share > 0 ? std::min(1.0, rate * profile.homopolymer_share / run_share) : 0.0;
    const double other =
        run_share < 1 ? std::min(1.0, rate * (1.0 - profile.homopolymer_share) / (1.0 - run_share)) : 0.0;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string out;
    out.reserve(seq.size() + seq.size() / 50);
    for (std::size_t i = 0; i < seq.size(); ++i) {
        const char c = seq[i];
        if (u(rng) >= (in_run[i] ? hp : other)) {
            out.push_back(c);
        } else if (in_run[i]) {
            if (rng() % 2) out.append(2, c);  // a deletion pushes nothing
        } else if (const auto kind = rng() % 3; kind == 0) {
            out.push_back(c);
            out.push_back(kBases[rng() % 4]);  // an inserted base
        } else if (kind == 1) {
            char alt = c;
            while (alt == c) alt = kBases[rng() % 4];
            out.push_back(alt);
        }  // else deleted
    }
    return out;
}

// A read waiting to be sorted and written. The bases stay beside the record because the writer
// takes them as a separate argument.
struct Placed {
    io::BamRecord record;
    std::string seq;
};

Result<std::string> allele_sequence(const reference::GenomicDB& db, const std::string& name) {
    for (const auto& rec : db.records()) {
        if (rec.allele == name) return std::string(rec.sequence);
    }
    return make_error("No genomic record named " + name);
}

// A planted gene's sequence: an allele of the tables, or "guide:{locus}".
Result<std::string> gene_sequence(const reference::GenomicDB& db, const std::string& name) {
    if (!name.starts_with("guide:")) return allele_sequence(db, name);
    auto records = carried::carried_guide_records();
    if (!records) return records.error();
    for (const auto& r : *records) {
        // 6 is the length of "guide:", so "guide:HLA-Y" looks for the locus HLA-Y.
        if (r.locus == name.substr(6)) return r.sequence;
    }
    return make_error("No guide record of " + name);
}

std::string locus_of(const std::string& gene) {
    if (gene.starts_with("guide:")) return gene.substr(6);
    // "HLA-DRB3*01:01" gives "HLA-DRB3"; without a '*' the name comes back whole.
    return gene.substr(0, gene.find('*'));
}

// One gene as it lies in a haplotype of the window.
struct GeneSpan {
    std::string locus;
    // Half open, and counted from the first base of the haplotype string, not in contig
    // coordinates.
    std::int64_t start = 0, end = 0;
};

// Where exon 2 begins and exon 1 ends in an allele (0-based); none when the
// allele lacks either.
std::optional<std::pair<std::int64_t, std::int64_t>> intron1(const reference::ReferenceDB& db,
                                                             const std::string& name) {
    for (const auto& rec : db.genomic.records()) {
        if (rec.allele != name) continue;
        std::int64_t exon1_end = -1, exon2_start = -1;
        for (const auto& f : db.exons.features(reference::strip_quotes(rec.id))) {
            if (f.feature != reference::Feature::Exon) continue;
            // Features count from 1 with an inclusive stop, so the stop already is the 0-based
            // exclusive end, while a start loses one. Exons at 1-73 and 204-473 give the intron
            // [73, 203).
            if (f.number == 1) exon1_end = f.stop;
            if (f.number == 2) exon2_start = static_cast<std::int64_t>(f.start) - 1;
        }
        if (exon1_end < 0 || exon2_start <= exon1_end) return std::nullopt;
        return std::make_pair(exon1_end, exon2_start);
    }
    return std::nullopt;
}

}  // namespace

// The writer is created after the reads of all loci are placed, so an unknown locus or allele, or
// a read that fails to map, returns an error before the BAM is begun.
Status simulate_bam(const std::filesystem::path& bam, const ReadSimOptions& options) {
    auto db = carried::load_carried_db();
    if (!db) return db.error();
    // The standard fixes the engine's numbers but not how the std distributions use them, so
    // another standard library may give other reads for the same seed.
    std::mt19937_64 rng(options.seed);
    std::vector<Placed> placed;
    // Chromosome 6 is entry 0, which is why tid 0 stands for it below; alternate contigs are
    // appended as loci name them, and loci with the same contig share an entry.
    std::vector<io::BamContig> header{{options.chr6_in_header ? "chr6" : "6", kChr6Length}};
    const auto& loci = reads::READ_LOCI();

    for (const SimLocus& locus : options.loci) {
        auto entry = loci.find(locus.locus);
        if (entry == loci.end()) return make_error("No region for " + locus.locus);
        const reads::LocusRegion& region = entry->second.regions.front();
        const bool guided = entry->second.span_rule == reads::SpanRule::Guide;
        // For a guided locus the allele is set one margin inside the region, for others at the
        // region's start.
        const std::int64_t gene_start =
            static_cast<std::int64_t>(region.start + (guided ? reads::kReadRegionMargin : 0));
        std::int32_t tid = 0;
        if (locus.contig != "chr6") {
            auto known = std::find_if(header.begin(), header.end(),
                                      [&](const io::BamContig& c) { return c.name == locus.contig; });
            if (known == header.end()) {
                header.push_back({locus.contig, 5000000});
                // push_back may move the vector's storage, so the iterator is taken afresh.
                known = header.end() - 1;
            }
            tid = static_cast<std::int32_t>(known - header.begin());
        }
        auto a1 = allele_sequence((*db)->genomic, locus.allele1);
        if (!a1) return a1.error();
        auto a2 = allele_sequence((*db)->genomic, locus.allele2);
        if (!a2) return a2.error();

        // Offset x in the window lies at window_start + x on the contig. A gene start of 1000000
        // gives a window start of 978000, and the allele at offset 22000 falls on 1000000 again.
        const std::int64_t window_start =
            (tid == 0 ? gene_start : locus.contig_start) - static_cast<std::int64_t>(kFlank);
        const std::int64_t allele_start = static_cast<std::int64_t>(kFlank);
        // Both haplotypes are built from these same flanks, so apart from read errors they differ
        // only in their alleles and planted genes.
        const std::string left = random_bases(kFlank, rng);
        const std::string right = random_bases(kFlank, rng);
        std::string haplotype[2];
        std::vector<GeneSpan> genes[2];
        const std::vector<std::string>* extras[2] = {&locus.extra1, &locus.extra2};
        for (int h = 0; h < 2; ++h) {
            const std::string& allele = h == 0 ? *a1 : *a2;
            haplotype[h] = left + allele;
            genes[h].push_back({locus.locus, allele_start, static_cast<std::int64_t>(haplotype[h].size())});
            for (const std::string& extra : *extras[h]) {
                auto seq = gene_sequence((*db)->genomic, extra);
                if (!seq) return seq.error();
                // The first gene is an insertion into the flank both
                // haplotypes share, so reads of the allele map past it.
                haplotype[h] +=
                    extra == extras[h]->front() ? right.substr(0, locus.spacer) : random_bases(locus.spacer, rng);
                // Taken after the spacer and before the gene is added, so the span holds the gene
                // alone.
                const auto from = static_cast<std::int64_t>(haplotype[h].size());
                haplotype[h] += *seq;
                genes[h].push_back({locus_of(extra), from, static_cast<std::int64_t>(haplotype[h].size())});
            }
            // The flank follows whole, including the bases already used as spacer. Against a
            // reference without the planted genes, a gene of 13000 bases with a spacer of 2500
            // therefore reads as one insertion of 15500.
            haplotype[h] += right;
        }
        const std::string reference = locus.planted_off_reference ? left + *a1 + right : haplotype[0];
        // Class I reads span the locus's GRCh38 region or the allele, whichever is longer.
        const auto region_len = static_cast<std::int64_t>(region.end - region.start);
        for (int h = 0; h < 2 && !guided; ++h) {
            // The difference between this allele's length and allele 1's is added so that both
            // spans end equally far past their alleles. With a region of 3500 and alleles of 3300
            // and 3310 bases, the spans become 3500 and 3510 long, both reaching 200 bases beyond
            // the allele.
            const std::int64_t allele_len = genes[h][0].end - genes[h][0].start;
            genes[h][0].end = allele_start + std::max<std::int64_t>(region_len, static_cast<std::int64_t>(a1->size())) +
                              allele_len - static_cast<std::int64_t>(a1->size());
        }

        // Made anew for each locus over its own window, so hit positions are window offsets.
        auto aligner = align::SeqAligner::with_preset("map-hifi", 1);
        if (!aligner) return aligner.error();
        aligner->enable_cigar();
        if (auto s = aligner->set_index_sequence(reference); !s) return s;

        std::uniform_int_distribution<std::size_t> length(options.min_length, options.max_length);
        // A read copied from `source` with the errors the options ask for.
        auto read_from = [&](std::string_view source) {
            if (!options.profile) return with_errors(source, options.error_rate, rng);
            // Drawn once per read, before its bases are copied: an error rate of 0.002 with a
            // spread of 0.5 gives the read a rate between 0.001 and 0.003.
            const double spread = options.profile->rate_spread;
            const double rate =
                options.error_rate * std::uniform_real_distribution<double>(1.0 - spread, 1.0 + spread)(rng);
            return with_profile_errors(source, rate, *options.profile, rng);
        };
        // Maps one read and queues its record. may_miss decides whether a read without a usable
        // forward hit is an error or is laid over the allele.
        auto place = [&](const std::string& seq, std::string name, std::size_t n, bool may_miss) -> Status {
            auto hits = aligner->map(seq, false);
            if (!hits) return hits.error();
            Placed p;
            p.record.name = std::move(name);
            p.record.flag = (n % 2) ? 16 : 0;  // the stored bases are on the reference strand either way
            p.record.tid = tid;
            p.record.mapq = 60;
            // Only the first hit counts. The haplotypes are written on the reference strand, so a
            // reverse hit is treated like no hit.
            if (hits->empty() || !hits->front().alignment || hits->front().reverse) {
                if (!may_miss) return make_error("Simulated read does not map back: " + locus.locus);
                // A gene the reference lacks: over the allele, as one block.
                p.record.pos = window_start + allele_start;
                p.record.cigar.push_back({0, static_cast<std::uint32_t>(seq.size())});
            } else {
                const align::AlignHit& hit = hits->front();
                p.record.pos = window_start + hit.target_start;
                // 4 is the place of S in "MIDNSHP=X", BAM's order of operations. The unaligned
                // ends stay as soft clips so that the CIGAR accounts for the whole stored
                // sequence: 10000 bases aligned from 20 to 9990 get 20S in front and 10S behind.
                if (hit.query_start > 0) p.record.cigar.push_back({4, static_cast<std::uint32_t>(hit.query_start)});
                for (const auto& [oplen, op] : hit.alignment->cigar) {
                    p.record.cigar.push_back(
                        {static_cast<std::uint32_t>(std::string_view("MIDNSHP=X").find(op)), oplen});
                }
                if (hit.query_end < hit.query_len) {
                    p.record.cigar.push_back({4, static_cast<std::uint32_t>(hit.query_len - hit.query_end)});
                }
            }
            p.seq = seq;
            placed.push_back(std::move(p));
            return {};
        };
        // A read length that can span [from, to) with 200 bases clear on both sides.
        auto spanning_length = [&](std::int64_t span) {
            auto len = static_cast<std::int64_t>(length(rng));
            // The excess comes from the length already drawn, which varies the result without
            // another draw. For a span of 10000, a length of 9500 becomes 10400 + 500 = 10900.
            if (len < span + 400) len = span + 400 + len % 3000;
            return len;
        };
        // Clear of the span by 200 bases, so the alignment's ends cannot fall inside it.
        auto spanning_start = [&](const std::string& hap, std::int64_t from, std::int64_t to, std::int64_t len) {
            // For a span of [22000, 25500) and a length of 10000, starts run from 15700 to 21800.
            // Should the haplotype's end push hi below lo, lo is used and substr cuts the read
            // short at that end.
            const std::int64_t lo = std::max<std::int64_t>(0, to + 200 - len);
            const std::int64_t hi = std::min<std::int64_t>(from - 200, static_cast<std::int64_t>(hap.size()) - len);
            return std::uniform_int_distribution<std::int64_t>(lo, std::max(lo, hi))(rng);
        };

        for (int h = 0; h < 2; ++h) {
            const std::string& hap = haplotype[h];
            const std::string prefix = "_h" + std::to_string(h + 1) + "_";
            const GeneSpan& main = genes[h][0];
            std::optional<std::pair<std::int64_t, std::int64_t>> intron;
            if (locus.partial_from_exon2) {
                intron = intron1(**db, h == 0 ? locus.allele1 : locus.allele2);
                if (!intron) return make_error("No exon 1 and 2 in " + locus.allele1);
            }
            // The override applies to haplotype 2's reads of the main locus; reads of planted
            // genes keep spanning_per_haplotype.
            const std::size_t spanning_reads =
                h == 1 && locus.spanning_second ? *locus.spanning_second : locus.spanning_per_haplotype;
            std::size_t reads = spanning_reads + locus.partial_per_haplotype;
            if (locus.depth_per_haplotype > 0) {
                // The reads that overlap the locus at that depth.
                const double mean =
                    (static_cast<double>(options.min_length) + static_cast<double>(options.max_length)) / 2;
                // A read overlaps the locus from about mean + locus length different starts, and
                // covers a given base from mean of them. Depth 15 with a mean of 14000 and a locus
                // of 3500 gives 15 * 17500 / 14000 = 18.75, rounded to 19 reads.
                reads = static_cast<std::size_t>(std::lround(
                    locus.depth_per_haplotype * (mean + static_cast<double>(main.end - main.start)) / mean));
            }
            for (std::size_t n = 0; n < reads; ++n) {
                bool spanning = n < spanning_reads;
                std::int64_t len = 0, from = 0;
                if (locus.depth_per_haplotype > 0) {
                    len = std::min(static_cast<std::int64_t>(length(rng)), static_cast<std::int64_t>(hap.size()));
                    // The bounds are the first and last starts that still share a base with the
                    // locus: for [22000, 25500) and a length of 10000, 12001 and 25499.
                    const std::int64_t lo = std::max<std::int64_t>(0, main.start - len + 1);
                    const std::int64_t hi = std::min(main.end - 1, static_cast<std::int64_t>(hap.size()) - len);
                    from = std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
                    // Here spanning follows from where the read fell and affects just its name.
                    spanning = from <= main.start && from + len >= main.end;
                } else if (spanning) {
                    len = spanning_length(main.end - main.start);
                    from = spanning_start(hap, main.start, main.end, len);
                } else if (intron) {
                    // From intron 1 to past the allele's end.
                    from =
                        main.start + std::uniform_int_distribution<std::int64_t>(
                                         intron->first + 50, std::max(intron->first + 50, intron->second - 100))(rng);
                    // The start lies at least 50 bases past exon 1, which leaves that exon out. In
                    // an intron [73, 203) the upper bound of 103 is below 123, so the start is
                    // fixed at 123, 80 bases before exon 2.
                    len = main.end - from + std::uniform_int_distribution<std::int64_t>(300, 3000)(rng);
                } else {
                    // Beginning at least 500 bases in, the read misses the allele's start whatever
                    // its length.
                    len = static_cast<std::int64_t>(length(rng));
                    // Starts inside the locus.
                    from = std::uniform_int_distribution<std::int64_t>(main.start + 500, main.start + 1500)(rng);
                }
                const std::string seq = read_from(std::string_view(hap).substr(from, len));
                // n runs on across both kinds, so after 30 spanning reads the first partial one is
                // number 30.
                const std::string name = locus.locus + prefix + (spanning ? "" : "partial_") + std::to_string(n);
                if (auto st = place(seq, name, n, false); !st) return st;
            }
            // Entry 0 is the main allele, handled above. These reads may miss, since the reference
            // can lack the planted gene.
            for (std::size_t g = 1; g < genes[h].size(); ++g) {
                const GeneSpan& gene = genes[h][g];
                for (std::size_t n = 0; n < locus.spanning_per_haplotype; ++n) {
                    const std::int64_t len = spanning_length(gene.end - gene.start);
                    const std::int64_t from = spanning_start(hap, gene.start, gene.end, len);
                    const std::string seq = read_from(std::string_view(hap).substr(from, len));
                    if (auto st = place(seq, gene.locus + prefix + std::to_string(n), n, true); !st) return st;
                }
            }
            for (std::size_t n = 0; n < locus.spanning_all_per_haplotype; ++n) {
                // Genes are stored in the order they were joined, so the first start and the last
                // end enclose them all.
                const std::int64_t first = genes[h].front().start, last = genes[h].back().end;
                const std::int64_t len = spanning_length(last - first);
                const std::int64_t from = spanning_start(hap, first, last, len);
                const std::string seq = read_from(std::string_view(hap).substr(from, len));
                if (auto st = place(seq, locus.locus + prefix + "all_" + std::to_string(n), n, true); !st) return st;
            }
        }
    }

    // Indexing needs coordinate order. The stable sort keeps reads at equal positions in the order
    // they were made, so ties do not vary between runs.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.record.tid, a.record.pos) < std::tie(b.record.tid, b.record.pos);
    });
    auto writer = io::BamWriter::create(bam, header);
    if (!writer) return writer.error();
    for (const Placed& p : placed) {
        if (auto s = writer->write(p.record, p.seq); !s) return s;
    }
    // Closed before indexing, because the index is built from the finished file on disk.
    if (auto s = writer->close(); !s) return s;
    return io::index_bam(bam);
}

}  // namespace loxtyper::test
