// Typing real alleles of the carried release end to end: locus finding,
// orientation, exon candidates, genomic refinement and batch typing. Every
// query is made at test time from the carried tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "loxtyper/base/log.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/caller_batch.hpp"
#include "loxtyper/typing/exon_matching.hpp"
#include "support/log_capture.hpp"
#include "support/run.hpp"
#include "support/workers.hpp"

namespace loxtyper::typing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Built with default options on first use and then shared, so the tests pay for one default build.
// A failed build throws and the calling test fails with that message; a static whose initialiser
// threw stays unset, so the next call tries again.
const Caller& caller() {
    static const Caller c = [] {
        auto built = get_caller({});
        if (!built) throw std::runtime_error(built.error().message);
        return std::move(*built);
    }();
    return c;
}

// Scans for the full allele name. The reference handed back points into the records of the shared
// caller, which lives until the program ends. An unknown name throws, so no test goes on with the
// wrong allele.
const reference::GenomicRecord& allele(std::string_view name) {
    for (const reference::GenomicRecord& r : caller().genomic_db().records()) {
        if (r.allele == name) return r;
    }
    throw std::runtime_error("allele not in the carried release: " + std::string(name));
}

// One span that is not an exon is enough. An allele without any spans gives false as well, so
// callers that negate this also accept alleles with no annotation.
bool has_genomic_annotation(const reference::GenomicRecord& r) {
    const auto spans = caller().exon_db().features(r.id);
    return std::any_of(spans.begin(), spans.end(),
                       [](const reference::FeatureSpan& s) { return s.feature != reference::Feature::Exon; });
}

// Takes the first match in table order, so tests need no fixed allele name for the locus and
// compare against the id of whatever record comes back.
const reference::GenomicRecord& first_genomic_of(std::string_view locus) {
    for (const reference::GenomicRecord& r : caller().genomic_db().records()) {
        if (r.locus == locus && has_genomic_annotation(r)) return r;
    }
    throw std::runtime_error("no genomic allele of " + std::string(locus));
}

// The span's start and stop are used below as 1-based, inclusive positions in the allele's
// sequence.
const reference::FeatureSpan& exon_span(const reference::GenomicRecord& r, std::uint32_t n) {
    for (const reference::FeatureSpan& s : caller().exon_db().features(r.id)) {
        if (s.feature == reference::Feature::Exon && s.number == n) return s;
    }
    throw std::runtime_error("no exon " + std::to_string(n) + " in " + r.allele);
}

