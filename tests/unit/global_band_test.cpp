// The banded gap filling gives what minimap2's ksw_extd2_sse gives over the
// whole matrix, field by field and CIGAR by CIGAR, whenever it answers: on
// stretches like those between a chain's anchors (substitutions, homopolymer
// and longer indels, N, repeats where many paths tie), under the scores of
// minimap2's presets. It must answer for most near-identical stretches, or
// it saves nothing. Made-up random sequences only.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/align/global_band.hpp"

namespace loxtyper::align {
namespace {

// The values are stored as positive numbers. score_matrix negates b and ambi, while the gap values
// go to both aligners unchanged.
struct Preset {
    const char* name;
    std::int8_t a, b, ambi, q, e, q2, e2;
};

// minimap2's map-hifi, sr and default scores.
constexpr Preset kPresets[] = {
    {"map-hifi", 1, 4, 1, 6, 2, 26, 1}, {"sr", 2, 8, 1, 12, 2, 24, 1}, {"default", 2, 4, 1, 4, 2, 24, 1}};

std::vector<std::int8_t> score_matrix(const Preset& p) {
    std::vector<std::int8_t> mat(25);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            // Code 4 is tested before equality, so N against N is penalised and not counted as a
            // match. For map-hifi, 0 against 0 scores 1, 0 against 1 scores -4, and anything
            // against 4 scores -1.
            mat[static_cast<std::size_t>(i * 5 + j)] = static_cast<std::int8_t>(i == 4 || j == 4 ? -p.ambi
                                                                                : i == j         ? p.a
                                                                                                 : -p.b);
        }
    }
    return mat;
}

using Bases = std::vector<std::uint8_t>;

// The distribution includes both ends, hence alphabet - 1. The default yields codes 0 to 3, so N
// enters a query only through mutate.
Bases random_codes(std::mt19937_64& rng, std::size_t n, int alphabet = 4) {
    std::uniform_int_distribution<int> base(0, alphabet - 1);
    Bases out(n);
    for (auto& c : out) c = static_cast<std::uint8_t>(base(rng));
    return out;
}

// A copy of `t` with read errors and allele differences.
Bases mutate(std::mt19937_64& rng, const Bases& t, double subs, double hp_indels, double long_indels, double ns) {
    std::uniform_real_distribution<double> u(0, 1);
    std::uniform_int_distribution<int> base(0, 3);
    std::uniform_int_distribution<int> len(2, 25);
    Bases out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double x = u(rng);
        // One draw decides both cases. With hp_indels at 0.006, values below 0.003 drop the base
        // and those from 0.003 up to 0.006 double it. Doubling pushes one copy here, and the
        // normal path below adds the other.
        if (x < hp_indels / 2) continue;         // a base of a run dropped
        if (x < hp_indels) out.push_back(t[i]);  // a base of a run doubled
        if (u(rng) < long_indels) {
            if (u(rng) < 0.5) {
                // Skips 2 to 25 bases and then copies the base it lands on, so exactly the drawn
                // number is lost. A deletion that passes the end finishes the copy.
                i += static_cast<std::size_t>(len(rng));
                if (i >= t.size()) break;
            } else {
                const Bases extra = random_codes(rng, static_cast<std::size_t>(len(rng)));
                out.insert(out.end(), extra.begin(), extra.end());
            }
        }
        std::uint8_t c = t[i];
        // Adds 1, 2 or 3 modulo 4, so a substitution always changes the base: 3 becomes 0, 1 or 2.
        // This relies on the target holding codes 0 to 3.
        if (u(rng) < subs) c = static_cast<std::uint8_t>((c + 1 + base(rng) % 3) % 4);
        // Comes after the substitution, so an N replaces whatever base was chosen.
        if (u(rng) < ns) c = 4;
        out.push_back(c);
    }
    return out;
}

// Low-complexity stretches, where many alignments tie.
Bases repeat(std::mt19937_64& rng, std::size_t n) {
    // A unit of 1 to 6 bases repeated to length n covers homopolymers and short tandem repeats,
    // where a gap can sit in many places at equal score and the tie-breaking has to match too.
    std::uniform_int_distribution<int> unit_len(1, 6);
    const Bases unit = random_codes(rng, static_cast<std::size_t>(unit_len(rng)));
    Bases out;
    while (out.size() < n) out.push_back(unit[out.size() % unit.size()]);
    return out;
}

struct Outcome {
    int asked = 0;
    int answered = 0;
};

