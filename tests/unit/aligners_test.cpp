// The minimap2 configurations and the mapping of one query, on made-up random
// sequences (nothing here comes from IPD-IMGT/HLA).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/scoring.hpp"
#include "support/run.hpp"

namespace loxtyper::align {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The seed fixes the sequence, so a failure repeats with the same bases on the next run. Tests
// give their sequences different seeds to make them unrelated to each other.
std::string random_dna(std::size_t n, unsigned seed) {
    static constexpr char kBases[] = "ACGT";
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 3);
    std::string s(n, 'A');
    for (char& c : s) c = kBases[pick(rng)];
    return s;
}

char complement(char c) {
    switch (c) {
        case 'A': return 'T';
        case 'C': return 'G';
        case 'G': return 'C';
        case 'T': return 'A';
        default: return 'N';
    }
}

// Reading from the back and then complementing in place gives the other strand: AACG is first
// reversed to GCAA and then becomes CGTT.
std::string revcomp(std::string_view s) {
    std::string out(s.rbegin(), s.rend());
    for (char& c : out) c = complement(c);
    return out;
}

// The result differs from c whatever c is, so putting it in place of a base is sure to make a
// mismatch.
char other_base(char c) { return c == 'A' ? 'C' : 'A'; }

fs::path work_dir(const std::string& name) { return loxtyper::test::fresh_dir("aligners/" + name); }

// Returns the first hit. An empty list is recorded as a failure and yields a default AlignHit,
// because EXPECT does not stop the test and front() must not be called on an empty vector.
AlignHit map_one(const SeqAligner& aligner, std::string_view query, bool with_cs = true) {
    auto hits = aligner.map(query, with_cs);
    EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error().message);
    EXPECT_FALSE(hits->empty());
    return hits->empty() ? AlignHit{} : hits->front();
}

// What the configurations change, seen in what they map: the genomic aligner
// returns base-level alignments that map-hifi alone does not; the exon
// aligner's short k-mers find an exon whose differences leave no k-mer of the
// sr preset whole.
TEST(GenomicAligner, GivesTheBaseLevelAlignmentThePresetAloneLeavesOut) {
    const std::string target = random_dna(2000, 1);
    std::string query = target.substr(200, 1500);
    // Changes the bases at 100, 400, 700, 1000 and 1300 of the 1500, which is where the expected
    // nm of 5 comes from.
    for (std::size_t i = 100; i < query.size(); i += 300) query[i] = other_base(query[i]);
    SeqAligner hifi = SeqAligner::with_preset("map-hifi", 1).value();
    ASSERT_TRUE(hifi.set_index_sequence(target).ok());
    // The cs string is asked for here too, by map_one's default, so the absent alignment comes
    // from the preset and not from the flag.
    const AlignHit plain = map_one(hifi, query);
    EXPECT_FALSE(plain.alignment);

    const AlignHit h = map_one(get_g_aligner(target, 1).value(), query);
    // The query was cut from 200 with 1500 bases, so the hit has to span 200 to 1700 in half-open
    // coordinates.
    EXPECT_EQ(h.target_start, 200);
    EXPECT_EQ(h.target_end, 1700);
    ASSERT_TRUE(h.alignment);
    EXPECT_EQ(h.alignment->nm, 5);
    // M covers matching and mismatching bases alike, so the five substitutions do not split the
    // CIGAR.
    EXPECT_EQ(h.alignment->cigar_text, "1500M");
}

TEST(ExonAligner, FindsAnExonWithADifferenceEveryTwelveBases) {
    const std::string exon = random_dna(120, 2);
    // The roles are swapped in the exon tests: the long query is what gets indexed, and the exon
    // is mapped onto it. Target coordinates are therefore positions on the query, with the exon at
    // 500 to 620.
    const std::string query = random_dna(500, 3) + exon + random_dna(500, 4);
    std::string changed = exon;
    // Changes ten bases, at 6, 18 and so on up to 114, so no unchanged run is longer than 11
    // bases.
    for (std::size_t i = 6; i < changed.size(); i += 12) changed[i] = other_base(changed[i]);

    SeqAligner sr = SeqAligner::with_preset("sr", 1).value();
    ASSERT_TRUE(sr.set_index_sequence(query).ok());
    // An unseeded exon is a successful call with an empty list, not an error, so both are checked
    // apart.
    auto missed = sr.map(changed, false);
    ASSERT_TRUE(missed.ok());
    EXPECT_TRUE(missed->empty());

    const SeqAligner e = get_e_aligner(query, 1).value();
    const AlignHit h = map_one(e, changed);
    // The hit covers all 120 bases although the outermost changes lie only 6 and 5 bases from the
    // ends.
    EXPECT_EQ(h.target_start, 500);
    EXPECT_EQ(h.target_end, 620);
}