// The same length and seed give the same bases on every run and platform: the output of mt19937 is
// fixed by the standard, and taking it modulo 4 avoids the library's own distributions, whose
// results may differ.
std::string random_dna(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

// Turns a failed Result into an exception. A query that merely finds no locus, or is empty, does
// not throw: it comes back as an HlaType with its error field set, so tests of hard failures call
// type_sequence directly.
HlaType type(std::string_view seq, std::string_view name = "query", const Caller& c = caller()) {
    auto t = c.type_sequence(seq, name, std::nullopt, AlleleLengths::All);
    if (!t) throw std::runtime_error(t.error().message);
    return std::move(*t);
}

// Gives an empty list when there is no best match. Several alleles can tie for best, which is why
// most tests ask whether the list contains an id and not whether it equals one.
std::vector<std::string> best_ids(const HlaType& t) {
    std::vector<std::string> ids;
    if (auto best = get_best(t)) {
        for (const align::AlleleMatch* m : *best) ids.push_back(m->allele_id);
    }
    return ids;
}

// Keeps the order of covered_feat, so a comparison with {2, 3, 4} checks the order of the exons as
// well as their presence.
std::vector<std::int32_t> covered_exons(const align::AlleleMatch& m) {
    std::vector<std::int32_t> out;
    for (const auto& [kind, n] : m.covered_feat) {
        if (kind == reference::Feature::Exon) out.push_back(n);
    }
    return out;
}

TEST(ReverseComplement, KeepsCaseAndGapsRejectsOtherCharacters) {
    // Read backwards the input is tgcaN-nTGCAA; complementing each base in its own case, with n, N
    // and the gap left alone, gives acgtN-nACGTT.
    EXPECT_EQ(reverse_complement("AACGTn-Nacgt"), "acgtN-nACGTT");
    EXPECT_EQ(reverse_complement(""), "");
    // An ambiguity code, a space, an RNA base and a star each make the whole call fail, even
    // though the other characters are valid.
    for (const char* bad : {"ACGR", "ACG T", "ACGU", "AC*"}) EXPECT_FALSE(reverse_complement(bad)) << bad;
}

TEST(Caller, BuildsGuideWithoutTemporaryFiles) {
    const fs::path tmp = test::fresh_dir("caller_tmpdir");
    const char* old = getenv("TMPDIR");
    // Copied before setenv, which may invalidate the text that getenv pointed to. Afterwards the
    // old pointer serves only to tell whether the variable was set at all.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    // Each thread fills its own slot, so no lock is needed; the optional lets a slot stay empty
    // until its build is done.
    std::optional<Result<Caller>> built[2];
    {
        // The two builds run at the same time with different options, so the checks below would
        // notice settings leaking from one caller into the other.
        const CallerOptions reads_options{.cdna_only = true, .require_exon2 = true, .multi_locus = true};
        std::thread a([&] { built[0].emplace(get_caller(reads_options)); });
        std::thread b([&] { built[1].emplace(get_caller({.threads = 2})); });
        a.join();
        b.join();
    }
    // TMPDIR belongs to the whole process, so it is changed only while neither builder thread
    // runs. It is put back before the first ASSERT, because a failing ASSERT leaves the test at
    // once and later tests would inherit the directory.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(*built[0]) << built[0]->error().message;
    ASSERT_TRUE(*built[1]) << built[1]->error().message;
    EXPECT_TRUE(fs::is_empty(tmp));
    const Caller& reads = **built[0];
    const Caller& other = **built[1];
    EXPECT_TRUE(reads.options.cdna_only && reads.options.require_exon2 && reads.options.multi_locus);
    EXPECT_EQ(reads.options.threads, 1U);
    EXPECT_FALSE(other.options.cdna_only || other.options.require_exon2 || other.options.multi_locus);
    EXPECT_EQ(other.options.threads, 2U);
    EXPECT_EQ(reads.guide_aligner.sequence_count(), 76U);
    // The tables are shared, not decoded per caller.
    EXPECT_EQ(reads.db.get(), other.db.get());
}

TEST(Caller, AlleleTypedAgainstItselfIsItsOwnBestMatch) {
    const reference::GenomicRecord& a = allele("HLA-A*01:01:01:01");
    const HlaType t = type(a.sequence, "self");
    ASSERT_FALSE(t.error) << *t.error;
    ASSERT_TRUE(t.loci);
    EXPECT_EQ(t.loci->first, std::vector<std::string>{"HLA-A"});
    EXPECT_FALSE(t.loci->second);
    EXPECT_EQ(t.length, a.sequence.size());
    ASSERT_TRUE(t.cdna && t.cdna->best);
    // Exon scores count against a candidate: 0 is a perfect match, and the planted differences in
    // a later test push the sum above it.
    EXPECT_EQ(t.cdna->best->front().sum_score, 0);
    EXPECT_THAT(best_ids(t), ::testing::Contains(a.id));
    const auto best = get_best(t);
    const align::AlleleMatch& m = *best->front();
    EXPECT_EQ(align::exon_diffs(m), 0);
    EXPECT_EQ(m.nm, 0);
    EXPECT_EQ(get_locus(t), "HLA-A");
    // Unique: the call shows all four fields.
    ASSERT_EQ(best->size(), 1U);
    // The space at the end matters: it shows that the printed name stops after the fourth field.
    EXPECT_THAT(display(t), HasSubstr("HLA-A*01:01:01:01 "));
    EXPECT_THAT(display(t), HasSubstr(" ex:0 ncode:0 cov:1"));
}

TEST(Caller, ReverseStrandQueryIsTypedReverseComplemented) {
    const reference::GenomicRecord& b = first_genomic_of("HLA-B");
    const std::string rc = *reverse_complement(b.sequence);
    const HlaType t = type(rc, "rev");
    ASSERT_TRUE(t.loci);
    // The second member of loci is the strand flag. It is true here and false for the forward
    // query above, while the best match is still the forward allele's id.
    EXPECT_TRUE(t.loci->second);
    EXPECT_EQ(t.loci->first, std::vector<std::string>{"HLA-B"});
    EXPECT_EQ(t.length, rc.size());
    EXPECT_THAT(best_ids(t), ::testing::Contains(b.id));
}

TEST(Caller, PlantedExonDifferencesAreCounted) {
    const reference::GenomicRecord& a = allele("HLA-A*01:01:01:01");
    const reference::FeatureSpan& e3 = exon_span(a, 3);
    std::string seq(a.sequence);
    for (std::uint32_t off : {100U, 140U}) {
        // The exon start is 1-based and the string index 0-based, hence the minus one: offset 100
        // is the 101st base of exon 3.
        char& c = seq[e3.start - 1 + off];
        // The new base differs from the old one whatever that was: A becomes C and anything else
        // becomes A. Substitutions keep the length, so the exon coordinates stay valid for the
        // second offset.
        c = c == 'A' ? 'C' : 'A';
    }
    const HlaType t = type(seq, "planted");
    ASSERT_TRUE(t.cdna && t.cdna->best);
    EXPECT_GT(t.cdna->best->front().sum_score, 0);
    const auto best = get_best(t);
    ASSERT_TRUE(best);
    EXPECT_GT(align::exon_diffs(*best->front()), 0);
    // With exon differences no allele is named: the locus is followed by at least 30 blanks where
    // an exact call prints its fields.
    EXPECT_THAT(display(t), HasSubstr("HLA-A" + std::string(30, ' ')));
}

TEST(Caller, QueryCutToExons2To4CoversThoseExons) {
    const reference::GenomicRecord& a = allele("HLA-A*01:01:01:01");
    const std::uint32_t from = exon_span(a, 2).start;
    const std::uint32_t to = exon_span(a, 4).stop;
    // Both ends are inclusive and 1-based: a stretch from 201 to 210 would be cut as substr(200,
    // 10).
    const HlaType t = type(std::string_view(a.sequence).substr(from - 1, to - from + 1), "cut");
    const auto best = get_best(t);
    ASSERT_TRUE(best);
    // The cut removes exon 1 and everything after exon 4, so these must not be listed as covered.
    EXPECT_EQ(covered_exons(*best->front()), (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_EQ(align::exon_diffs(*best->front()), 0);
    EXPECT_THAT(best_ids(t), ::testing::Contains(a.id));
}

TEST(Caller, CdnaOnlyTypingUsesExonScores) {
    auto c = get_caller({.cdna_only = true});
    ASSERT_TRUE(c) << c.error().message;
    const reference::GenomicRecord& a = allele("HLA-A*01:01:01:01");
    const HlaType t = type(a.sequence, "cdna", *c);
    EXPECT_TRUE(t.cdna_only);
    ASSERT_TRUE(t.matches && t.matches->matches);
    // Without genomic refinement every best exon candidate becomes one match, so none may be
    // dropped or added on the way.
    EXPECT_EQ(t.matches->matches->size(), t.cdna->best->size());
    EXPECT_THAT(best_ids(t), ::testing::Contains(a.id));
    // Intron or UTR labels here would mean that genomic alignment took part after all, although
    // the query holds the full genomic sequence.
    for (const align::AlleleMatch& m : *t.matches->matches) {
        EXPECT_TRUE(std::all_of(m.covered_feat.begin(), m.covered_feat.end(),
                                [](const align::FeatureLabel& l) { return l.first == reference::Feature::Exon; }));
    }
}

TEST(Caller, ExonOnlyCandidatesAreScoredFromExonScoresBesideGenomicOnes) {
    // Candidates of both kinds: a genomically annotated allele and an HLA-A
    // allele known from exons alone, with exon scores made up for the latter.
    const reference::GenomicRecord& genomic = allele("HLA-A*01:01:01:01");
    const reference::GenomicRecord* exon_only = nullptr;
    for (const reference::GenomicRecord& r : caller().genomic_db().records()) {
        // The lack of any annotation beyond exons is what sends this allele down the exon score
        // path in refine_gdna_calls.
        if (r.locus == "HLA-A" && !has_genomic_annotation(r)) {
            exon_only = &r;
            break;
        }
    }
    ASSERT_NE(exon_only, nullptr);
    CdnaResult cdna;
    cdna.exon_scores = {ExonScore{"HLA-A", 2, false, genomic.id, 0}, ExonScore{"HLA-A", 2, false, exon_only->id, 0},
                        ExonScore{"HLA-A", 3, false, exon_only->id, 1}};
    // The ids come from the release, so their relative order is not known when writing the rows;
    // sorting puts the table in order of id, then exon.
    std::sort(cdna.exon_scores.begin(), cdna.exon_scores.end(),
              [](const ExonScore& a, const ExonScore& b) { return std::tie(a.id, a.exon) < std::tie(b.id, b.exon); });
    // Listed exon-only first: the result follows the match ordering.
    cdna.best = std::vector<CdnaCandidate>{{exon_only->id, false, 0, 2, {2, 3}, "HLA-A", exon_only->allele},
                                           {genomic.id, false, 0, 1, {2}, "HLA-A", genomic.allele}};
    auto refined = caller().refine_gdna_calls(genomic.sequence, cdna);
    ASSERT_TRUE(refined) << refined.error().message;
    ASSERT_TRUE(refined->matches);
    const auto& matches = *refined->matches;
    ASSERT_EQ(matches.size(), 2U);
    // The genomic match comes first although it was listed second, so the output does not simply
    // follow cdna.best.
    EXPECT_EQ(matches[0].allele_id, genomic.id);
    EXPECT_EQ(matches[0].length, static_cast<std::int32_t>(genomic.sequence.size()));
    EXPECT_EQ(align::exon_diffs(matches[0]), 0);
    EXPECT_GT(align::n_noncode_perfect(matches[0]), 0);
    // The exon-only candidate must come through exactly as to_allelematch builds it from the score
    // rows, untouched by the genomic sequence that was passed in.
    EXPECT_EQ(matches[1], *to_allelematch(cdna, exon_only->id));
    // Only the row with a nonzero score leaves a variant: exon 2 scored 0 and adds nothing, while
    // exon 3 scored 1 and gives generic(1). The position 3 equals the exon number and is not a
    // base offset.
    EXPECT_THAT(matches[1].variants,
                ::testing::ElementsAre(
                    align::Variant{3, align::VarType::generic(1), align::FeatureLabel{reference::Feature::Exon, 3}}));
}

TEST(Caller, DrbQueriesSearchAllNineDrbLoci) {
    const reference::GenomicRecord& drb4 = first_genomic_of("HLA-DRB4");
    // Every exon mapped, so that the score table lists every locus's rows.
    const auto every = get_caller({.exon_scoring = ExonScoring::Every});
    ASSERT_TRUE(every.ok());
    const HlaType t = type(drb4.sequence, "drb4", *every);
    ASSERT_TRUE(t.loci);
    // The query comes from DRB4 alone, yet the search widens to the whole group, listed in
    // ascending order.
    EXPECT_EQ(t.loci->first, (std::vector<std::string>{"HLA-DRB1", "HLA-DRB2", "HLA-DRB3", "HLA-DRB4", "HLA-DRB5",
                                                       "HLA-DRB6", "HLA-DRB7", "HLA-DRB8", "HLA-DRB9"}));
    EXPECT_THAT(best_ids(t), ::testing::Contains(drb4.id));
    // Exon rows of every DRB locus took part.
    std::set<std::string> scored;
    for (const ExonScore& s : t.cdna->exon_scores) scored.insert(s.locus);
    EXPECT_TRUE(scored.count("HLA-DRB1") && scored.count("HLA-DRB4"));
}

TEST(Caller, SecondLocusOfAQueryIsSearchedOnlyInMultiLocusMode) {
    // Two complete alleles end to end, both on the forward strand, so either locus could be found
    // on its own.
    const std::string query =
        std::string(allele("HLA-A*01:01:01:01").sequence) + std::string(first_genomic_of("HLA-B").sequence);
    const HlaType single = type(query, "two-loci");
    ASSERT_TRUE(single.loci);
    // Only the number of loci is checked here, not which of the two was kept.
    EXPECT_EQ(single.loci->first.size(), 1U);
    auto multi = get_caller({.multi_locus = true});
    ASSERT_TRUE(multi) << multi.error().message;
    const HlaType both = type(query, "two-loci", *multi);
    ASSERT_TRUE(both.loci);
    EXPECT_EQ(both.loci->first, (std::vector<std::string>{"HLA-A", "HLA-B"}));
}

TEST(Caller, QueriesWithoutLocus) {
    const HlaType random = type(random_dna(3000, 7), "random");
    // Finding no locus is a result and not a failure: the HlaType is returned with the error text,
    // its length filled in and its loci and matches unset.
    EXPECT_EQ(random.error, std::string(kNoLocusError));
    EXPECT_FALSE(random.loci);
    EXPECT_FALSE(random.matches);
    EXPECT_EQ(random.length, 3000U);
    EXPECT_EQ(get_locus(random), "Unknown");

    const HlaType empty = type("", "empty");
    EXPECT_EQ(empty.error, std::string("Sequence is empty"));
    // The name survives even for an empty query, so the result can still be tied to its record.
    EXPECT_EQ(empty.name, "empty");
}

TEST(Caller, BadCharacterOnReverseStrandFailsOnlyItsRecord) {
    const reference::GenomicRecord& a = allele("HLA-A*01:01:01:01");
    std::string rc = *reverse_complement(a.sequence);
    // R is not accepted by reverse_complement, and this query needs that step because it lies on
    // the reverse strand.
    rc[rc.size() / 2] = 'R';
    auto t = caller().type_sequence(rc, "bad", std::nullopt, AlleleLengths::All);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, kRevcompError);
    // The same character on the forward strand is passed to the aligner.
    std::string fwd(a.sequence);
    fwd[fwd.size() / 2] = 'R';
    EXPECT_TRUE(caller().type_sequence(fwd, "fwd", std::nullopt, AlleleLengths::All));

    const fs::path dir = test::fresh_dir("caller_badchar");
    // A NUL byte on either strand fails its record alone.
    std::string nul(a.sequence);
    nul[nul.size() / 2] = '\0';
    std::string nul_rc = rc;
    // This record already carries the R in its middle, so it holds two bad characters; the record
    // before it has only the NUL byte, on the forward strand.
    nul_rc[10] = '\0';
    test::write_text(dir / "in.fa", ">bad\n" + rc + "\n>good\n" + std::string(a.sequence) + "\n>nul\n" + nul +
                                        "\n>nul_rc\n" + nul_rc + "\n");
    auto recs = call_fasta_recs(caller(), dir / "in.fa", AlleleLengths::All, test::workers(2));
    ASSERT_TRUE(recs) << recs.error().message;
    // The batch as a whole succeeds with one result out of four records: failed records are left
    // out and do not end the run, even when a good one follows a bad one.
    ASSERT_EQ(recs->size(), 1U);
    EXPECT_EQ(recs->front().name, "good");
}

// ASSERT macros need a function returning void. A failure here leaves only this helper; the
// calling test carries on with the failure recorded.
void write_gzip(const fs::path& path, const std::string& text) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // The last compressed data is written on closing, so a full disk may show up only here.
    ASSERT_EQ(gzclose(f), Z_OK);
}

TEST(CallFastaRecs, ResultsDoNotDependOnThreadsAndAreSorted) {
    const fs::path dir = test::fresh_dir("caller_batch");
    std::string fasta;
    auto add = [&](const std::string& name, std::string_view seq) {
        // The header has a word after the name; the names compared at the end lack it, so a name
        // must stop at the first blank.
        fasta += ">" + name + " comment\n" + std::string(seq) + "\n";
    };
    // The records are added out of their expected final order, so a batch that returned them as
    // read would fail the order check.
    add("c-rev", *reverse_complement(first_genomic_of("HLA-C").sequence));
    add("noise", random_dna(2000, 3));
    add("a-1", allele("HLA-A*01:01:01:01").sequence);
    add("b", first_genomic_of("HLA-B").sequence);
    // The same sequence under a second name gives two equal calls, which leaves only the query
    // name to order them by.
    add("a-2", allele("HLA-A*01:01:01:01").sequence);
    test::write_text(dir / "in.fa", fasta);
    write_gzip(dir / "in.fa.gz", fasta);

    std::vector<std::vector<HlaType>> runs;
    for (unsigned threads : {1U, 2U}) {
        // This overload takes options and not a ready caller. The option and the worker pool get
        // the same thread count, so the first run is fully serial.
        auto r = call_fasta_recs(dir / "in.fa", {.threads = threads}, AlleleLengths::All, test::workers(threads));
        ASSERT_TRUE(r) << r.error().message;
        runs.push_back(std::move(*r));
    }
    auto gz = call_fasta_recs(dir / "in.fa.gz", {.threads = 2}, AlleleLengths::All, test::workers(2));
    ASSERT_TRUE(gz) << gz.error().message;
    // Whole results are compared, not just names, so a score or variant that depended on
    // scheduling would show. The gzip run must match as well.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], *gz);

    std::vector<std::string> order;
    for (const HlaType& t : runs[0]) order.push_back(t.name);
    // Locus ascending; same call: query names descending; no call last.
    EXPECT_EQ(order, (std::vector<std::string>{"a-2", "a-1", "b", "c-rev", "noise"}));

    auto missing = call_fasta_recs(dir / "absent.fa", {}, AlleleLengths::All, test::workers(1));
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("absent.fa"));
}

