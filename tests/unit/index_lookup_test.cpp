// An IndexLookup answers every question as minimap2's own index does: the
// same positions pointer and count for each minimizer the index holds, none
// for any other, on one-sequence indexes with repeats, N runs, lower case and
// homopolymer compression; and the same bases of any stretch, on either
// strand, past either end and of any sequence of the index. Made-up random
// sequences only.
#include <gtest/gtest.h>

#include <minimap.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/align/index_lookup.hpp"
#include "loxtyper/align/reuse.hpp"
#include "support/assembly_fixture.hpp"

extern "C" {
// The __real_ prefix is the name under which the linker's --wrap option keeps a wrapped function
// reachable. Calling these gets minimap2's own answers even where the plain names are redirected;
// without that option the test does not link.
const std::uint64_t* __real_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n);
int __real_mm_idx_getseq2(const mm_idx_t* mi, int is_rev, std::uint32_t rid, std::uint32_t st, std::uint32_t en,
                          std::uint8_t* seq);
}

namespace loxtyper::align {
namespace {

TEST(IndexLookup, AnswersAsMinimap2sIndex) {
    // A fixed seed makes every run use the same sequences, so a failing key can be found again.
    std::mt19937_64 rng(3);
    const std::string unit = test::random_bases(rng, 150);
    std::string repeats;  // the same minimizers at many positions
    // Twelve copies of 150 bases make 1800 bases in which a minimizer of the unit can recur up to
    // twelve times.
    for (int i = 0; i < 12; ++i) repeats += unit;
    std::string mixed = test::random_bases(rng, 4000);
    mixed.replace(1000, 40, std::string(40, 'N'));
    for (std::size_t i = 2000; i < 2600; ++i) mixed[i] = static_cast<char>(mixed[i] + ('a' - 'A'));
    const std::vector<std::string> sequences = {test::random_bases(rng, 30), test::random_bases(rng, 3500), repeats,
                                                mixed};
    struct Shape {
        int w, k, is_hpc;
    };
    // minimap2 keeps a minimizer's hash above 8 bits of span in a 64-bit word, so a key has at
    // most 56 bits.
    std::uniform_int_distribution<std::uint64_t> any(0, (std::uint64_t{1} << 56) - 1);
    for (const Shape shape : {Shape{11, 7, 0}, Shape{19, 19, 0}, Shape{10, 15, 1}}) {
        for (const std::string& seq : sequences) {
            const char* seqs[1] = {seq.c_str()};
            const char* names[1] = {"s"};
            // Made before the index, because the keys are read from it once mm_idx_str has run,
            // and IndexLookup is built from them.
            SketchCapture captured;
            mm_idx_t* index = mm_idx_str(shape.w, shape.k, shape.is_hpc, 6, 1, seqs, names);
            ASSERT_NE(index, nullptr);
            const IndexLookup lookup(index, captured.keys());
            // Only the 30-base sequence may yield no keys. For the longer ones an empty capture
            // would leave the lookup nothing to find and make the comparison hollow.
            ASSERT_FALSE(captured.keys().empty() && seq.size() > 100);
            std::vector<std::uint64_t> asked = captured.keys();
            for (int i = 0; i < 2000; ++i) asked.push_back(any(rng));
            // Near misses: flipping the lowest bit gives a key that differs from a held one in
            // that bit alone, which a lookup comparing only part of the key could mistake for it.
            for (const std::uint64_t key : captured.keys()) asked.push_back(key ^ 1);
            std::size_t repeated = 0;
            for (const std::uint64_t key : asked) {
                // No real count is -1. minimap2 sets the count to 0 for a missing key, so a find
                // that left its count untouched would show up as a difference.
                int theirs = -1;
                int ours = -1;
                const std::uint64_t* where = __real_mm_idx_get(index, key, &theirs);
                // Compares the addresses, not the positions behind them: the lookup must hand out
                // the index's own storage and not a copy.
                EXPECT_EQ(lookup.find(key, &ours), where) << "key " << key;
                EXPECT_EQ(ours, theirs) << "key " << key;
                repeated += theirs > 1;
            }
            if (seq == repeats) {
                EXPECT_GT(repeated, 0U);  // minimizers held at several positions
            }
            // The positions handed out belong to the index, so nothing may be looked up after
            // this. The lookup itself lives until the end of the loop body, so its destructor must
            // not touch the index.
            mm_idx_destroy(index);
        }
    }
}

TEST(IndexLookup, HandsOutMinimap2sBases) {
    std::mt19937_64 rng(5);
    std::string mixed = test::random_bases(rng, 3000);
    mixed.replace(700, 25, std::string(25, 'N'));
    for (std::size_t i = 1500; i < 1800; ++i) mixed[i] = static_cast<char>(mixed[i] + ('a' - 'A'));
    const std::string other = test::random_bases(rng, 1001);  // an odd length: a half-filled last word
    const char* seqs[2] = {mixed.c_str(), other.c_str()};
    const char* names[2] = {"a", "b"};
    // With one sequence in the index, the asks for sequence 1 test an id that is absent; with two
    // they test a real one. Id 5 is absent in both.
    for (const int n_seq : {1, 2}) {
        SketchCapture captured;
        mm_idx_t* index = mm_idx_str(10, 15, 0, 6, n_seq, seqs, names);
        ASSERT_NE(index, nullptr);
        const IndexLookup lookup(index, captured.keys());
        struct Ask {
            std::uint32_t rid, st, en;
        };
        // Covers the whole sequence, its first and last base, stretches that run past the end or
        // start at it, an empty one and one whose end lies before its start. No result is written
        // down here: whatever minimap2 returns is the expected answer.
        std::vector<Ask> asked = {{0, 0, 3000}, {0, 0, 1},  {0, 2999, 3000}, {0, 2990, 5000}, {0, 3000, 3010},
                                  {0, 10, 10},  {0, 20, 5}, {1, 0, 1001},    {1, 995, 2000},  {5, 0, 10}};
        // Starts go up to 3100, past the 3000 bases of the first sequence and far past the 1001 of
        // the second, so some random asks begin beyond the end.
        std::uniform_int_distribution<std::uint32_t> pos(0, 3100);
        for (int i = 0; i < 300; ++i) {
            const std::uint32_t st = pos(rng);
            asked.push_back({static_cast<std::uint32_t>(i % n_seq), st, st + pos(rng) % 400});
        }
        for (const Ask& a : asked) {
            for (const bool rev : {false, true}) {
                // The buffers are longer than any stretch asked for and filled with 99, which is
                // no base code. Comparing them whole also catches a byte written outside the
                // stretch.
                std::vector<std::uint8_t> theirs(5200, 99);
                std::vector<std::uint8_t> ours(5200, 99);
                const int n_theirs = __real_mm_idx_getseq2(index, rev, a.rid, a.st, a.en, theirs.data());
                const int n_ours = lookup.bases(rev, a.rid, a.st, a.en, ours.data());
                EXPECT_EQ(n_ours, n_theirs) << a.rid << ":" << a.st << "-" << a.en << (rev ? " reverse" : "");
                EXPECT_EQ(ours, theirs) << a.rid << ":" << a.st << "-" << a.en << (rev ? " reverse" : "");
            }
        }
        mm_idx_destroy(index);
    }
}

}  // namespace
}  // namespace loxtyper::align
