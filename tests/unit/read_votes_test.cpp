// A read's vote among the alleles of its locus: every allele judged over the
// exons the read's best full-length record covers, so that a record holding
// only some exons does not win by collecting fewer read errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/reads/read_votes.hpp"

namespace loxtyper::reads {
namespace {

using Scores = std::map<std::uint32_t, std::optional<std::int32_t>>;  // exon -> score (none: not aligned)

reference::GenomicDB genomic(const std::vector<std::string>& ids) {
    table::Table t;
    std::vector<std::string> id, locus, allele, seq;
    for (const auto& i : ids) {
        id.push_back(i);
        locus.push_back("HLA-A");
        allele.push_back("HLA-A*" + i);
        seq.push_back("ACGT");
    }
    t.columns.push_back({"ID", std::move(id), {}});
    t.columns.push_back({"Locus", std::move(locus), {}});
    t.columns.push_back({"Allele", std::move(allele), {}});
    t.columns.push_back({"Sequence", std::move(seq), {}});
    auto db = reference::GenomicDB::from_table(std::move(t));
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
}

// Exons 1-7 of a full-length record: `differ` lists the exons with a
// score other than that of the read's errors (`errors`).
Scores full(Scores errors, const Scores& differ = {}) {
    for (const auto& [exon, score] : differ) errors[exon] = score;
    return errors;
}

std::vector<typing::ExonScore> table_of(const std::map<std::string, Scores>& alleles) {
    std::vector<typing::ExonScore> rows;
    for (const auto& [id, scores] : alleles) {  // std::map: ID order, then exon order
        for (const auto& [exon, score] : scores) rows.push_back({"HLA-A", exon, false, id, score});
    }
    return rows;
}

std::map<std::string, float> votes_of(const std::vector<AlleleVote>& votes) {
    std::map<std::string, float> out;
    for (const auto& v : votes) out[v.allele_id] = v.weight;
    return out;
}

// A read with errors in exons 2, 3, 4 and 7 (5 in all) of its true allele.
const Scores kReadErrors = {{1, 0}, {2, 2}, {3, 1}, {4, 1}, {5, 0}, {6, 0}, {7, 1}};

TEST(ReadVote, AllelesAreJudgedOverTheSameExons) {
    const reference::GenomicDB db = genomic({"full", "twin", "other", "exon23", "exon23_better", "exon23_unaligned"});
    struct Case {
        std::string name;
        std::map<std::string, Scores> alleles;
        std::map<std::string, float> expected;
    };
    const float w4 = std::exp(-4.0F);
    const std::vector<Case> cases = {
        // The exon-2-3 record sees 3 errors where the full-length record sees
        // 5, yet over the same exons it only ties, and has fewer of its own.
        {"exon-only record with the read's errors",
         {{"full", kReadErrors}, {"exon23", {{2, 2}, {3, 1}}}, {"other", full(kReadErrors, {{5, 1}})}},
         {{"full", w4}}},
        {"exon-only record closer to the read on its exons",
         {{"full", kReadErrors}, {"exon23_better", {{2, 1}, {3, 1}}}},
         {{"exon23_better", w4}}},
        {"full-length records alike in their exons both vote",
         {{"full", kReadErrors}, {"twin", kReadErrors}, {"other", full(kReadErrors, {{2, 3}})}},
         {{"full", w4}, {"twin", w4}}},
        {"an exon of the record that does not align costs more than read errors",
         {{"full", full(kReadErrors, {{4, 9}})}, {"exon23_unaligned", {{2, 2}, {3, std::nullopt}}}},
         {{"full", std::exp(-4.0F)}}},
        {"alleles without a genomic record do not vote",
         {{"full", full(kReadErrors, {{2, 3}})}, {"absent", kReadErrors}},
         {{"full", w4}}},
        {"no exon aligned", {{"full", {{1, std::nullopt}, {2, std::nullopt}}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = table_of(c.alleles);
        const auto votes = read_vote(rows, db, {});
        const auto got = votes_of(votes);
        ASSERT_EQ(got.size(), c.expected.size());
        for (const auto& [id, weight] : c.expected) {
            ASSERT_TRUE(got.contains(id)) << id;
            EXPECT_FLOAT_EQ(got.at(id), weight) << id;
        }
    }
}

TEST(ReadVote, FullLengthOnlyLeavesShortRecordsOut) {
    const reference::GenomicDB db = genomic({"full", "exon23_better"});
    const auto rows = table_of({{"full", kReadErrors}, {"exon23_better", {{2, 0}, {3, 0}}}});
    EXPECT_EQ(votes_of(read_vote(rows, db, {.full_length_only = false})).count("exon23_better"), 1u);
    const auto full_only = votes_of(read_vote(rows, db, {.full_length_only = true}));
    ASSERT_EQ(full_only.size(), 1u);
    EXPECT_TRUE(full_only.contains("full"));
}

TEST(ReadCdnaCollection, AddsVotesLikeBestMatches) {
    ReadCdnaCollection c("HLA-A");
    const std::vector<AlleleVote> tied = {{"01", std::exp(-1.0F)}, {"02", std::exp(-1.0F)}};
    ASSERT_TRUE(c.add_votes("r1", tied));
    EXPECT_FLOAT_EQ(c.weight("01"), std::exp(-1.0F));
    EXPECT_FLOAT_EQ(c.total_weight, std::exp(-1.0F));
    const auto none = c.add_votes("r2", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Read r2 has no call");
}

}  // namespace
}  // namespace loxtyper::reads