TEST(CallFastaRecs, LogsEachRecordAndAnEmptyResult) {
    const fs::path dir = test::fresh_dir("caller_batch_logs");
    std::string rc = *reverse_complement(allele("HLA-A*01:01:01:01").sequence);
    rc[10] = 'R';
    test::write_text(dir / "bad.fa", ">only/bad\n" + rc + "\n");
    // Starts out as an error, so the ASSERT after the capture fails if the lambda never assigns a
    // result.
    Result<std::vector<HlaType>> r = make_error("not typed");
    const std::string err = test::stderr_at(
        log::Level::Info, [&] { r = call_fasta_recs(caller(), dir / "bad.fa", AlleleLengths::All, test::workers(1)); });
    ASSERT_TRUE(r);
    // A batch in which every record failed is still a success with an empty list; the log is what
    // tells the user about it.
    EXPECT_TRUE(r->empty());
    EXPECT_THAT(err, HasSubstr("INFO  loxtyper::utils::caller] Typing only/bad"));
    EXPECT_THAT(err, HasSubstr("ERROR loxtyper::utils::caller] Could not type sequence: only/bad"));
    EXPECT_THAT(err, HasSubstr("ERROR loxtyper::utils::caller] ERROR: Could not revcomp query sequence."));
    EXPECT_THAT(err,
                HasSubstr("No results generated! If " + (dir / "bad.fa").string() + " is gzipped, please decompress"));

    // A repeated name is named once, however often it repeats; every record is typed.
    test::write_text(dir / "dup.fa", ">twice\nNNNN\n>once\nNNNN\n>twice\nNNNN\n>twice\nNNNN\n");
    Result<std::vector<HlaType>> dup_recs = make_error("not typed");
    const std::string dup_err = test::stderr_at(log::Level::Warn, [&] {
        dup_recs = call_fasta_recs(caller(), dir / "dup.fa", AlleleLengths::All, test::workers(1));
    });
    ASSERT_TRUE(dup_recs);
    // Repeated names are not merged, and a record of N bases that cannot be called still yields a
    // result, so four records give four entries.
    EXPECT_EQ(dup_recs->size(), 4U);
    const std::string dup = "WARN  loxtyper::utils::caller] Record name twice appears more than once in " +
                            (dir / "dup.fa").string() + "; the JSON report keeps one of them";
    EXPECT_THAT(dup_err, HasSubstr(dup));
    // The first and last occurrence are at the same place, so the warning was printed exactly once
    // although the name appears three times.
    EXPECT_EQ(dup_err.find(dup), dup_err.rfind(dup));
    EXPECT_THAT(dup_err, Not(HasSubstr("Record name once")));
}

}  // namespace
}  // namespace loxtyper::typing
