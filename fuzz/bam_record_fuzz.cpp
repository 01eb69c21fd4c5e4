// Fuzz target of the BAM record path: the input, read as the alignment
// records that follow a fixed header (chr6 of GRCh38), is written as a BAM
// file, indexed, and read back as call-reads reads it: the HLA-A region
// queried, each record's name, flag, position, CIGAR and sequence decoded,
// the spanning test and the reservoir applied. Any input may be refused with
// an error; none may crash, leak or read out of bounds.
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/read_selection.hpp"

namespace {

namespace fs = std::filesystem;
using namespace loxtyper;

constexpr std::int32_t kChr6Length = 170805979;

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

std::string bam_header() {
    std::string h = "BAM\1";
    const std::string text = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr6\tLN:170805979\n";
    put32(h, static_cast<std::uint32_t>(text.size()));
    h += text;
    put32(h, 1);
    put32(h, 5);
    h += std::string("chr6", 5);
    put32(h, static_cast<std::uint32_t>(kChr6Length));
    return h;
}

struct Cigar {
    std::uint32_t op, len;
};

// One record in its on-disk form (block size first).
std::string record(const std::string& name, std::int32_t pos, std::uint16_t flag, const std::vector<Cigar>& cigar,
                   const std::string& seq) {
    std::int64_t ref_len = 0;
    for (const Cigar& c : cigar) {
        if (bam_cigar_type(c.op) & 2) ref_len += c.len;
    }
    std::string body;
    put32(body, 0);  // chr6
    put32(body, static_cast<std::uint32_t>(pos));
    body.push_back(static_cast<char>(name.size() + 1));
    body.push_back(static_cast<char>(60));
    put16(body, static_cast<std::uint16_t>(hts_reg2bin(pos, pos + std::max<std::int64_t>(ref_len, 1), 14, 5)));
    put16(body, static_cast<std::uint16_t>(cigar.size()));
    put16(body, flag);
    put32(body, static_cast<std::uint32_t>(seq.size()));
    put32(body, static_cast<std::uint32_t>(-1));
    put32(body, static_cast<std::uint32_t>(-1));
    put32(body, 0);
    body += name;
    body.push_back('\0');
    for (const Cigar& c : cigar) put32(body, c.len << 4 | c.op);
    for (std::size_t i = 0; i < seq.size(); i += 2) {
        const auto code = [&](std::size_t j) {
            return j < seq.size() ? seq_nt16_table[static_cast<unsigned char>(seq[j])] : 0;
        };
        body.push_back(static_cast<char>(code(i) << 4 | code(i + 1)));
    }
    body += std::string(seq.size(), static_cast<char>(0xff));
    std::string out;
    put32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

fs::path work_file() {
    static const fs::path dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "loxtyper-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        return fs::path(tmpl);
    }();
    return dir / "in.bam";
}

}  // namespace

std::vector<std::string> fuzz_seeds() {
    const auto& a = reads::HLA_COORDINATES().at("HLA-A");
    const auto start = static_cast<std::int32_t>(a.start);
    const auto span = static_cast<std::uint32_t>(a.end - a.start);
    const std::string bases(span + 40, 'A');
    constexpr std::uint32_t M = 0, I = 1, D = 2, S = 4, H = 5;
    std::vector<std::string> seeds;
    // A spanning read, a partial one, gaps and clips, and a name that is not UTF-8.
    seeds.push_back(record("span", start - 20, 0, {{M, span + 40}}, bases));
    seeds.push_back(record("partial", start + 100, 16, {{S, 5}, {M, 200}}, std::string(205, 'C')) +
                    record("gapped", start - 20, 2048, {{H, 3}, {M, 100}, {D, 5}, {M, span - 100}, {I, 4}, {M, 60}},
                           std::string(span + 64, 'G')));
    seeds.push_back(record("bad\xff", start - 20, 0, {{M, span + 40}}, bases));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        log::init(log::Level::Error);
        return true;
    }();
    (void)quiet;
    const fs::path bam = work_file();
    std::error_code ec;
    fs::remove(bam.string() + ".bai", ec);
    BGZF* fp = bgzf_open(bam.c_str(), "w");
    if (!fp) std::abort();
    const std::string header = bam_header();
    if (bgzf_write(fp, header.data(), header.size()) < 0 || bgzf_write(fp, data, size) < 0) std::abort();
    if (bgzf_close(fp) != 0) std::abort();
    if (!io::index_bam(bam)) return 0;  // records htslib cannot index never reach the reader
    auto reader = io::BamReader::open(bam);
    if (!reader) return 0;
    for (const bool partial : {false, true}) {
        reads::ReadSampler rng(7);
        auto selected = reads::select_reads(*reader, reads::HLA_COORDINATES().at("HLA-A"), {3, partial}, rng);
        (void)selected;
    }
    return 0;
}