TEST(ExonAligner, ExonTwiceOnTheQueryGivesOnePrimaryHit) {
    const std::string exon = random_dna(270, 3);
    // The copies start at 400 and at 400 + 270 + 700 = 1370.
    const std::string query = random_dna(400, 4) + exon + random_dna(700, 5) + exon + random_dna(300, 6);
    const SeqAligner e = get_e_aligner(query, 1).value();
    auto hits = e.map(exon, false);
    ASSERT_TRUE(hits.ok());
    ASSERT_FALSE(hits->empty());
    int primary = 0;
    // Counts over the whole list, since the second copy may be reported as a further hit; only one
    // of them may be primary.
    for (const auto& h : *hits) primary += h.is_primary ? 1 : 0;
    EXPECT_EQ(primary, 1);
    const AlignHit& h = hits->front();
    EXPECT_TRUE(h.is_primary);
    // Both copies fit equally well, so the test accepts either as the primary one.
    EXPECT_TRUE(h.target_start == 400 || h.target_start == 1370) << h.target_start;
    EXPECT_EQ(h.target_end - h.target_start, 270);
    ASSERT_TRUE(h.alignment);
    EXPECT_EQ(h.alignment->nm, 0);
    EXPECT_FALSE(h.alignment->cs);  // not asked for
}

TEST(Mapping, IdenticalAndReverseQueries) {
    const std::string target = random_dna(3000, 7);
    const SeqAligner g = get_g_aligner(target, 1).value();

    const AlignHit fwd = map_one(g, target);
    // An index built from a bare sequence has no record name, and its hits carry this text
    // instead.
    EXPECT_EQ(fwd.target_name, "N/A");
    EXPECT_EQ(fwd.target_len, 3000);
    EXPECT_EQ(fwd.query_len, 3000);
    EXPECT_EQ(fwd.query_start, 0);
    EXPECT_EQ(fwd.query_end, 3000);
    EXPECT_EQ(fwd.target_start, 0);
    EXPECT_EQ(fwd.target_end, 3000);
    EXPECT_EQ(fwd.match_len, 3000);
    EXPECT_EQ(fwd.block_len, 3000);
    EXPECT_FALSE(fwd.reverse);
    EXPECT_TRUE(fwd.is_primary);
    EXPECT_FALSE(fwd.is_supplementary);
    EXPECT_EQ(fwd.mapq, 60u);
    ASSERT_TRUE(fwd.alignment);
    EXPECT_EQ(fwd.alignment->nm, 0);
    // The operations are held as length and letter pairs, the same content as cigar_text in a form
    // that can be summed.
    EXPECT_THAT(fwd.alignment->cigar, ElementsAre(std::pair<std::uint32_t, char>{3000, 'M'}));
    EXPECT_EQ(fwd.alignment->cigar_text, "3000M");
    EXPECT_EQ(fwd.alignment->cs, ":3000");

    // Target coordinates stay on the forward strand of the target for a reverse hit, so start and
    // end are the same as for the forward query.
    const AlignHit rev = map_one(g, revcomp(target));
    EXPECT_TRUE(rev.reverse);
    EXPECT_EQ(rev.target_start, 0);
    EXPECT_EQ(rev.target_end, 3000);
    ASSERT_TRUE(rev.alignment);
    EXPECT_EQ(rev.alignment->cs, ":3000");

    // Lower-case queries map the same way.
    std::string lower = target;
    // Setting bit 0x20 turns an ASCII capital into its small letter, as in 0x41 for A to 0x61 for
    // a.
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    EXPECT_EQ(map_one(g, lower).alignment->cs, ":3000");
}

