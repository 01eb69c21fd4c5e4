/*
 * Builds random contigs with genes at known places and writes them as FASTA or BAM. make_contig
 * records each gene's span while it joins the pieces, and the finished contigs go to the FASTA
 * writer directly or to the BAM writer through placements. A placement only points to its contig,
 * which must stay alive until the BAM is written. All bases come from the caller's generator, so
 * the same seed and the same order of calls give the same contigs.
 */
#include "support/assembly_fixture.hpp"

#include <algorithm>
#include <fstream>
#include <tuple>

#include <htslib/bgzf.h>
#include <zlib.h>

#include "loxtyper/io/bam.hpp"
#include "loxtyper/io/fasta.hpp"
#include "loxtyper/typing/caller.hpp"

namespace loxtyper::test {

std::string random_bases(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, 'A');
    // Four letters fit two random bits exactly, so each base is equally likely without a
    // distribution object.
    for (char& c : s) c = "ACGT"[rng() & 3];
    return s;
}

Status write_bgzip(const std::filesystem::path& path, const std::string& text) {
    BGZF* out = bgzf_open(path.c_str(), "w");
    if (!out) return make_error("Cannot create " + path.string());
    const bool written = bgzf_write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Closing flushes what is still buffered, so a full disk may show only here. The close stands
    // first in the condition so that it also runs after a failed write.
    if (bgzf_close(out) != 0 || !written) return make_error("Cannot write " + path.string());
    return {};
}

Status write_gzip(const std::filesystem::path& path, const std::string& text) {
    gzFile out = gzopen(path.c_str(), "wb");
    if (!out) return make_error("Cannot create " + path.string());
    // gzwrite returns 0 on an error, so empty text skips the call instead of relying on that
    // value.
    const bool written =
        text.empty() || gzwrite(out, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
    if (gzclose(out) != Z_OK || !written) return make_error("Cannot write " + path.string());
    return {};
}

SyntheticContig make_contig(std::mt19937_64& rng, std::string name, const std::vector<Gene>& genes, std::size_t spacer,
                            bool reverse) {
    SyntheticContig contig{std::move(name), random_bases(rng, spacer), {}};
    for (const Gene& g : genes) {
        // With a spacer of 1000 and a gene of 3000 bases, the span is 1000 to 4000 and the contig
        // ends at 5000.
        const auto start = static_cast<std::int64_t>(contig.sequence.size());
        contig.sequence += g.sequence;
        contig.genes.push_back(PlantedGene{g, start, static_cast<std::int64_t>(contig.sequence.size())});
        contig.sequence += random_bases(rng, spacer);
    }
    if (reverse) {
        const auto len = static_cast<std::int64_t>(contig.sequence.size());
        contig.sequence = *typing::reverse_complement(contig.sequence);
        // Start and stop swap roles when mirrored: on a contig of 9000 bases, 1000 to 4000 becomes
        // 5000 to 8000. The genes keep their list order, so their starts now descend, and each
        // gene's own sequence stays forward.
        for (PlantedGene& p : contig.genes) p = PlantedGene{p.gene, len - p.stop, len - p.start};
    }
    return contig;
}

void write_contigs_fasta(const std::filesystem::path& path, std::span<const SyntheticContig> contigs) {
    std::string text;
    for (const SyntheticContig& c : contigs) io::append_fasta_record(text, c.name, c.sequence, 80);
    std::ofstream(path, std::ios::binary) << text;
}

Status write_assembly_bam(const std::filesystem::path& path, std::vector<Placement> placements, BamShape shape) {
    std::vector<io::BamContig> header{{"chr1", kChr1Length}};
    if (shape.chr6) header.push_back({"chr6", kChr6Length});
    for (const BamContigName& alt : shape.alt_contigs) header.push_back({alt.name, alt.length});
    // A name the header lacks gives -1 just as an empty one does, so a placement on chr6 without
    // chr6 in the header becomes an unmapped record.
    auto tid = [&header](const Placement& p) -> std::int32_t {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i].name == p.chrom) return static_cast<std::int32_t>(i);
        }
        return -1;
    };
    // Coordinate order; unmapped records last.
    std::stable_sort(placements.begin(), placements.end(), [&](const Placement& a, const Placement& b) {
        // As an unsigned number -1 becomes 4294967295, which sorts after every real contig.
        // Placements at the same position keep the order they were given in.
        const auto ta = static_cast<std::uint32_t>(tid(a)), tb = static_cast<std::uint32_t>(tid(b));
        return std::tie(ta, a.pos) < std::tie(tb, b.pos);
    });
    auto writer = io::BamWriter::create(path, header);
    if (!writer) return writer.error();
    for (const Placement& p : placements) {
        io::BamRecord rec;
        rec.name = p.contig->name;
        rec.tid = tid(p);
        if (rec.tid < 0) {
            rec.flag = 4;
        } else {
            rec.flag = p.reverse ? 16 : 0;
            rec.pos = p.pos;
            rec.mapq = 60;
            // Operation 0 is M in BAM, here one run over the whole contig.
            rec.cigar.push_back(io::CigarOp{0, static_cast<std::uint32_t>(p.contig->sequence.size())});
        }
        if (auto st = writer->write(rec, p.contig->sequence); !st) return st;
    }
    // The file must be complete on disk before the index is built from it.
    if (auto st = writer->close(); !st) return st;
    if (shape.indexed) return io::index_bam(path);
    return {};
}

}  // namespace loxtyper::test
