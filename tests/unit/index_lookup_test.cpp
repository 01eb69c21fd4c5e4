// An IndexLookup answers every question as minimap2's own index does: the
// same positions pointer and count for each minimizer the index holds, none
// for any other, on one-sequence indexes with repeats, N runs, lower case and
// homopolymer compression. Made-up random sequences only.
#include <gtest/gtest.h>

#include <minimap.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/align/index_lookup.hpp"
#include "loxtyper/align/reuse.hpp"
#include "support/assembly_fixture.hpp"

extern "C" const std::uint64_t* __real_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n);

namespace loxtyper::align {
namespace {

TEST(IndexLookup, AnswersAsMinimap2sIndex) {
    std::mt19937_64 rng(3);
    const std::string unit = test::random_bases(rng, 150);
    std::string repeats;  // the same minimizers at many positions
    for (int i = 0; i < 12; ++i) repeats += unit;
    std::string mixed = test::random_bases(rng, 4000);
    mixed.replace(1000, 40, std::string(40, 'N'));
    for (std::size_t i = 2000; i < 2600; ++i) mixed[i] = static_cast<char>(mixed[i] + ('a' - 'A'));
    const std::vector<std::string> sequences = {test::random_bases(rng, 30), test::random_bases(rng, 3500), repeats,
                                                mixed};
    struct Shape {
        int w, k, is_hpc;
    };
    std::uniform_int_distribution<std::uint64_t> any(0, (std::uint64_t{1} << 56) - 1);
    for (const Shape shape : {Shape{11, 7, 0}, Shape{19, 19, 0}, Shape{10, 15, 1}}) {
        for (const std::string& seq : sequences) {
            const char* seqs[1] = {seq.c_str()};
            const char* names[1] = {"s"};
            SketchCapture captured;
            mm_idx_t* index = mm_idx_str(shape.w, shape.k, shape.is_hpc, 6, 1, seqs, names);
            ASSERT_NE(index, nullptr);
            const IndexLookup lookup(index, captured.keys());
            ASSERT_FALSE(captured.keys().empty() && seq.size() > 100);
            std::vector<std::uint64_t> asked = captured.keys();
            for (int i = 0; i < 2000; ++i) asked.push_back(any(rng));
            for (const std::uint64_t key : captured.keys()) asked.push_back(key ^ 1);
            std::size_t repeated = 0;
            for (const std::uint64_t key : asked) {
                int theirs = -1;
                int ours = -1;
                const std::uint64_t* where = __real_mm_idx_get(index, key, &theirs);
                EXPECT_EQ(lookup.find(key, &ours), where) << "key " << key;
                EXPECT_EQ(ours, theirs) << "key " << key;
                repeated += theirs > 1;
            }
            if (seq == repeats) {
                EXPECT_GT(repeated, 0U);  // minimizers held at several positions
            }
            mm_idx_destroy(index);
        }
    }
}

}  // namespace
}  // namespace loxtyper::align