TEST(Mapping, DifferencesReachTheCsString) {
    const std::string target = random_dna(3000, 8);
    // Substitution at 0-based 1000, 2 bases deleted at 1500-1501, one base
    // inserted after 0-based 2400.
    std::string query = target;
    // The edits run from the back to the front, so that each position still means the same base as
    // in the target; erasing first would shift the later ones by two. The inserted base differs
    // from the one that follows it, so the insertion cannot slide to the right.
    query.insert(2401, 1, other_base(target[2401]));
    query.erase(1500, 2);
    query[1000] = other_base(target[1000]);
    const SeqAligner g = get_g_aligner(target, 1).value();
    const AlignHit h = map_one(g, query);
    ASSERT_TRUE(h.alignment && h.alignment->cs);
    // One substitution, two deleted bases and one inserted base make 1 + 2 + 1 = 4. The block
    // length counts these columns as well and the match length does not, so their difference is
    // also 4.
    EXPECT_EQ(h.alignment->nm, 4);
    EXPECT_EQ(h.block_len - h.match_len, 4);
    // The cs string holds only lengths and bases, so the parser needs the start of the hit to
    // place the variants on the target.
    const auto vars = parse_cs_tag(*h.alignment->cs, static_cast<std::uint64_t>(h.target_start));
    ASSERT_EQ(vars.size(), 3u) << *h.alignment->cs;
    EXPECT_EQ(vars[0].kind.kind, VarKind::Mismatch);
    // Variant positions are 1-based: the base changed at index 1000 is reported as 1001.
    EXPECT_EQ(vars[0].pos, 1001u);
    EXPECT_EQ(vars[1].kind.kind, VarKind::Deletion);
    EXPECT_EQ(size(vars[1]), 2u);
    EXPECT_EQ(vars[1].kind.kind, VarKind::Deletion);
    EXPECT_EQ(vars[2].kind.kind, VarKind::Insertion);
    EXPECT_EQ(size(vars[2]), 1u);
    // CIGAR lengths add up to the aligned target and query lengths.
    std::int64_t tlen = 0;
    std::int64_t qlen = 0;
    // A deletion uses up target bases only and an insertion query bases only, so the two sums
    // differ: the query is 3000 + 1 - 2 = 2999 bases long.
    for (auto [len, op] : h.alignment->cigar) {
        if (op == 'M' || op == 'D') tlen += len;
        if (op == 'M' || op == 'I') qlen += len;
    }
    EXPECT_EQ(tlen, h.target_end - h.target_start);
    EXPECT_EQ(qlen, h.query_end - h.query_start);
}

TEST(Mapping, UnrelatedQueryGivesNoHit) {
    const SeqAligner g = get_g_aligner(random_dna(3000, 9), 1).value();
    auto hits = g.map(random_dna(2000, 10), true);
    // Finding nothing is a result and not a failure: the call succeeds with an empty list.
    ASSERT_TRUE(hits.ok());
    EXPECT_TRUE(hits->empty());
    // Shorter than a k-mer: nothing to seed with.
    hits = g.map("ACGT", true);
    ASSERT_TRUE(hits.ok());
    EXPECT_TRUE(hits->empty());
}

TEST(Mapping, Errors) {
    // A default-constructed aligner holds no index, and mapping with it is refused with an error.
    const SeqAligner none;
    auto r = none.map("ACGT", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "No index");

    SeqAligner g = get_g_aligner(random_dna(300, 11), 1).value();
    r = g.map("", false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Sequence is empty");

    Status st = g.set_index_sequence("ACGTACGT");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Index already set. Can not set sequence as index.");
    // The path does not exist, yet the message is about the index: the check for an existing index
    // comes before the file is looked at.
    st = g.load_index_file("/nonexistent");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Index already set. Can not set sequence as index.");

    // The same aligner takes both bad sequences in turn. The second gets its own message and not
    // the one about an index already set, so a refused sequence leaves the aligner without an
    // index.
    SeqAligner fresh;
    st = fresh.set_index_sequence("");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Sequence is empty");
    // The explicit length of 9 keeps the NUL inside the string; without it the literal would end
    // after the first four bases and be a valid sequence.
    st = fresh.set_index_sequence(std::string("ACGT\0ACGT", 9));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "Invalid Sequence");
    EXPECT_FALSE(fresh.has_index());

    EXPECT_FALSE(SeqAligner::with_preset("no-such-preset", 1).ok());
}