// Runs both aligners on one pair and compares them only if the banded one answers. A refusal is
// not a failure here. It lowers the answered count, which the caller checks against a minimum
// share.
void compare(const Preset& p, const Bases& query, const Bases& target, int w, Outcome& outcome) {
    const std::vector<std::int8_t> mat = score_matrix(p);
    const auto qlen = static_cast<int>(query.size());
    const auto tlen = static_cast<int>(target.size());
    // Both results start zeroed, so a field that one aligner leaves unset shows up as a
    // difference, and the cigar pointer is null until something is allocated.
    ksw_extz_t theirs{};
    ksw_extz_t ours{};
    // The __real_ prefix is the linker's --wrap convention for reaching the original function, so
    // the reference result comes from ksw itself.
    __real_ksw_extd2_sse(nullptr, qlen, query.data(), tlen, target.data(), 5, mat.data(), p.q, p.e, p.q2, p.e2, w, -1,
                         -1, KSW_EZ_APPROX_MAX, &theirs);
    ++outcome.asked;
    if (global_align_banded(nullptr, qlen, query.data(), tlen, target.data(), 5, mat.data(), p.q, p.e, p.q2, p.e2,
                            &ours)) {
        ++outcome.answered;
        const std::string where =
            std::string(p.name) + " qlen " + std::to_string(qlen) + " tlen " + std::to_string(tlen);
        EXPECT_EQ(ours.score, theirs.score) << where;
        EXPECT_EQ(ours.max, theirs.max) << where;
        EXPECT_EQ(ours.zdropped, theirs.zdropped) << where;
        EXPECT_EQ(ours.max_q, theirs.max_q) << where;
        EXPECT_EQ(ours.max_t, theirs.max_t) << where;
        EXPECT_EQ(ours.mqe, theirs.mqe) << where;
        EXPECT_EQ(ours.mqe_t, theirs.mqe_t) << where;
        EXPECT_EQ(ours.mte, theirs.mte) << where;
        EXPECT_EQ(ours.mte_q, theirs.mte_q) << where;
        EXPECT_EQ(ours.reach_end, theirs.reach_end) << where;
        // The loop below indexes both arrays by one count, so the lengths must agree before it
        // runs.
        ASSERT_EQ(ours.n_cigar, theirs.n_cigar) << where;
        for (int i = 0; i < ours.n_cigar; ++i) EXPECT_EQ(ours.cigar[i], theirs.cigar[i]) << where << " op " << i;
    }
    // With a null pool, kfree falls back to free, which accepts the null pointer left when no
    // CIGAR was made.
    kfree(nullptr, theirs.cigar);
    kfree(nullptr, ours.cigar);
}

TEST(GlobalBand, EqualsKswOverTheWholeMatrix) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> length(1, 420);
    struct Kind {
        const char* name;
        double subs, hp, indels, ns;
        bool low_complexity;
        double least_answered;  // share of calls the band must answer
    };
    // The shares are floors on how often the band must answer: of 400 calls, 396 for identical
    // pairs, 280 for read errors and 100 for allele differences. In the last kind, changing three
    // bases in four to another one leaves query and target no more alike than chance, so only the
    // equality of any answers is tested.
    const Kind kinds[] = {
        {"identical", 0, 0, 0, 0, false, 0.99},
        {"read errors", 0.002, 0.006, 0, 0, false, 0.7},
        {"allele differences", 0.02, 0.004, 0.003, 0.002, false, 0.25},
        {"repeats with errors", 0.01, 0.02, 0.002, 0, true, 0.2},
        {"unrelated", 0.75, 0, 0, 0, false, 0},
    };
    for (const Preset& p : kPresets) {
        for (const Kind& kind : kinds) {
            // Counted afresh for each preset and kind, so a weak combination cannot hide behind a
            // strong one.
            Outcome outcome;
            for (int n = 0; n < 400; ++n) {
                const auto len = static_cast<std::size_t>(length(rng));
                const Bases target = kind.low_complexity ? repeat(rng, len) : random_codes(rng, len);
                Bases query = mutate(rng, target, kind.subs, kind.hp, kind.indels, kind.ns);
                // A very short target can lose all its bases in mutate, and an empty query is a
                // case the band declines.
                if (query.empty()) query.push_back(0);
                // The width applies to ksw alone. 30001 exceeds any length produced here and a
                // negative width means no band, so both settings cover the whole matrix.
                compare(p, query, target, n % 2 == 0 ? 30001 : -1, outcome);
            }
            EXPECT_GE(outcome.answered, kind.least_answered * outcome.asked) << p.name << ", " << kind.name;
        }
    }
}

TEST(GlobalBand, LeavesOtherCallsToKsw) {
    const Preset& p = kPresets[0];
    std::vector<std::int8_t> mat = score_matrix(p);
    const Bases seq = {0, 1, 2, 3};
    ksw_extz_t ez{};
    EXPECT_FALSE(global_align_banded(nullptr, 0, seq.data(), 4, seq.data(), 5, mat.data(), p.q, p.e, p.q2, p.e2, &ez));
    EXPECT_FALSE(global_align_banded(nullptr, 4, seq.data(), 4, seq.data(), 1, mat.data(), p.q, p.e, p.q2, p.e2, &ez));
    // Entry 1 is row 0, column 1, so a single extreme score is enough for the call to be declined.
    mat[1] = -100;  // a mismatch ksw itself refuses to score
    EXPECT_FALSE(global_align_banded(nullptr, 4, seq.data(), 4, seq.data(), 5, mat.data(), p.q, p.e, p.q2, p.e2, &ez));
    // Refusals must leave no CIGAR behind. compare relies on this when it frees its result whether
    // or not the band answered.
    EXPECT_EQ(ez.cigar, nullptr);
}

}  // namespace
}  // namespace loxtyper::align
