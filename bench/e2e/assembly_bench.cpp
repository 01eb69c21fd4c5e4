// extract-asm and call-contigs end to end on a synthetic two-haplotype
// assembly of about 4 Mb of MHC contigs per haplotype: random background
// with one whole-gene allele of every locus the carried tables and the guide
// share planted in chromosome order (a class I and a class II contig per
// haplotype), and a BAM placing the contigs on chr6. Prints wall time and
// peak memory of each command; asserts nothing.
//   assembly_bench [loxtyper binary] [threads=2] [Mb per haplotype=4]
// With LOXTYPER_BENCH_KEEP set, the work directory is kept and named.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "loxtyper/assembly/extract.hpp"
#include "support/alleles.hpp"
#include "support/assembly_fixture.hpp"

namespace fs = std::filesystem;
using namespace loxtyper::test;

namespace {

// Loci in their order along chr6 (GRCh38); class II from HLA-DRA on.
const std::vector<std::string> kClassI = {"HLA-F", "HLA-V", "HLA-G", "HLA-H", "HLA-K", "HLA-A", "HLA-U",
                                          "HLA-J", "HLA-W", "HLA-T", "HLA-L", "HLA-N", "HLA-P", "HLA-E",
                                          "HLA-C", "HLA-B", "HLA-S", "MICA",  "MICB",  "HLA-Y", "HLA-HFE"};
// Each of the two lists becomes one contig per haplotype, with genes planted in list order, so
// moving a name here moves the gene on the contig.
const std::vector<std::string> kClassII = {"HLA-DRA",  "HLA-DRB5", "HLA-DRB6", "HLA-DRB3", "HLA-DRB2", "HLA-DRB4",
                                           "HLA-DRB7", "HLA-DRB8", "HLA-DRB1", "HLA-DQA1", "HLA-DQB1", "HLA-DQA2",
                                           "HLA-DQB2", "HLA-DOB",  "TAP1",     "HLA-DMB",  "HLA-DMA",  "HLA-DOA",
                                           "HLA-DPA1", "HLA-DPB1", "HLA-DPA2", "HLA-DPB2"};

// A status of -1 stands for a command that did not exit normally, for example one killed by a
// signal.
struct Measure {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
};

// Forks, runs argv[0] in the child with stderr sent to `log`, and waits for it. execv does not
// search PATH, so argv[0] must be a usable path. wait4 reports the usage of the child it waited
// for, which keeps the peak memory of one command out of the figure for the next.
Measure run_measured(const std::vector<std::string>& argv, const fs::path& log) {
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Redirecting after the fork leaves the parent's own stderr where it was.
        std::FILE* err = std::freopen(log.c_str(), "w", stderr);
        if (!err) std::_Exit(127);
        std::vector<char*> args;
        // execv takes pointers to non-const char but does not change the strings. They belong to
        // `argv`, which outlives the call.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Reached only when execv fails. _Exit rather than exit keeps the child from flushing its
        // copy of the parent's buffered stdout, which would print earlier lines twice.
        std::_Exit(127);
    }
    int wstatus = 0;
    rusage usage{};
    ::wait4(pid, &wstatus, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    // Linux gives ru_maxrss in KiB, hence the division by 1024 where main prints MiB.
    m.max_rss_kib = usage.ru_maxrss;
    return m;
}

// Genes spread evenly over a contig of about `length` bases.
std::vector<Gene> genes_of(const Reference& ref, const std::vector<std::string>& loci,
                           const std::set<std::string>& guide_loci, std::size_t hap, std::vector<std::string>& used) {
    std::vector<Gene> genes;
    for (const std::string& locus : loci) {
        // Loci the guide does not cover are left out, as are those without an allele below.
        // Neither test depends on `hap`, so both haplotypes carry the same loci.
        if (!guide_loci.contains(locus)) continue;
        // Whole genes: the longest of the first few, which spares partial
        // genomic records of a few exons and introns.
        auto alleles = ref.unique_alleles(locus, 10);
        if (alleles.empty()) continue;
        // A stable sort keeps alleles of equal length in their given order, so the choice is the
        // same on each run.
        std::stable_sort(alleles.begin(), alleles.end(),
                         [](const Allele& x, const Allele& y) { return x.sequence.size() > y.sequence.size(); });
        // Haplotype 0 takes the longest allele and haplotype 1 the second longest. With a single
        // allele, min(1, 0) gives index 0 and the locus is homozygous.
        const Allele& a = alleles[std::min(hap, alleles.size() - 1)];
        genes.push_back(Gene{locus, a.name, a.sequence});
        // Recorded for the first haplotype only, so that main prints loci per haplotype and not
        // twice that number.
        if (hap == 0) used.push_back(locus);
    }
    return genes;
}

// Shares the bases not taken by genes among one more gap than there are genes. For 2,000,000 bases
// with 19 genes of 300,000 bases in total, that is 1,700,000 / 20 = 85,000. When the genes alone
// fill the length, the fixed 1000 avoids an unsigned subtraction that would wrap, and the contig
// comes out longer than asked.
std::size_t spacer_for(const std::vector<Gene>& genes, std::size_t length) {
    std::size_t bases = 0;
    for (const Gene& g : genes) bases += g.sequence.size();
    return bases >= length ? 1000 : (length - bases) / (genes.size() + 1);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path bin = argc > 1 ? fs::path(argv[1]) : fs::path();
    if (bin.empty() && std::getenv("LOXTYPER_BIN")) bin = std::getenv("LOXTYPER_BIN");
    // The last resort after the argument and the environment is a path relative to this program:
    // /build/bench/assembly_bench looks for /build/loxtyper.
    if (bin.empty()) bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "loxtyper";
    const std::string threads = argc > 2 ? argv[2] : "2";
    // atof gives 0 for text that is not a number; spacer_for then falls back to its fixed gap.
    const double mb = argc > 3 ? std::atof(argv[3]) : 4.0;
    if (!fs::exists(bin)) {
        std::cerr << "no loxtyper binary at " << bin << " (pass it as the first argument)\n";
        return 1;
    }

    Reference ref;
    if (!ref.error().empty()) {
        std::cerr << "carried tables unreadable: " << ref.error() << "\n";
        return 1;
    }
    auto guide = loxtyper::assembly::build_extract_guide(50);
    if (!guide) {
        std::cerr << guide.error().message << "\n";
        return 1;
    }
    // Half for each class: 4 Mb per haplotype makes two contigs of about 2,000,000 bases.
    const auto per_contig = static_cast<std::size_t>(mb * 1e6 / 2);
    // The fixed seed keeps the input the same from run to run, so timings can be compared.
    std::mt19937_64 rng(7);
    std::vector<std::string> loci;
    std::vector<SyntheticContig> haps[2];
    for (std::size_t hap = 0; hap < 2; ++hap) {
        for (const auto* cls : {&kClassI, &kClassII}) {
            const auto genes = genes_of(ref, *cls, guide->valid_loci, hap, loci);
            const std::string name = "h" + std::to_string(hap + 1) + (cls == &kClassI ? "_classI" : "_classII");
            haps[hap].push_back(make_contig(rng, name, genes, spacer_for(genes, per_contig)));
        }
    }

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/loxtyper-assembly-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path work = tmpl;
    write_contigs_fasta(work / "hap1.fa", haps[0]);
    write_contigs_fasta(work / "hap2.fa", haps[1]);
    // These pointers lead into the vectors in `haps`, so they may be taken only once the last
    // contig has been added; growth would move the elements.
    std::vector<Placement> placements{{&haps[0][0], "chr6", 29890000, false},
                                      {&haps[1][0], "chr6", 29890100, false},
                                      {&haps[0][1], "chr6", 32430000, false},
                                      {&haps[1][1], "chr6", 32430100, false}};
    if (auto st = write_assembly_bam(work / "sample.bam", placements); !st) {
        std::cerr << st.error().message << "\n";
        return 1;
    }
    // Measured on the finished contigs of the first haplotype, since rounding and the fixed gap
    // can make them differ from the length asked for.
    std::size_t bases = 0;
    for (const auto& c : haps[0]) bases += c.sequence.size();
    std::printf("assembly: %zu loci planted per haplotype, %.2f Mb of contigs per haplotype, -j %s\n", loci.size(),
                static_cast<double>(bases) / 1e6, threads.c_str());

    // The commands run one after the other on the same input, each with its own output directory
    // and log.
    for (const char* command : {"extract-asm", "call-contigs"}) {
        const fs::path out = work / command;
        fs::create_directories(out);
        const Measure m = run_measured(
            {bin.string(), command, "-a", (work / "sample.bam").string(), "-p", (work / "hap1.fa").string(), "-m",
             (work / "hap2.fa").string(), "-o", out.string(), "-j", threads},
            work / (std::string(command) + ".log"));
        std::printf("%-13s status %d  wall %.2f s  peak memory %.0f MiB\n", command, m.status, m.seconds,
                    static_cast<double>(m.max_rss_kib) / 1024.0);
        if (std::string(command) == "call-contigs") {
            std::size_t rows = 0, nocall = 0;
            std::FILE* f = std::fopen((out / "loxtyper_report.tsv").c_str(), "r");
            // A report that cannot be opened leaves both counts at 0 and does not stop the run.
            if (f) {
                char line[4096];
                while (std::fgets(line, sizeof line, f)) {
                    ++rows;
                    // Counts a line once, however many of its fields hold NoCall.
                    if (std::string(line).find("NoCall") != std::string::npos) ++nocall;
                }
                std::fclose(f);
            }
            std::printf("genotype rows: %zu (%zu with a NoCall side)\n", rows, nocall);
        }
    }
    // Only the presence of the variable matters; an empty value keeps the directory too.
    if (std::getenv("LOXTYPER_BENCH_KEEP")) {
        std::printf("inputs and outputs kept in %s\n", work.c_str());
    } else {
        fs::remove_all(work);
    }
    return 0;
}
