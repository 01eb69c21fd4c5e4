// Writes a simulated long-read sample for timing call-reads end to end:
// HLA-A, -B and -C heterozygous, reads of 8-20 kb from the carried release
// with homopolymer indel errors, in a sorted, indexed BAM on chr6.
//
//   reads_sample --write-bam PATH [--depth N] [--seed S] [--errors RATE]
//
// --depth is the number of spanning reads per haplotype and locus (30).
// --errors gives reads errors as older chemistries show them: RATE per base,
// 70 % of them homopolymer indels, the rate varying from read to read
// (without it: 0.2 %, nearly all homopolymer indels).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/read_sim.hpp"

int main(int argc, char** argv) {
    std::string bam;
    std::size_t depth = 30;
    std::uint64_t seed = 1;
    double errors = 0.0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 < argc && a == "--write-bam") {
            bam = argv[++i];
        } else if (i + 1 < argc && a == "--depth") {
            depth = std::stoul(argv[++i]);
        } else if (i + 1 < argc && a == "--seed") {
            seed = std::stoull(argv[++i]);
        } else if (i + 1 < argc && a == "--errors") {
            errors = std::stod(argv[++i]);
        } else {
            bam.clear();
            break;
        }
    }
    if (bam.empty()) {
        std::fprintf(stderr, "usage: reads_sample --write-bam PATH [--depth N] [--seed S] [--errors RATE]\n");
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
    if (auto s = loxtyper::test::simulate_bam(bam, options); !s) {
        std::fprintf(stderr, "%s\n", s.error().message.c_str());
        return 1;
    }
    return 0;
}
