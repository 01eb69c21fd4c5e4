// Writes a simulated long-read sample for timing call-reads end to end:
// HLA-A, -B and -C heterozygous, reads of 8-20 kb from the carried release
// with homopolymer indel errors, in a sorted, indexed BAM on chr6.
//
//   reads_sample --write-bam PATH [--depth N] [--seed S] [--errors RATE] [--mhc]
//
// --depth is the number of spanning reads per haplotype and locus (30).
// --errors gives reads errors as older chemistries show them: RATE per base,
// 70 % of them homopolymer indels, the rate varying from read to read
// (without it: 0.2 %, nearly all homopolymer indels).
// --mhc adds every other locus call-reads types: DRB1 with a DR53 haplotype
// (DRB4), DQA1, DQB1, DPA1 and DPB1 side by side, DRA, E, F, G, DMA, DMB,
// DOA and DOB.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/read_sim.hpp"

int main(int argc, char** argv) {
    std::string bam;
    std::size_t depth = 30;
    std::uint64_t seed = 1;
    bool mhc = false;
    double errors = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--write-bam") {
            bam = argv[++i];
        } else if (i + 1 < argc && a == "--depth") {
            depth = std::stoul(argv[++i]);
        } else if (i + 1 < argc && a == "--seed") {
            seed = std::stoull(argv[++i]);
        } else if (a == "--mhc") {
            mhc = true;
        } else if (i + 1 < argc && a == "--errors") {
            errors = std::stod(argv[++i]);
        } else {
            bam.clear();
            break;
        }
    }
    if (bam.empty()) {
        std::fprintf(stderr, "usage: reads_sample --write-bam PATH [--depth N] [--seed S] [--errors RATE] [--mhc]\n");
        return 2;
    }
    loxtyper::test::ReadSimOptions options;
    options.seed = seed;
    if (errors > 0) {
        options.error_rate = errors;
        options.profile = loxtyper::test::ReadErrorProfile{};
    }
    options.loci = {
        {"HLA-A", "HLA-A*01:01:01:01", "HLA-A*02:01:01:01", depth, depth / 10},
        {"HLA-B", "HLA-B*07:02:01:01", "HLA-B*08:01:01:01", depth, depth / 10},
        {"HLA-C", "HLA-C*07:01:01:01", "HLA-C*07:02:01:01", depth, depth / 10},
    };
    if (mhc) {
        using loxtyper::test::SimLocus;
        const std::vector<SimLocus> more = {
            {.locus = "HLA-DRB1",
             .allele1 = "HLA-DRB1*01:01:01",
             .allele2 = "HLA-DRB1*04:01:01:01",
             .spanning_per_haplotype = depth,
             .extra2 = {"HLA-DRB4*01:03:01:01"}},
            {.locus = "HLA-DPA1",
             .allele1 = "HLA-DPA1*01:03:01:01",
             .allele2 = "HLA-DPA1*02:01:01:01",
             .spanning_per_haplotype = depth,
             .extra1 = {"HLA-DPB1*04:01:01:01"},
             .extra2 = {"HLA-DPB1*02:01:02:01"},
             .spacer = 1582},
            {"HLA-DQA1", "HLA-DQA1*01:02:01:01", "HLA-DQA1*05:05:01:02", depth},
            {"HLA-DQB1", "HLA-DQB1*05:01:01:01", "HLA-DQB1*06:02:01:01", depth},
            {"HLA-DRA", "HLA-DRA*01:01:01:01", "HLA-DRA*01:01:01:02", depth},
            {"HLA-E", "HLA-E*01:01:01:01", "HLA-E*01:03:02:01", depth},
            {"HLA-F", "HLA-F*01:01:01:01", "HLA-F*01:01:01:02", depth},
            {"HLA-G", "HLA-G*01:01:01:01", "HLA-G*01:01:01:02", depth},
            {"HLA-DMA", "HLA-DMA*01:01:01:01", "HLA-DMA*01:01:01:02", depth},
            {"HLA-DMB", "HLA-DMB*01:01:01:01", "HLA-DMB*01:01:01:02", depth},
            {"HLA-DOA", "HLA-DOA*01:01:01", "HLA-DOA*01:01:02:02", depth},
            {"HLA-DOB", "HLA-DOB*01:01:01:01", "HLA-DOB*01:01:01:03", depth},
        };
        options.loci.insert(options.loci.end(), more.begin(), more.end());
    }
    if (auto s = loxtyper::test::simulate_bam(bam, options); !s) {
        std::fprintf(stderr, "%s\n", s.error().message.c_str());
        return 1;
    }
    return 0;
}
