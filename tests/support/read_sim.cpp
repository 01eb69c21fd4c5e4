#include "support/read_sim.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "utils/align/aligners.hpp"
#include "utils/io/bam.hpp"
#include "utils/reads/hg38_loci.hpp"
#include "utils/reference/database.hpp"

namespace loxtyper::test {
namespace {

using utils::BamRecord;
using utils::CigarOp;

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
    const double n = static_cast<double>(std::max<std::size_t>(seq.size(), 1));
    const double run_share = static_cast<double>(run_bases) / n;
    const double hp = run_share > 0 ? std::min(1.0, rate * profile.homopolymer_share / run_share) : 0.0;
    const double other = run_share < 1 ? std::min(1.0, rate * (1.0 - profile.homopolymer_share) / (1.0 - run_share)) : 0.0;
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

struct Window {
    std::int64_t start = 0;   // chr6 position of the window's first base
    std::string reference;    // flank + allele 1 + flank
    std::string haplotype[2];
    std::int64_t allele_start = 0;  // offset of the allele in the window
    std::int64_t locus_end = 0;     // offset past which a spanning read must reach
};

struct Placed {
    BamRecord record;
    std::string seq;
};

Result<std::string> allele_sequence(const utils::GenomicDB& db, const std::string& name) {
    for (const auto& rec : db.records()) {
        if (rec.allele == name) return rec.sequence;
    }
    return make_error("No genomic record named " + name);
}

}  // namespace

Status simulate_bam(const std::filesystem::path& bam, const ReadSimOptions& options) {
    auto db = utils::load_carried_db();
    if (!db) return db.error();
    std::mt19937_64 rng(options.seed);
    std::vector<Placed> placed;
    const auto& coordinates = utils::HLA_COORDINATES();

    for (const SimLocus& locus : options.loci) {
        auto region = coordinates.find(locus.locus);
        if (region == coordinates.end()) return make_error("No region for " + locus.locus);
        auto a1 = allele_sequence((*db)->genomic, locus.allele1);
        if (!a1) return a1.error();
        auto a2 = allele_sequence((*db)->genomic, locus.allele2);
        if (!a2) return a2.error();

        Window w;
        w.start = static_cast<std::int64_t>(region->second.start) - static_cast<std::int64_t>(kFlank);
        w.allele_start = static_cast<std::int64_t>(kFlank);
        const std::string left = random_bases(kFlank, rng);
        const std::string right = random_bases(kFlank, rng);
        w.reference = left + *a1 + right;
        w.haplotype[0] = w.reference;
        w.haplotype[1] = left + *a2 + right;
        const auto region_len = static_cast<std::int64_t>(region->second.end - region->second.start);
        w.locus_end = w.allele_start + std::max<std::int64_t>(region_len, static_cast<std::int64_t>(a1->size()));

        auto aligner = utils::SeqAligner::with_preset("map-hifi", 1);
        if (!aligner) return aligner.error();
        aligner->mapopt.flag |= MM_F_CIGAR;
        if (auto s = aligner->set_index_sequence(w.reference); !s) return s;

        std::uniform_int_distribution<std::size_t> length(options.min_length, options.max_length);
        for (int h = 0; h < 2; ++h) {
            const std::string& hap = w.haplotype[h];
            const auto hap_locus_end =
                w.locus_end + static_cast<std::int64_t>(hap.size()) - static_cast<std::int64_t>(w.reference.size());
            const std::size_t spanning_reads =
                h == 1 && locus.spanning_second ? *locus.spanning_second : locus.spanning_per_haplotype;
            std::size_t reads = spanning_reads + locus.partial_per_haplotype;
            if (locus.depth_per_haplotype > 0) {
                // The reads that overlap the locus at that depth.
                const double mean = (static_cast<double>(options.min_length) + static_cast<double>(options.max_length)) / 2;
                reads = static_cast<std::size_t>(std::lround(
                    locus.depth_per_haplotype * (mean + static_cast<double>(hap_locus_end - w.allele_start)) / mean));
            }
            for (std::size_t n = 0; n < reads; ++n) {
                bool spanning = n < spanning_reads;
                auto len = static_cast<std::int64_t>(length(rng));
                std::int64_t from = 0;
                if (locus.depth_per_haplotype > 0) {
                    len = std::min(len, static_cast<std::int64_t>(hap.size()));
                    const std::int64_t lo = std::max<std::int64_t>(0, w.allele_start - len + 1);
                    const std::int64_t hi = std::min(hap_locus_end - 1, static_cast<std::int64_t>(hap.size()) - len);
                    from = std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
                    spanning = from <= w.allele_start && from + len >= hap_locus_end;
                } else if (spanning) {
                    // Clear of the locus by 200 bases, so the alignment's ends
                    // cannot fall inside it.
                    const std::int64_t lo = hap_locus_end + 200 - len;
                    const std::int64_t hi = w.allele_start - 200;
                    from = std::uniform_int_distribution<std::int64_t>(std::max<std::int64_t>(0, lo), hi)(rng);
                } else {
                    // Starts inside the locus.
                    from = std::uniform_int_distribution<std::int64_t>(w.allele_start + 500,
                                                                      w.allele_start + 1500)(rng);
                }
                const std::string_view source = std::string_view(hap).substr(from, len);
                std::string seq;
                if (options.profile) {
                    const double spread = options.profile->rate_spread;
                    const double rate = options.error_rate *
                                        std::uniform_real_distribution<double>(1.0 - spread, 1.0 + spread)(rng);
                    seq = with_profile_errors(source, rate, *options.profile, rng);
                } else {
                    seq = with_errors(source, options.error_rate, rng);
                }
                auto hits = aligner->map(seq, false);
                if (!hits) return hits.error();
                if (hits->empty() || !hits->front().alignment || hits->front().reverse) {
                    return make_error("Simulated read does not map back: " + locus.locus);
                }
                const utils::AlignHit& hit = hits->front();
                Placed p;
                p.record.name = locus.locus + "_h" + std::to_string(h + 1) + (spanning ? "_" : "_partial_") +
                                std::to_string(n);
                p.record.flag = (n % 2) ? 16 : 0;  // the stored bases are on the reference strand either way
                p.record.tid = 0;
                p.record.pos = w.start + hit.target_start;
                p.record.mapq = 60;
                if (hit.query_start > 0) p.record.cigar.push_back({4, static_cast<std::uint32_t>(hit.query_start)});
                for (const auto& [oplen, op] : hit.alignment->cigar) {
                    p.record.cigar.push_back(
                        {static_cast<std::uint32_t>(std::string_view("MIDNSHP=X").find(op)), oplen});
                }
                if (hit.query_end < hit.query_len) {
                    p.record.cigar.push_back({4, static_cast<std::uint32_t>(hit.query_len - hit.query_end)});
                }
                p.seq = seq;
                placed.push_back(std::move(p));
            }
        }
    }

    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.record.pos < b.record.pos; });
    auto writer = utils::BamWriter::create(bam, {{options.chr6_in_header ? "chr6" : "6", kChr6Length}});
    if (!writer) return writer.error();
    for (const Placed& p : placed) {
        if (auto s = writer->write(p.record, p.seq); !s) return s;
    }
    if (auto s = writer->close(); !s) return s;
    return utils::index_bam(bam);
}

}  // namespace loxtyper::test