TEST(Mapping, BuildFailuresAreErrorsNamingTheAligner) {
    // The builders put their own prefix before the message of the step that failed, so the caller
    // can tell which aligner could not be built.
    const auto g = get_g_aligner(std::string("AC\0GT", 5), 1);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().message, "Could not build allele aligner: Invalid Sequence");
    const auto e = get_e_aligner("", 1);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().message, "Could not build exon aligner: Sequence is empty");
}

TEST(Mapping, MovedAlignerKeepsItsIndex) {
    const std::string target = random_dna(1000, 12);
    SeqAligner a = get_g_aligner(target, 1).value();
    // Move construction is tested here and move assignment below. The index has to go along both
    // times, and mapping with the new owner shows that it is still usable.
    SeqAligner b = std::move(a);
    EXPECT_FALSE(a.has_index());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_EQ(map_one(b, target).alignment->cs, ":1000");
    SeqAligner c;
    c = std::move(b);
    EXPECT_EQ(map_one(c, target).alignment->cs, ":1000");
}

// The ASSERT macros return from the function they stand in, so this helper has to be void, and a
// failure ends the helper but not the calling test. The result of gzclose counts as well, since
// that call writes out what is still buffered.
void write_gz(const fs::path& path, const std::string& text) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(f), Z_OK);
}

TEST(GuideAligner, MapsOntoNamedRecords) {
    const std::string one = random_dna(4000, 13);
    const std::string two = random_dna(5000, 14);
    const std::vector<NamedSequence> records{{"LOCUS_ONE", one}, {"LOCUS_TWO", two}};

    auto guide = get_guide_aligner(records, 2);
    ASSERT_TRUE(guide.ok()) << guide.error().message;
    EXPECT_EQ(guide->sequence_count(), 2u);

    // Takes 2500 bases from inside the second record and turns them to the other strand, so that
    // the record name and the strand are both put to the test.
    auto hits = guide->map(revcomp(two.substr(1000, 2500)), false);
    ASSERT_TRUE(hits.ok());
    ASSERT_FALSE(hits->empty());
    EXPECT_EQ(hits->front().target_name, "LOCUS_TWO");
    EXPECT_EQ(hits->front().target_len, 5000);
    EXPECT_TRUE(hits->front().reverse);
    EXPECT_TRUE(hits->front().is_primary);
    EXPECT_FALSE(hits->front().alignment);  // no base-level alignment without CIGAR
}

TEST(GuideAligner, InMemoryIndexMapsLikeTheFileIndex) {
    const fs::path dir = work_dir("guide_memory");
    const std::string one = random_dna(4000, 21);
    // Bases 500 to 2000 of the first record are repeated from 5000 on in the second, so a query
    // touching them has two places to map to, and the order of the hits can be compared too.
    const std::string two = random_dna(5000, 22) + one.substr(500, 1500);  // a shared stretch
    write_gz(dir / "guide.fasta.gz", ">G1|HLA-A\n" + one + "\n>G2|HLA-B\n" + two + "\n");
    const std::vector<NamedSequence> records{{"G1|HLA-A", one}, {"G2|HLA-B", two}};

    // The file index as extract-asm builds its contigs' index.
    auto from_file = SeqAligner::with_preset("map-hifi", 1);
    ASSERT_TRUE(from_file.ok() && from_file->load_index_file(dir / "guide.fasta.gz").ok());
    auto in_memory = get_guide_aligner(records, 1);
    ASSERT_TRUE(in_memory.ok());
    EXPECT_EQ(in_memory->sequence_count(), 2u);
    // Each query touches the shared stretch: the first and third contain it whole, the second
    // reaches 500 bases into it.
    for (const std::string& q : {one.substr(100, 2000), revcomp(two.substr(3000, 2500)), one.substr(400, 1800)}) {
        auto a = from_file->map(q, false);
        auto b = in_memory->map(q, false);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(*a, *b);
        // Two empty lists would also compare equal, so the hits have to be there as well.
        EXPECT_FALSE(b->empty());
    }

    EXPECT_FALSE(get_guide_aligner(std::vector<NamedSequence>{}, 1).ok());
    const std::string with_nul("AC\0GT", 5);
    // A good record comes first, so the message has to pick out the one that is at fault.
    auto bad = get_guide_aligner(std::vector<NamedSequence>{{"G1|HLA-A", one}, {"BAD|HLA-B", with_nul}}, 1);
    ASSERT_FALSE(bad.ok());
    EXPECT_THAT(bad.error().message, ::testing::HasSubstr("BAD|HLA-B"));
}

// The file index extract-asm builds over its contigs.
TEST(FileIndex, MissingEmptyOrUnreadableFiles) {
    const fs::path dir = work_dir("guide_errors");
    // Every call starts with a new aligner, so no case depends on what an earlier load left
    // behind.
    const auto load = [](const fs::path& path) {
        SeqAligner a = SeqAligner::with_preset("map-hifi", 1).value();
        return a.load_index_file(path);
    };
    auto r = load(dir / "absent.fasta.gz");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "File does not exist");

    const fs::path empty = dir / "empty.fasta.gz";
    // Opening the stream for output creates the file with no bytes in it.
    std::ofstream(empty).close();
    r = load(empty);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "File is empty");

    const fs::path junk = dir / "junk.fasta";
    // The temporary stream is destroyed at the end of the statement, which writes the text out
    // before the load reads it.
    std::ofstream(junk) << "no records here\n";
    r = load(junk);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message, ::testing::HasSubstr("junk.fasta"));
}

// Gives one entry per query in the same order; a failed or empty mapping leaves a default hit in
// its place, so two result lists can be compared position by position.
std::vector<AlignHit> map_all(const SeqAligner& a, const std::vector<std::string>& queries) {
    std::vector<AlignHit> out;
    for (const auto& q : queries) {
        auto hits = a.map(q, true);
        if (!hits.ok() || hits->empty()) {
            out.emplace_back();
        } else {
            out.push_back(hits->front());
        }
    }
    return out;
}

TEST(Mapping, SharedBetweenThreadsGivesTheSameHits) {
    const std::string target = random_dna(6000, 15);
    const SeqAligner g = get_g_aligner(target, 1).value();
    std::mt19937 rng(16);
    std::vector<std::string> queries_a;
    std::vector<std::string> queries_b;
    for (int i = 0; i < 60; ++i) {
        // Starts stay below 4000, so all 1500 bases fit into the 6000 of the target and index 700
        // exists. Each list gets 30 queries, and the ones with i divisible by 3 are reverse
        // complements.
        const std::size_t start = rng() % 4000;
        std::string q = target.substr(start, 1500);
        q[700] = other_base(q[700]);
        (i % 2 ? queries_a : queries_b).push_back(i % 3 ? q : revcomp(q));
    }
    // The results of a single thread, made before any other thread runs, are what the threaded
    // rounds are held against.
    const auto single_a = map_all(g, queries_a);
    const auto single_b = map_all(g, queries_b);
    std::vector<AlignHit> threaded_a;
    std::vector<AlignHit> threaded_b;
    for (int round = 0; round < 5; ++round) {
        // Both threads read the one aligner but write to their own vectors, which are looked at
        // only after the joins.
        std::thread ta([&] { threaded_a = map_all(g, queries_a); });
        std::thread tb([&] { threaded_b = map_all(g, queries_b); });
        ta.join();
        tb.join();
        EXPECT_EQ(threaded_a, single_a);
        EXPECT_EQ(threaded_b, single_b);
    }
}

TEST(Mapping, ManyMappingsOnOneThreadStayStable) {
    // Long enough to pass the point where the thread's minimap2 buffer is renewed.
    const std::string target = random_dna(400, 17);
    const SeqAligner e = get_e_aligner(target, 1).value();
    const std::string exon = target.substr(100, 150);
    const AlignHit first = map_one(e, exon);
    for (int i = 0; i < 5000; ++i) {
        auto hits = e.map(exon, false);
        // ASSERT stops at the first mapping that goes astray, where EXPECT could repeat the
        // failure thousands of times.
        ASSERT_TRUE(hits.ok());
        ASSERT_EQ(hits->size(), 1u);
        ASSERT_EQ(hits->front().target_start, first.target_start);
    }
}

}  // namespace
}  // namespace loxtyper::align
